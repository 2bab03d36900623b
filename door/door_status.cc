// The sysop's status rows under the window, and the clock on them.
#include <algorithm>
#include <string>

#include "common/numbers.h"
#include "door/door.h"

namespace {

// text padded with blanks to width, or cut to it when longer.
std::string Field(std::string_view text, size_t width) {
  std::string out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, ' ');
  return out;
}

// text right-aligned in width columns; a wider text is kept whole.
std::string RightAligned(const std::string& text, size_t width) {
  // Nothing is cut here, so a three-digit node number moves everything after it on the status row
  // one column to the right.
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}

std::string Signed(double value) { return FormatSigned(value); }

}  // namespace

void DoorStatusLine(DoorContext& d, int mode) {
  const DoorSession& s = d.s;
  std::string row24, row25;
  switch (mode) {
    case 0: {
      const std::string speed = s.LocalMode == 1 ? "Local" : std::to_string(s.CallerBaud);
      // The parts before LogonTime fill 2 + 2 + 5 + 2 + 30 + 26 = 67 columns; with a
      // five-character LogonTime and two blanks the time starts at column 75, where
      // DoorUpdateClock rewrites it.
      row24 = RightAligned(std::to_string(s.Node), 2) + " (" + RightAligned(speed, 5) + ") " +
              Field(s.CallerName, 30) + std::string(26, ' ') + s.LogonTime + "  " +
              DoorTimeOfDay(d);
      row25 = " " + s.LastCallDate + "  TO =" + Signed(s.TimesOn) + "    Level =" +
              Signed(s.SecurityLevel) + "    U =" + Signed(s.Uploads) + "    D =" +
              Signed(s.Downloads) + "      [End]=Keys";
      // Lets DoorUpdateClock write; the other modes set 0, or the time would land on top of their
      // text.
      d.s.StatusShowsInfo = 1;
      break;
    }
    case 2:
      row24 = "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat";
      row25 = "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time";
      d.s.StatusShowsInfo = 0;
      break;
    case 4:
      // The password is never shown, only eight asterisks.
      row24 = " " + Field(s.City, 29) + "   Home : " + s.HomePhone + "   Bus : " + s.BusinessPhone;
      row25 = " Pwrd : ********    " "     Subscription : " + s.ExpiryDate + "       Page :" +
              Signed(s.PageLength);
      d.s.StatusShowsInfo = 0;
      break;
    // An unknown mode leaves the rows, statusMode and StatusShowsInfo as they were.
    default:
      return;
  }
  d.statusMode = mode;
  LocalConsole& console = *d.platform.console;
  console.ShowCursor(false);
  console.DrawStatus(row24, row25);
  console.ShowCursor(true);
}

void DoorUpdateClock(DoorContext& d) {
  const int64_t now = DoorClock(d);
  // The first call only starts the interval and draws nothing.
  if (!d.clockNoted) {
    d.clockNoted = true;
    d.clockNotedAt = now;
    return;
  }
  // Noted at 1000, a call at 1059 does nothing and one at 1075 writes and counts anew from 1075.
  // While other rows show, the note stays old, so the time may be rewritten at the first call
  // after mode 0 returns.
  if (d.s.StatusShowsInfo == 1 && now - d.clockNotedAt >= 60) {
    d.clockNotedAt = now;
    d.platform.console->WriteStatus(24, 75, DoorTimeOfDay(d));
  }
}
