// The real programs while one node is stopped inside the world lock, and
// while the lock file is pulled away under the callers: nobody waits longer
// than the lock deadline, a stop signal ends a waiting node at once, and a
// session whose lock file is gone writes nothing more.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "common/lock_wait.h"
#include "records/layouts.h"
#include "records/world_lock.h"
#include "tests/process_harness.h"

namespace {

using proc::Door;
using proc::Escaped;
using proc::GameDir;
using proc::kPrompt;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kBusy = "\x1b[0;1;31mThe city is busy; try again in a minute.";
const std::string kBarred =
    "\x1b[0;1;31mThe city's gates are barred for now; the sysop must see to them.";
constexpr double kDeadlineSeconds = kLockWaitMs / 1000.0;

void Call(Door& door, GameDir& g, const std::string& caller, const std::string& node,
          std::map<std::string, std::string> env = proc::BaseEnv()) {
  g.doorSys[9] = caller;
  g.doorSys[3] = node;
  g.WriteDoorSys();
  proc::SpawnOnPty(door, g, env);
}

// A newcomer on the node, enrolled up to the prompt.
void EnrolToPrompt(Door& door, GameDir& g, const std::string& caller, const std::string& node,
                   std::map<std::string, std::string> env = proc::BaseEnv()) {
  Call(door, g, caller, node, std::move(env));
  ASSERT_NO_FATAL_FAILURE(proc::Enrol(door));
  ASSERT_TRUE(door.WaitFor(kPrompt)) << Escaped(door.seen);
}

bool Stopped(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid &&
         info.si_code == CLD_STOPPED;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string PlayerBytes(const GameDir& g, int n) {
  return g.File("player.dat").substr((n - 1) * kPlayerRecordLength, kPlayerRecordLength);
}

TEST(LockWaitProcess, ANodeStoppedInsideTheWorldLockCostsTheOthersOneCommand) {
  GameDir g;
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());
  Door jane, john;
  ASSERT_NO_FATAL_FAILURE(EnrolToPrompt(jane, g, "JANE ROE", "1"));
  std::map<std::string, std::string> env = proc::BaseEnv();
  const std::string trigger = (g.dir / "stop-now").string();
  env["LD_PRELOAD"] = STOP_IN_WORLD_LOCK;
  env["NIGHTFANG_TEST_STOP_FILE"] = trigger;
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  ASSERT_NO_FATAL_FAILURE(EnrolToPrompt(john, g, "JOHN DOE", "2", env));

  // John stations guards: inside that write his node freezes.
  proc::WriteFile(trigger, "");
  john.Type("F\r");
  ASSERT_TRUE(john.WaitFor("stationed in this street? ")) << Escaped(john.seen);
  john.Type("50\r");
  ASSERT_TRUE(proc::Until([&] { return Stopped(john.pid); }, 10)) << "John's node never stopped";

  // Jane, at her prompt, stations guards in the same street, whose record
  // John's frozen write holds: she is told the city is busy within the
  // deadline and is back at the BBS, her record as it was. (A command that
  // only reads would find the world as it was: John froze before he wrote
  // anything; one that writes other records goes on.)
  const std::string janeBefore = PlayerBytes(g, 1);
  jane.Type("F\r");
  ASSERT_TRUE(jane.WaitFor("stationed in this street? ")) << Escaped(jane.seen);
  auto start = Clock::now();
  jane.Type("10\r");
  ASSERT_TRUE(jane.WaitFor(kBusy, kDeadlineSeconds + 5)) << Escaped(jane.seen);
  EXPECT_GE(SecondsSince(start), kDeadlineSeconds - 0.1) << "turned away before the deadline";
  ASSERT_TRUE(jane.WaitFor("Returning to Test Point BBS.")) << Escaped(jane.seen);
  ASSERT_TRUE(jane.WaitExit(5));
  EXPECT_EQ(jane.status, 0) << jane.err;
  EXPECT_EQ(PlayerBytes(g, 1), janeBefore);

  // A tool that needs the world lock says so and fails.
  Door admin;
  start = Clock::now();
  admin.Spawn(proc::BinaryDir() / "nightfang-admin", g.dir, {"set", "1", "Money=5"},
              proc::BaseEnv(), -1, -1);
  ASSERT_TRUE(admin.WaitExit(kDeadlineSeconds + 5)) << "the tool waited past the deadline";
  EXPECT_EQ(admin.status, 1);
  EXPECT_NE(admin.err.find("the city is busy"), std::string::npos) << admin.err;
  EXPECT_EQ(PlayerBytes(g, 1), janeBefore);

  // A newcomer enrols while John is frozen: his enrolment writes records
  // that John's section does not hold, and so does not wait for it. When
  // he too stations guards in John's street, he waits for its record; a
  // terminate signal ends the wait, and the session, at once.
  Door bob;
  ASSERT_NO_FATAL_FAILURE(EnrolToPrompt(bob, g, "BOB ROE", "3"));
  bob.Type("F\r");
  ASSERT_TRUE(bob.WaitFor("stationed in this street? ")) << Escaped(bob.seen);
  bob.Type("10\r");
  ASSERT_TRUE(proc::Until([&] { return proc::InSystemCall(bob.pid, SYS_fcntl); }, 5))
      << "never waited for the lock";
  start = Clock::now();
  ::kill(bob.pid, SIGTERM);
  ASSERT_TRUE(bob.WaitExit(kDeadlineSeconds - 1)) << "the wait went on after SIGTERM";
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_EQ(bob.status, 0) << bob.err;

  const std::string log = g.File("nightfang.log");
  EXPECT_NE(log.find("end \"JANE ROE\" 00:00:0"), std::string::npos) << log;
  EXPECT_NE(log.find("exit 0: turned away: the city is busy"), std::string::npos) << log;
  EXPECT_NE(log.find("end \"BOB ROE\" 00:00:00 exit 0: stopped by a signal"), std::string::npos)
      << log;

  // Once John's node goes on, his own command ends as it would have.
  ::kill(john.pid, SIGCONT);
  ASSERT_TRUE(john.WaitFor("Done.")) << Escaped(john.seen);
  ASSERT_NO_FATAL_FAILURE(proc::Quit(john));
  ASSERT_TRUE(john.WaitExit(5));
  EXPECT_EQ(john.status, 0) << john.err;
}

// nightfang.lck deleted, or replaced, while two callers play: each is
// turned away at his next command (one that reads, one that writes) with
// nothing more written, and a new caller plays on the new file.
TEST(LockWaitProcess, ALockFilePulledAwayDuringPlayTurnsTheCallersAway) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "deleted");
    GameDir g;
    ASSERT_NO_FATAL_FAILURE(g.BuildCity());
    Door jane, john;
    ASSERT_NO_FATAL_FAILURE(EnrolToPrompt(jane, g, "JANE ROE", "1"));
    ASSERT_NO_FATAL_FAILURE(EnrolToPrompt(john, g, "JOHN DOE", "2"));

    const fs::path lock = g.dir / kWorldLockName;
    if (replace) {
      proc::WriteFile(g.dir / "fresh.lck", "");
      fs::rename(g.dir / "fresh.lck", lock);
    } else {
      fs::remove(lock);
    }
    const std::string map = g.File("map.dat");
    const std::string players = g.File("player.dat");
    jane.Type("I\r");
    john.Type("F\r");
    for (Door* door : {&jane, &john}) {
      ASSERT_TRUE(door->WaitFor(kBarred)) << Escaped(door->seen);
      ASSERT_TRUE(door->WaitExit(5));
      EXPECT_EQ(door->status, 1) << "a game error, for the BBS to see: " << door->err;
    }
    EXPECT_EQ(g.File("map.dat"), map);
    EXPECT_EQ(g.File("player.dat"), players);
    EXPECT_NE(g.File("nightfang.log").find("nightfang.lck was deleted or replaced"),
              std::string::npos)
        << g.File("nightfang.log");

    // The next caller plays on the lock file by that name.
    Door again;
    Call(again, g, "JANE ROE", "1");
    ASSERT_TRUE(again.WaitFor("Press [")) << Escaped(again.seen);
    again.Type(" ");
    ASSERT_TRUE(again.WaitFor("Your Stats")) << Escaped(again.seen);
    ASSERT_TRUE(again.WaitFor("Press [")) << Escaped(again.seen);
    again.Type(" ");
    ASSERT_NO_FATAL_FAILURE(proc::Quit(again));
    ASSERT_TRUE(again.WaitExit(5));
    EXPECT_EQ(again.status, 0) << again.err;
  }
}

}  // namespace
