// The league on directories: polls of a hub and two members, with a
// network that loses, doubles, delays and reorders files.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>

#include "league/packet.h"
#include "league/state.h"
#include "tests/league_harness.h"

namespace {

using namespace league_test;

// The stronger master (90) stands second on purpose: the standings must sort Iron Claw before
// Shadow Fox, so the order of the records alone would not pass.
const std::vector<Master> kNorth = {{"ANN", "LEE", "Shadow", "Fox", 1, 40},
                                    {"BOB", "RAY", "Iron", "Claw", 2, 90}};
const std::vector<Master> kSouth = {{"CAT", "DOE", "Silent", "Moon", 3, 70}};

TEST(LeaguePoll, StandingsReachEveryMember) {
  // The hub is 21:100/1, and the members take the addresses after it in the order of this list:
  // North is 21:100/2, South 21:100/3. Tests that build packets by hand depend on that order.
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(4);
  for (const char* member : {"North", "South"}) {
    const LeagueStandings s = net.Standings(member);
    ASSERT_EQ(s.cities.size(), 2u) << member;
    // Keyed by city, so the checks do not depend on the order of the standings. Looking up a
    // missing city yields an empty snapshot, which the size checks below catch before an element
    // is read.
    std::map<std::string, LeagueSnapshot> by;
    for (const LeagueCity& c : s.cities) by[c.snapshot.city] = c.snapshot;
    ASSERT_EQ(by["North"].masters.size(), 2u) << member;
    EXPECT_EQ(by["North"].masters[0].first, "Iron") << member;  // strongest first
    EXPECT_EQ(by["North"].streets, (std::array<int, 3>{1, 2, 0})) << member;
    ASSERT_EQ(by["South"].masters.size(), 1u) << member;
    EXPECT_EQ(by["South"].masters[0].last, "Moon") << member;
  }
}

TEST(LeaguePoll, LetterReachesItsMasterOnce) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(3);
  net.QueueLetter("North", "South", 1, "Silent", "Moon", "We ride at dawn.");
  net.Rounds(5);
  const auto letters = LettersFor(net.At("South").dir, "CAT", "DOE");
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(TrimRight(letters[0].FromFirst), "Red Crow");
  // The sender's city is carried in the last name, so the reader of the letter sees where it came
  // from.
  EXPECT_EQ(TrimRight(letters[0].FromLast), "of North");
  EXPECT_EQ(TrimRight(letters[0].ToFirst), "Silent");
  EXPECT_EQ(TrimRight(letters[0].Lines[0]), "We ride at dawn.");
  EXPECT_NE(ReadFile(net.At("South").dir / "news.txt").find(
                "Red Crow of North sends a letter to Silent Moon."),
            std::string::npos);
}

// Letters 1 to n from North to South's Silent Moon, then rounds with the
// network's fates; returns the letters' first lines as South's mess.dat
// holds them.
std::vector<std::string> SendLetters(LeagueNet& net, int n, const std::function<Fate(int)>& fate,
                                     int rounds = 40) {
  // Two rounds without faults come first, so that the faults strike the letters and not the start
  // of the league.
  net.Rounds(2);
  for (int i = 1; i <= n; ++i) {
    net.QueueLetter("North", "South", 1, "Silent", "Moon", "letter " + std::to_string(i));
    // Faulty rounds run after letters 3, 6 and 9, so several letters are queued together and later
    // ones are added while earlier ones may still be on their way. With ten letters the last one
    // is left to the final rounds.
    if (i % 3 == 0) net.Rounds(1, fate);
  }
  net.Rounds(rounds, fate);
  std::vector<std::string> lines;
  for (const MailRecord& m : LettersFor(net.At("South").dir, "CAT", "DOE")) {
    lines.push_back(TrimRight(m.Lines[0]));
  }
  return lines;
}

// The expected list for SendLetters. Comparing whole lists catches a lost letter, a doubled one
// and a wrong order in one check.
std::vector<std::string> Numbered(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("letter " + std::to_string(i));
  return out;
}

struct FaultCase {
  const char* name;
  std::function<Fate(int)> fate;
};

class LeagueFaults : public testing::TestWithParam<FaultCase> {};

// Arrival alone is not enough: a link whose acknowledgements never got back would go on resending.
// The status of all three nodes is therefore asked too, and each link must have nothing waiting.
TEST_P(LeagueFaults, EveryLetterOnceAndInOrder) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  EXPECT_EQ(SendLetters(net, 10, GetParam().fate), Numbered(10));
  // Nothing waits for an acknowledgement any more, anywhere.
  for (const char* node : {"hub", "North", "South"}) {
    std::string out;
    ASSERT_EQ(net.Run(node, {"status", "--json"}, &out), 0);
    const nlohmann::json j = nlohmann::json::parse(out);
    for (const auto& link : j["links"]) EXPECT_EQ(link["waiting"], 0) << node << " " << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Network, LeagueFaults,
    testing::Values(
        FaultCase{"Clean", nullptr},
        FaultCase{"EveryThirdLost", [](int k) { return k % 3 == 1 ? Fate::kDrop : Fate::kDeliver; }},
        FaultCase{"EveryFileTwice", [](int) { return Fate::kDuplicate; }},
        FaultCase{"DelayedAndReordered",
                  [](int k) { return k % 2 == 0 ? Fate::kDelay : Fate::kDeliver; }},
        FaultCase{"AllAtOnce", [](int k) {
                    // The remainder picks the fate from the list: 0 drops, 1 doubles, 2 and 4
                    // delay, 3 delivers. For k = 7 the remainder is 2, so that file is delayed.
                    return std::array{Fate::kDrop, Fate::kDuplicate, Fate::kDelay, Fate::kDeliver,
                                      Fate::kDelay}[static_cast<size_t>(k % 5)];
                  }}),
    [](const testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

// A file that is no sound packet of this league goes to quarantine with a
// line in the log, and nothing of it is applied.
struct IntruderCase {
  const char* name;
  // The test passes the key from South's hub.key, not a finished packet; each case decides whether
  // to sign with it.
  std::function<std::string(const std::string& genuine)> bytes;
  // The reason as it stands in South's log, right after the path of the quarantined file.
  const char* logged;
  bool laterSeason = false;  // South is in season 2 already
};

class LeagueQuarantine : public testing::TestWithParam<IntruderCase> {};

// An intruder's letter to South's first master, said to come from fromCity.
LeagueLetter IntruderLetter(const std::string& fromCity) {
  LeagueLetter l;
  l.toRecord = 1;
  l.toFirst = "Silent";
  l.toLast = "Moon";
  l.fromFirst = "Evil";
  l.fromLast = "Twin";
  l.fromCity = fromCity;
  l.date = "12-25-2026";
  return l;
}

// A packet to South with one letter event, signed with the given key. The arguments are what the
// cases vary: each spoils the sender, key, league or season, and the rest stays fitting, so the
// logged reason can be traced to that one thing.
std::string ResignedLetter(const std::string& from, const std::string& key, const std::string& league,
                           int64_t season) {
  const LeagueLetter l = IntruderLetter("Nowhere");
  Packet p;
  p.league = league;
  p.season = season;
  p.from = from;
  p.to = "21:100/3";
  p.seq = 1;
  p.events.push_back({"21:100/1#999", "letter", "21:100/2", "21:100/3", LetterJson(l)});
  return EncodePacket(p, key);
}

TEST_P(LeagueQuarantine, NothingApplied) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(3);
  net.Poll("South");  // its inbox empty before the intruder comes
  const fs::path south = net.At("South").dir;
  std::string key = ReadFile(south / "hub.key");
  // The key signs without its line feed; left on, it would spoil the signatures meant to match,
  // and those cases would be logged as bad signatures.
  key.pop_back();  // the line feed
  if (GetParam().laterSeason) {
    LeagueState state;
    std::string err;
    ASSERT_TRUE(ReadState(south.string(), &state, &err)) << err;
    // Only South is moved on, so a well-signed packet of season 1 is now an old one to it.
    state.season = 2;
    ASSERT_TRUE(WriteState(south.string(), state, &err)) << err;
  }
  WriteFile(net.At("South").inbox / "evil-1-00000000.nfl", GetParam().bytes(key));
  net.Poll("South");
  EXPECT_TRUE(LettersFor(south, "CAT", "DOE").empty());
  // The file must have been moved: present in quarantine under its own name and gone from the
  // inbox, so that the next poll does not meet it again.
  EXPECT_TRUE(fs::exists(south / "quarantine" / "evil-1-00000000.nfl"));
  EXPECT_FALSE(fs::exists(net.At("South").inbox / "evil-1-00000000.nfl"));
  const std::string log = ReadFile(south / "league.log");
  EXPECT_NE(log.find("quarantined " + (south / "quarantine" / "evil-1-00000000.nfl").string() +
                     ": " + GetParam().logged),
            std::string::npos)
      << log;
  std::string out;
  ASSERT_EQ(net.Run("South", {"status", "--json"}, &out), 0);
  // Exactly one: the hub's own files must not have been quarantined along with the intruder's.
  EXPECT_EQ(nlohmann::json::parse(out)["quarantined"], 1);
  // The link goes on as before: a real letter still arrives.
  if (!GetParam().laterSeason) {
    // Left out for the later season, since the hub is still in season 1 and its packets would be
    // old to South as well. The comparison covers all letters to that master, so it also shows
    // that the intruder's letter did not turn up afterwards.
    EXPECT_EQ(SendLetters(net, 1, nullptr, 6), Numbered(1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeagueQuarantine,
    testing::Values(
        IntruderCase{"Forged", [](const std::string&) {
                       // The key handed in is ignored and a different text signs the packet; the
                       // sender's address is the hub's real one.
                       return ResignedLetter("21:100/1", "a guess at the secret", "TEST", 1);
                     }, "bad signature"},
        IntruderCase{"UnknownAddress", [](const std::string& key) {
                       // The signature is made with the real key, so the address is the only thing
                       // wrong.
                       return ResignedLetter("21:100/7", key, "TEST", 1);
                     }, "from an address that is no link here"},
        IntruderCase{"OldSeason", [](const std::string& key) {
                       return ResignedLetter("21:100/1", key, "TEST", 1);
                     }, "of an old season", true},
        IntruderCase{"OtherLeague", [](const std::string& key) {
                       return ResignedLetter("21:100/1", key, "OTHER", 1);
                     }, "of another league"},
        IntruderCase{"Damaged", [](const std::string& key) {
                       std::string b = ResignedLetter("21:100/1", key, "TEST", 1);
                       // Cutting nine bytes shortens the body under an unchanged signature, so the
                       // reason is the signature and not damage.
                       return b.substr(0, b.size() - 9);
                     }, "bad signature"},
        IntruderCase{"Garbage", [](const std::string&) { return std::string("\x00\x01 not a packet"); },
                     "damaged"}),
    [](const testing::TestParamInfo<IntruderCase>& p) { return p.param.name; });

// The clock, not the number of polls, makes a city silent: 4 times 8 rounds of 6 hours are 8 days,
// past the 7 days named in the news. The letters queued meanwhile must wait without loss and
// arrive in order once South polls again.
TEST(LeaguePoll, MemberAwayForDaysFallsSilentThenCatchesUp) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(3);
  net.At("South").away = true;
  for (int i = 1; i <= 4; ++i) {
    net.QueueLetter("North", "South", 1, "Silent", "Moon", "letter " + std::to_string(i));
    net.Rounds(8, nullptr, 6 * 3600);  // two days
  }
  // Eight days without a word: North shows South silent and says so once.
  LeagueStandings s = net.Standings("North");
  ASSERT_EQ(s.cities.size(), 2u);
  EXPECT_EQ(s.cities[1].snapshot.city, "South");
  EXPECT_TRUE(s.cities[1].silent);
  const std::string news = ReadFile(net.At("North").dir / "news.txt");
  const std::string silent = "No word has come from the city of South for 7 days: it has fallen silent.";
  ASSERT_NE(news.find(silent), std::string::npos) << news;
  // The first and the last place found are the same, so the line stands in the news once, although
  // North went on polling after the limit had passed.
  EXPECT_EQ(news.find(silent), news.rfind(silent));
  EXPECT_TRUE(LettersFor(net.At("South").dir, "CAT", "DOE").empty());

  net.At("South").away = false;
  net.Rounds(30);
  std::vector<std::string> lines;
  for (const MailRecord& m : LettersFor(net.At("South").dir, "CAT", "DOE")) {
    lines.push_back(TrimRight(m.Lines[0]));
  }
  EXPECT_EQ(lines, Numbered(4));
  // Index 1 is South, as was checked above while it was silent.
  EXPECT_FALSE(net.Standings("North").cities[1].silent);
  EXPECT_NE(ReadFile(net.At("North").dir / "news.txt").find("Word comes again from the city of South."),
            std::string::npos);
}

// A poll SIGKILLed at random points of its run, over and over, on every
// node: each letter still arrives once, in order, and no half-delivered
// record is left in mess.dat.
TEST(LeaguePoll, SigkillAnywhereAppliesEachLetterOnce) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(2);
  // The fixed seed repeats the same series of delays in each run. Where a poll is when the kill
  // comes still depends on the speed of the machine.
  std::mt19937 random(20261225);
  auto killedPoll = [&](const std::string& node) {
    PollKilledAfter(net, node, static_cast<int>(random() % 12000));
  };
  int queued = 0;
  for (int round = 0; round < 40; ++round) {
    // A new letter goes out in rounds 0, 3, 6 and so on up to 33, which makes 12. The remaining
    // rounds are killed ones too, with only old letters under way.
    if (round % 3 == 0 && queued < 12) {
      ++queued;
      net.QueueLetter("North", "South", 1, "Silent", "Moon", "letter " + std::to_string(queued));
    }
    for (const char* node : {"North", "hub", "South"}) killedPoll(node);
    // The round is built by hand from killed polls, a carry and a step of the clock, so that no
    // poll is left to finish undisturbed until the clean rounds below.
    net.Carry();
    net.Advance(61);
  }
  // Polls that run to their end now, to recover what the killed ones left and to deliver what is
  // still waiting.
  net.Rounds(30);
  std::vector<std::string> lines;
  for (const MailRecord& m : LettersFor(net.At("South").dir, "CAT", "DOE")) {
    lines.push_back(TrimRight(m.Lines[0]));
  }
  EXPECT_EQ(lines, Numbered(queued));
  const std::string mail = ReadFile(net.At("South").dir / "mess.dat");
  // The byte 1 followed by "league" marks a record whose delivery was not finished. The escape
  // ends before the "l", which is no hex digit; a name beginning with a to f would be read into
  // it.
  EXPECT_EQ(mail.find("\x01league"), std::string::npos);
}

}  // namespace

namespace {

// Two polls of one directory never work at once: the second waits for the
// first as long as it is told, then leaves.
TEST(PollLock, ASecondPollWaitsThenLeaves) {
  // Both locks are asked for in this one process, so the lock has to belong to the open descriptor
  // and not to the process; otherwise the second call would succeed at once.
  proc::ScratchDir dir("nfpolllock");
  bool busy = false;
  std::string err;
  const int first = TakePollLock(dir.path.string(), 0, &busy, &err);
  ASSERT_GE(first, 0) << err;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TakePollLock(dir.path.string(), 200, &busy, &err), -1);
  EXPECT_TRUE(busy);
  // The wait was set to 200 ms; the check asks for 150 to leave some slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  ::close(first);
  // Closing the first descriptor is what frees the lock. busy is still true from the refused call,
  // so this one also has to set it back to false.
  const int second = TakePollLock(dir.path.string(), 200, &busy, &err);
  EXPECT_GE(second, 0) << err;
  EXPECT_FALSE(busy);
  ::close(second);
}

}  // namespace

namespace {

// A member speaks for itself only: the hub relays no event that a member
// sends in another city's name, and says so in its log.
TEST(LeaguePoll, HubRelaysNoEventInAnotherCitysName) {
  // East is the third member and so 21:100/4. It exists so that the forged event names a real city
  // of the league, not an unknown address.
  LeagueNet net({{"North", kNorth}, {"South", kSouth}, {"East", kSouth}});
  net.Rounds(3);
  // North's own key: the packet itself is well signed and comes from a known member, so only the
  // origin of the event inside it is wrong.
  std::string key = ReadFile(net.At("North").dir / "hub.key");
  key.pop_back();
  const LeagueLetter l = IntruderLetter("East");
  LeagueState north;
  std::string err;
  // The state read here is the hub's, because the hub's record of its link to North tells which
  // sequence it expects.
  ASSERT_TRUE(ReadState(net.At("hub").dir.string(), &north, &err)) << err;
  Packet p;
  p.league = "TEST";
  p.from = "21:100/2";
  p.to = "21:100/1";
  // The next sequence in order: with 4 received it must be 5. A lower one would be dropped as a
  // duplicate and a higher one held for the gap, and in both cases the event would never reach the
  // check of its origin.
  p.seq = north.Link("21:100/2")->link.received + 1;
  p.events.push_back({"21:100/4#77", "letter", "21:100/4", "21:100/3", LetterJson(l)});
  WriteFile(net.At("hub").inbox / "forged-1-00000000.nfl", EncodePacket(p, key));
  net.Rounds(4);
  EXPECT_TRUE(LettersFor(net.At("South").dir, "CAT", "DOE").empty());
  EXPECT_NE(ReadFile(net.At("hub").dir / "league.log")
                .find("event 21:100/4#77 (letter) from 21:100/2 in the name of 21:100/4 dropped"),
            std::string::npos);
}

// A bad league.ini stops every command with the file and the line, and
// nothing in the directory is made or changed.
TEST(LeaguePoll, BadSettingStopsBeforeAnythingIsTouched) {
  LeagueNet net({{"North", kNorth}});
  const fs::path dir = net.At("North").dir;
  WriteFile(dir / "league.ini", ReadFile(dir / "league.ini") + "resend_seconds = soon\n");
  std::set<std::string> before;
  // The paths before and after show whether a file was made or removed; the bytes of mess.dat are
  // compared besides, since a change inside a file leaves the paths alike.
  for (const auto& e : fs::recursive_directory_iterator(dir)) before.insert(e.path().string());
  const std::string mail = ReadFile(dir / "mess.dat");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"poll"}, std::vector<std::string>{"status", "--json"}}) {
    std::string out, err;
    EXPECT_EQ(net.Run("North", args, &out, &err), 1);
    EXPECT_EQ(err, "nightfang-league: league.ini line 10: resend_seconds must be a whole number "
                   "of seconds from 1 to 86400, not \"soon\"\n");
    // Standard output stays empty even with --json, so a program reading it gets no half-made
    // answer; the error goes to the other stream and the exit code is 1.
    EXPECT_EQ(out, "");
  }
  std::set<std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(dir)) after.insert(e.path().string());
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadFile(dir / "mess.dat"), mail);
}

}  // namespace
