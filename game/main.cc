// nightfang: the game door. The BBS starts it with the path of its
// configuration file; it plays one session with the caller and exits.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log_file.h"
#include "common/program_info.h"
#include "common/regular_file.h"
#include "common/settings.h"
#include "common/text.h"
#include "door/channel_posix.h"
#include "door/clock_system.h"
#include "door/console_term.h"
#include "door/session/door32.h"
#include "game/game.h"

namespace {

// A lambda rather than a function: held in an EnvLookup, it costs the
// program one type description instead of two (for a function type and
// its pointer), each a relocated entry of the program's start-up data.
constexpr auto GetEnv = [](const std::string& name) -> std::optional<std::string> {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
};

constexpr char kUsage[] =
    "usage: nightfang BBSCONFIG\n"
    "The game door: the BBS starts it in the game directory for one caller, with the path\n"
    "of its configuration file (two lines: the drop directory and the BBS's name). It\n"
    "reads the drop file there (DOOR.SYS, DOOR32.SYS or PCBoard's, as DOORMOD says), plays\n"
    "one session on the line DOORCOM names, and returns. The city must have been built\n"
    "with streetgen first. See nightfang(6).\n";

// Puts the sysop's terminal back however the run ends.
struct ConsoleRestorer {
  LocalConsole& console;
  ~ConsoleRestorer() { console.Restore(); }
};

}  // namespace

// Blocks of this size and more (a full city's roster, copied for L) come
// from the system and go back to it when freed. The C library would
// otherwise raise the threshold to the size of the first such block freed,
// and the next ones would stay in the heap after the command, megabytes of
// it in every node that once listed a full city.
constexpr int kOwnMappingBytes = 128 * 1024;

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  if (const std::optional<std::string> answer =
          HelpOrVersionText(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                            "nightfang", kUsage)) {
    return WriteAll(STDOUT_FILENO, *answer) ? 0 : 1;
  }
  // What the BBS handed down, before the door opens anything of its own.
  std::vector<int> inherited = OpenDescriptors();
  // Every line for the BBS's log goes to standard error through here: a
  // standard error that nobody reads never holds the caller up.
  ErrorOutput errors;

  // nightfang.ini in the game directory fills in what the environment
  // leaves unset. Read before the sysop's screen is taken over, so that a
  // warning on standard error lands on a terminal nobody draws on yet. A
  // bad file is said on the local screen before the caller's line is
  // opened, and the caller is not let in.
  SettingsFile settings;
  std::vector<std::string> warnings;
  std::string settingsErr;
  const bool settingsRead =
      ReadSettingsFile(kSettingsFileName, &settings, &warnings, &settingsErr, GetEnv);
  for (const std::string& warning : warnings) errors.Line(warning);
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
                  : MakeHeadlessConsole(errors);
  ConsoleRestorer restorer{*console};
  if (!settingsRead) {
    // nightfang.log keeps the reason too, for the sysop who finds only
    // that callers were hung up (in a game directory: elsewhere the door
    // makes no file).
    std::string logErr;
    if (NoCityReason(".").empty()) {
      AppendSessionLog(kSessionLogName, kSessionLogOldName,
                       LogStamp(clock->Now()) + " not started: " + settingsErr, kSessionLogLimit,
                       &logErr);
    }
    console->Write(settingsErr + "\r\n");
    console->Notice(settingsErr);
    console->Flush();
    return kExitMissingFile;
  }
  // Without a city there is nothing to play: said before any file is made
  // and before the caller's line is opened.
  if (const std::string noCity = NoCityReason("."); !noCity.empty()) {
    console->Write(noCity + "\r\n");
    console->Flush();
    if (!(localScreen && StderrIsTheScreen()) && !StderrIsCallerLine(doorcom, door32Handle)) {
      errors.Line(noCity);
    }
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
    platform.log = [&errors](std::string_view line) { errors.Line(line); };
  }

  try {
    return RunNightfang(commandLine, ".", platform);
  } catch (const std::exception& e) {
    console->Restore();
    errors.Line(e.what());
    return kExitGameFailure;
  }
}
