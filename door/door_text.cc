// Text the game composes, shown like a text file: page by page with the
// MORE pause, and stopped by Ctrl+K or Ctrl+X from either side.
#include <string>
#include <vector>

#include "door/door.h"

namespace {

constexpr std::string_view kYellow = "\x1b[0;1;33m";
constexpr int kCtrlK = 11;
constexpr int kCtrlX = 24;

// A key waiting after a line: what the caller typed ahead is thrown away,
// as while a file is shown; true when it (or the sysop's key) asks to stop.
bool StopAsked(DoorContext& d) {
  if (DoorKeyWaiting(d) != 1) return false;
  LocalConsole& console = *d.platform.console;
  int local = 0;
  if (console.PeekKey() != 0) local = console.ReadKey();
  int remote = -1;
  if (d.s.LocalMode != 1 && d.channel) {
    DoorCarrierCheck(d);
    // What waits now, no more: a caller who keeps typing cannot hold the
    // door here.
    for (int left = d.channel->Available(); left > 0; --left) {
      const int c = d.channel->ReadByte();
      if (c < 0) break;
      if (remote < 0) remote = c;
    }
  }
  return local == kCtrlK || local == kCtrlX || remote == kCtrlK || remote == kCtrlX;
}

}  // namespace

void DoorShowText(DoorContext& d, const std::vector<std::string>& lines) {
  DoorSession& s = d.s;
  LocalConsole& console = *d.platform.console;
  DoorNewLine(d, 1);
  DoorUpdateClock(d);
  DoorSendAnsi(d, kYellow);
  s.Abort = 0;
  s.Continuous = 0;
  s.LineCount = 0;
  s.MoreOn = 1;
  s.FileKind = 1;
  console.ShowCursor(false);

  size_t i = 0;
  while (i < lines.size() && s.Abort == 0) {
    const std::string piece = lines[i] + std::string(kLineEnd);
    DoorSend(d, piece);
    LocalWrite(d, piece);
    DoorMorePause(d);
    if (s.Redisplay == 1) {
      s.Redisplay = 0;
      i = 0;
      continue;
    }
    if (StopAsked(d)) {
      s.LineCount = 0;
      DoorNewLine(d, 1);
      break;
    }
    ++i;
  }

  DoorEndShownText(d);
}
