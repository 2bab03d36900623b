// The real program on several ptys at once, one game directory: callers
// who play at the same time, meet and leave; and a SIGKILL of one session
// among several.
#include <sys/syscall.h>

#include <map>
#include <optional>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_file.h"
#include "common/text.h"
#include "game/shared_world.h"
#include "records/layouts.h"
#include "records/world_lock.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

using proc::Door;
using proc::Escaped;
using proc::GameDir;
using proc::kPrompt;

const std::string kAlreadyPlaying = "You are already playing on another node.";
const std::string kBeingFought =
    "Your master is in a fight on another node. Try again in a minute.";

void Call(Door& door, GameDir& g, const std::string& caller, const std::string& node) {
  g.doorSys[9] = caller;
  g.doorSys[3] = node;
  g.WriteDoorSys();
  proc::SpawnOnPty(door, g);
}

// A newcomer through the title and the clan question, up to the alias
// question.
void EnrolAs(Door& c, const std::string& clan) {
  ASSERT_TRUE(c.WaitFor("Press [")) << Escaped(c.seen);
  c.Type(" ");
  ASSERT_TRUE(c.WaitFor("(1,2,3)? ")) << Escaped(c.seen);
  c.Type(clan + "\r");
  ASSERT_TRUE(c.WaitFor("Do you wish to use an alias? ")) << Escaped(c.seen);
}

void PastStats(Door& c) {
  c.Type("N\r");
  ASSERT_TRUE(c.WaitFor("Your Stats")) << Escaped(c.seen);
  ASSERT_TRUE(c.WaitFor("Press [")) << Escaped(c.seen);
  c.Type(" ");
  ASSERT_TRUE(c.WaitFor(kPrompt)) << Escaped(c.seen);
}

std::vector<std::string> Records(const std::string& bytes, size_t length) {
  EXPECT_EQ(bytes.size() % length, 0u) << "a partial record";
  std::vector<std::string> records;
  for (size_t at = 0; at + length <= bytes.size(); at += length) records.push_back(bytes.substr(at, length));
  return records;
}

void ExpectWholeRecords(const GameDir& g) {
  for (const auto& [name, length] : proc::RecordFiles()) {
    EXPECT_EQ(g.File(name).size() % length, 0u) << name;
  }
}

TEST(MultiNodeProcess, CallersPlayAtOnceMeetAndLeave) {
  GameDir g;
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());

  // Two newcomers at one instant: both have been searched for before
  // either record is written.
  // (Each reads DOOR.SYS before its title: the next is written after.)
  Door jane, john;
  Call(jane, g, "JANE ROE", "1");
  ASSERT_NO_FATAL_FAILURE(EnrolAs(jane, "1"));
  Call(john, g, "JOHN DOE", "2");
  ASSERT_NO_FATAL_FAILURE(EnrolAs(john, "2"));
  ASSERT_NO_FATAL_FAILURE(PastStats(jane));
  ASSERT_NO_FATAL_FAILURE(PastStats(john));
  const std::vector<std::string> players = Records(g.File("player.dat"), kPlayerRecordLength);
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(Trim(DecodePlayer(players[0]).BbsFirstName), "JANE");
  EXPECT_EQ(Trim(DecodePlayer(players[1]).BbsFirstName), "JOHN");

  // The same user on a third node.
  {
    const std::string before = g.File("player.dat");
    Door again;
    Call(again, g, "JANE ROE", "3");
    ASSERT_TRUE(again.WaitFor("Press [")) << Escaped(again.seen);
    again.Type(" ");
    ASSERT_TRUE(again.WaitFor(kAlreadyPlaying)) << Escaped(again.seen);
    ASSERT_TRUE(again.WaitExit(5));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(g.File("player.dat"), before);
  }

  // John finds nobody to fight while Jane plays, and writes to her.
  john.Type("A\r");
  ASSERT_TRUE(john.WaitFor("There is no enemy around! ")) << Escaped(john.seen);
  EXPECT_EQ(john.seen.find("Fight JANE ROE"), std::string::npos);
  ASSERT_TRUE(john.WaitFor(kPrompt));
  john.Type("E\r");
  ASSERT_TRUE(john.WaitFor("Ninja to send mail to? "));
  john.Type("1\r");
  ASSERT_TRUE(john.WaitFor("-=> "));
  john.Type("the river at dawn\r");
  ASSERT_TRUE(john.WaitFor("-=> "));
  john.Type("\r");
  ASSERT_TRUE(john.WaitFor(" Send this message? "));
  john.Type("Y\r");
  ASSERT_TRUE(john.WaitFor("Message Sent")) << Escaped(john.seen);
  ASSERT_TRUE(john.WaitFor(kPrompt));

  // Jane gets it at her next prompt, and not again.
  jane.Type("I\r");
  ASSERT_TRUE(jane.WaitFor("mail has come for you!")) << Escaped(jane.seen);
  ASSERT_TRUE(jane.WaitFor("Press ["));
  jane.Type(" ");
  ASSERT_TRUE(jane.WaitFor("THE RIVER AT DAWN")) << Escaped(jane.seen);
  ASSERT_TRUE(jane.WaitFor("Press ["));
  jane.Type(" ");
  ASSERT_TRUE(jane.WaitFor(kPrompt));
  jane.Type("I\r");
  ASSERT_TRUE(jane.WaitFor("Your Stats"));
  ASSERT_TRUE(jane.WaitFor(kPrompt));
  EXPECT_EQ(jane.seen.find("THE RIVER AT DAWN", jane.seen.find("THE RIVER AT DAWN") + 1),
            std::string::npos);

  // Jane stations guards in street 1 (John read it at his log-on) and
  // leaves.
  jane.Type("F\r");
  ASSERT_TRUE(jane.WaitFor("stationed in this street? "));
  jane.Type("50\r");
  ASSERT_TRUE(jane.WaitFor("Done."));
  ASSERT_NO_FATAL_FAILURE(proc::Quit(jane));
  ASSERT_TRUE(jane.WaitExit(5));
  EXPECT_EQ(jane.status, 0) << jane.err;

  // Now John may fight her; once he has chosen to, she cannot log on.
  john.Type("A\r");
  ASSERT_TRUE(john.WaitFor("Fight JANE ROE")) << Escaped(john.seen);
  ASSERT_TRUE(john.WaitFor("[y/n] "));
  john.Type("Y\r");
  ASSERT_TRUE(john.WaitFor("fight until death [")) << Escaped(john.seen);
  {
    const std::string before = g.File("player.dat");
    Door during;
    Call(during, g, "JANE ROE", "3");
    ASSERT_TRUE(during.WaitFor("Press [")) << Escaped(during.seen);
    during.Type(" ");
    ASSERT_TRUE(during.WaitFor(kBeingFought)) << Escaped(during.seen);
    ASSERT_TRUE(during.WaitExit(5));
    EXPECT_EQ(g.File("player.dat"), before);
  }
  john.Type("N\r");
  ASSERT_TRUE(john.WaitFor("Keep Fighting? ")) << Escaped(john.seen);
  john.Type("N\r");
  ASSERT_TRUE(john.WaitFor(kPrompt));

  // John leaves street 1: his save of it keeps Jane's guards.
  john.Type("M\r");
  ASSERT_TRUE(john.WaitFor("To which Street? "));
  const size_t links = john.seen.rfind("quadrants: ");
  ASSERT_NE(links, std::string::npos);
  const size_t digit = john.seen.find_first_of("0123456789", john.seen.find('m', links));
  john.Type(john.seen.substr(digit, john.seen.find_first_not_of("0123456789", digit) - digit) + "\r");
  ASSERT_TRUE(john.WaitFor("Deducting Turn...")) << Escaped(john.seen);
  ASSERT_NO_FATAL_FAILURE(proc::Quit(john));
  ASSERT_TRUE(john.WaitExit(5));

  const StreetRecord street1 = DecodeStreet(Records(g.File("map.dat"), kStreetRecordLength)[0]);
  EXPECT_EQ(street1.Guards, 50);
  EXPECT_EQ(street1.GuardOwner, 1);
  ExpectWholeRecords(g);
}

// Another newcomer in the middle of his enrolment (here the test), who
// has reserved record 2 and writes it, record 1 free before it, in a
// section that holds the key of the name he writes. A newcomer who looks
// for that name waits for that section, and then sees what it wrote: the
// same BBS caller on a second node is told he plays already, and an alias
// (in other capitals) is refused. Each has one record in player.dat.
TEST(MultiNodeProcess, ANewcomerWaitsForAnotherWritingHisNameAndThenSeesIt) {
  struct Case {
    const char* what;
    bool alias;
  };
  for (const Case& c : {Case{"the same BBS caller", false}, Case{"the same alias", true}}) {
    SCOPED_TRACE(c.what);
    GameDir g;
    ASSERT_NO_FATAL_FAILURE(g.BuildCity());
    WorldLock other;
    std::string err;
    ASSERT_TRUE(other.Open(g.dir.string(), &err)) << err;
    PlayerUse use = PlayerUse::kFree;
    ASSERT_EQ(other.MarkOnline(2, &use, &err), LockResult::kTaken) << err;
    const PlayerRecord written =
        c.alias ? SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 1)
                : SessionHarness::NewPlayer("BOB", "ROE", "BOB", "ROE", 1);
    std::optional<RecordSection> section;
    section.emplace(other,
                    std::initializer_list<RecordKey>{c.alias ? AliasKey("Jade", "Fox")
                                                             : BbsNameKey("BOB", "ROE")},
                    false);

    Door bob;
    Call(bob, g, "BOB ROE", "1");
    ASSERT_NO_FATAL_FAILURE(EnrolAs(bob, "1"));
    if (c.alias) {
      bob.Type("Y\r");
      ASSERT_TRUE(bob.WaitFor("Ninja's first name? ")) << Escaped(bob.seen);
      bob.Type("JADE\r");
      ASSERT_TRUE(bob.WaitFor("Commanders last name?  ")) << Escaped(bob.seen);
      bob.Type("FOX\r");
    } else {
      bob.Type("N\r");
    }
    ASSERT_TRUE(proc::Until([&] { return proc::InSystemCall(bob.pid, SYS_fcntl); }, 5))
        << "never waited for the other newcomer";
    proc::WriteFile(g.dir / "player.dat",
                    EncodePlayer(SessionHarness::FreePlayer()) + EncodePlayer(written));
    section.reset();

    if (c.alias) {
      ASSERT_TRUE(bob.WaitFor("Somebody else is using that alias...use another")) << Escaped(bob.seen);
      ASSERT_TRUE(bob.WaitFor("Press [")) << Escaped(bob.seen);
      bob.Type(" ");
      ASSERT_TRUE(bob.WaitFor("Ninja's first name? ")) << Escaped(bob.seen);
      bob.Type("Kim\r");
      ASSERT_TRUE(bob.WaitFor("Commanders last name?  ")) << Escaped(bob.seen);
      bob.Type("Rain\r");
      ASSERT_TRUE(bob.WaitFor("Your Stats")) << Escaped(bob.seen);
      ASSERT_TRUE(bob.WaitFor("Press [")) << Escaped(bob.seen);
      bob.Type(" ");
      ASSERT_NO_FATAL_FAILURE(proc::Quit(bob));
    } else {
      ASSERT_TRUE(bob.WaitFor(kAlreadyPlaying)) << Escaped(bob.seen);
    }
    ASSERT_TRUE(bob.WaitExit(5));
    EXPECT_EQ(bob.status, 0) << bob.err;
    const std::vector<std::string> players = Records(g.File("player.dat"), kPlayerRecordLength);
    ASSERT_EQ(players.size(), 2u);
    const PlayerRecord first = DecodePlayer(players[0]);
    if (c.alias) {
      EXPECT_EQ(Trim(first.BbsFirstName), "BOB");
      EXPECT_EQ(Trim(first.FirstName) + " " + Trim(first.LastName), "KIM RAIN");
    } else {
      EXPECT_TRUE(IsFreePlayer(first)) << "no second record for him";
    }
    EXPECT_EQ(players[1], EncodePlayer(written));
  }
}

// Eight newcomers answer their last question at once, with room for four
// under the player limit (one free record and three past the end): four
// are enrolled, each in a record of his own, and four are turned away.
// player.dat ends at the limit, the masters already there as they were.
TEST(MultiNodeProcess, NewcomersAtOnceNearTheLimitTakeTheRoomThereIsAndNoMore) {
  GameDir g;
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());
  const std::string jane = EncodePlayer(SessionHarness::NewPlayer("JANE", "ROE", "JANE", "ROE", 1));
  const std::string john = EncodePlayer(SessionHarness::NewPlayer("JOHN", "DOE", "JOHN", "DOE", 2));
  proc::WriteFile(g.dir / "player.dat", jane + EncodePlayer(SessionHarness::FreePlayer()) + john);
  std::map<std::string, std::string> env = proc::BaseEnv();
  env["NIGHTFANG_PLAYER_LIMIT"] = "6";
  constexpr int kCallers = 8;
  Door callers[kCallers];
  for (int i = 0; i < kCallers; ++i) {
    g.doorSys[9] = "CALLER" + std::to_string(i) + " NODE";
    g.doorSys[3] = std::to_string(i + 1);
    g.WriteDoorSys();
    proc::SpawnOnPty(callers[i], g, env);
    ASSERT_NO_FATAL_FAILURE(EnrolAs(callers[i], "1"));
  }
  for (Door& c : callers) c.Type("N\r");
  std::set<std::string> enrolled;
  int turnedAway = 0;
  for (int i = 0; i < kCallers; ++i) {
    Door& c = callers[i];
    ASSERT_TRUE(c.WaitFor("Press [")) << Escaped(c.seen);
    if (c.seen.find("Sorry, there are too many players in the game") != std::string::npos) {
      ++turnedAway;
      c.Type(" ");
    } else {
      ASSERT_NE(c.seen.find("Your Stats"), std::string::npos) << Escaped(c.seen);
      enrolled.insert("CALLER" + std::to_string(i));
      c.Type(" ");
      ASSERT_NO_FATAL_FAILURE(proc::Quit(c));
    }
    ASSERT_TRUE(c.WaitExit(5));
    EXPECT_EQ(c.status, 0) << c.err;
  }
  EXPECT_EQ(enrolled.size(), 4u);
  EXPECT_EQ(turnedAway, 4);
  const std::vector<std::string> players = Records(g.File("player.dat"), kPlayerRecordLength);
  ASSERT_EQ(players.size(), 6u);
  EXPECT_EQ(players[0], jane);
  EXPECT_EQ(players[2], john);
  std::set<std::string> stored;
  for (int n : {1, 3, 4, 5}) stored.insert(Trim(DecodePlayer(players[n]).BbsFirstName));
  EXPECT_EQ(stored, enrolled) << "one record for each newcomer enrolled, none for the others";
}

// Four callers play; one of them is killed after a random number of his
// prompts. The others play on to the end, his marks are gone and every
// record file is whole.
TEST(MultiNodeProcess, ASigkilledSessionLeavesNoMarkAndTheOthersPlayOn) {
  GameDir g;
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());
  constexpr int kNodes = 4;
  constexpr int kRounds = 6;
  const std::vector<std::string> round = {"S\r", "W\r", "R\r", "I\r"};
  std::mt19937 random(std::random_device{}());
  const int victim = std::uniform_int_distribution<int>(0, kNodes - 1)(random);
  const int killAt = std::uniform_int_distribution<int>(1, kRounds * 3)(random);
  SCOPED_TRACE("node " + std::to_string(victim + 1) + " killed at prompt " + std::to_string(killAt));

  std::vector<std::unique_ptr<Door>> doors;
  for (int i = 0; i < kNodes; ++i) {
    doors.push_back(std::make_unique<Door>());
    Call(*doors.back(), g, "CALLER" + std::to_string(i + 1) + " NODE", std::to_string(i + 1));
    ASSERT_NO_FATAL_FAILURE(EnrolAs(*doors.back(), "1"));
    ASSERT_NO_FATAL_FAILURE(PastStats(*doors.back()));
  }
  int prompts = 0;
  bool killed = false;
  for (int r = 0; r < kRounds; ++r) {
    for (const std::string& keys : round) {
      for (int i = 0; i < kNodes; ++i) {
        if (killed && i == victim) continue;
        doors[i]->Type(keys);
        if (i == victim && ++prompts == killAt) {
          ::kill(doors[i]->pid, SIGKILL);
          ASSERT_TRUE(doors[i]->WaitExit(5));
          EXPECT_EQ(doors[i]->status, 128 + SIGKILL);
          killed = true;
        }
      }
      for (int i = 0; i < kNodes; ++i) {
        if (killed && i == victim) continue;
        ASSERT_TRUE(doors[i]->WaitFor(kPrompt))
            << "node " << i + 1 << ":\n" << Escaped(doors[i]->seen.substr(doors[i]->matched));
      }
    }
  }
  ASSERT_TRUE(killed);

  // His slot in the presence record still names him, but W lists only the
  // masters whose sessions run: the other two, never him.
  {
    const int asking = victim == 0 ? 1 : 0;
    Door& d = *doors[asking];
    const size_t from = d.seen.size();
    d.Type("W\r");
    ASSERT_TRUE(d.WaitFor(kPrompt)) << Escaped(d.seen.substr(from));
    const std::string listed = d.seen.substr(from);
    for (int i = 0; i < kNodes; ++i) {
      if (i == asking) continue;
      const std::string line = "   CALLER" + std::to_string(i + 1) + " NODE\x1b[0;1;34m of Dojo";
      EXPECT_EQ(listed.find(line) != std::string::npos, i != victim)
          << "node " << i + 1 << " in\n" << Escaped(listed);
    }
  }

  // His mark went with him: nobody is online but the three still playing,
  // and he can log on again.
  {
    WorldLock probe;
    std::string err;
    ASSERT_TRUE(probe.Open(g.dir.string(), &err)) << err;
    EXPECT_EQ(probe.UseOf(victim + 1), PlayerUse::kFree);
    EXPECT_EQ(probe.OnlinePlayers(kNodes).size(), static_cast<size_t>(kNodes - 1));
  }
  Door back;
  Call(back, g, "CALLER" + std::to_string(victim + 1) + " NODE", "9");
  ASSERT_TRUE(back.WaitFor("Press [")) << Escaped(back.seen);
  back.Type(" ");
  ASSERT_TRUE(back.WaitFor("Your Stats")) << Escaped(back.seen);
  back.CloseCaller();
  ASSERT_TRUE(back.WaitExit(5));

  // The next session found him ended without his end line and named him
  // in the log, once: his node, his name and when he started.
  {
    const std::string who = "node " + std::to_string(victim + 1) + " ";
    const std::string caller = "\"CALLER" + std::to_string(victim + 1) + " NODE\"";
    std::string started, ended;
    int endings = 0;
    std::istringstream log(g.File(kSessionLogName));
    for (std::string line; std::getline(log, line);) {
      if (line.find(" " + who + "start " + caller) != std::string::npos) started = line.substr(0, 19);
      if (line.ends_with(": ended without a word")) {
        ++endings;
        ended = line;
      }
    }
    ASSERT_EQ(started.size(), 19u) << g.File(kSessionLogName);
    EXPECT_EQ(endings, 1) << g.File(kSessionLogName);
    EXPECT_EQ(ended.substr(19), " " + who + "end " + caller + " started " + started +
                                    ": ended without a word");
  }

  for (int i = 0; i < kNodes; ++i) {
    if (i == victim) continue;
    doors[i]->Type("I\r");
    ASSERT_NO_FATAL_FAILURE(proc::Quit(*doors[i]));
    ASSERT_TRUE(doors[i]->WaitExit(5));
    EXPECT_EQ(doors[i]->status, 0) << doors[i]->err;
  }
  ExpectWholeRecords(g);
  WorldLock reset;
  std::string err;
  ASSERT_TRUE(reset.Open(g.dir.string(), &err)) << err;
  EXPECT_EQ(reset.HoldExclusive(&err), LockResult::kTaken) << "a lock outlived its session";
}

}  // namespace

namespace {

// Q Y from a prompt already waited for, and the end of the run.
void QuitAtPrompt(Door& c) {
  c.Type("q\r");
  ASSERT_TRUE(c.WaitFor("] :")) << Escaped(c.seen);
  c.Type("y\r");
  ASSERT_TRUE(c.WaitExit(5));
  EXPECT_EQ(c.status, 0) << c.err;
}

// A caller whose BBS name holds an operating-system command (ESC ] ... BEL),
// a clear-screen sequence, a NUL, DEL and a C1 byte. Another caller meets
// him in W, in L and in the street view: the control bytes arrive as '?',
// the byte from 0x80 up as the CP437 letter it is, and nothing of his
// sequences reaches the other terminal.
TEST(MultiNodeProcess, ControlBytesOfADropFileNameNeverReachAnotherCaller) {
  GameDir g;
  const std::string first = std::string("EV\x1b]0;X\a\x1b[2J");
  const std::string last = std::string("ROE\x9b\0\x7f", 6);
  const std::string shown = "EV?]0;X??[2J ROE\x9b??";
  Door evil, jane;
  Call(evil, g, first + " " + last, "1");
  ASSERT_NO_FATAL_FAILURE(EnrolAs(evil, "1"));
  ASSERT_NO_FATAL_FAILURE(PastStats(evil));
  const PlayerRecord stored = DecodePlayer(Records(g.File("player.dat"), kPlayerRecordLength)[0]);
  EXPECT_EQ(Trim(stored.BbsFirstName) + " " + Trim(stored.BbsLastName), shown);
  EXPECT_EQ(Trim(stored.FirstName) + " " + Trim(stored.LastName), shown);

  Call(jane, g, "JANE ROE", "2");
  ASSERT_NO_FATAL_FAILURE(EnrolAs(jane, "2"));
  ASSERT_NO_FATAL_FAILURE(PastStats(jane));
  const size_t from = jane.seen.size();
  jane.Type("W\r");
  ASSERT_TRUE(jane.WaitFor(shown)) << Escaped(jane.seen);
  ASSERT_TRUE(jane.WaitFor(kPrompt));
  jane.Type("L\r");
  ASSERT_TRUE(jane.WaitFor("EV?]0;X??[2J")) << Escaped(jane.seen);
  ASSERT_TRUE(jane.WaitFor(kPrompt));
  // He leaves street 1 as its last master.
  ASSERT_NO_FATAL_FAILURE(QuitAtPrompt(evil));
  jane.Type("R\r");
  ASSERT_TRUE(jane.WaitFor("Last Ninja Master here was: ")) << Escaped(jane.seen);
  ASSERT_TRUE(jane.WaitFor(shown)) << Escaped(jane.seen);
  ASSERT_TRUE(jane.WaitFor(kPrompt));

  const std::string met = jane.seen.substr(from);
  for (const std::string& sequence : {std::string("\x1b]"), std::string("\x1b[2J"),
                                      std::string("\a"), std::string(1, '\0'),
                                      std::string("\x7f")}) {
    EXPECT_EQ(met.find(sequence), std::string::npos) << Escaped(sequence) << " in\n"
                                                     << Escaped(met);
  }
  ASSERT_NO_FATAL_FAILURE(QuitAtPrompt(jane));
}

}  // namespace
