// Command J in a real door killed in the middle of its step: before the
// journal, with the master's record written and the ledger not, and with
// both written but not committed. The next session's first write settles
// the step: the band is with its master and no raid is under way, never
// both and never neither.
#include <signal.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "records/layouts.h"
#include "records/league_files.h"
#include "records/league_raids.h"
#include "records/world_journal.h"
#include "tests/process_harness.h"

namespace {

using namespace proc;

constexpr char kLeagueIni[] =
    "league = CRANES\naddress = 21:100/2\ncity = Moonlit Crane\nhub = 21:100/1\n"
    "outbox = out\ninbox = in\nkey_file = hub.key\n";

void JoinLeague(const GameDir& game) {
  WriteFile(game.dir / "league.ini", kLeagueIni);
  LeagueStandings s;
  s.league = "CRANES";
  s.address = "21:100/2";
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  s.cities.push_back({"21:100/2", {"Moonlit Crane", 0, {}, {}}, now, false});
  s.cities.push_back({"21:100/3", {"Silver Heron", 1, {}, {{1, "Silent", "Moon", 3, 70, "Novice"}}},
                      now, false});
  std::string err;
  ASSERT_TRUE(WriteStandings(game.dir.string(), s, &err)) << err;
}

int NinjasOfFirst(const GameDir& game) {
  return DecodePlayer(std::string_view(game.File("player.dat")).substr(0, kPlayerRecordLength)).Ninjas;
}

struct KillCase {
  const char* name;
  const char* at;
  bool midStep;  // the master's record already shows the band gone
};

class RaidKilled : public testing::TestWithParam<KillCase> {};

TEST_P(RaidKilled, TheBandIsWithItsMasterOrUnderWayNeverBoth) {
  GameDir game;
  ASSERT_NO_FATAL_FAILURE(game.BuildCity());
  ASSERT_NO_FATAL_FAILURE(JoinLeague(game));
  int before = 0;
  {
    std::map<std::string, std::string> env = BaseEnv();
    env["LD_PRELOAD"] = KILL_AT_FILE_STEP;
    // A sanitized build's runtime would refuse a library loaded ahead of it.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    env["NIGHTFANG_TEST_KILL_AT"] = GetParam().at;
    Door caller;
    ASSERT_NO_FATAL_FAILURE(SpawnOnPty(caller, game, env));
    ASSERT_NO_FATAL_FAILURE(Enrol(caller));
    ASSERT_TRUE(caller.WaitFor(kPrompt)) << Escaped(caller.seen);
    before = NinjasOfFirst(game);
    ASSERT_NO_FATAL_FAILURE(RaidFromThePrompt(caller, 2, 20, 5));
    ASSERT_TRUE(caller.WaitExit()) << Escaped(caller.seen);
    EXPECT_EQ(caller.status, 128 + SIGKILL);
  }
  EXPECT_EQ(NinjasOfFirst(game), GetParam().midStep ? before - 5 : before);
  EXPECT_EQ(fs::exists(game.dir / kWorldJournalName), GetParam().midStep);

  // The next session: its first write settles the step.
  Door again;
  ASSERT_NO_FATAL_FAILURE(SpawnOnPty(again, game));
  ASSERT_TRUE(again.WaitFor("Press [")) << Escaped(again.seen);
  again.Type(" ");
  ASSERT_TRUE(again.WaitFor("Press [")) << Escaped(again.seen);
  again.Type(" ");
  ASSERT_NO_FATAL_FAILURE(Quit(again));
  ASSERT_TRUE(again.WaitExit());
  EXPECT_EQ(NinjasOfFirst(game), before);
  EXPECT_FALSE(fs::exists(game.dir / kWorldJournalName));
  RaidLedger ledger;
  std::string err;
  ASSERT_TRUE(ReadRaidLedger(game.dir.string(), &ledger, &err)) << err;
  EXPECT_TRUE(ledger.underWay.empty());
  EXPECT_EQ(ledger.sentNinjas, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RaidKilled,
    testing::Values(KillCase{"BeforeTheJournal", "rename:nightfang.jnl", false},
                    KillCase{"RecordWrittenLedgerNot", "rename:league-raids.json", true},
                    KillCase{"BothWrittenNotCommitted", "unlink:nightfang.jnl", true}),
    [](const testing::TestParamInfo<KillCase>& i) { return std::string(i.param.name); });

}  // namespace
