// Raids between cities on directories: a hub and two members whose polls
// run in this process, over a network that loses, doubles, delays and
// reorders files, and polls killed at random points. Whatever happens, a
// band is fought at most once and comes home exactly once, and the
// ninjas are conserved: sent = come home + killed, and the guards killed
// are gone from their street once.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>

#include "common/random.h"
#include "league/raids.h"
#include "league/state.h"
#include "records/raid_fight.h"
#include "records/world_journal.h"
#include "tests/league_harness.h"

namespace {

using namespace league_test;

const std::vector<Master> kNorth = {{"ANN", "LEE", "Shadow", "Fox", 1, 40},
                                    {"BOB", "RAY", "Iron", "Claw", 2, 90}};
const std::vector<Master> kSouth = {{"CAT", "DOE", "Silent", "Moon", 3, 70}};

// The whole numbers in a text, in order.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  for (size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    out.push_back(std::stoi(text.substr(i, end - i)));
    i = end;
  }
  return out;
}

// What the raider's letter of one raid says.
struct RaidLetter {
  int sent = 0, fell = 0, home = 0;
  int guards = -1;        // the street's guards (-1: none stood there)
  int guardsKilled = 0;
  bool refused = false;
};

RaidLetter ReadRaidLetter(const MailRecord& m) {
  RaidLetter r;
  const std::string first = TrimRight(m.Lines[0]);
  const std::vector<int> second = Numbers(m.Lines[1]);
  if (first.find("never came to blows") != std::string::npos) {
    r.refused = true;
    r.sent = r.home = second.at(0);
    return r;
  }
  r.sent = second.at(0);
  r.fell = second.at(1);
  r.home = second.at(2);
  const std::string third = TrimRight(m.Lines[2]);
  const std::vector<int> n = Numbers(third);
  if (third.find("No guards stood") != std::string::npos) return r;
  if (third.find("all ") != std::string::npos) {
    r.guards = r.guardsKilled = n.at(0);
  } else {
    r.guardsKilled = n.at(0);
    r.guards = n.at(1);
  }
  return r;
}

std::vector<RaidLetter> RaidLetters(const fs::path& dir, const std::string& bbsFirst,
                                    const std::string& bbsLast) {
  std::vector<RaidLetter> out;
  for (const MailRecord& m : LettersFor(dir, bbsFirst, bbsLast)) {
    // The raider's letters; a defender's notice begins "A band of".
    if (TrimRight(m.FromFirst) == "Street Watch" && m.Lines[0].starts_with("Your raid")) {
      out.push_back(ReadRaidLetter(m));
    }
  }
  return out;
}

std::string News(LeagueNet& net, const std::string& city) {
  const fs::path path = net.At(city).dir / "news.txt";
  return fs::exists(path) ? ReadFile(path) : std::string();
}

// --- The fight's rules ------------------------------------------------------------

struct FightCase {
  const char* name;
  int raiders;
  int64_t raiderStrength;
  StreetRecord street;
  int64_t guardStrength;
  // What must hold of the end (and of the street after it).
  std::function<void(const RaidFightEnd&, const StreetRecord&)> check;
};

class RaidFight : public testing::TestWithParam<FightCase> {};

TEST_P(RaidFight, KeepsItsRules) {
  const FightCase& c = GetParam();
  for (int seed = 1; seed <= 50; ++seed) {
    Random random = MakeRandom(std::to_string(seed));
    StreetRecord street = c.street;
    const RaidFightEnd end = FightRaid(random, street, c.raiders, c.raiderStrength, c.guardStrength);
    // Whatever the draws: neither side loses more than it had, the street
    // keeps what was not killed, and the fight stops when it should.
    EXPECT_LE(end.raidersKilled, c.raiders);
    EXPECT_LE(end.guardsKilled, end.guards);
    EXPECT_LE(end.rounds, kRaidRounds);
    if (end.fought) {
      EXPECT_EQ(end.cleared, end.guardsKilled == end.guards);
      EXPECT_EQ(street.Guards, end.guards - end.guardsKilled);
      if (end.cleared) {
        EXPECT_EQ(street.GuardOwner + street.GuardClan, 0);
      }
      EXPECT_TRUE(end.cleared || end.raidersKilled == c.raiders || end.rounds == kRaidRounds);
    }
    c.check(end, street);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RaidFight,
    testing::Values(
        FightCase{"NoGuardsNoFightNoDraw", 20, 50, Guarded(0, 1, 2), 50,
                  [](const RaidFightEnd& e, const StreetRecord& s) {
                    EXPECT_FALSE(e.fought);
                    EXPECT_EQ(e.raidersKilled + e.rounds, 0);
                    EXPECT_EQ(s.GuardOwner, 1);
                  }},
        FightCase{"GuardsWithoutOwnerAreNoBand", 20, 50, Guarded(9, 0, 2), 50,
                  [](const RaidFightEnd& e, const StreetRecord& s) {
                    EXPECT_FALSE(e.fought);
                    EXPECT_EQ(s.Guards, 9);
                  }},
        FightCase{"RaidersWithoutStrengthNeverKill", 20, 0, Guarded(9, 1, 2), 3,
                  [](const RaidFightEnd& e, const StreetRecord&) { EXPECT_EQ(e.guardsKilled, 0); }},
        FightCase{"GuardsWithoutStrengthNeverKill", 20, 5, Guarded(9, 1, 2), 0,
                  [](const RaidFightEnd& e, const StreetRecord&) { EXPECT_EQ(e.raidersKilled, 0); }},
        // One raider strikes once a round, however strong his master.
        FightCase{"EachNinjaStrikesOnceARound", 1, 1000, Guarded(500, 1, 2), 0,
                  [](const RaidFightEnd& e, const StreetRecord&) {
                    EXPECT_LE(e.guardsKilled, kRaidRounds);
                    EXPECT_EQ(e.rounds, kRaidRounds);
                  }},
        FightCase{"StrongBandClearsTheStreet", 5000, 5000, Guarded(40, 1, 2), 1,
                  [](const RaidFightEnd& e, const StreetRecord& s) {
                    // Over ten rounds a band this strong kills 40 guards
                    // unless every draw is below four: never with these seeds.
                    EXPECT_TRUE(e.cleared);
                    EXPECT_EQ(s.Guards, 0);
                  }}),
    [](const testing::TestParamInfo<FightCase>& i) { return std::string(i.param.name); });

// No guards means no draw: the city's generator is where it was.
TEST(RaidFight, NoGuardsTakesNoDraw) {
  Random a = MakeRandom("7"), b = MakeRandom("7");
  StreetRecord empty = Guarded(0, 0, 0);
  FightRaid(a, empty, 10, 10, 10);
  EXPECT_EQ(DrawRange(a, 0, 1000000), DrawRange(b, 0, 1000000));
}

// --- Raids on directories ----------------------------------------------------------

class Raids : public testing::Test {
 protected:
  LeagueNet net{{{"North", kNorth}, {"South", kSouth}}};
  void SetUp() override { net.Rounds(2); }
  std::string Raid(int record, int street, int ninjas) {
    return SendRaid(net.At("North").dir, "21:100/2", "North", record, "21:100/3", "South", street,
                    ninjas, net.Clock().wallSeconds);
  }
};

TEST_F(Raids, FoughtOnTheGuardedStreetOnceAndTheBandComesHome) {
  WriteStreetOf(net.At("South").dir, 20, Guarded(30, 1, 3));
  const int64_t before = NinjasOfMasters(net.At("North").dir);
  Raid(1, 20, 9);
  EXPECT_EQ(NinjasOfMasters(net.At("North").dir), before - 9);
  net.Rounds(8);

  const RaidLedger ledger = LedgerOf(net.At("North").dir);
  EXPECT_TRUE(ledger.underWay.empty());
  ASSERT_EQ(ledger.home.size(), 1u);
  const std::vector<RaidLetter> letters = RaidLetters(net.At("North").dir, "ANN", "LEE");
  ASSERT_EQ(letters.size(), 1u);
  const RaidLetter& l = letters[0];
  EXPECT_EQ(l.sent, 9);
  EXPECT_EQ(l.home, ledger.home[0].ninjas);
  EXPECT_EQ(l.fell + l.home, 9);
  EXPECT_EQ(ledger.returnedNinjas + ledger.killedNinjas, ledger.sentNinjas);
  EXPECT_EQ(l.guards, 30);
  const StreetRecord after = StreetOf(net.At("South").dir, 20);
  EXPECT_EQ(after.Guards, 30 - l.guardsKilled);
  EXPECT_EQ(after.GuardOwner, after.Guards > 0 ? 1 : 0);

  // The defender's notice says the same.
  const std::vector<MailRecord> notices = LettersFor(net.At("South").dir, "CAT", "DOE");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(TrimRight(notices[0].Lines[0]), "A band of 9 ninjas from the city of North raided street 20!");
  EXPECT_EQ(TrimRight(notices[0].Lines[1]), "Their master Shadow Fox sent them.");
  EXPECT_EQ(Numbers(notices[0].Lines[2]), (std::vector<int>{l.fell, l.guardsKilled}));
  EXPECT_NE(News(net, "South").find("Shadow Fox of North raids street 20 with 9 ninjas"),
            std::string::npos);
  EXPECT_NE(News(net, "North").find("Shadow Fox's band comes home from South: " +
                                    std::to_string(l.home) + " of 9 ninjas return."),
            std::string::npos);

  // Nothing more happens, however long the league runs.
  const std::string street = ReadFile(net.At("South").dir / "map.dat");
  net.Rounds(6);
  EXPECT_EQ(ReadFile(net.At("South").dir / "map.dat"), street);
  EXPECT_EQ(LedgerOf(net.At("North").dir).home.size(), 1u);
  EXPECT_EQ(RaidLetters(net.At("North").dir, "ANN", "LEE").size(), 1u);
}

TEST_F(Raids, AStreetWithoutGuardsCostsNothing) {
  const std::string streets = ReadFile(net.At("South").dir / "map.dat");
  Raid(2, 20, 6);
  net.Rounds(8);
  const RaidLedger ledger = LedgerOf(net.At("North").dir);
  ASSERT_EQ(ledger.home.size(), 1u);
  EXPECT_EQ(ledger.home[0].ninjas, 6);
  const std::vector<RaidLetter> letters = RaidLetters(net.At("North").dir, "BOB", "RAY");
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(letters[0].home, 6);
  EXPECT_EQ(letters[0].guards, -1);
  EXPECT_EQ(ReadFile(net.At("South").dir / "map.dat"), streets);
  EXPECT_TRUE(LettersFor(net.At("South").dir, "CAT", "DOE").empty());
  EXPECT_NE(News(net, "South").find("Iron Claw of North raids street 20, finds no guards and turns back."),
            std::string::npos);
}

// The street is fought as it is on disk when the raid arrives, not as it
// was when the band left: another caller stationed, fought or took back
// guards there meanwhile.
struct ChangeCase {
  const char* name;
  StreetRecord meanwhile;
};

class StreetChangesWhileTheRaidTravels : public testing::TestWithParam<ChangeCase> {};

TEST_P(StreetChangesWhileTheRaidTravels, TheStreetOnDiskIsFought) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(2);
  WriteStreetOf(net.At("South").dir, 20, Guarded(8, 1, 3));
  SendRaid(net.At("North").dir, "21:100/2", "North", 1, "21:100/3", "South", 20, 10,
           net.Clock().wallSeconds);
  // The band reaches South's inbox: North sends, the hub relays.
  net.Poll("North");
  net.Carry();
  net.Poll("hub");
  net.Carry();
  const StreetRecord meanwhile = GetParam().meanwhile;
  WriteStreetOf(net.At("South").dir, 20, meanwhile);
  net.Rounds(8);
  const std::vector<RaidLetter> letters = RaidLetters(net.At("North").dir, "ANN", "LEE");
  ASSERT_EQ(letters.size(), 1u);
  const StreetRecord after = StreetOf(net.At("South").dir, 20);
  if (!StreetGuarded(meanwhile)) {
    EXPECT_EQ(letters[0].guards, -1);
    EXPECT_EQ(letters[0].home, 10);
    EXPECT_EQ(after.Guards, meanwhile.Guards);
    return;
  }
  EXPECT_EQ(letters[0].guards, meanwhile.Guards);
  EXPECT_EQ(after.Guards, meanwhile.Guards - letters[0].guardsKilled);
  EXPECT_EQ(letters[0].home + letters[0].fell, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, StreetChangesWhileTheRaidTravels,
    testing::Values(ChangeCase{"MoreGuardsStationed", Guarded(60, 1, 3)},
                    ChangeCase{"GuardsKilledByACaller", Guarded(0, 0, 0)},
                    ChangeCase{"TakenBackByTheirOwner", Guarded(0, 1, 3)}),
    [](const testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// Raids both ways, four of each, with the network's faults or polls killed
// at random points; then the league runs clean until all is answered.
// Every band comes home exactly once (one letter, one band in the ledger),
// the ninjas are conserved, and the guards killed are gone from their
// streets once.
void CheckCampaign(LeagueNet& net, const std::map<std::string, int64_t>& before,
                   const std::map<std::string, std::map<int, int>>& guards, int raidsEach) {
  for (const char* city : {"North", "South"}) {
    const fs::path dir = net.At(city).dir;
    const RaidLedger ledger = LedgerOf(dir);
    EXPECT_TRUE(ledger.underWay.empty()) << city;
    EXPECT_EQ(static_cast<int>(ledger.home.size()), raidsEach) << city;
    std::vector<RaidLetter> letters;
    for (const auto& [first, last] : std::vector<std::pair<std::string, std::string>>{
             {"ANN", "LEE"}, {"BOB", "RAY"}, {"CAT", "DOE"}}) {
      for (const RaidLetter& l : RaidLetters(dir, first, last)) letters.push_back(l);
    }
    ASSERT_EQ(static_cast<int>(letters.size()), raidsEach) << city;
    int64_t home = 0, fell = 0;
    for (const RaidReturn& r : ledger.home) home += r.ninjas;
    for (const RaidLetter& l : letters) fell += l.fell;
    EXPECT_EQ(ledger.returnedNinjas, home) << city;
    EXPECT_EQ(ledger.killedNinjas, fell) << city;
    EXPECT_EQ(NinjasOfMasters(dir) + home + fell, before.at(city)) << city;
    // The guards this city's raiders killed are gone from the other's
    // streets, once.
    const std::string other = std::string(city) == "North" ? "South" : "North";
    int64_t killedTotal = 0, goneTotal = 0;
    for (const RaidLetter& l : letters) killedTotal += l.guardsKilled;
    for (const auto& [street, count] : guards.at(other)) {
      goneTotal += count - StreetOf(net.At(other).dir, street).Guards;
    }
    EXPECT_EQ(killedTotal, goneTotal) << city;
  }
  EXPECT_FALSE(fs::exists(net.At("North").dir / kWorldJournalName));
  EXPECT_FALSE(fs::exists(net.At("South").dir / kWorldJournalName));
}

struct Campaign {
  std::map<std::string, int64_t> before;
  std::map<std::string, std::map<int, int>> guards;
};

Campaign StartCampaign(LeagueNet& net) {
  Campaign c;
  for (int street : {20, 21}) {
    WriteStreetOf(net.At("South").dir, street, Guarded(40, 1, 3));
    WriteStreetOf(net.At("North").dir, street, Guarded(40, 2, 2));
    c.guards["South"][street] = 40;
    c.guards["North"][street] = 40;
  }
  c.before["North"] = NinjasOfMasters(net.At("North").dir);
  c.before["South"] = NinjasOfMasters(net.At("South").dir);
  return c;
}

void SendCampaignRaid(LeagueNet& net, int k) {
  const int street = 20 + k % 2;
  SendRaid(net.At("North").dir, "21:100/2", "North", 1 + k % 2, "21:100/3", "South", street, 2,
           net.Clock().wallSeconds);
  SendRaid(net.At("South").dir, "21:100/3", "South", 1, "21:100/2", "North", street, 2,
           net.Clock().wallSeconds);
}

struct FaultCase {
  const char* name;
  std::function<Fate(int)> fate;
};

class RaidFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(RaidFaults, EveryBandHomeOnceAndNinjasConserved) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(2);
  const Campaign c = StartCampaign(net);
  for (int k = 0; k < 4; ++k) {
    SendCampaignRaid(net, k);
    net.Rounds(2, GetParam().fate);
  }
  net.Rounds(6, GetParam().fate);
  net.Rounds(20);
  CheckCampaign(net, c.before, c.guards, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Network, RaidFaults,
    testing::Values(
        FaultCase{"Clean", nullptr},
        FaultCase{"EveryThirdLost", [](int k) { return k % 3 == 1 ? Fate::kDrop : Fate::kDeliver; }},
        FaultCase{"EveryFileTwice", [](int) { return Fate::kDuplicate; }},
        FaultCase{"DelayedAndReordered",
                  [](int k) { return k % 2 == 0 ? Fate::kDelay : Fate::kDeliver; }}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// Polls SIGKILLed at random points of their runs, over and over, on every
// node, while raids go both ways.
TEST(RaidKills, SigkillAnywhereBringsEveryBandHomeOnce) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(2);
  const Campaign c = StartCampaign(net);
  std::mt19937 random(20261226);
  auto killedPoll = [&](const std::string& node) {
    PollKilledAfter(net, node, static_cast<int>(random() % 15000));
  };
  int sent = 0;
  for (int round = 0; round < 36; ++round) {
    if (round % 4 == 0 && sent < 5) SendCampaignRaid(net, sent++);
    for (const char* node : {"North", "hub", "South"}) killedPoll(node);
    net.Carry();
    net.Advance(61);
  }
  net.Rounds(30);
  CheckCampaign(net, c.before, c.guards, sent);
}

// --- Refusals -------------------------------------------------------------------

TEST_F(Raids, ARaidOnACityOutsideTheLeagueComesBackWhole) {
  SendRaid(net.At("North").dir, "21:100/2", "North", 1, "21:100/9", "Nowhere", 5, 4,
           net.Clock().wallSeconds);
  net.Rounds(8);
  const RaidLedger ledger = LedgerOf(net.At("North").dir);
  ASSERT_EQ(ledger.home.size(), 1u);
  EXPECT_EQ(ledger.home[0].ninjas, 4);
  const std::vector<MailRecord> letters = LettersFor(net.At("North").dir, "ANN", "LEE");
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(TrimRight(letters[0].Lines[0]), "Your raid on street 5 of Nowhere never came to blows.");
  EXPECT_EQ(TrimRight(letters[0].Lines[2]), "Word was: that city is not in the league");
}

// A member that will never answer (dropped from the league): the hub
// refuses every raid it relayed there in its name; the bands come home
// whole, and status lists the raid until then.
TEST_F(Raids, TheHubAnswersForAMemberThatNeverWill) {
  net.At("South").away = true;
  const std::string id = Raid(1, 20, 7);
  net.Rounds(4);
  std::string out;
  ASSERT_EQ(net.Run("North", {"status", "--json"}, &out), 0);
  nlohmann::json j = nlohmann::json::parse(out);
  ASSERT_EQ(j["raids"].size(), 1u) << out;
  EXPECT_EQ(j["raids"][0]["raid"], id);
  EXPECT_EQ(j["raids"][0]["ninjas"], 7);
  EXPECT_GE(j["raids"][0]["age_seconds"].get<int64_t>(), 4 * 61);
  ASSERT_EQ(net.Run("hub", {"status"}, &out), 0);
  EXPECT_NE(out.find("raid " + id + " under way for 0d 0h 0"), std::string::npos) << out;
  EXPECT_NE(out.find("from 21:100/2 to 21:100/3"), std::string::npos) << out;

  // As the hub's drop of South does it.
  LeagueState hub;
  std::string err;
  ASSERT_TRUE(ReadState(net.At("hub").dir.string(), &hub, &err)) << err;
  EXPECT_EQ(RefuseUnfoughtRaids(hub, "21:100/1", "21:100/3", "that city has left the league"), 1);
  EXPECT_EQ(RefuseUnfoughtRaids(hub, "21:100/1", "21:100/3", "again"), 0);
  ASSERT_TRUE(WriteState(net.At("hub").dir.string(), hub, &err)) << err;
  net.Rounds(6);

  const RaidLedger ledger = LedgerOf(net.At("North").dir);
  EXPECT_TRUE(ledger.underWay.empty());
  ASSERT_EQ(ledger.home.size(), 1u);
  EXPECT_EQ(ledger.home[0].ninjas, 7);
  const std::vector<MailRecord> letters = LettersFor(net.At("North").dir, "ANN", "LEE");
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(TrimRight(letters[0].Lines[2]), "Word was: that city has left the league");
  ASSERT_EQ(net.Run("North", {"status", "--json"}, &out), 0);
  EXPECT_TRUE(nlohmann::json::parse(out)["raids"].empty()) << out;
}

// A member's season reset settles its raids under way as refused.
TEST_F(Raids, SettledAsRefusedTheyComeHomeWholeOnce) {
  net.At("South").away = true;
  Raid(1, 20, 6);
  Raid(2, 21, 3);
  net.Rounds(2);
  std::string err;
  EXPECT_EQ(SettleRaidsAsRefused(net.At("North").dir.string(), "a new season begins",
                                 net.Clock().local, &err),
            2)
      << err;
  EXPECT_EQ(SettleRaidsAsRefused(net.At("North").dir.string(), "again", net.Clock().local, &err), 0);
  const RaidLedger ledger = LedgerOf(net.At("North").dir);
  EXPECT_TRUE(ledger.underWay.empty());
  ASSERT_EQ(ledger.home.size(), 2u);
  EXPECT_EQ(ledger.returnedNinjas, 9);
  // South comes back and fights: its answers find no raid under way.
  WriteStreetOf(net.At("South").dir, 20, Guarded(30, 1, 3));
  net.At("South").away = false;
  net.Rounds(8);
  EXPECT_EQ(LedgerOf(net.At("North").dir).returnedNinjas, 9);
  EXPECT_EQ(LettersFor(net.At("North").dir, "ANN", "LEE").size(), 1u);
}

}  // namespace
