// nightfang-league's command table and the settings every command needs.
#include <array>
#include <ostream>
#include <string_view>

#include "league/commands.h"

namespace {

struct LeagueCommand {
  std::string_view name;
  int (*run)(LeagueCommandContext& c);
};

// A new command needs its row here, a larger array size and a line in kUsage, which is not built
// from this table.
constexpr std::array<LeagueCommand, 4> kCommands{{
    {"poll", RunPollCommand},
    {"status", RunStatusCommand},
    {"reset", RunResetCommand},
    {"drop", RunDropCommand},
}};

constexpr const char* kUsage =
    "usage: nightfang-league poll\n"
    "       nightfang-league status [--json]\n"
    "       nightfang-league reset --yes          (at the hub)\n"
    "       nightfang-league drop ADDRESS --yes   (at the hub)\n"
    "Run in a league directory: a member's game directory or a hub's, with its league.ini.\n";

}  // namespace

int RunLeague(const std::string& dir, const std::vector<std::string>& args, const PollClock& now,
              std::ostream& out, std::ostream& err) {
  // The command name is checked before any settings are read, so a mistyped command gets the usage
  // text even outside a league directory.
  if (args.empty()) {
    err << kUsage;
    return kLeagueUsage;
  }
  const LeagueCommand* command = nullptr;
  for (const LeagueCommand& c : kCommands) {
    // The match is exact, including case.
    if (c.name == args[0]) command = &c;
  }
  if (command == nullptr) {
    err << kUsage;
    return kLeagueUsage;
  }
  LeagueCommandContext c;
  c.dir = dir;
  // For "drop ADDRESS --yes" the command sees two arguments, the address and "--yes".
  c.args.assign(args.begin() + 1, args.end());
  c.now = now;
  c.out = &out;
  c.err = &err;
  std::string why;
  // Only kRead reaches the command, so each one starts with settings already filled in; a missing
  // and a bad file share an exit status but not a message.
  switch (ReadLeagueSettings(dir, true, &c.settings, &why)) {
    case LeagueSettingsRead::kNone:
      err << "nightfang-league: no " << kLeagueSettingsName << " here: this directory is in no league\n";
      return kLeagueBadSetting;
    case LeagueSettingsRead::kBad:
      err << "nightfang-league: " << why << "\n";
      return kLeagueBadSetting;
    case LeagueSettingsRead::kRead:
      break;
  }
  return command->run(c);
}
