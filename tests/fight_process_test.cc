// A fight between masters in the real program, killed with SIGKILL at each
// point where it waits for the caller: the opponent's record, the
// attacker's and the notice in mess.dat are either all as the whole fight
// leaves them or all as they were before it.
#include <signal.h>

#include <string>
#include <vector>

#include "records/layouts.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

using proc::Door;
using proc::Escaped;

// A point where the door waits: the text it has shown, what the caller
// types there, and whether the fight is over (its records written) by then.
struct Wait {
  std::string shown;
  std::string keys;
  bool settled;
};

struct FightCase {
  const char* what;
  int yourStrength, yourPower, theirStrength, theirPower;
  std::vector<Wait> waits;  // from the offer on
};

// The records a fight changes.
struct Outcome {
  std::string players, mail;
  bool operator==(const Outcome&) const = default;
};

Outcome Read(const proc::GameDir& g) { return {g.File("player.dat"), g.File("mess.dat")}; }

// Plays c in a fresh city up to wait number killAt (from the offer) and
// kills the door there; killAt past the last wait plays it to its end.
// *beforeFight gets the records as they stand at the offer.
Outcome Play(const FightCase& c, size_t killAt, Outcome* beforeFight) {
  proc::GameDir g;
  g.BuildCity();
  PlayerRecord you = SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 2);
  you.Strength = c.yourStrength;
  you.Power = c.yourPower;
  PlayerRecord them = SessionHarness::NewPlayer("ANN", "LEE", "Ann", "Lee", 1);
  them.Strength = c.theirStrength;
  them.Power = c.theirPower;
  proc::WriteFile(g.dir / "player.dat", EncodePlayer(you) + EncodePlayer(them));

  Door door;
  proc::SpawnOnPty(door, g);
  EXPECT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen) << door.err;
  door.Type(" ");
  EXPECT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  door.Type(" ");
  EXPECT_TRUE(door.WaitFor(proc::kPrompt)) << Escaped(door.seen);
  door.Type("A\r");
  for (size_t i = 0; i < c.waits.size(); ++i) {
    const Wait& w = c.waits[i];
    EXPECT_TRUE(door.WaitFor(w.shown)) << "at " << w.shown << ": " << Escaped(door.seen);
    if (i == 0) *beforeFight = Read(g);
    if (i == killAt) {
      ::kill(door.pid, SIGKILL);
      EXPECT_TRUE(door.WaitExit(5));
      EXPECT_EQ(door.status, 128 + SIGKILL);
      return Read(g);
    }
    door.Type(w.keys);
  }
  EXPECT_TRUE(door.WaitExit(10));
  EXPECT_EQ(door.status, 0) << door.err;
  return Read(g);
}

TEST(FightProcess, AKillAtAnyWaitLeavesTheWholeFightOrNoneOfIt) {
  const std::string offer = "Fight Ann Lee with a KNIFE";
  const std::string untilDeath = "fight until death [";
  const FightCase cases[] = {
      // The attacker never hurts and is beaten; two pauses follow.
      {"lost",
       0, 1, 1000, 1000,
       {{offer, "Y\r", false},
        {untilDeath, "Y\r", false},
        {"Press [", " ", true},
        {"Press [", " ", true}}},
      // The attacker beats one who never hurts, back to the prompt.
      {"won",
       1000, 1000, 0, 1,
       {{offer, "Y\r", false},
        {untilDeath, "Y\r", false},
        {proc::kPrompt, "Q\r", true},
        {"] :", "Y\r", true}}},
      // Nobody hurts anybody: broken off at the first question.
      {"broken off",
       0, 1000, 0, 1000,
       {{offer, "Y\r", false},
        {untilDeath, "N\r", false},
        {"Keep Fighting? ", "N\r", false},
        {proc::kPrompt, "Q\r", true},
        {"] :", "Y\r", true}}},
  };
  for (const FightCase& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome before;
    const Outcome whole = Play(c, c.waits.size(), &before);
    ASSERT_NE(whole.players, before.players) << "the fight changes nothing";
    ASSERT_NE(whole.mail, "") << "no notice";
    for (size_t k = 0; k < c.waits.size(); ++k) {
      SCOPED_TRACE("killed at \"" + Escaped(c.waits[k].shown) + "\" (wait " + std::to_string(k) +
                   ")");
      Outcome atOffer;
      const Outcome left = Play(c, k, &atOffer);
      EXPECT_TRUE(atOffer == before);
      const Outcome& expected = c.waits[k].settled ? whole : before;
      EXPECT_EQ(left.players, expected.players);
      EXPECT_EQ(left.mail, expected.mail);
    }
  }
}

}  // namespace
