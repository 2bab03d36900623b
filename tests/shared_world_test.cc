// Two sessions on one game directory at once, in one process: each runs
// the whole game over its own fakes, one on a thread of its own, and they
// pass named moments to one another while one of them waits for its
// caller. Then one dojo build at a time against a full disk and a full
// camps.dat.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "common/text.h"
#include "game/game.h"
#include "records/layouts.h"
#include "records/presence.h"
#include "records/record_file.h"
#include "records/world_lock.h"
#include "streetgen/streetgen.h"
#include "tests/session_harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :";

// Every street linked to the next and the one before; street 1 may have a
// dojo.
void WriteCity(const SessionHarness& h, int dojo = 0) {
  for (int n = 1; n <= kStreetCount; ++n) {
    StreetRecord s;
    s.Links = {n == kStreetCount ? 1 : n + 1, n == 1 ? kStreetCount : n - 1, 0, 0, 0, 0};
    s.LastMaster = "Nobody";
    if (n == 1) s.Dojo = dojo;
    h.WriteGameRecord("map.dat", kStreetRecordLength, n, EncodeStreet(s));
  }
}

void WriteDojo(const SessionHarness& h, int n, int32_t recruits) {
  h.WriteGameRecord("camps.dat", kDojoRecordLength, n,
              EncodeDojo({"LOTUS", 50, 50, 50, 50, 50, recruits}));
}

std::map<std::string, std::string> Snapshot(const SessionHarness& h) {
  std::map<std::string, std::string> files;
  for (const char* name : {"player.dat", "map.dat", "camps.dat", "shops.dat", "mess.dat"}) {
    files[name] = h.FileBytes(name);
  }
  return files;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Once the session's output holds text, posts name and waits for the
// other session's moment. Each pause happens once.
struct Pause {
  std::string text;
  std::string post;
  std::string waitFor;  // empty: do not wait
};

void PauseAt(SessionHarness& h, Baton& baton, std::vector<Pause> pauses) {
  auto done = std::make_shared<size_t>(0);
  h.onWait = [&baton, pauses, done](SessionHarness& self) {
    while (*done < pauses.size()) {
      const Pause& p = pauses[*done];
      if (self.Output().find(p.text) == std::string::npos) return;
      ++*done;
      baton.Post(p.post);
      if (!p.waitFor.empty()) {
        EXPECT_TRUE(baton.WaitFor(p.waitFor)) << "never came: " << p.waitFor;
      }
    }
  };
}

class SharedWorldTest : public ::testing::Test {
 protected:
  SharedWorldTest() {
    b.ShareGameDirWith(a);
    b.doorSys.callerName = "JANE ROE";
    b.doorSys.node = "2";
  }

  // a's session on a thread, b's here; both statuses.
  std::pair<int, int> RunBoth() {
    int statusA = -1;
    std::thread first([&] {
      statusA = a.RunSession();
      baton.Post("a ended");
    });
    const int statusB = b.RunSession();
    baton.Post("b ended");
    first.join();
    return {statusA, statusB};
  }

  SessionHarness a, b;  // JOHN DOE on node 1, JANE ROE on node 2
  Baton baton;
};

TEST_F(SharedWorldTest, GuardsStationedByOneNodeSurviveTheOtherLeavingTheStreet) {
  WriteCity(a);
  a.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Johnny", "Blade", 1));
  a.WritePlayer(2, SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 1));
  // Jane reads street 1 before John stations his guards, and leaves it
  // after: her save of the street must keep them.
  PauseAt(a, baton, {{kPrompt, "a in", "b in"}, {"Done.", "a stationed", ""}});
  PauseAt(b, baton, {{kPrompt, "b in", "a stationed"}});
  LogOn(a);
  a.Keys("F\r");
  a.Keys("50\r");
  Quit(a);
  LogOn(b);
  b.Keys("M\r");
  b.Keys("2\r");
  Quit(b);
  EXPECT_EQ(RunBoth(), std::make_pair(0, 0));

  const StreetRecord street1 = *a.Street(1);
  EXPECT_EQ(street1.Guards, 50);
  EXPECT_EQ(street1.GuardOwner, 1);
  EXPECT_EQ(street1.GuardClan, 1);
  EXPECT_EQ(a.Player(1).Ninjas, 150);
  EXPECT_EQ(a.Player(2).Ninjas, 200);
}

TEST_F(SharedWorldTest, TheSameUserOnASecondNodeIsToldAndNothingIsWritten) {
  WriteCity(a);
  a.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Johnny", "Blade", 1));
  b.doorSys.callerName = "JOHN DOE";
  PauseAt(a, baton, {{kPrompt, "a in", "b ended"}});
  LogOn(a);
  Quit(a);
  b.Keys("\r");
  b.Keys("\r");
  std::thread first([&] { EXPECT_EQ(a.RunSession(), 0); });
  ASSERT_TRUE(baton.WaitFor("a in"));
  const auto before = Snapshot(a);
  EXPECT_EQ(b.RunSession(), 0);
  const auto after = Snapshot(a);
  baton.Post("b ended");
  first.join();
  EXPECT_NE(b.Output().find("\x1b[0;1;31mYou are already playing on another node.\r\n"),
            std::string::npos)
      << Printable(b.Output());
  EXPECT_EQ(b.Output().find(kPrompt), std::string::npos);
  EXPECT_EQ(after, before);
}

TEST_F(SharedWorldTest, TheAttackListPassesOverAnOnlineMasterUntilHeQuits) {
  WriteCity(a);
  a.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Johnny", "Blade", 1));
  a.WritePlayer(2, SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 2));
  const std::string noEnemy = "There is no enemy around! ";
  PauseAt(a, baton, {{kPrompt, "a in", "b looked"}});
  PauseAt(b, baton, {{kPrompt, "b in", "a in"}, {noEnemy, "b looked", "a ended"}});
  LogOn(a);
  Quit(a);
  LogOn(b);
  b.Keys("A\r");
  b.Keys("A\r");
  b.Keys("N\r");
  Quit(b);
  EXPECT_EQ(RunBoth(), std::make_pair(0, 0));
  const std::string offer = "Fight Johnny Blade with a KNIFE and 2000 power [y/n] ";
  const size_t firstLook = b.Output().find(noEnemy);
  ASSERT_NE(firstLook, std::string::npos);
  EXPECT_EQ(b.Output().substr(0, firstLook).find("Fight "), std::string::npos)
      << "offered while he played";
  EXPECT_NE(b.Output().find(offer, firstLook), std::string::npos)
      << Printable(b.Output().substr(firstLook));
}

TEST_F(SharedWorldTest, AMasterLoggingOnWhileHeIsFoughtIsToldAndNothingIsWritten) {
  WriteCity(a);
  a.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Johnny", "Blade", 1));
  a.WritePlayer(2, SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 2));
  // Jane has said yes and stands at the until-death question (John's mark
  // is hers) while John calls.
  PauseAt(b, baton, {{"fight until death [", "fighting", "a ended"}});
  LogOn(b);
  b.Keys("A\r");
  b.Keys("Y\r");
  b.Keys("N\r");
  b.Keys("N\r");
  Quit(b);
  a.Keys("\r");
  a.Keys("\r");
  std::thread second([&] { EXPECT_EQ(b.RunSession(), 0); });
  ASSERT_TRUE(baton.WaitFor("fighting"));
  const auto before = Snapshot(a);
  EXPECT_EQ(a.RunSession(), 0);
  const auto after = Snapshot(a);
  baton.Post("a ended");
  second.join();
  EXPECT_NE(a.Output().find("\x1b[0;1;31mYour master is in a fight on another node. Try again "
                            "in a minute.\r\n"),
            std::string::npos)
      << Printable(a.Output());
  EXPECT_EQ(after, before);
}

// An attacker who sits at the offer holds nothing: the master offered logs
// on and plays. When the attacker then says yes, the master is online (his
// mark is taken) or has walked to another street; either way the attacker
// is told, nothing is fought, and the scan goes on.
TEST(SharedWorldOffer, AnOfferHoldsNoMarkAndAYesToAMasterGoneFightsNothing) {
  struct Case {
    const char* what;
    bool walksAway;  // else still online when the yes comes
  };
  for (const Case c : {Case{"online at the yes", false}, Case{"walked off and quit", true}}) {
    SCOPED_TRACE(c.what);
    SessionHarness a, b;  // JOHN DOE on node 1, JANE ROE on node 2
    b.ShareGameDirWith(a);
    b.doorSys.callerName = "JANE ROE";
    b.doorSys.node = "2";
    Baton baton;
    WriteCity(a);
    a.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Johnny", "Blade", 1));
    a.WritePlayer(2, SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 2));
    // Another master of John's clan, offered after him.
    a.WritePlayer(3, SessionHarness::NewPlayer("SAM", "POE", "Sly", "Wolf", 1));
    const std::string offer = "Fight Johnny Blade with a KNIFE and 2000 power [y/n] ";
    if (c.walksAway) {
      PauseAt(b, baton, {{offer, "offered", "a ended"}});
    } else {
      PauseAt(a, baton, {{kPrompt, "a in", "b answered"}});
      PauseAt(b, baton, {{offer, "offered", "a in"}, {"There is no enemy", "b answered", ""}});
    }
    LogOn(b);
    b.Keys("A\r");
    b.Keys("Y\r");
    b.Keys("N\r");  // Sly Wolf is offered next
    Quit(b);
    LogOn(a);
    if (c.walksAway) {
      a.Keys("M\r");
      a.Keys("2\r");
    }
    Quit(a);
    int statusB = -1;
    std::thread second([&] { statusB = b.RunSession(); });
    ASSERT_TRUE(baton.WaitFor("offered"));
    const int statusA = a.RunSession();
    baton.Post("a ended");
    second.join();
    EXPECT_EQ(statusA, 0);
    EXPECT_EQ(statusB, 0);

    EXPECT_EQ(a.Output().find("in a fight on another node"), std::string::npos)
        << Printable(a.Output());
    EXPECT_NE(a.Output().find(kPrompt), std::string::npos) << "John played";
    const std::string told =
        "Y\r\n\x1b[0;1;31m  Johnny Blade slipped into the shadows before your Ninja's struck!\r\n"
        "\x1b[0;1;32mFight Sly Wolf with a KNIFE and 2000 power [y/n] ";
    EXPECT_NE(b.Output().find(told), std::string::npos) << Printable(b.Output());
    EXPECT_EQ(b.Output().find("fight until death"), std::string::npos) << "nothing fought";
    EXPECT_EQ(a.Player(1).Power, 2000);
    EXPECT_EQ(a.Player(1).Street, c.walksAway ? 2 : 1);
    EXPECT_EQ(a.FileBytes("mess.dat"), "") << "no notice";
  }
}

// The command he types after the letter came, and a text of its output:
// the letter comes after the output, at the prompt, whether the prompt
// searches mess.dat itself (I) or takes the search the command made in its
// own section (R, W, L).
struct CommandShown {
  const char* keys;
  const char* shown;
};

class LetterAtPromptTest : public SharedWorldTest,
                           public ::testing::WithParamInterface<CommandShown> {};

TEST_P(LetterAtPromptTest, ALetterToAnOnlineMasterComesAtHisNextPromptAndNotAgain) {
  WriteCity(a);
  a.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Johnny", "Blade", 1));
  a.WritePlayer(2, SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 2));
  PauseAt(a, baton, {{kPrompt, "a in", "b ended"}});
  LogOn(a);
  a.Keys(GetParam().keys);
  a.Keys(" ");  // the news line's pause
  a.Keys(" ");  // the letter's
  a.Keys("I\r");
  a.Keys(GetParam().keys);
  Quit(a);
  b.Keys("\r");
  b.Keys(" ");
  b.Keys("E\r");
  b.Keys("1\r");
  b.Keys("meet me at the gate\r");
  b.Keys("\r");
  b.Keys("Y\r");
  Quit(b);
  std::thread first([&] { EXPECT_EQ(a.RunSession(), 0); });
  ASSERT_TRUE(baton.WaitFor("a in"));
  EXPECT_EQ(b.RunSession(), 0);
  baton.Post("b ended");
  first.join();

  const std::string& out = a.Output();
  const size_t shown = out.find(GetParam().shown, out.find(kPrompt));
  ASSERT_NE(shown, std::string::npos) << Printable(out);
  const size_t news = out.find("mail has come for you!", shown);
  ASSERT_NE(news, std::string::npos) << Printable(out);
  EXPECT_LT(news, out.find(kPrompt, shown)) << "before the prompt after the command";
  EXPECT_NE(out.find("\x1b[0;1;33mMEET ME AT THE GATE ", news), std::string::npos);
  EXPECT_EQ(CountOf(out, "MEET ME AT THE GATE "), 1u) << "shown once";
  EXPECT_EQ(CountOf(out, "mail has come for you!"), 1u);
  EXPECT_EQ(TrimRight(DecodeMail(a.FileBytes("mess.dat")).FromFirst), "@") << "marked read";

  // Nor at his next call.
  LogOn(a);
  Quit(a);
  EXPECT_EQ(a.RunSession(), 0);
  EXPECT_EQ(a.Output().find("MEET ME AT THE GATE "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Commands, LetterAtPromptTest,
                         ::testing::Values(CommandShown{"I\r", "Your Stats"},
                                           CommandShown{"R\r", "Streets Lead to: "},
                                           CommandShown{"W\r", "No other master walks"},
                                           CommandShown{"L\r", "-=-=-=-=-"}),
                         [](const ::testing::TestParamInfo<CommandShown>& command) {
                           return std::string(1, command.param.keys[0]);
                         });

TEST_F(SharedWorldTest, WListsTheMastersOtherNodesPlay) {
  WriteCity(a);
  a.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Johnny", "Blade", 3));
  a.WritePlayer(2, SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 2));
  // John's BBS calls his node 3 (with no node lock file, which the status
  // row goes by): W names the drop file's node.
  a.doorSys.node = "3";
  PauseAt(a, baton, {{kPrompt, "a in", "b looked"}});
  PauseAt(b, baton, {{kPrompt, "b in", "a in"}, {"on other nodes:", "b looked", "a ended"}});
  LogOn(a);
  Quit(a);
  LogOn(b);
  b.Keys("W\r");
  b.Keys("W\r");
  Quit(b);
  EXPECT_EQ(RunBoth(), std::make_pair(0, 0));
  const std::string list =
      "W\r\n\r\n\x1b[0;1;32mMasters walking the streets on other nodes:\r\n\r\n"
      "\x1b[0;1;33m   Johnny Blade\x1b[0;1;34m of Dojo #\x1b[0;1;37m3\x1b[0;1;34m, in street "
      "#\x1b[0;1;37m1\x1b[0;1;34m, on node \x1b[0;1;37m3\r\n";
  const size_t shown = b.Output().find(list);
  ASSERT_NE(shown, std::string::npos) << Printable(b.Output());
  EXPECT_EQ(b.Output().find("Jade Fox\x1b[0;1;34m of Dojo"), std::string::npos) << "not herself";
  EXPECT_NE(b.Output().find("W\r\n\r\n\x1b[0;1;31mNo other master walks the streets right now.\r\n",
                            shown),
            std::string::npos)
      << Printable(b.Output().substr(shown));
}

// Other holders of the presence record stand for sessions on other nodes:
// W lists the masters in record order, a master named by two live slots
// (one of them leaving this moment) once with the later slot's node, and
// passes over a slot that nobody holds.
TEST_F(SharedWorldTest, WListsEachMasterOnceInRecordOrderWithHisLaterSlot) {
  WriteCity(a);
  a.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Johnny", "Blade", 3));
  a.WritePlayer(2, SessionHarness::NewPlayer("BOB", "LEE", "Bo", "Staff", 1));
  a.WritePlayer(3, SessionHarness::NewPlayer("KIM", "PARK", "Kim", "Rain", 2));
  struct Holder {
    WorldLock lock;
    RecordFile file;
  };
  std::vector<std::unique_ptr<Holder>> holders;
  const auto hold = [&](int player, int node) {
    auto h = std::make_unique<Holder>();
    std::string err;
    EXPECT_TRUE(h->lock.Open(a.GameDir(), &err)) << err;
    EXPECT_TRUE(h->file.Open(a.GameDir() + "/" + kPresenceFileName, kPresenceRecordLength, &err))
        << err;
    PresenceEntry e;
    e.node = node;
    e.player = player;
    e.pid = 4242;
    e.started = "2026-12-22 14:00:00";
    e.caller = "NODE " + std::to_string(node);
    // Joined as the game joins: its slot marked, then filled in a section.
    std::vector<PresenceEntry> ended;
    WorldSection section(h->lock);
    const std::vector<PresenceEntry> filled = FilledPresence(h->file);
    const std::vector<int> suspects = UnmarkedSlots(filled, h->lock);
    e.slot = MarkFreeSlot(filled, suspects, h->lock, h->file.Path(), &err);
    EXPECT_GE(e.slot, 0) << err;
    FillMarkedSlot(h->file, h->lock, e.slot, EncodePresence(e), suspects, &ended);
    holders.push_back(std::move(h));
  };
  hold(2, 7);  // slot 0
  hold(1, 5);  // slot 1
  hold(3, 8);  // slot 2, given up below without clearing it
  hold(1, 6);  // slot 3: John again, on the later slot
  holders[2]->lock.Close();
  a.doorSys.callerName = "ANN LEE";
  a.WritePlayer(4, SessionHarness::NewPlayer("ANN", "LEE", "Ann", "Lee", 1));
  LogOn(a);
  a.Keys("W\r");
  Quit(a);
  EXPECT_EQ(a.RunSession(), 0);
  const std::string out = a.Output();
  const size_t title = out.find("Masters walking the streets on other nodes:");
  ASSERT_NE(title, std::string::npos) << Printable(out);
  const std::string list = out.substr(title, out.find(kPrompt, title) - title);
  const std::string johnny =
      "\x1b[0;1;33m   Johnny Blade\x1b[0;1;34m of Dojo #\x1b[0;1;37m3\x1b[0;1;34m, in street "
      "#\x1b[0;1;37m1\x1b[0;1;34m, on node \x1b[0;1;37m6\r\n";
  const std::string bo =
      "\x1b[0;1;33m   Bo Staff\x1b[0;1;34m of Dojo #\x1b[0;1;37m1\x1b[0;1;34m, in street "
      "#\x1b[0;1;37m1\x1b[0;1;34m, on node \x1b[0;1;37m7\r\n";
  ASSERT_NE(list.find(johnny), std::string::npos) << Printable(list);
  ASSERT_NE(list.find(bo), std::string::npos) << Printable(list);
  EXPECT_LT(list.find(johnny), list.find(bo)) << "in record order, not slot order";
  EXPECT_EQ(CountOf(list, "Johnny Blade"), 1u) << Printable(list);
  EXPECT_EQ(list.find("Kim Rain"), std::string::npos) << "a slot nobody holds";
}

TEST_F(SharedWorldTest, TwoNewcomersAtOneInstantGetTwoRecords) {
  WriteCity(a);
  // Both have searched player.dat and found it empty before either writes.
  const std::string alias = "Do you wish to use an alias? ";
  PauseAt(a, baton, {{alias, "a asked", "b asked"}});
  PauseAt(b, baton, {{alias, "b asked", "a asked"}});
  for (SessionHarness* h : {&a, &b}) {
    h->Keys("\r");
    h->Keys("1\r");
    h->Keys("N\r");
    h->Keys(" ");
    Quit(*h);
  }
  EXPECT_EQ(RunBoth(), std::make_pair(0, 0));
  const std::vector<PlayerRecord> players = a.Players();
  ASSERT_EQ(players.size(), 2u);
  std::set<std::string> names{TrimRight(players[0].BbsFirstName), TrimRight(players[1].BbsFirstName)};
  EXPECT_EQ(names, (std::set<std::string>{"JOHN", "JANE"}));
}

TEST_F(SharedWorldTest, ANewcomerPassesOverARecordAnotherHasReservedAndLeavesNoGap) {
  WriteCity(a);
  // Another newcomer has reserved record 1 (his mark on it) and not yet
  // written it.
  WorldLock other;
  std::string err;
  ASSERT_TRUE(other.Open(a.GameDir(), &err)) << err;
  PlayerUse use = PlayerUse::kFree;
  ASSERT_EQ(other.MarkOnline(1, &use, &err), LockResult::kTaken) << err;
  for (SessionHarness* h : {&b, &a}) {
    h->Keys("\r");
    h->Keys("1\r");
    h->Keys("N\r");
    h->Keys(" ");
    Quit(*h);
  }
  EXPECT_EQ(b.RunSession(), 0);
  EXPECT_NE(b.Output().find(kPrompt), std::string::npos) << Printable(b.Output());
  ASSERT_EQ(a.Players().size(), 2u);
  EXPECT_TRUE(IsFreePlayer(a.Player(1))) << "record 1 is left free for him";
  EXPECT_EQ(TrimRight(a.Player(2).BbsFirstName), "JANE");
  // He gives it up; the next newcomer finds it free and takes it.
  other.Unmark(1);
  EXPECT_EQ(a.RunSession(), 0);
  ASSERT_EQ(a.Players().size(), 2u);
  EXPECT_EQ(TrimRight(a.Player(1).BbsFirstName), "JOHN");
  EXPECT_EQ(TrimRight(a.Player(2).BbsFirstName), "JANE");
}

TEST_F(SharedWorldTest, TwoMastersInOneDojoCannotTakeTheSameRecruits) {
  WriteCity(a, 1);
  WriteDojo(a, 1, 50);
  a.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Johnny", "Blade", 1));
  a.WritePlayer(2, SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 1));
  const std::string menu = "Command (? = Help)? ";
  PauseAt(a, baton, {{menu, "a in dojo", "b in dojo"}, {"Done.", "a took", ""}});
  PauseAt(b, baton, {{menu, "b in dojo", "a took"}});
  for (SessionHarness* h : {&a, &b}) {
    LogOn(*h);
    h->Keys("B\r");
    h->Keys("3\r");
    h->Keys("50\r");
    h->Keys("L\r");
    Quit(*h);
  }
  EXPECT_EQ(RunBoth(), std::make_pair(0, 0));
  EXPECT_NE(b.Output().find("The Dojo doesn't have that many!"), std::string::npos)
      << Printable(b.Output());
  EXPECT_EQ(a.Player(1).Ninjas, 250);
  EXPECT_EQ(a.Player(2).Ninjas, 200);
  RecordFile camps;
  std::string err;
  ASSERT_TRUE(camps.Open(a.GameFile("camps.dat"), kDojoRecordLength, &err));
  EXPECT_EQ(DecodeDojo(camps.Read(1)).RecruitStock, 0);
}

TEST_F(SharedWorldTest, StreetgenRefusesWhileASessionPlays) {
  WriteCity(a);
  a.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Johnny", "Blade", 1));
  PauseAt(a, baton, {{kPrompt, "a in", "reset tried"}});
  LogOn(a);
  Quit(a);
  std::thread first([&] { EXPECT_EQ(a.RunSession(), 0); });
  ASSERT_TRUE(baton.WaitFor("a in"));
  const std::string map = a.FileBytes("map.dat");
  std::istringstream in("Y\n");
  std::ostringstream out, err;
  Random random = MakeRandom("5");
  EXPECT_EQ(RunStreetgen(a.GameDir(), in, out, err, false, random), 1);
  EXPECT_EQ(a.FileBytes("map.dat"), map);
  baton.Post("reset tried");
  first.join();
  EXPECT_NE(err.str().find("the city cannot be reset while a game runs"), std::string::npos);
}

// --- The street merge ---------------------------------------------------------

Street Band(float guards, float owner, float clan, float mines = 0, int16_t dojo = 0) {
  Street s;
  s.Links = {2, 3, 0, 0, 0, 0};
  s.Guards = guards;
  s.GuardOwner = owner;
  s.GuardClan = clan;
  s.StreetMines = mines;
  s.Dojo = dojo;
  s.LastMaster = "Nobody";
  return s;
}

struct MergeCase {
  const char* what;
  Street base, mine, disk, want;
};

TEST(MergeStreet, AppliesThisSessionsChangesToTheStreetOnDisk) {
  const MergeCase cases[] = {
      {"nobody else changed it: mine as it is", Band(10, 1, 1, 2), Band(-3, 1, 1, 0, 4),
       Band(10, 1, 1, 2), Band(-3, 1, 1, 0, 4)},
      {"untouched here: what the other node wrote", Band(0, 0, 0), Band(0, 0, 0),
       Band(50, 2, 1, 1, 3), Band(50, 2, 1, 1, 3)},
      {"guards killed here, more stationed there", Band(10, 1, 1), Band(4, 1, 1), Band(30, 1, 1),
       Band(24, 1, 1)},
      {"all killed here, some killed there too", Band(10, 1, 1), Band(0, 0, 0), Band(7, 1, 1),
       Band(0, 0, 0)},
      {"the band was taken back meanwhile: nothing left to kill", Band(10, 1, 1), Band(0, 0, 0),
       Band(20, 2, 1), Band(20, 2, 1)},
      {"a mine laid on each node", Band(0, 0, 0, 1), Band(0, 0, 0, 2), Band(0, 0, 0, 2),
       Band(0, 0, 0, 3)},
      {"set off here: the mines seen go, one laid since stays", Band(0, 0, 0, 2),
       Band(0, 0, 0, 0), Band(0, 0, 0, 3), Band(0, 0, 0, 1)},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Street got = MergeStreet(c.base, c.mine, c.disk);
    EXPECT_EQ(got.Guards, c.want.Guards);
    EXPECT_EQ(got.GuardOwner, c.want.GuardOwner);
    EXPECT_EQ(got.GuardClan, c.want.GuardClan);
    EXPECT_EQ(got.StreetMines, c.want.StreetMines);
    EXPECT_EQ(got.Dojo, c.want.Dojo);
    EXPECT_EQ(got.Links, c.want.Links);
  }
}

// --- The dojo build in one step ------------------------------------------------

// World-lock sections of one session that logs on, runs R, A, W and L and
// quits, in a world of the caller and `others` masters of another clan in
// a street of their own.
int64_t SectionsOfScans(int others) {
  SessionHarness h;
  WriteCity(h);
  h.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "John", "Doe"));
  for (int n = 2; n <= others + 1; ++n) {
    PlayerRecord r = SessionHarness::NewPlayer("CALLER", std::to_string(n), "Shin",
                                               "No" + std::to_string(n), 2);
    r.Street = 50;
    h.WritePlayer(n, r);
  }
  const std::string stats = h.GameFile("lock-stats.txt");
  h.env["NIGHTFANG_LOCK_STATS"] = stats;
  LogOn(h);
  for (const char* command : {"R\r", "A\r", "W\r", "L\r"}) h.Keys(command);
  Quit(h);
  EXPECT_EQ(h.RunSession(), 0);
  EXPECT_NE(h.Output().find("No" + std::to_string(others + 1)), std::string::npos)
      << "L lists the last master";
  std::ifstream in(stats);
  std::string word;
  int64_t sections = -1;
  in >> word >> sections;
  EXPECT_EQ(word, "sections");
  return sections;
}

// Scans read a file in one section: a world of 300 stored masters costs the
// commands that look at all of them no more sections than one of 3.
TEST(ScanSections, AScanIsOneSectionWhateverTheWorldHolds) {
  const int64_t small = SectionsOfScans(2);
  const int64_t large = SectionsOfScans(300);
  EXPECT_GT(small, 0);
  EXPECT_EQ(large, small);
}

class DojoBuildTest : public SessionTest {
 protected:
  void SetUp() override {
    WriteCity(*this);
    WritePlayer(1, NewPlayer("JOHN", "DOE", "Johnny", "Blade", 1));
  }
  void Build() {
    LogOn(*this);
    Keys("B\r");
    Keys("Y\r");
    Keys("Lotus\r");
    Keys("Y\r");
    Keys("L\r");
    Quit(*this);
  }
};

// A write that fails (here the file size limit, as a full disk would)
// takes no money and names no dojo in the street.
TEST_F(DojoBuildTest, AFailedWriteChangesNothing) {
  // camps.dat ends past every other file, so that the limit stops only
  // the new dojo's record.
  const int records = 400;
  for (int n = 1; n <= records; ++n) WriteDojo(*this, n, 50);
  const off_t limit = static_cast<off_t>(records) * kDojoRecordLength;
  ASSERT_GT(limit, static_cast<off_t>(kStreetCount * kStreetRecordLength));
  WriteGameRecord("map.dat", kStreetRecordLength, 1, EncodeStreet(*Street(1)));

  Build();
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit cut = old;
  cut.rlim_cur = static_cast<rlim_t>(limit);
  auto* const oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
  const int status = RunSession();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(status, kExitGameError);
  EXPECT_NE(Output().find("An error has accured"), std::string::npos) << Printable(Output());
  EXPECT_EQ(Player(1).Money, 50000);
  EXPECT_EQ(Street(1)->Dojo, 0);
  EXPECT_EQ(fs::file_size(GameFile("camps.dat")), static_cast<uintmax_t>(limit));
}

// With 32,767 dojos and none free the build is refused before anything
// is taken.
TEST_F(DojoBuildTest, NoRoomForAnotherDojoIsRefusedFirst) {
  {
    RecordFile camps;
    std::string err;
    ASSERT_TRUE(camps.Open(GameFile("camps.dat"), kDojoRecordLength, &err));
    camps.Write(INT16_MAX, EncodeDojo({"LAST", 50, 50, 50, 50, 50, 50}));
  }
  const std::string campsBefore = FileBytes("camps.dat");
  Build();
  EXPECT_EQ(RunSession(), 0);
  EXPECT_NE(Output().find("\x1b[0;1;31mThe city has no ground left for another Dojo.. nothing "
                          "was built! \r\n\a"),
            std::string::npos)
      << Printable(Output().substr(Output().size() > 1500 ? Output().size() - 1500 : 0));
  EXPECT_EQ(Player(1).Money, 50000);
  EXPECT_EQ(Street(1)->Dojo, 0);
  EXPECT_EQ(FileBytes("camps.dat"), campsBefore);
}

}  // namespace
