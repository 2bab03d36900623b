// The commands of nightfang-league, each in a file of its own, and the table
// main() runs them from.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "league/poll.h"
#include "records/league_settings.h"

struct LeagueCommandContext {
  std::string dir;  // the league directory (where league.ini is)
  LeagueSettings settings;
  std::vector<std::string> args;  // after the command's name
  PollClock now;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

// Exit statuses.
inline constexpr int kLeagueOk = 0;
inline constexpr int kLeagueBadSetting = 1;
inline constexpr int kLeagueUsage = 2;
inline constexpr int kLeagueFailed = 3;

int RunPollCommand(LeagueCommandContext& c);
int RunStatusCommand(LeagueCommandContext& c);
// hub_commands.cc: the hub's reset --yes and drop ADDRESS --yes.
int RunResetCommand(LeagueCommandContext& c);
int RunDropCommand(LeagueCommandContext& c);

// The whole program for argv (without the program's name), in dir, with
// the clocks of now. main() and the tests call it.
int RunLeague(const std::string& dir, const std::vector<std::string>& args, const PollClock& now,
              std::ostream& out, std::ostream& err);
