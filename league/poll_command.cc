// nightfang-league poll: one poll of the directory, under its poll lock.
#include <unistd.h>

#include <ostream>

#include "league/commands.h"

namespace {
// How long a second poll waits for the first before it leaves.
constexpr int kPollWaitMs = 10000;
}  // namespace

// Exit codes: kLeagueUsage for any argument, kLeagueOk for a finished poll or one left to another
// process, kLeagueFailed otherwise.
int RunPollCommand(LeagueCommandContext& c) {
  if (!c.args.empty()) {
    *c.err << "usage: nightfang-league poll\n";
    return kLeagueUsage;
  }
  bool busy = false;
  std::string err;
  const int lock = TakePollLock(c.dir, kPollWaitMs, &busy, &err);
  if (lock < 0) {
    // TakePollLock gives -1 both for a running poll and for a failure, so busy is tested first:
    // only the failure sets err and ends in kLeagueFailed.
    if (busy) {
      *c.err << "nightfang-league: another poll is running here; this one leaves it the work\n";
      return kLeagueOk;
    }
    *c.err << "nightfang-league: " << err << "\n";
    return kLeagueFailed;
  }
  PollReport report;
  const bool done = Poll(c.dir, c.settings, c.now, &report, &err);
  ::close(lock);
  // The notes go out before done is tested, so a poll that stopped midway still tells what it
  // noted.
  for (const std::string& note : report.notes) *c.err << "nightfang-league: " << note << "\n";
  if (!done) {
    *c.err << "nightfang-league: poll stopped: " << err << "\n";
    return kLeagueFailed;
  }
  *c.out << "read " << report.files << ", applied " << report.applied << ", duplicates "
         << report.duplicates << ", held " << report.held << ", quarantined "
         << report.quarantined << ", letters " << report.letters << ", sent " << report.sent
         << "\n";
  return kLeagueOk;
}
