// The door layer: every byte to and from the caller and the local screen.
// The game calls these operations; nothing else in the game touches a
// descriptor.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/ansi_strip.h"
#include "door/platform.h"
#include "door/session/door_error.h"
#include "door/session/door_session.h"

// Thrown when the session is over (DoorReturnToBBS, a lost carrier, time
// used up, a door error). Only main() catches it, after everything has been
// closed by the objects that own it. Deliberately not a std::exception.
struct DoorExit {
  int status = 0;  // exit status of the program
};

// Exit statuses.
inline constexpr int kExitNormal = 0;        // returned to the BBS
inline constexpr int kExitMissingFile = 1;   // no configuration or drop file
inline constexpr int kExitDoorError = 2;     // the door error handler ran

// How a session ended, for the session log.
enum class EndReason {
  kNone,
  kQuit,             // Q answered Y
  kRetired,          // K answered Y
  kLostFight,        // beaten by street guards or by another master
  kKilledByMine,
  kCarrierLost,
  kStopSignal,       // SIGHUP or SIGTERM from the BBS
  kTimeUp,
  kNoResponse,
  kSentBackBySysop,  // F8
  kTurnedAway,       // detail says why
  kDoorError,        // detail and number from the door error
  kGameError,        // detail from the failure
};

struct SessionEnd {
  EndReason reason = EndReason::kNone;
  std::string detail;
  int number = 0;
};

struct DoorContext {
  DoorSession s;
  Platform platform;
  std::unique_ptr<Channel> channel;  // open only in a remote call

  // Time accounting and status-line clock.
  int64_t creditStart = 0;
  bool clockNoted = false;
  int64_t clockNotedAt = 0;

  // Set when the end came from a stop signal: no farewell pause.
  bool stopSignalled = false;

  // Until this moment of the monotonic clock the looks for a key between
  // the lines of continuous output take the last one's word that the line
  // held none (see LineEndKeyWaiting); a wait ends it.
  int64_t lineLooksQuietUntilMs = 0;

  // Waits for input so far (DoorWaitForInput): tells the game whether the
  // caller had a moment between two of its steps.
  int64_t waitsForInput = 0;

  // What the heap held from the system when the door last handed its free
  // pages back, before a wait for input; 0 before the first time.
  size_t heapKept = 0;

  // Why the session ended, noted where it ends.
  SessionEnd end;

  // The mode the status rows were last drawn in (DoorStatusLine), for a
  // redraw after a suspend or a window resize.
  int statusMode = 0;

  // Takes the escape sequences out of what a caller without ANSI gets.
  AnsiStripper callerStrip;

  // Writes a line of the session log (nightfang.log and the BBS's log),
  // for what the door itself has to tell it (a page); set by the game.
  std::function<void(const std::string& line)> sessionLog;
};

// Notes why the session ends. The first reason noted stands (a lost line
// found while saying "No Response" is still no response), except that an
// error overrides whatever was noted before it.
void DoorNoteEnd(DoorContext& d, EndReason reason, std::string detail = {}, int number = 0);

// Prepares a context over the platform; nothing is opened yet.
void DoorInit(DoorContext& d, const Platform& p);

// --- Operations the game uses -------------------------------------------

// Prints text; bell and newLine count only when exactly 1.
void DoorPrint(DoorContext& d, std::string_view text, int bell = 0, int newLine = 0);
// Ends count lines (at least one), with the page pause.
void DoorNewLine(DoorContext& d, int count = 1);
// Reads a line of at most width characters: letters upper case, trailing
// blanks removed.
std::string DoorInput(DoorContext& d, int width);
void DoorClearScreen(DoorContext& d);
void DoorPressAnyKey(DoorContext& d);
// Shows a text file page by page; in ANSI mode path + "G" is preferred.
// The name is looked up exactly, then in lower case.
void DoorShowFile(DoorContext& d, const std::string& path);
// Shows lines of text (each one ended here) the way DoorShowFile shows a
// file: the MORE pause at each page, Ctrl+K or Ctrl+X stops.
void DoorShowText(DoorContext& d, const std::vector<std::string>& lines);
[[noreturn]] void DoorLostCarrier(DoorContext& d);

// Reads the BBS configuration file and chooses the drop-file family.
// Ends the session (DoorExit) when the file is missing.
void DoorReadBbsConfig(DoorContext& d, const std::string& path);
// Reads the BBS data and drop files, opens the caller's line, draws the
// status line and starts the clock. Ends the session when a file is missing.
void DoorStart(DoorContext& d);
// "Returning to " the BBS name, everything closed, the line kept up.
[[noreturn]] void DoorReturnToBBS(DoorContext& d);
// The door error handler: the message on the local screen, 5 seconds, end.
[[noreturn]] void DoorErrorHandler(DoorContext& d, const DoorError& e);

// Writes a message on the local screen only (never to the caller), also
// passed to the console as a notice for a headless console's log.
void LocalMessage(DoorContext& d, std::string_view before, std::string_view text,
                  std::string_view after);

// --- Door-internal operations (also used by the sysop facilities) --------

void DoorSendAnsi(DoorContext& d, std::string_view sequence);
void DoorBackspace(DoorContext& d, int count);
int DoorKeyWaiting(DoorContext& d);
int DoorGetKey(DoorContext& d);
void DoorCheckIdle(DoorContext& d);
void DoorMorePause(DoorContext& d);
// While a text is shown: a key waiting throws away what the caller typed
// ahead; true when it (or the sysop's key) is Ctrl+K or Ctrl+X, a stop.
bool DoorStopKeyTyped(DoorContext& d);
// The end of a text shown page by page (a file or the news): the page
// pause off, the status rows and the cursor back, one line end.
void DoorEndShownText(DoorContext& d);
void DoorCarrierCheck(DoorContext& d);
// Ends the session (as a lost carrier) when a stop signal has come; every
// wait of the door asks this, and so do waits elsewhere (for a lock).
void DoorCheckStop(DoorContext& d);
void LocalWrite(DoorContext& d, std::string_view text);
// Sends bytes to the caller (after the carrier check) unless local.
void DoorSend(DoorContext& d, std::string_view bytes);
// Queues bytes on the caller's line, without escape sequences for a caller
// without ANSI: every byte to the caller passes here.
void DoorChannelWrite(DoorContext& d, std::string_view bytes);

// Blocks until the caller or the sysop types something, a signal arrives,
// or the next moment at which the door acts by itself: the status-row
// clock, the time-left warning and expiry, the no-response limit (each at
// the whole second it is due). Flushes output first; returns at once when
// a key already waits, and ends the call when the caller's input has
// ended and every key before the end has been read.
void DoorWaitForInput(DoorContext& d);

// The door clock: whole seconds of the platform's monotonic clock, the
// measure of every length of time (time left, the no-response limit,
// pauses, the session's length). Dates and times shown or stored come from
// the calendar (Clock::Now) alone.
int64_t DoorClock(DoorContext& d);
// The local time of day as "hh:mm".
std::string DoorTimeOfDay(DoorContext& d);
void DoorDelay(DoorContext& d, int seconds);
void DoorCheckTime(DoorContext& d);
// The door-clock second at which DoorCheckTime will next warn or end the
// call if nothing changes, or -1 when it will not (in a chat).
int64_t DoorNextTimeCheck(DoorContext& d);
void DoorCreditTime(DoorContext& d, int mode);

// The status rows: mode 0 caller information, 2 key help, 4 caller details.
void DoorStatusLine(DoorContext& d, int mode);
void DoorUpdateClock(DoorContext& d);
