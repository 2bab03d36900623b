// nightfang: the game door. The BBS starts it with the path of its
// configuration file; it plays one session with the caller and exits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/regular_file.h"
#include "common/settings.h"
#include "common/text.h"
#include "door/channel_posix.h"
#include "door/clock_system.h"
#include "door/console_term.h"
#include "door/session/door32.h"
#include "game/game.h"

namespace {

// A line on standard error, in one write: printf to the unbuffered stream
// would format through a buffer of eight kilobytes on the stack, which
// stays with the process for its whole run.
void ErrorLine(std::string_view text) {
  std::string line = "nightfang: ";
  line += text;
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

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

  // nightfang.ini in the game directory fills in what the environment
  // leaves unset. Read before the sysop's screen is taken over, so that a
  // warning on standard error lands on a terminal nobody draws on yet. A
  // bad file is said on the local screen before the caller's line is
  // opened, and the caller is not let in.
  SettingsFile settings;
  std::vector<std::string> warnings;
  std::string settingsErr;
  const bool settingsRead = ReadSettingsFile(kSettingsFileName, &settings, &warnings, &settingsErr);
  for (const std::string& warning : warnings) ErrorLine(warning);
  const EnvLookup env = LayerSettings(GetEnv, std::move(settings));

  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }

  // The sysop's screen and keyboard are never the caller's line, whatever
  // names it.
  const std::optional<std::string> doorcom = env("DOORCOM");
  const std::optional<int> door32Handle =
      Door32TelnetHandle(Trim(commandLine), env("DOORMOD"), doorcom);
  std::unique_ptr<Clock> clock = MakeSystemClock();
  const bool localScreen = LocalScreenAvailable(doorcom, door32Handle);
  std::unique_ptr<LocalConsole> console =
      localScreen ? OpenTerminalConsole(LocalKeyboardAvailable(doorcom, door32Handle))
                  : MakeHeadlessConsole();
  ConsoleRestorer restorer{*console};
  if (!settingsRead) {
    console->Write(settingsErr + "\r\n");
    console->Notice(settingsErr);
    console->Flush();
    return kExitMissingFile;
  }

  Platform platform;
  platform.console = console.get();
  platform.clock = clock.get();
  platform.inheritedFds = std::move(inherited);
  // DOORCOM, the DOOR32.SYS connection and DOORCHARSET choose the line.
  platform.openChannel = [env, handedDown = platform.inheritedFds](const DoorSession& s,
                                                                   std::string* err) {
    return OpenCallerLine(s, env, err, handedDown);
  };
  platform.env = env;
  // The session log's lines also go to standard error, where BBSes log a
  // door's messages, unless that is the sysop's screen or the caller's
  // line: nightfang.log still has them.
  if (!(localScreen && StderrIsTheScreen()) && !StderrIsCallerLine(doorcom, door32Handle)) {
    platform.log = [](std::string_view line) { ErrorLine(line); };
  }

  try {
    return RunNightfang(commandLine, ".", platform);
  } catch (const std::exception& e) {
    console->Restore();
    ErrorLine(e.what());
    return kExitGameFailure;
  }
}
