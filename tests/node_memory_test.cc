// What a node costs the host once a command is over: the real program at
// its prompt, its private dirty memory read from the kernel before and
// after commands that needed much of it for a moment.
#include <sys/types.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "records/layouts.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

using proc::Door;
using proc::Escaped;

// Private dirty memory of a running process, in kB (-1 when unknown).
long PrivateDirtyKb(pid_t pid) {
  std::istringstream rollup(proc::ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Private_Dirty:", 0) == 0) return std::stol(line.substr(14));
  }
  return -1;
}

// A roster of a few thousand masters is copied out of player.dat in a
// block of some 700 kB for each L. The second L's block, and the output
// the listing queued for the caller, must not stay with the session once
// the prompt is back: a node that once listed a big city would keep them
// for the rest of the call.
TEST(NodeMemory, ABigRosterListedTwiceLeavesTheDoorAtThePromptAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks in quarantine";
#endif
  proc::GameDir g;
  constexpr int kPlayers = 4000;
  std::string players = EncodePlayer(SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 2));
  for (int n = 2; n <= kPlayers; ++n) {
    players += EncodePlayer(
        SessionHarness::NewPlayer("P" + std::to_string(n), "X", "Ninja" + std::to_string(n), "X"));
  }
  proc::WriteFile(g.dir / "player.dat", players);

  Door door;
  proc::SpawnOnPty(door, g);
  for (int screen = 0; screen < 2; ++screen) {
    ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen) << door.err;
    door.Type(" ");
  }
  ASSERT_TRUE(door.WaitFor(proc::kPrompt)) << Escaped(door.seen);
  const long atPrompt = PrivateDirtyKb(door.pid);
  ASSERT_GT(atPrompt, 0);
  for (int round = 0; round < 2; ++round) {
    door.Type("L\r");
    ASSERT_TRUE(door.WaitFor("Ninja" + std::to_string(kPlayers) + " X", 30));
    ASSERT_TRUE(door.WaitFor(proc::kPrompt, 30)) << door.err;
  }
  const long afterwards = PrivateDirtyKb(door.pid);
  EXPECT_LT(afterwards - atPrompt, 128) << "at the prompt " << atPrompt << " kB, after L twice "
                                        << afterwards << " kB";
  door.Type("q\r");
  ASSERT_TRUE(door.WaitFor("] :")) << Escaped(door.seen);
  door.Type("y\r");
  EXPECT_TRUE(door.WaitExit(10));
  EXPECT_EQ(door.status, 0) << door.err;
}

}  // namespace
