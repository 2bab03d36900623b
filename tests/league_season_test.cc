// Seasons of the league on directories: the hub's reset reaching its
// members (one of them away for days), follow_reset = no, a reset that
// waits for the city's sessions, polls killed in the middle of a reset;
// and a member dropped from the league.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include "door/door.h"
#include "common/random.h"
#include "league/packet.h"
#include "records/league_files.h"
#include "league/state.h"
#include "records/season_reset.h"
#include "records/world_lock.h"
#include "streetgen/streetgen.h"
#include "tests/admin_harness.h"
#include "tests/league_harness.h"
#include "tests/session_harness.h"

namespace {

using namespace league_test;

const std::vector<Master> kNorth = {{"ANN", "LEE", "Shadow", "Fox", 1, 40},
                                    {"BOB", "RAY", "Iron", "Claw", 2, 90}};
const std::vector<Master> kSouth = {{"CAT", "DOE", "Silent", "Moon", 3, 70}};

// The members' cities can be reset: each has the street list.
void GiveStreetLists(LeagueNet& net) {
  const std::string list = ReadFile(fs::path(NIGHTFANG_SOURCE_DIR) / "data" / "MAP.LST");
  for (Node& n : net.Nodes()) {
    if (!n.hub) WriteFile(n.dir / "MAP.LST", list);
  }
}

nlohmann::json Status(LeagueNet& net, const std::string& node) {
  std::string out, err;
  EXPECT_EQ(net.Run(node, {"status", "--json"}, &out, &err), 0) << err;
  return nlohmann::json::parse(out);
}

std::vector<fs::path> Backups(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("backup-")) out.push_back(e.path());
  }
  return out;
}

const std::string kNewSeasonComing =
    "\x1b[0;1;31mThe city is being made ready for a new season of the league. Please come back in "
    "a few minutes.\r\n";

// A caller of the city in dir: the session's exit status, its output in *seen.
int CallerIn(const fs::path& dir, const std::function<void(SessionHarness&)>& keys,
             std::string* seen) {
  SessionHarness h;
  h.PlayIn(dir.string());
  h.InstallDataFiles();
  keys(h);
  const int status = h.RunSession();
  *seen = h.Output();
  return status;
}

// A newcomer's keys: past the title, clan 1, no alias, past the stats, Q.
void EnrolAndQuit(SessionHarness& h) {
  for (const char* k : {"\r", "1\r", "N\r", " ", "Q\r", "y\r"}) h.Keys(k);
}

// The real nightfang-league's poll in dir, SIGKILLed just before the file
// step named (as the kill test shim names it: "rename:NAME", "unlink:NAME").
void RealPollKilledAt(const fs::path& dir, const std::string& step) {
  proc::Door poll;
  std::map<std::string, std::string> env = proc::BaseEnv();
  env["LD_PRELOAD"] = KILL_AT_FILE_STEP;
  // A sanitized build's runtime would refuse a library loaded ahead of it.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  env["NIGHTFANG_TEST_KILL_AT"] = step;
  poll.Spawn(NIGHTFANG_LEAGUE_BINARY, dir, {"poll"}, env, -1, -1);
  ASSERT_TRUE(poll.WaitExit()) << step;
  ASSERT_EQ(poll.status, 128 + SIGKILL) << step << ": " << poll.err;
}

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// A newcomer plays member's city, reset once into its new season (two
// masters went into its hall of fame), and what he did is still there
// after more polls: no reset runs over it again.
void ExpectPlayedForGood(LeagueNet& net, const std::string& member) {
  const fs::path dir = net.At(member).dir;
  std::string seen;
  EXPECT_EQ(CallerIn(dir, EnrolAndQuit, &seen), kExitNormal);
  EXPECT_EQ(seen.find(kNewSeasonComing), std::string::npos) << Printable(seen);
  const std::string played = ReadFile(dir / "player.dat");
  ASSERT_EQ(played.size(), kPlayerRecordLength);
  net.Rounds(3);
  EXPECT_EQ(ReadFile(dir / "player.dat"), played);
  EXPECT_EQ(Backups(dir).size(), 1u);
  EXPECT_EQ(Lines(ReadFile(dir / kHallOfFameName)), 2);
}

// The league runs a while, then the hub ends the season: its reset lies in
// every member's inbox, not yet polled.
void SendTheHubsReset(LeagueNet& net) {
  net.Rounds(3);
  ASSERT_EQ(net.Run("hub", {"reset", "--yes"}), 0);
  net.Poll("hub");
  net.Carry();
}

// One poll of node and a carry of what every outbox holds; node alone polls.
void PollAndCarry(LeagueNet& net, const std::string& node) {
  net.Poll(node);
  net.Carry();
  net.Advance(61);
}

// The new season reaches North at once and South, which neither polls nor
// is polled for four days, when it comes back; each resets its city once.
// A letter of the old season that reached South's inbox before the reset
// is never delivered, and the new season's letters flow both ways.
TEST(LeagueSeason, ResetReachesEveryMemberOnceOneAwayForDays) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  GiveStreetLists(net);
  net.Rounds(3);
  const std::string southPlayers = ReadFile(net.At("South").dir / "player.dat");

  // South stops polling; what is sent to it still lands in its inbox.
  net.QueueLetter("North", "South", 1, "Silent", "Moon", "old season");
  PollAndCarry(net, "North");
  PollAndCarry(net, "hub");
  ASSERT_FALSE(fs::is_empty(net.At("South").inbox));

  std::string out, err;
  ASSERT_EQ(net.Run("hub", {"reset", "--yes"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "season 1 ended, 3 place(s) in league-fame.txt; season 2 begins\n"
                 "the reset goes to 2 member(s) with the next poll and is sent again until each "
                 "has taken it\n");
  const std::string fame = ReadFile(net.At("hub").dir / "league-fame.txt");
  EXPECT_EQ(fame, "1 | 12-25-2026 | 1 | Iron Claw | North | The Bushido Son | Novice | 90\n"
                  "1 | 12-25-2026 | 2 | Silent Moon | South | So JoHu Kwan | Novice | 70\n"
                  "1 | 12-25-2026 | 3 | Shadow Fox | North | The Takomo Klan | Novice | 40\n");

  for (int i = 0; i < 16; ++i) {  // four days
    net.Poll("hub");
    net.Poll("North");
    net.Carry();
    net.Advance(6 * 3600);
  }
  EXPECT_EQ(Status(net, "North")["season"], 2);
  EXPECT_EQ(Status(net, "South")["season"], 1);
  EXPECT_EQ(ReadFile(net.At("North").dir / "player.dat"), "");
  EXPECT_EQ(ReadFile(net.At("South").dir / "player.dat"), southPlayers);

  // Back: the reset (sent again and again meanwhile) comes before the
  // letter of the old season, which is quarantined.
  net.Rounds(4);
  for (const char* member : {"North", "South"}) {
    const fs::path dir = net.At(member).dir;
    EXPECT_EQ(Status(net, member)["season"], 2) << member;
    EXPECT_EQ(Backups(dir).size(), 1u) << member;
    EXPECT_EQ(Lines(ReadFile(dir / kHallOfFameName)), member == std::string("North") ? 2 : 1) << member;
    EXPECT_EQ(ReadFile(dir / "league-fame.txt"), fame) << member;
    EXPECT_EQ(ReadFile(dir / "player.dat"), "") << member;
    EXPECT_EQ(fs::file_size(dir / "map.dat"), 200u * kStreetRecordLength) << member;
  }
  EXPECT_EQ(ReadFile(Backups(net.At("South").dir)[0] / "player.dat"), southPlayers);
  EXPECT_TRUE(LettersFor(net.At("South").dir, "CAT", "DOE").empty());
  EXPECT_NE(ReadFile(net.At("South").dir / "league.log").find(": of an old season (season 1)"),
            std::string::npos);
  EXPECT_NE(ReadFile(net.At("South").dir / "news.txt")
                .find("A new season of the league begins: season 2."),
            std::string::npos);

  // The new season's first master of South hears from North.
  WriteCity(net.At("South").dir, {{"CAT", "DOE", "Silent", "Moon", 3, 5}});
  net.QueueLetter("North", "South", 1, "Silent", "Moon", "new season");
  net.Rounds(6);
  const auto letters = LettersFor(net.At("South").dir, "CAT", "DOE");
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(TrimRight(letters[0].Lines[0]), "new season");
  for (const char* node : {"hub", "North", "South"}) {
    const nlohmann::json status = Status(net, node);
    for (const auto& link : status["links"]) EXPECT_EQ(link["waiting"], 0) << node;
  }
  // The hall of fame and the city were made once: still one of each.
  EXPECT_EQ(Backups(net.At("South").dir).size(), 1u);
  EXPECT_EQ(Lines(ReadFile(net.At("North").dir / kHallOfFameName)), 2);
}

// follow_reset = no: the city goes into the new season as it stood, with
// the league's hall of fame and no backup.
TEST(LeagueSeason, FollowResetNoKeepsTheCity) {
  LeagueNet net({{"North", kNorth}});
  GiveStreetLists(net);
  const fs::path north = net.At("North").dir;
  WriteFile(north / "league.ini", ReadFile(north / "league.ini") + "follow_reset = no\n");
  net.Rounds(3);
  const std::string players = ReadFile(north / "player.dat");
  ASSERT_EQ(net.Run("hub", {"reset", "--yes"}), 0);
  net.Rounds(4);
  EXPECT_EQ(Status(net, "North")["season"], 2);
  EXPECT_EQ(ReadFile(north / "player.dat"), players);
  EXPECT_TRUE(Backups(north).empty());
  EXPECT_FALSE(fs::exists(north / kHallOfFameName));
  EXPECT_EQ(Lines(ReadFile(north / "league-fame.txt")), 2);
  // Its standings go on in the new season.
  const LeagueStandings s = net.Standings("North");
  ASSERT_EQ(s.cities.size(), 1u);
  EXPECT_EQ(s.cities[0].snapshot.masters.size(), 2u);
}

// A member added to the hub's league.ini in a later season comes into
// that season as it is: its city is not reset, and letters flow.
TEST(LeagueSeason, MemberAddedLaterJoinsTheHubsSeason) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  GiveStreetLists(net);
  const fs::path hubIni = net.At("hub").dir / "league.ini";
  const std::string withSouth = ReadFile(hubIni);
  WriteFile(hubIni, withSouth.substr(0, withSouth.find("[member 21:100/3]")));
  net.At("South").away = true;
  net.Rounds(3);
  ASSERT_EQ(net.Run("hub", {"reset", "--yes"}), 0);
  net.Rounds(3);
  ASSERT_EQ(Status(net, "North")["season"], 2);

  WriteFile(hubIni, withSouth);
  net.At("South").away = false;
  const fs::path south = net.At("South").dir;
  const std::string players = ReadFile(south / "player.dat");
  net.QueueLetter("North", "South", 1, "Silent", "Moon", "welcome");
  net.Rounds(8);
  EXPECT_EQ(Status(net, "South")["season"], 2);
  EXPECT_EQ(ReadFile(south / "player.dat"), players);
  EXPECT_TRUE(Backups(south).empty());
  EXPECT_EQ(ReadFile(south / "league-fame.txt"), ReadFile(net.At("hub").dir / "league-fame.txt"));
  const auto letters = LettersFor(south, "CAT", "DOE");
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(TrimRight(letters[0].Lines[0]), "welcome");
  EXPECT_EQ(net.Standings("North").cities.size(), 2u);
}

// A session that plays holds the game: the reset waits for it in the inbox
// and is taken by the first poll after it left.
TEST(LeagueSeason, ResetWaitsWhileTheCityIsPlayed) {
  LeagueNet net({{"North", kNorth}});
  GiveStreetLists(net);
  ASSERT_NO_FATAL_FAILURE(SendTheHubsReset(net));
  const fs::path north = net.At("North").dir;
  {
    WorldLock session;
    std::string err;
    ASSERT_TRUE(session.Open(north.string(), &err)) << err;
    ASSERT_EQ(session.HoldShared(0, &err), LockResult::kTaken) << err;
    net.Poll("North");
    EXPECT_EQ(Status(net, "North")["season"], 1);
    EXPECT_FALSE(fs::is_empty(net.At("North").inbox));
    EXPECT_NE(ReadFile(north / "league.log").find("season 2 waits: the city is being played"),
              std::string::npos);
  }
  net.Poll("North");
  EXPECT_EQ(Status(net, "North")["season"], 2);
  EXPECT_EQ(ReadFile(north / "player.dat"), "");
  EXPECT_EQ(Lines(ReadFile(north / kHallOfFameName)), 2);
}

// Each member's poll SIGKILLed again and again while it takes the reset,
// each time a little later in its run, until one poll gets through: the
// kills fall everywhere in the reset. First North's real poll is killed at
// two chosen steps: with the backup whole and the city not yet touched,
// and with the city rebuilt and the new season not yet saved. A caller
// who comes after either is turned away (else the next poll's rebuild
// from that backup would wipe his play). Each member still resets once
// (one hall of fame, every backup one of the old season), comes into the
// new season, and is played in it for good.
TEST(LeagueSeason, PollKilledAnywhereInTheResetResetsOnce) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  GiveStreetLists(net);
  net.Rounds(3);
  const std::string players[] = {ReadFile(net.At("North").dir / "player.dat"),
                                 ReadFile(net.At("South").dir / "player.dat")};
  ASSERT_EQ(net.Run("hub", {"reset", "--yes"}), 0);
  net.Poll("hub");
  net.Carry();
  struct KillAt {
    const char* step;
    bool rebuilt;  // the city is the new season's when the poll dies
  };
  for (const KillAt& k : {KillAt{"rename:halloffame.txt", false}, KillAt{"rename:league-state.json", true}}) {
    const fs::path north = net.At("North").dir;
    ASSERT_NO_FATAL_FAILURE(RealPollKilledAt(north, k.step));
    ASSERT_EQ(Status(net, "North")["season"], 1) << k.step;
    ASSERT_EQ(Backups(north).size(), 1u) << k.step;
    ASSERT_EQ(ReadFile(north / "player.dat"), k.rebuilt ? "" : players[0]) << k.step;
    std::string seen;
    EXPECT_EQ(CallerIn(north, EnrolAndQuit, &seen), kExitNormal) << k.step;
    EXPECT_NE(seen.find(kNewSeasonComing), std::string::npos) << k.step << ": " << Printable(seen);
    EXPECT_EQ(seen.find("Nightfang ]["), std::string::npos) << k.step << ": no title, no game";
    EXPECT_EQ(ReadFile(north / "player.dat"), k.rebuilt ? "" : players[0]) << k.step;
  }
  for (const char* member : {"North", "South"}) {
    const fs::path dir = net.At(member).dir;
    int kills = 0;
    for (int delayUs = 0; Status(net, member)["season"] == 1 && delayUs < 200000; delayUs += 100) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::ostringstream out, err;
        ::_exit(RunLeague(dir.string(), {"poll"}, net.Clock(), out, err));
      }
      // The kill comes at a chosen moment of the poll's run.
      struct timespec ts {0, static_cast<long>(delayUs) * 1000};
      ::nanosleep(&ts, nullptr);
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (WIFSIGNALED(status)) ++kills;
    }
    EXPECT_GT(kills, 10) << member;
  }
  net.Rounds(4);
  int i = 0;
  for (const char* member : {"North", "South"}) {
    const fs::path dir = net.At(member).dir;
    EXPECT_EQ(Status(net, member)["season"], 2) << member;
    EXPECT_EQ(Lines(ReadFile(dir / kHallOfFameName)), i == 0 ? 2 : 1) << member;
    EXPECT_EQ(ReadFile(dir / "player.dat"), "") << member;
    const auto backups = Backups(dir);
    ASSERT_EQ(backups.size(), 1u) << member;
    EXPECT_EQ(ReadFile(backups[0] / "player.dat"), players[i]) << member;
    EXPECT_FALSE(fs::exists(dir / kLeagueResetMarkName)) << member;
    ++i;
  }
  // The new season is open, and what is played in it stays.
  ExpectPlayedForGood(net, "North");
}

// A poll killed after it saved the new season and before it opened the
// city again: callers wait for the next poll, which opens it without
// resetting anything again.
TEST(LeagueSeason, PollKilledBeforeItOpensTheCityLeavesItToTheNextPoll) {
  LeagueNet net({{"North", kNorth}});
  GiveStreetLists(net);
  ASSERT_NO_FATAL_FAILURE(SendTheHubsReset(net));
  const fs::path north = net.At("North").dir;
  ASSERT_NO_FATAL_FAILURE(RealPollKilledAt(north, std::string("unlink:") + kLeagueResetMarkName));
  ASSERT_EQ(Status(net, "North")["season"], 2);
  std::string seen;
  EXPECT_EQ(CallerIn(north, EnrolAndQuit, &seen), kExitNormal);
  EXPECT_NE(seen.find(kNewSeasonComing), std::string::npos) << Printable(seen);
  EXPECT_EQ(ReadFile(north / "player.dat"), "");

  net.Poll("North");
  EXPECT_FALSE(fs::exists(north / kLeagueResetMarkName));
  ExpectPlayedForGood(net, "North");
}

// While the mark of a reset under way stands (a poll stopped part way),
// the sysop's tools change nothing of the city and say why; they read it.
TEST(LeagueSeason, ToolsChangeNothingWhileTheResetIsUnderWay) {
  LeagueNet net({{"North", kNorth}});
  GiveStreetLists(net);
  const fs::path north = net.At("North").dir;
  std::string err;
  ASSERT_TRUE(MarkLeagueReset(north.string(), "season 2\n", &err)) << err;
  const std::string players = ReadFile(north / "player.dat");
  const std::string map = ReadFile(north / "map.dat");
  const std::vector<std::string> writes[] = {
      {"set", "1", "Money=5"}, {"delete", "1"}, {"check", "--repair"}, {"reset", "--yes"}};
  for (const std::vector<std::string>& args : writes) {
    std::string out;
    EXPECT_EQ(RunAdminAt(north.string(), args, &out, &err), 1) << args[0];
    EXPECT_NE(err.find("the city is being made ready for a new season of the league"),
              std::string::npos)
        << args[0] << ": " << err;
  }
  std::istringstream yes("Y\n");
  std::ostringstream out, streetgenErr;
  Random random = MakeRandom("5");
  EXPECT_EQ(RunStreetgen(north.string(), yes, out, streetgenErr, false, random), 1);
  EXPECT_EQ(streetgenErr.str(),
            "The city is being made ready for a new season of the league. Nothing was changed; "
            "try again after the next league poll.\n");
  EXPECT_EQ(out.str(), "") << "not even the question";
  EXPECT_EQ(ReadFile(north / "player.dat"), players);
  EXPECT_EQ(ReadFile(north / "map.dat"), map);
  EXPECT_TRUE(Backups(north).empty());
  std::string listed;
  EXPECT_EQ(RunAdminAt(north.string(), {"players"}, &listed, &err), 0) << err;
  EXPECT_NE(listed.find("Shadow Fox"), std::string::npos) << listed;
}

// The hub's commands refuse what is not theirs to do.
TEST(LeagueSeason, HubCommandsRefuseMistakes) {
  LeagueNet net({{"North", kNorth}});
  net.Rounds(1);
  struct Case {
    const char* node;
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"hub", {"reset"}, 2, "usage: nightfang-league reset --yes\n"},
      {"North", {"reset", "--yes"}, 2, "reset is the hub's command; this directory is the member 21:100/2"},
      {"hub", {"drop", "21:100/2"}, 2, "usage: nightfang-league drop ADDRESS --yes\n"},
      {"hub", {"drop", "nowhere", "--yes"}, 2, "usage: nightfang-league drop ADDRESS --yes\n"},
      {"hub", {"drop", "21:100/9", "--yes"}, 3, "21:100/9 is no member of this league\n"},
      {"North", {"drop", "21:100/1", "--yes"}, 2, "drop is the hub's command"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(net.Run(c.node, c.args, &out, &err), c.status) << c.args[0];
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(Status(net, "hub")["season"], 1);
  EXPECT_TRUE(Status(net, "hub")["dropped"].empty());
}

// A packet of a season not begun here: a member keeps it in its inbox for
// the reset that will bring that season; the hub, which starts the
// seasons, quarantines it.
TEST(LeagueSeason, NewerSeasonWithoutTheResetWaitsAtAMemberAndIsQuarantinedAtTheHub) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(3);
  auto key = [&](const std::string& member) {
    std::string k = ReadFile(net.At(member).dir / "hub.key");
    k.pop_back();
    return k;
  };
  LeagueState north;
  std::string err;
  ASSERT_TRUE(ReadState(net.At("North").dir.string(), &north, &err)) << err;
  Packet toMember;
  toMember.league = "TEST";
  toMember.season = 2;
  toMember.from = "21:100/1";
  toMember.to = "21:100/2";
  toMember.seq = 2;
  toMember.events.push_back({"21:100/1#900", "cities", "21:100/1", "21:100/2", {{"cities", nlohmann::json::array()}}});
  WriteFile(net.At("North").inbox / "early-2-00000000.nfl", EncodePacket(toMember, key("North")));
  Packet toHub = toMember;
  toHub.from = "21:100/3";
  toHub.to = "21:100/1";
  toHub.events = {};
  toHub.seq = 0;
  WriteFile(net.At("hub").inbox / "early-a-00000000.nfl", EncodePacket(toHub, key("South")));
  net.Poll("North");
  net.Poll("hub");
  EXPECT_TRUE(fs::exists(net.At("North").inbox / "early-2-00000000.nfl"));
  EXPECT_EQ(net.Standings("North").cities.size(), 2u);
  EXPECT_EQ(Status(net, "North")["quarantined"], 0);
  EXPECT_TRUE(fs::exists(net.At("hub").dir / "quarantine" / "early-a-00000000.nfl"));
  EXPECT_NE(ReadFile(net.At("hub").dir / "league.log").find("of a season not begun here (season 2)"),
            std::string::npos);
}

// A dropped member leaves the hub's state and the table of cities every
// other member sees; what it sends afterwards is quarantined, and what is
// sent to it goes nowhere.
TEST(LeagueDrop, MemberLeavesTheLeagueAndIsHeardNoMore) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(3);
  ASSERT_EQ(net.Standings("North").cities.size(), 2u);
  std::string out, err;
  ASSERT_EQ(net.Run("hub", {"drop", "21:100/3", "--yes"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "21:100/3 is dropped from the league: its link and city are gone, and what it "
                 "sends is quarantined\n"
                 "its [member 21:100/3] section in league.ini is no longer used and may be removed\n");
  net.QueueLetter("North", "South", 1, "Silent", "Moon", "after the drop");
  net.Rounds(4);

  const LeagueStandings s = net.Standings("North");
  ASSERT_EQ(s.cities.size(), 1u);
  EXPECT_EQ(s.cities[0].snapshot.city, "North");
  EXPECT_TRUE(LettersFor(net.At("South").dir, "CAT", "DOE").empty());
  const nlohmann::json hub = Status(net, "hub");
  EXPECT_EQ(hub["dropped"], nlohmann::json::array({"21:100/3"}));
  ASSERT_EQ(hub["links"].size(), 1u);
  EXPECT_EQ(hub["links"][0]["address"], "21:100/2");
  for (const auto& city : hub["cities"]) EXPECT_NE(city["address"], "21:100/3");
  EXPECT_GT(hub["quarantined"].get<int>(), 0);
  const std::string log = ReadFile(net.At("hub").dir / "league.log");
  EXPECT_NE(log.find(": from a member dropped from the league"), std::string::npos);
  EXPECT_NE(log.find("for 21:100/3, no member here, dropped"), std::string::npos);
  // A second drop changes nothing.
  ASSERT_EQ(net.Run("hub", {"drop", "21:100/3", "--yes"}, &out, &err), 0);
  EXPECT_EQ(out, "21:100/3 was dropped from the league already\n");
}

// A raid under way when the season ends: its band comes home whole before
// North's reset, once; South, away until after the reset, never fights it
// (the raid's packet of the old season waits in its inbox beside the
// reset, and is quarantined). Both keep their cities, to show it.
TEST(LeagueSeason, ARaidUnderWayComesHomeBeforeTheResetAndIsNeverFought) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  for (const char* member : {"North", "South"}) {
    const fs::path ini = net.At(member).dir / "league.ini";
    WriteFile(ini, ReadFile(ini) + "follow_reset = no\n");
  }
  net.Rounds(2);
  WriteStreetOf(net.At("South").dir, 20, Guarded(30, 1, 3));
  net.At("South").away = true;
  SendRaid(net.At("North").dir, "21:100/2", "North", 1, "21:100/3", "South", 20, 7,
           net.Clock().wallSeconds);
  net.Rounds(3);
  ASSERT_EQ(LedgerOf(net.At("North").dir).underWay.size(), 1u);

  ASSERT_EQ(net.Run("hub", {"reset", "--yes"}), 0);
  net.Rounds(3);
  EXPECT_EQ(Status(net, "North")["season"], 2);
  net.At("South").away = false;
  net.Rounds(8);
  EXPECT_EQ(Status(net, "South")["season"], 2);
  EXPECT_EQ(StreetOf(net.At("South").dir, 20).Guards, 30);
  EXPECT_TRUE(LettersFor(net.At("South").dir, "CAT", "DOE").empty());
  const RaidLedger ledger = LedgerOf(net.At("North").dir);
  EXPECT_TRUE(ledger.underWay.empty());
  ASSERT_EQ(ledger.home.size(), 1u);
  EXPECT_EQ(ledger.home[0].ninjas, 7);
  EXPECT_EQ(ledger.returnedNinjas, 7);
  EXPECT_EQ(ledger.killedNinjas, 0);
  EXPECT_EQ(LettersFor(net.At("North").dir, "ANN", "LEE").size(), 1u);
}

// Dropped while a raid on it is under way (it was away and never fought
// it): the hub refuses the raid, the band comes home whole once, and the
// member, back later, is sent nothing of the league any more.
TEST(LeagueDrop, RaidsOnTheDroppedMemberAreRefusedAndTheirBandsComeHomeOnce) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(2);
  WriteStreetOf(net.At("South").dir, 20, Guarded(30, 1, 3));
  net.At("South").away = true;
  SendRaid(net.At("North").dir, "21:100/2", "North", 1, "21:100/3", "South", 20, 7,
           net.Clock().wallSeconds);
  SendRaid(net.At("North").dir, "21:100/2", "North", 2, "21:100/3", "South", 20, 4,
           net.Clock().wallSeconds);
  net.Rounds(4);

  std::string out, err;
  ASSERT_EQ(net.Run("hub", {"drop", "21:100/3", "--yes"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("2 raid(s) to it refused: their bands go home with the next poll"),
            std::string::npos)
      << out;
  net.At("South").away = false;
  net.Rounds(8);
  const RaidLedger ledger = LedgerOf(net.At("North").dir);
  EXPECT_TRUE(ledger.underWay.empty());
  ASSERT_EQ(ledger.home.size(), 2u);
  EXPECT_EQ(ledger.returnedNinjas, 11);
  EXPECT_EQ(ledger.sentNinjas, 11);
  EXPECT_EQ(LettersFor(net.At("North").dir, "ANN", "LEE").size(), 1u);
  EXPECT_EQ(LettersFor(net.At("North").dir, "BOB", "RAY").size(), 1u);
  EXPECT_EQ(StreetOf(net.At("South").dir, 20).Guards, 30);
  EXPECT_TRUE(LettersFor(net.At("South").dir, "CAT", "DOE").empty());
}

}  // namespace
