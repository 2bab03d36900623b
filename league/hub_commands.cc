// nightfang-league reset --yes and drop ADDRESS --yes: the hub's changes to
// the league, each saved in one step of its state under the poll lock, so
// that no poll runs beside them and a command stopped part way has done
// all of its change or none of it.
#include <unistd.h>

#include <ostream>

#include "league/commands.h"
#include "league/mailbox.h"
#include "league/raids.h"
#include "league/season.h"
#include "league/state.h"

namespace {

// How long the command waits for a poll that runs.
constexpr int kPollWaitMs = 10000;

// The hub's state under its poll lock, for a command of the hub; *lock is
// the lock's descriptor. A status other than kLeagueOk when the command
// cannot go on (said on c.err).
int OpenHubState(LeagueCommandContext& c, const char* name, LeagueState* state, int* lock) {
  if (!c.settings.hub) {
    *c.err << "nightfang-league: " << name << " is the hub's command; this directory is the "
           << "member " << c.settings.address << " (the league is changed at its hub)\n";
    return kLeagueUsage;
  }
  bool busy = false;
  std::string err;
  *lock = TakePollLock(c.dir, kPollWaitMs, &busy, &err);
  if (*lock < 0) {
    *c.err << "nightfang-league: "
           << (busy ? std::string("a poll is running here; nothing was changed, try again when "
                                  "it is done")
                    : err)
           << "\n";
    return kLeagueFailed;
  }
  if (!ReadState(c.dir, state, &err)) {
    ::close(*lock);
    *c.err << "nightfang-league: " << err << "\n";
    return kLeagueFailed;
  }
  return kLeagueOk;
}

void Log(LeagueCommandContext& c, const std::string& text) {
  std::string err;
  if (!LeagueLog(c.dir, c.now.local, text, &err)) {
    *c.err << "nightfang-league: the change is made, but the log is not: " << err << "\n";
  }
}

}  // namespace

int RunResetCommand(LeagueCommandContext& c) {
  if (c.args != std::vector<std::string>{"--yes"}) {
    *c.err << "usage: nightfang-league reset --yes\n"
              "Ends the league's season at its hub: the final standings go into "
           << kLeagueFameName
           << ",\nand every member starts the new season with its next poll.\n";
    return kLeagueUsage;
  }
  LeagueState state;
  int lock = -1;
  if (const int status = OpenHubState(c, "reset", &state, &lock); status != kLeagueOk) {
    return status;
  }
  std::vector<LeagueFameRow> fame;
  std::string err;
  const int64_t ended = state.season;
  // Raids under way end with the season: each member settles its own as
  // refused when the reset reaches it. The hub forgets those it relayed
  // (the refusals it queues go with the old season's links).
  RefuseUnfoughtRaids(state, c.settings.address, "", "The league's season has ended.");
  if (!BeginSeason(c.dir, c.settings, state, FameDate(c.now.local), &fame, &err) ||
      !WriteState(c.dir, state, &err)) {
    ::close(lock);
    *c.err << "nightfang-league: " << err << "; the season goes on\n";
    return kLeagueFailed;
  }
  ::close(lock);
  const std::string line = "season " + std::to_string(ended) + " ended, " +
                           std::to_string(fame.size()) + " place(s) in " + kLeagueFameName +
                           "; season " + std::to_string(state.season) + " begins";
  Log(c, line);
  *c.out << line << "\n"
         << "the reset goes to " << state.links.size()
         << " member(s) with the next poll and is sent again until each has taken it\n";
  return kLeagueOk;
}

int RunDropCommand(LeagueCommandContext& c) {
  const auto address =
      c.args.size() == 2 && c.args[1] == "--yes" ? ParseFtnAddress(c.args[0]) : std::nullopt;
  if (!address) {
    *c.err << "usage: nightfang-league drop ADDRESS --yes\n"
              "Takes the member ADDRESS out of the league at its hub.\n";
    return kLeagueUsage;
  }
  const std::string member = FormatFtnAddress(*address);
  LeagueState state;
  int lock = -1;
  if (const int status = OpenHubState(c, "drop", &state, &lock); status != kLeagueOk) {
    return status;
  }
  if (state.Dropped(member)) {
    ::close(lock);
    *c.out << member << " was dropped from the league already\n";
    return kLeagueOk;
  }
  // A member of league.ini that no poll has seen yet has no link in the
  // state: it is dropped all the same, before it starts.
  const bool known = c.settings.LinkTo(member) != nullptr;
  if (!DropMember(state, member) && !known) {
    ::close(lock);
    *c.err << "nightfang-league: " << member << " is no member of this league\n";
    return kLeagueFailed;
  }
  if (!state.Dropped(member)) state.dropped.push_back(member);
  // The hub answers for it: every raid to it that it never answered is
  // refused, and its band goes home, in the same save.
  const int refused =
      RefuseUnfoughtRaids(state, c.settings.address, member, "That city has left the league.");
  std::string err;
  if (!WriteState(c.dir, state, &err)) {
    ::close(lock);
    *c.err << "nightfang-league: " << err << "; " << member << " is still in the league\n";
    return kLeagueFailed;
  }
  ::close(lock);
  // What waits in its outbox, not yet carried by binkd, would still reach
  // it (a raid it might fight, now refused): it goes.
  int unsent = 0;
  if (const LeagueLink* l = c.settings.LinkTo(member)) {
    for (const std::string& name : InboxFiles(l->outbox)) {
      if (::unlink((l->outbox + "/" + name).c_str()) == 0) ++unsent;
    }
  }
  Log(c, member + " dropped from the league" +
             (unsent > 0 ? ", " + std::to_string(unsent) + " packet(s) not yet sent to it removed"
                         : std::string()));
  *c.out << member << " is dropped from the league: its link and city are gone, and what it "
         << "sends is quarantined\n";
  if (refused > 0) {
    *c.out << refused << " raid(s) to it refused: their bands go home with the next poll\n";
  }
  if (known) {
    *c.out << "its [member " << member << "] section in " << kLeagueSettingsName
           << " is no longer used and may be removed\n";
  }
  return kLeagueOk;
}
