// nightfang: the game door. The BBS starts it with the path of its
// configuration file; it plays one session with the caller and exits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "door/channel_posix.h"
#include "door/clock_system.h"
#include "door/console_term.h"
#include "door/session/door32.h"
#include "game/game.h"

namespace {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Puts the sysop's terminal back however the run ends.
struct ConsoleRestorer {
  LocalConsole& console;
  ~ConsoleRestorer() { console.Restore(); }
};

}  // namespace

int main(int argc, char** argv) {
  // What the BBS handed down, before the door opens anything of its own.
  std::vector<int> inherited = OpenDescriptors();

  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }

  // The sysop's screen and keyboard are never the caller's line, whatever
  // names it.
  const std::optional<std::string> doorcom = GetEnv("DOORCOM");
  const std::optional<int> door32Handle =
      Door32TelnetHandle(Trim(commandLine), GetEnv("DOORMOD"), doorcom);
  std::unique_ptr<Clock> clock = MakeSystemClock();
  std::unique_ptr<LocalConsole> console =
      LocalScreenAvailable(doorcom, door32Handle)
          ? OpenTerminalConsole(LocalKeyboardAvailable(doorcom, door32Handle))
          : MakeHeadlessConsole();
  ConsoleRestorer restorer{*console};

  Platform platform;
  platform.console = console.get();
  platform.clock = clock.get();
  platform.inheritedFds = std::move(inherited);
  // DOORCOM, the DOOR32.SYS connection and DOORCHARSET choose the line.
  platform.openChannel = [handedDown = platform.inheritedFds](const DoorSession& s,
                                                              std::string* err) {
    return OpenCallerLine(s, GetEnv, err, handedDown);
  };
  platform.env = GetEnv;

  try {
    return RunNightfang(commandLine, ".", platform);
  } catch (const std::exception& e) {
    console->Restore();
    std::fprintf(stderr, "nightfang: %s\n", e.what());
    return kExitGameFailure;
  }
}
