// Text the game composes, shown like a text file: page by page with the
// MORE pause, and stopped by Ctrl+K or Ctrl+X from either side.
#include <string>
#include <vector>

#include "door/door.h"

namespace {

constexpr char kYellow[] = "\x1b[0;1;33m";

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
    if (DoorStopKeyTyped(d)) {
      s.LineCount = 0;
      DoorNewLine(d, 1);
      break;
    }
    ++i;
  }

  DoorEndShownText(d);
}
