// Session start, the door clock, time limits and the end of every call.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/numbers.h"
#include "door/door.h"
#include "door/session/door32.h"
#include "door/session/door_files.h"
#include "door/session/drop_files.h"

namespace {

constexpr char kYellow[] = "\x1b[0;1;33m";
constexpr char kRed[] = "\x1b[0;1;31m";
// Local colour for the farewell: yellow on black.
constexpr char kLocalYellowOnBlack[] = "\x1b[0;1;33;40m";

bool IsLocal(const DoorContext& d) { return d.s.LocalMode == 1; }

std::string TwoLineEnds() { return std::string(kLineEnd) + kLineEnd; }

std::string ExpiryText() { return TwoLineEnds() + "Your Time Has Expired!" + kLineEnd; }

std::string WarningText() {
  return std::string(kLineEnd) + "You Have Less Than 5 Minutes Left!" + TwoLineEnds();
}

int16_t RoundTo16(double value) {
  const double rounded = RoundHalfEven(value);
  // Time arithmetic saturates rather than wrapping a 16-bit field round.
  if (!(rounded > -32768.0)) return -32768;
  if (rounded > 32767.0) return 32767;
  return static_cast<int16_t>(rounded);
}

// MinutesLeft as DoorCheckTime computes it when the clock reads now.
int16_t MinutesLeftAt(const DoorSession& s, int64_t now) {
  const double used = static_cast<double>(now - s.SessionStart) / 60.0;
  return RoundTo16(static_cast<double>(s.MinutesAllowed) + s.MinutesAdjust - used);
}

[[noreturn]] void EndMissingFile(DoorContext& d, std::string_view before, const std::string& text,
                                 std::string_view after) {
  LocalMessage(d, before, text, after);
  DoorNoteEnd(d, EndReason::kTurnedAway, text);
  d.platform.console->Flush();
  throw DoorExit{kExitMissingFile};
}

void StartSession(DoorContext& d) {
  DoorSession& s = d.s;
  LocalConsole& console = *d.platform.console;

  s.LineCount = 0;
  s.WarnState = 0;
  s.KeepCase = 0;

  console.ClearScreen();
  LocalWrite(d, kYellow);
  console.ShowCursor(true);

  const LocalTime now = d.platform.clock->Now();
  s.Now = DoorClock(d);
  s.SessionStart = s.Now;
  s.LastActivity = s.Now;
  s.LogonTime = ClockText(now.hour, now.minute);

  const bool pcb = s.PcbMode == 1;
  const bool door32 = s.Family == DropFamily::kDoor32;
  const char* bbsData = pcb ? "PCBOARD.DAT" : "GAPBBS.CNF";
  switch (DoorReadBbsData(s)) {
    case BbsDataResult::kOk:
      break;
    case BbsDataResult::kMissing:
      EndMissingFile(d, TwoLineEnds(), std::string("Could Not Read ") + bbsData, kLineEnd);
    case BbsDataResult::kNotRegular:
      EndMissingFile(d, TwoLineEnds(), NotRegularFileMessage(bbsData), kLineEnd);
    case BbsDataResult::kWrongVersion:
      EndMissingFile(d, kLineEnd, "Wrong Version Of PCBOARD.DAT!", kLineEnd);
  }

  if (const int dropFile = DoorReadDropFile(s); dropFile != 0) {
    const std::string name = door32 ? "DOOR32.SYS" : pcb ? "PCBOARD.SYS" : "DOOR.SYS";
    EndMissingFile(d, TwoLineEnds(),
                   dropFile == kDropFileNotRegular ? NotRegularFileMessage(name)
                                                   : "Could Not Read " + name,
                   kLineEnd);
  }
  if (door32) {
    s.PageLength = Door32PageLength(d.platform.env ? d.platform.env("NIGHTFANG_DOOR32_PAGE_LENGTH")
                                                   : std::nullopt);
  }
  if (door32 && s.LocalMode == 0) {
    // A handle that names no open descriptor is the BBS's set-up, like a
    // missing drop file: said on the local screen before the caller gets
    // anything.
    const std::string problem = Door32LineProblem(
        s, d.platform.env ? d.platform.env("DOORCOM") : std::nullopt, d.platform.inheritedFds);
    if (!problem.empty()) EndMissingFile(d, TwoLineEnds(), problem, kLineEnd);
  }

  if (s.LocalMode == 0) {
    std::string err;
    if (d.platform.openChannel) {
      d.channel = d.platform.openChannel(s, &err);
    } else {
      err = "no way to open the caller's line";
    }
    if (!d.channel) DoorErrorHandler(d, DoorError{kErrorDeviceUnavailable, err});
  }

  DoorStatusLine(d, 0);
  // Ctrl+C and Ctrl+Break reach the door as plain keys: the console keeps
  // the terminal in raw mode, so they raise no signal.
  DoorClearScreen(d);
}

}  // namespace

void DoorReadBbsConfig(DoorContext& d, const std::string& path) {
  if (const FileOpen state = DoorFileState(path); state != FileOpen::kOpened) {
    const bool notRegular = state == FileOpen::kNotRegular;
    LocalMessage(d, TwoLineEnds(),
                 notRegular ? NotRegularFileMessage(path) : "Could Not Read " + path, "");
    DoorNoteEnd(d, EndReason::kTurnedAway,
                notRegular ? NotRegularFileMessage(path) : "Could Not Read " + path);
    DoorDelay(d, 5);
    d.platform.console->Flush();
    throw DoorExit{kExitMissingFile};
  }
  try {
    ReadBbsConfigFile(path, d.s);
  } catch (const DoorError& e) {
    DoorErrorHandler(d, e);
  }
  const std::optional<std::string> doormod =
      d.platform.env ? d.platform.env("DOORMOD") : std::nullopt;
  d.s.PcbMode = PcbModeFor(doormod);
  d.s.Family = DropFamilyFor(doormod);
}

void DoorStart(DoorContext& d) {
  try {
    StartSession(d);
  } catch (const DoorError& e) {
    DoorErrorHandler(d, e);
  }
}

int64_t DoorClock(DoorContext& d) { return d.platform.clock->MonotonicMs() / 1000; }

std::string DoorTimeOfDay(DoorContext& d) {
  const LocalTime t = d.platform.clock->Now();
  return ClockText(t.hour, t.minute);
}

void DoorDelay(DoorContext& d, int seconds) {
  Clock& clock = *d.platform.clock;
  const int64_t end = DoorClock(d) + seconds;
  for (;;) {
    const int64_t ms = clock.MonotonicMs();
    if (ms / 1000 >= end) return;
    // A stop signal ends the session at once; the pause would only hold
    // the end up.
    if (clock.StopRequested()) return;
    if (!IsLocal(d) && d.channel) d.channel->Flush();
    d.platform.console->Flush();
    // One wait to the second the pause ends, unless a signal comes.
    clock.Wait({}, static_cast<int>(end * 1000 - ms));
  }
}

void DoorCheckTime(DoorContext& d) {
  DoorSession& s = d.s;
  if (s.InChat == 1) return;
  if (s.LocalMode == 0 && s.WarnState == 0) s.WarnState = 1;
  s.Now = DoorClock(d);
  s.MinutesLeft = MinutesLeftAt(s, s.Now);
  if (s.MinutesLeft <= 0) {
    DoorNoteEnd(d, EndReason::kTimeUp);
    DoorSendAnsi(d, kRed);
    const std::string expiry = ExpiryText();
    DoorSend(d, expiry);
    LocalWrite(d, expiry);
    DoorSendAnsi(d, kYellow);
    DoorReturnToBBS(d);
  }
  if (s.MinutesLeft <= 5 && s.WarnState == 1) {
    s.WarnState = 2;
    const std::string warning = WarningText();
    DoorSend(d, warning);
    LocalWrite(d, warning);
  }
}

int64_t DoorNextTimeCheck(DoorContext& d) {
  const DoorSession& s = d.s;
  if (s.InChat == 1) return -1;
  // The remainder only falls as time passes: the first second at which it
  // reaches the warning's 5 minutes (while the warning is due) or 0.
  const int bound = s.WarnState == 1 && s.MinutesLeft > 5 ? 5 : 0;
  const int64_t minutes = static_cast<int64_t>(s.MinutesAllowed) + s.MinutesAdjust - bound;
  // Rounded half to even, the remainder is bound or less from about half a
  // minute before the exact moment; the seconds around it settle the tie.
  const int64_t near = s.SessionStart + minutes * 60 - 30;
  for (int64_t at = near - 2; at <= near + 2; ++at) {
    if (MinutesLeftAt(s, at) <= bound) return at;
  }
  return near + 2;
}

void DoorCreditTime(DoorContext& d, int mode) {
  if (mode == 1) {
    d.creditStart = DoorClock(d);
    return;
  }
  const double minutes = static_cast<double>(DoorClock(d) - d.creditStart) / 60.0;
  d.s.MinutesAdjust = RoundTo16(static_cast<double>(d.s.MinutesAdjust) + minutes);
  DoorCheckTime(d);
}

void DoorReturnToBBS(DoorContext& d) {
  DoorSendAnsi(d, kYellow);
  const std::string text = TwoLineEnds() + "Returning to " + d.s.BbsName + "." + kLineEnd;
  // No carrier test: the farewell goes out to whoever is still there.
  if (!IsLocal(d)) DoorChannelWrite(d, text);
  LocalWrite(d, kLocalYellowOnBlack);
  LocalWrite(d, text);
  if (!d.stopSignalled) DoorDelay(d, 1);
  d.platform.console->Flush();
  // Closing keeps DTR and RTS raised, so the modem holds the caller for the
  // BBS. The terminal itself is put back by main after the exit.
  if (d.channel) d.channel->Close();
  throw DoorExit{kExitNormal};
}

void DoorErrorHandler(DoorContext& d, const DoorError& e) {
  if (e.number == kErrorDeviceTimeout && !IsLocal(d) && d.channel && !d.channel->Carrier()) {
    DoorLostCarrier(d);
  }
  DoorNoteEnd(d, EndReason::kDoorError, e.detail, e.number);
  d.platform.console->ClearWindow();
  const std::string twoEnds = TwoLineEnds();
  LocalMessage(d, twoEnds,
               "Error in Module DOORMOD. Error # = " + FormatSigned(static_cast<double>(e.number)),
               twoEnds);
  if (!e.detail.empty()) d.platform.console->Notice(e.detail);
  DoorDelay(d, 5);
  d.platform.console->Flush();
  throw DoorExit{kExitDoorError};
}
