// The three platform interfaces under the door layer: the caller's channel,
// the local console (sysop's screen and keyboard) and the clock. The real
// ones live in channel_posix, console_term and clock_system; tests replace
// them with fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/local_time.h"
#include "door/session/door_session.h"

// The caller's line: a serial port, a pty, a socket or standard I/O.
class Channel {
 public:
  virtual ~Channel() = default;

  // False once the line can no longer take output: the carrier dropped on
  // a line with modem signals, or a write failed. Input that ended does not
  // take the carrier with it (see InputEnded).
  virtual bool Carrier() = 0;

  // True once the caller's input has ended (end of input, a read error, a
  // hang-up) and every byte that arrived before it has been read: nothing
  // more will ever come. Until then the bytes are played as if typed.
  virtual bool InputEnded() { return !Carrier(); }

  // Number of received bytes waiting to be read (never blocks). At most a
  // bounded amount of typed-ahead input is held; the rest stays with the
  // line (the kernel, the sender) until this much has been read.
  virtual int Available() = 0;

  // Removes and returns the next received byte, or -1 when none waits.
  virtual int ReadByte() = 0;

  // Queues bytes for the caller. Output is sent by Flush, and also when the
  // queue grows large; a failed send is a lost carrier, never a crash.
  virtual void Write(std::string_view bytes) = 0;

  // Sends everything queued (waiting as long as the line needs).
  virtual void Flush() = 0;

  // Descriptor that becomes readable when input arrives, or -1.
  virtual int WaitFd() const = 0;

  // A wait on WaitFd() found nothing to read (the poll said so): the
  // kernel holds nothing more for now, so the channel need not ask it
  // again until the door next sends or waits.
  virtual void NoteQuiet() {}
  // A wait on WaitFd() found input: the next look asks the kernel.
  virtual void NoteReady() {}

  // Milliseconds after which the carrier must be looked at again although
  // nothing arrived, or -1 when a hang-up wakes a wait on WaitFd() by
  // itself. A line whose carrier is read from the modem-status lines has
  // no way to wake a wait when it drops.
  virtual int CarrierCheckMs() const { return -1; }

  // Flushes and closes; a real serial line keeps DTR and RTS raised so the
  // modem holds the call for the BBS. Inherited descriptors stay open.
  virtual void Close() = 0;
};

// Key codes of the local keyboard, as the door layer knows them: a
// character code, or 256 + scan code for a key without a character.
namespace key {
inline constexpr int kEsc = 27;
inline constexpr int kF1 = 315;
inline constexpr int kF5 = 319;
inline constexpr int kF8 = 322;
inline constexpr int kF10 = 324;
inline constexpr int kHome = 327;
inline constexpr int kUp = 328;
inline constexpr int kPgUp = 329;
inline constexpr int kEnd = 335;
inline constexpr int kDown = 336;
inline constexpr int kPgDn = 337;
inline constexpr int kCtrlF10 = 359;
}  // namespace key

// The sysop's screen of 25 rows by 80 columns and the local keyboard.
// Rows 1 to 23 are the scrolling window for door output; rows 24 and 25
// hold the status line and are never scrolled by door output.
class LocalConsole {
 public:
  virtual ~LocalConsole() = default;

  // Door output for the window: CP437 text with ANSI colour sequences.
  virtual void Write(std::string_view bytes) = 0;

  // A message meant for the local screen alone (a missing file, a door
  // error, "Lost Carrier!"), already written with Write. A headless console
  // also puts it on standard error as plain text for the BBS's log.
  virtual void Notice(std::string_view text) = 0;

  // Clears rows 1 to 23 and puts the cursor at the top of the window.
  virtual void ClearWindow() = 0;

  // Clears the whole screen and makes rows 1 to 23 the window.
  virtual void ClearScreen() = 0;

  // Rows 24 and 25: cleared to black on light grey, then each text written
  // from column 1 without interpreting control codes.
  virtual void DrawStatus(std::string_view row24, std::string_view row25) = 0;

  // Writes text on a status row (24 or 25) from column col (1-based),
  // keeping the window's cursor where it was.
  virtual void WriteStatus(int row, int col, std::string_view text) = 0;

  virtual void ShowCursor(bool visible) = 0;

  // The next key without removing it, or 0 when none waits.
  virtual int PeekKey() = 0;
  // Removes and returns the next key, or 0 when none waits (never blocks).
  virtual int ReadKey() = 0;
  // Descriptor that becomes readable when a key arrives, or -1.
  virtual int WaitFd() const = 0;
  // Milliseconds until a partly received key sequence must be taken as
  // what it is (a lone Esc), or -1 when nothing is pending.
  virtual int PendingKeyTimeoutMs() const = 0;

  virtual void Flush() = 0;

  // Makes the whole screen the window again and puts the terminal back the
  // way it was found (modes, cursor). Safe to call more than once.
  virtual void Restore() = 0;

  // The sysop's shell: the terminal back in its normal mode with the whole
  // screen scrolling, $SHELL (or /bin/sh) run interactively until the sysop
  // leaves it, then raw mode and the window of rows 1 to 23 again. The door
  // clears the screen and redraws the status rows afterwards. A console
  // without a keyboard has no shell.
  virtual void RunShell() {}

  // Starts a tone of hz for ms on the local speaker and returns at once
  // (the door waits for it); false when there is no speaker to play it.
  virtual bool Tone(int /*hz*/, int /*ms*/) { return false; }

  // Rings the terminal's bell, the signal of a console without a speaker.
  virtual void Bell() {}

  // Before the door stops on a suspend signal: the terminal back in its
  // normal mode with the whole screen scrolling, as for the shell.
  virtual void Suspend() {}
  // After it is continued: raw mode and the window of rows 1 to 23 again,
  // the screen drawn anew as the door left it.
  virtual void Resume() {}

  // After the terminal's window changed size: the whole screen is drawn
  // anew for the new size, the window above and the status rows on the
  // bottom two rows, the cursor where the door left it.
  virtual void Resize() {}
};

// Signals that ask the door to act on the local terminal, as reported by
// Clock::TakeTerminalSignals (a mask).
namespace terminal_signal {
inline constexpr int kSuspend = 1;   // SIGTSTP: stop until continued
inline constexpr int kContinue = 2;  // SIGCONT: continued after a stop
inline constexpr int kResize = 4;    // SIGWINCH: the window changed size
}  // namespace terminal_signal

// Two clocks: the calendar (local date and time, for what is shown or
// stored with a date) and a monotonic count of milliseconds, for every
// length of time the door measures (time left, the no-response limit, a
// pause, a session's length). Setting the calendar, or the system clock
// stepping it, never moves the monotonic one.
class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time.
  virtual LocalTime Now() = 0;
  // Milliseconds since some fixed moment (the machine's start, say); only
  // ever moves forward, at the pace of real time.
  virtual int64_t MonotonicMs() = 0;

  // Blocks until one of fds is readable (or hung up), a signal arrives, or
  // timeoutMs pass (-1: no limit). Returns a mask with bit i set when
  // fds[i] was reported ready; 0 when the time ran out or a signal came.
  // Never spins.
  virtual unsigned Wait(const std::vector<int>& fds, int timeoutMs) = 0;

  // True once a stop signal (SIGHUP, SIGTERM, SIGINT, SIGQUIT) has
  // arrived: the session ends like a lost carrier.
  virtual bool StopRequested() = 0;

  // The terminal signals that arrived since the last call (a mask of
  // terminal_signal values), each reported once.
  virtual int TakeTerminalSignals() { return 0; }

  // Stops the process as the terminal's suspend key would; returns once
  // it is continued.
  virtual void StopProcess() {}
};

// Looks up a setting of the environment (DOORMOD, DOORCOM, ...).
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// Opens the caller's line for a remote call once the drop file is read.
// Returns null with *err set when it cannot be opened.
using ChannelOpener = std::function<std::unique_ptr<Channel>(
    const DoorSession& s, std::string* err)>;

// Everything the door layer needs from the system, handed in by main() or
// by a test.
struct Platform {
  LocalConsole* console = nullptr;
  Clock* clock = nullptr;
  ChannelOpener openChannel;
  EnvLookup env;
  // Takes a line of the session log for the BBS's log (main writes it on
  // standard error); null when nobody takes it.
  std::function<void(std::string_view line)> log;
  // The descriptors open when the program started (what the BBS handed
  // down), or nothing when not known.
  std::optional<std::vector<int>> inheritedFds;
};
