// Whole sessions of clans at war: guards stationed in a street (command F),
// the battle against another clan's guards on arrival, and fights between
// masters (command A) with the notice the loser finds in his mail.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/random.h"
#include "common/text.h"
#include "game/game.h"
#include "records/record_file.h"
#include "records/world_lock.h"
#include "tests/session_harness.h"

namespace {

const std::string kClear = "\x1b[2J\x1b[H";
const std::string kInput = "\x1b[0;1;37m";
const std::string kAnyKey = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
const std::string kAnyKeyGone = "\x1b[28D\x1b[K\x1b[0;1;33m";
const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :" + kInput;
const std::string kToday = "12-22-2026";  // the fake clock's date
const std::string kKeepFighting = "Keep Fighting? ";

// --- Fixtures ----------------------------------------------------------------

void WriteRecord(SessionHarness& h, const std::string& name, size_t length, int n,
                 const std::string& bytes) {
  RecordFile file;
  std::string err;
  ASSERT_TRUE(file.Open(h.GameFile(name), length, &err)) << err;
  file.Write(n, bytes);
}

void WriteStreet(SessionHarness& h, int n, const StreetRecord& r) {
  WriteRecord(h, "map.dat", kStreetRecordLength, n, EncodeStreet(r));
}

StreetRecord Guarded(std::array<int32_t, 6> links, int32_t guards, int32_t owner, int32_t clan) {
  StreetRecord r;
  r.Links = links;
  r.Guards = guards;
  r.GuardOwner = owner;
  r.GuardClan = clan;
  return r;
}

std::vector<MailRecord> Mail(const SessionHarness& h) {
  const std::string bytes = h.FileBytes("mess.dat");
  std::vector<MailRecord> mail;
  for (size_t at = 0; at + kMailRecordLength <= bytes.size(); at += kMailRecordLength) {
    mail.push_back(DecodeMail(std::string_view(bytes).substr(at, kMailRecordLength)));
  }
  return mail;
}

// The caller of every session (record 1 unless a test says otherwise):
// JOHN DOE playing Kage Maru of clan 2, who came to street 5 from street 6.
PlayerRecord Caller(int32_t street = 5) {
  PlayerRecord r = SessionHarness::NewPlayer("JOHN", "DOE", "Kage", "Maru", 2);
  r.Street = street;
  r.LastStreet = 6;
  return r;
}

// Ann Lee of clan 1, owner of guards and opponent in fights (record 2).
PlayerRecord Ann(int32_t strength = 1, int32_t street = 1) {
  PlayerRecord r = SessionHarness::NewPlayer("ANN", "LEE", "Ann", "Lee", 1);
  r.Strength = strength;
  r.Street = street;
  return r;
}

std::string Farewell(const SessionHarness& h) {
  return "\x1b[0;1;33m\r\n\r\nReturning to " + h.bbsName + ".\r\n";
}

Random Seeded(uint32_t seed) {
  Random r;
  r.engine.seed(seed);
  return r;
}

// The first seed whose draws satisfy wanted, made the session's seed.
uint32_t UseSeedWhere(SessionHarness& h, const std::function<bool(Random&)>& wanted) {
  for (uint32_t seed = 1; seed < 100000; ++seed) {
    Random r = Seeded(seed);
    if (wanted(r)) {
      h.env["NIGHTFANG_SEED"] = std::to_string(seed);
      return seed;
    }
  }
  ADD_FAILURE() << "no seed gives the draws wanted";
  return 0;
}

uint32_t SessionSeed(const SessionHarness& h) {
  return static_cast<uint32_t>(std::stoul(h.env.at("NIGHTFANG_SEED")));
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::string N(int64_t v) { return std::to_string(v); }

// --- The street battle: expected screens ------------------------------------

// From the check's own line end to the question, after arrival or log-on.
std::string Intro(int64_t guards, int64_t power, const std::string& weapon = "KNIFE") {
  return "\r\n\x1b[0;1;31mThere are " + N(guards) + " Ninja's on this street!\r\n\r\n" +
         "\x1b[0;1;34mYou have " + N(power) + " power and a " + weapon + "\r\n\r\n" +
         "\x1b[0;1;32m" + N(guards) + " vs. " + N(power) + "\r\n" +
         "\x1b[0;1;34mCommand (R,A)? \x1b[0;37m" + kInput;
}

const std::string kUntilDeathQuestion =
    "\r\n\x1b[0;1;34m Order your Ninja's to fight until death? " + kInput;
const std::string kKeepFightingQuestion =
    "\r\n\x1b[0;1;31m                 Keep Fighting? " + kInput;
const std::string kVictory = "\r\n\x1b[0;1;34mYou defeated all the Ninja's!\r\n\a\r\n";
const std::string kDefeat =
    "\r\n\x1b[0;1;34mThe enemy Ninja's wasted you!\r\n\a\r\n"
    "\x1b[0;1;34m Better Luck Next Time! \r\n\r\n";

struct BattleRound {
  int64_t kills, damage;
};

std::string RoundText(const BattleRound& r) {
  return "\r\n" +
         (r.damage == 0
              ? std::string("\x1b[0;1;31m           Your Ninjas manage to repel the enemy!\r\n")
              : "\x1b[0;1;31m            The enemy Ninjas hit you for " + N(r.damage) +
                    " Damage!\r\n\a") +
         "\r\n" +
         (r.kills == 0 ? std::string("\x1b[0;37m              Your Ninjas miss them totally!\r\n")
                       : "\x1b[0;1;31m           Your warriors killed " + N(r.kills) +
                             " ninjas!\r\n\a");
}

// A battle's rounds by the draws (kills, then damage), to its end or for at
// most `rounds` rounds.
struct Battle {
  std::vector<BattleRound> rounds;
  int64_t guards, power;
  bool won = false, lost = false;
};

Battle FightGuards(Random& draws, int64_t strength, int64_t ownerStrength, int64_t guards,
                   int64_t power, size_t rounds = 100000) {
  Battle b{{}, guards, power};
  while (b.rounds.size() < rounds) {
    BattleRound r;
    r.kills = DrawRange(draws, 0, strength);
    r.damage = DrawRange(draws, 0, ownerStrength);
    b.rounds.push_back(r);
    b.guards -= r.kills;
    b.power -= r.damage;
    if (b.guards <= 0) {
      b.won = true;
      break;
    }
    if (b.power <= 0) {
      b.lost = true;
      break;
    }
  }
  return b;
}

// All rounds without questions (until death).
std::string Rounds(const Battle& b) {
  std::string out;
  for (const BattleRound& r : b.rounds) out += RoundText(r);
  return out;
}

// --- The street battle ----------------------------------------------------------

TEST(StreetBattleTest, RetreatIsCleanOrCostsNinjas) {
  struct Case {
    const char* what;
    bool clean;
    int32_t ninjas;      // free ninjas, the cap of the loss
    int32_t lastStreet;  // where the retreat goes; below 1 is street 1
    int32_t minLoss;     // the loss drawn is above this (0: any)
  };
  const Case cases[] = {
      {"clean", true, 200, 6, 0},
      {"hit", false, 200, 6, 0},
      {"hit, capped by the free ninjas", false, 3, 6, 3},
      {"clean, never moved", true, 200, 0, 0},
  };
  constexpr int32_t kGuards = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionHarness h;
    WriteStreet(h, 1, Guarded({5, 0, 0, 0, 0, 0}, 0, 0, 0));
    WriteStreet(h, 5, Guarded({6, 0, 0, 0, 0, 0}, kGuards, 2, 1));
    WriteStreet(h, 6, Guarded({5, 0, 0, 0, 0, 0}, 0, 0, 0));
    PlayerRecord caller = Caller();
    caller.Ninjas = c.ninjas;
    caller.LastStreet = c.lastStreet;
    h.WritePlayer(1, caller);
    h.WritePlayer(2, Ann());
    UseSeedWhere(h, [&](Random& r) {
      if ((DrawRange(r, 0, 10) <= 5) != c.clean) return false;
      return c.clean || DrawRange(r, 0, kGuards) > c.minLoss;
    });
    Random draws = Seeded(SessionSeed(h));
    DrawRange(draws, 0, 10);
    const int64_t loss = c.clean ? 0 : std::min<int64_t>(DrawRange(draws, 0, kGuards), c.ninjas);
    const int32_t target = c.lastStreet < 1 ? 1 : c.lastStreet;

    LogOn(h);
    h.Expect(Intro(kGuards, 2000));
    h.Keys("r\r");
    h.Expect("R\r\n\r\n" +
             (c.clean ? std::string("\r\n\x1b[0;1;32mYou retreat safely.\r\n\r\n")
                      : "\x1b[0;1;34mYour Ninja's get hit and lose " + N(loss) +
                            " power.. \r\n\a\r\n") +
             "\r\n\x1b[0;1;35mDeducting Turn...\r\n\x1b[0;35mYou have 49 turns left... \r\n"
             "\r\n\x1b[0;1;34mStreet #\x1b[0;1;33m" + N(target) + "\r\n");
    // No guards there: the check's line end, then the log-on's.
    h.Expect("\x1b[0;1;31m5\x1b[0;1;35m,\r\n\r\n\r\n\r\n" + kPrompt);
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    const PlayerRecord saved = h.Player(1);
    EXPECT_EQ(saved.Street, target);
    EXPECT_EQ(saved.LastStreet, 5);
    EXPECT_EQ(saved.Ninjas, c.ninjas - loss);
    EXPECT_EQ(saved.Power, 2000);
    EXPECT_EQ(h.Street(5)->Guards, kGuards);
    if (c.minLoss > 0) {
      EXPECT_EQ(loss, c.ninjas);
    }
  }
}

TEST(StreetBattleTest, NoBattleWithoutEnemyGuards) {
  struct Case {
    const char* what;
    int32_t guards, owner, clan;
  };
  // The caller is player 1 of clan 2.
  const Case cases[] = {
      {"no guards", 0, 2, 1},      {"no owner", 30, 0, 1},
      {"no clan", 30, 2, 0},       {"own clan", 30, 2, 2},
      {"own guards", 30, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionHarness h;
    WriteStreet(h, 5, Guarded({6, 0, 0, 0, 0, 0}, c.guards, c.owner, c.clan));
    h.WritePlayer(1, Caller());
    h.WritePlayer(2, Ann());
    LogOn(h);
    h.Expect("\x1b[0;1;34mStreets Lead to: \x1b[0;1;31m6\x1b[0;1;35m,\r\n\r\n\r\n" + kPrompt);
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_EQ(h.Output().find("Ninja's on this street!"), std::string::npos);
  }
}

TEST(StreetBattleTest, BattleFoughtToItsEnd) {
  struct Case {
    const char* what;
    int32_t guards, strength, power;
    int32_t owner, ownerStrength;  // owner 9 lies beyond player.dat
    // Draws of the first round wanted: kills and damage at least these.
    int64_t firstKills, firstDamage;
    bool won;
  };
  const Case cases[] = {
      {"until death to victory", 30, 10, 2000, 2, 5, 0, 0, true},
      // Kills beyond the guards left clear the street in the round that
      // also takes the last power: a win, with power 1.
      {"victory as power falls", 2, 5, 3, 2, 5, 3, 3, true},
      {"owner beyond player.dat deals nothing", 4, 2, 2000, 9, 0, 0, 0, true},
      {"defeat", 50, 1, 3, 2, 5, 0, 0, false},
      {"no strength kills nobody", 2, 0, 3, 2, 5, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionHarness h;
    WriteStreet(h, 5, Guarded({6, 0, 0, 0, 0, 0}, c.guards, c.owner, 1));
    PlayerRecord caller = Caller();
    caller.Strength = c.strength;
    caller.Power = c.power;
    h.WritePlayer(1, caller);
    h.WritePlayer(2, Ann(c.ownerStrength));
    UseSeedWhere(h, [&](Random& r) {
      Random first = r;
      if (DrawRange(first, 0, c.strength) < c.firstKills) return false;
      if (DrawRange(first, 0, c.ownerStrength) < c.firstDamage) return false;
      return FightGuards(r, c.strength, c.ownerStrength, c.guards, c.power).won == c.won;
    });
    Random draws = Seeded(SessionSeed(h));
    const Battle b = FightGuards(draws, c.strength, c.ownerStrength, c.guards, c.power);

    LogOn(h);
    // Blank answers to either question show the introduction again.
    h.Expect(Intro(c.guards, c.power));
    h.Keys("\r");
    h.Expect("\r\n" + Intro(c.guards, c.power));
    h.Keys("a\r");
    h.Expect("A\r\n" + kUntilDeathQuestion);
    h.Keys(" \r");
    h.Expect(" \r\n" + Intro(c.guards, c.power));
    h.Keys("A\r");
    h.Keys("y\r");
    if (c.won) {
      h.Expect("Y\r\n" + Rounds(b) + kVictory + "\r\n" + kPrompt);
      Quit(h);
    } else {
      h.Expect("Y\r\n" + Rounds(b) + kDefeat + Farewell(h));
      h.Keys("Q\r");  // never read: the session is over
    }
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_EQ(Count(h.Output(), kKeepFighting), 0u);
    if (c.firstKills > 0) {
      EXPECT_EQ(b.rounds.size(), 1u);
    }

    const PlayerRecord saved = h.Player(1);
    const StreetRecord street = *h.Street(5);
    if (c.won) {
      EXPECT_EQ(saved.Power, b.power <= 0 ? 1 : b.power);
      EXPECT_EQ(saved.Street, 5);
      EXPECT_EQ(street.Guards, 0);
      EXPECT_EQ(street.GuardOwner, 0);
      EXPECT_EQ(street.GuardClan, 0);
    } else {
      // Out of the streets; the street was not written and keeps its guards.
      EXPECT_EQ(saved.Power, 1);
      EXPECT_EQ(saved.Street, 0);
      EXPECT_EQ(street.Guards, c.guards);
      EXPECT_EQ(street.GuardOwner, c.owner);
      EXPECT_EQ(street.GuardClan, 1);
      EXPECT_EQ(street.LastMaster, PadOrCut("", 41));
    }
  }
}

TEST_F(SessionTest, KeepFightingAskedAfterEveryRoundAndNoFallsBack) {
  WriteStreet(*this, 5, Guarded({6, 0, 0, 0, 0, 0}, 1000, 2, 1));
  WriteStreet(*this, 6, Guarded({5, 0, 0, 0, 0, 0}, 0, 0, 0));
  PlayerRecord caller = Caller();
  caller.Strength = 3;
  WritePlayer(1, caller);
  WritePlayer(2, Ann(3));
  Random draws = Seeded(SessionSeed(*this));
  const Battle b = FightGuards(draws, 3, 3, 1000, 2000, 3);
  ASSERT_FALSE(b.won || b.lost);

  LogOn(*this);
  Keys("A\r");
  Keys("N\r");
  Expect("N\r\n" + RoundText(b.rounds[0]) + kKeepFightingQuestion);
  Keys("\r");  // blank: fight on
  Expect("\r\n" + RoundText(b.rounds[1]) + kKeepFightingQuestion);
  Keys("Y\r");
  Expect("Y\r\n" + RoundText(b.rounds[2]) + kKeepFightingQuestion);
  Keys("n\r");
  Expect("N\r\n\r\n\x1b[0;1;35mDeducting Turn...\r\n\x1b[0;35mYou have 49 turns left... \r\n"
         "\r\n\x1b[0;1;34mStreet #\x1b[0;1;33m6\r\n");
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  const PlayerRecord saved = Player(1);
  EXPECT_EQ(saved.Street, 6);
  EXPECT_EQ(saved.Power, b.power);
  // The street left keeps what the battle left of its guards.
  EXPECT_EQ(Street(5)->Guards, b.guards);
  EXPECT_EQ(Street(5)->GuardOwner, 2);
}

// A caller who gives up and falls back into a street held by guards too,
// and hangs up at its question, keeps the damage of the battle he gave up,
// as the guards keep their losses.
TEST_F(SessionTest, AGivenUpBattleIsSavedBeforeTheNextStreetAsks) {
  WriteStreet(*this, 5, Guarded({6, 0, 0, 0, 0, 0}, 1000, 2, 1));
  WriteStreet(*this, 6, Guarded({5, 0, 0, 0, 0, 0}, 1000, 2, 1));
  PlayerRecord caller = Caller();
  caller.Strength = 3;
  WritePlayer(1, caller);
  WritePlayer(2, Ann(3));
  UseSeedWhere(*this, [](Random& r) {
    const Battle b = FightGuards(r, 3, 3, 1000, 2000, 1);
    return b.rounds[0].kills > 0 && b.rounds[0].damage > 0;
  });
  Random draws = Seeded(SessionSeed(*this));
  const Battle b = FightGuards(draws, 3, 3, 1000, 2000, 1);

  LogOn(*this);
  Keys("A\r");
  Keys("N\r");
  Expect("N\r\n" + RoundText(b.rounds[0]) + kKeepFightingQuestion);
  Keys("N\r");
  Expect("Street #\x1b[0;1;33m6\r\n");
  Expect(Intro(1000, b.power));
  HangUp();
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Player(1).Power, b.power);
  EXPECT_EQ(Street(5)->Guards, b.guards);
}

TEST_F(SessionTest, UntilDeathOrderOutlastsTheBattle) {
  // Streets 5 (log-on), 6 and 7 in a row, each held by Ann's guards.
  WriteStreet(*this, 5, Guarded({6, 0, 0, 0, 0, 0}, 3, 2, 1));
  WriteStreet(*this, 6, Guarded({7, 0, 0, 0, 0, 0}, 3, 2, 1));
  WriteStreet(*this, 7, Guarded({5, 0, 0, 0, 0, 0}, 3, 2, 1));
  PlayerRecord caller = Caller();
  caller.Strength = 2;  // at least two rounds for three guards
  WritePlayer(1, caller);
  WritePlayer(2, Ann(1));
  Random draws = Seeded(SessionSeed(*this));
  const Battle first = FightGuards(draws, 2, 1, 3, 2000);
  const Battle second = FightGuards(draws, 2, 1, 3, first.power);
  const Battle third = FightGuards(draws, 2, 1, 3, second.power);
  ASSERT_TRUE(first.won && second.won && third.won);

  LogOn(*this);
  // Any other answer fights at once under the standing order, which is off
  // at the start of the session: Keep Fighting? after every round.
  Expect(Intro(3, 2000));
  Keys("X\r");
  std::string echo = "X\r\n";
  for (size_t i = 0; i + 1 < first.rounds.size(); ++i) {
    Expect(echo + RoundText(first.rounds[i]) + kKeepFightingQuestion);
    Keys("Y\r");
    echo = "Y\r\n";
  }
  Expect(echo + RoundText(first.rounds.back()) + kVictory + "\r\n" + kPrompt);
  // Until death on: no questions.
  Keys("M\r");
  Keys("6\r");
  Expect(Intro(3, first.power));
  Keys("A\r");
  Keys("Y\r");
  Expect("Y\r\n" + Rounds(second) + kVictory + "\r\n" + kPrompt);
  // The order stands in the next battle opened with another answer.
  Keys("M\r");
  Keys("7\r");
  Expect(Intro(3, second.power));
  Keys("Z\r");
  Expect("Z\r\n" + Rounds(third) + kVictory + "\r\n" + kPrompt);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Count(Output(), kKeepFighting), first.rounds.size() - 1);
  EXPECT_EQ(Player(1).Power, third.power);
  EXPECT_EQ(Street(6)->Guards, 0);
}

// --- Stationing guards ----------------------------------------------------------

TEST(StationNinjasTest, StationingByTheAnswer) {
  struct Case {
    const char* what;
    int32_t guards, owner, clan;  // the street before, the caller is player 1
    const char* keys;
    const char* echo;
    std::string reply;  // after the answer's line end
    int32_t guardsAfter, ownerAfter, clanAfter, ninjasAfter;
  };
  const std::string done = "\r\n\x1b[0;34mDone.\r\n";
  const std::string refused = "\r\n\x1b[0;1;31mYou don't have that many stupid!\r\n\a";
  // The caller has 200 ninjas; his own 30 guards come back to him first.
  const Case cases[] = {
      {"own guards returned first", 30, 1, 2, "10", "10", done, 10, 1, 2, 220},
      {"exactly all", 30, 1, 2, "230", "230", done, 230, 1, 2, 0},
      {"zero", 30, 1, 2, "0", "0", done, 0, 1, 2, 230},
      {"letters count as zero", 30, 1, 2, "ab", "AB", done, 0, 1, 2, 230},
      {"rounded half to even", 30, 1, 2, "10.5", "10.5", done, 10, 1, 2, 220},
      {"more than available", 30, 1, 2, "231", "231", refused, 30, 1, 2, 200},
      {"negative", 30, 1, 2, "-5", "-5", refused, 30, 1, 2, 200},
      {"empty answer", 30, 1, 2, "", "", "", 30, 1, 2, 200},
      {"another player's empty street", 0, 2, 1, "50", "50", done, 50, 1, 2, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionHarness h;
    WriteStreet(h, 5, Guarded({6, 0, 0, 0, 0, 0}, c.guards, c.owner, c.clan));
    h.WritePlayer(1, Caller());
    h.WritePlayer(2, Ann());
    LogOn(h);
    h.Keys("f\r");
    h.Expect("F\r\n\r\n\x1b[0;1;31mYou have " + N(c.guards + 200) + " availabe.\r\n" +
             "\x1b[0;1;32mHow many would you like stationed in this street? " + kInput);
    h.Keys(std::string(c.keys) + "\r");
    h.Expect(std::string(c.echo) + "\r\n" + c.reply + "\r\n" + kPrompt);
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    const StreetRecord s = *h.Street(5);
    EXPECT_EQ(s.Guards, c.guardsAfter);
    EXPECT_EQ(s.GuardOwner, c.ownerAfter);
    EXPECT_EQ(s.GuardClan, c.clanAfter);
    EXPECT_EQ(h.Player(1).Ninjas, c.ninjasAfter);
  }
}

TEST_F(SessionTest, AnotherPlayersGuardsHoldTheStreet) {
  // Ann's guards count for her clan; a player of the same clan is kept out
  // too (and, being of his clan, they do not fight him).
  WriteStreet(*this, 5, Guarded({6, 0, 0, 0, 0, 0}, 25, 2, 2));
  WritePlayer(1, Caller());
  PlayerRecord ally = Ann();
  ally.Clan = 2;
  WritePlayer(2, ally);
  LogOn(*this);
  Keys("F\r");
  Expect("F\r\n\r\n\x1b[0;1;31mThere's already ninja's on this street!\r\n\a\r\n\r\n" + kPrompt);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Street(5)->Guards, 25);
  EXPECT_EQ(Street(5)->GuardOwner, 2);
  EXPECT_EQ(Player(1).Ninjas, 200);
}

// --- Fights between masters: expected screens -----------------------------------

const std::string kUntilDeathOrder =
    "\r\n\x1b[0;1;34mOrder Ninja's to fight until death [\x1b[0;1;37my\x1b[0;1;34m/"
    "\x1b[0;1;37mn\x1b[0;1;34m] " + kInput;
const std::string kFightKeepFighting = "\x1b[0;1;37m                      Keep Fighting? " + kInput;
const std::string kNoEnemy = "\r\n\x1b[0;1;31mThere is no enemy around! \r\n\a\r\n";

std::string Offer(const std::string& name, const std::string& weapon, int64_t power) {
  return "\x1b[0;1;32mFight " + name + " with a " + weapon + " and " + N(power) + " power [y/n] " +
         kInput;
}

struct Blows {
  int64_t theirs, yours;
};

std::string BlowsText(const Blows& b) {
  return "\r\n" +
         (b.theirs == 0 ? std::string("\x1b[0;34m                  They missed you!")
                        : "\x1b[0;34m              They knock you down by " + N(b.theirs) +
                              " power! \r\n\a") +
         "\r\n" +
         (b.yours == 0 ? std::string("\x1b[0;1;33m                Your Ninja Warriors Missed!!\r\n")
                       : "\x1b[0;1;31m              You knock them down by " + N(b.yours) +
                             " power! \r\n") +
         "\r\n";
}

// A fight's rounds by the draws (the opponent's blow, then the attacker's),
// to its end or for at most `rounds` rounds.
struct Fight {
  std::vector<Blows> rounds;
  int64_t theirPower, yourPower;
  bool won = false, lost = false;
};

Fight FightOut(Random& draws, int64_t theirStrength, int64_t yourStrength, int64_t theirPower,
               int64_t yourPower, size_t rounds = 100000) {
  Fight f{{}, theirPower, yourPower};
  while (f.rounds.size() < rounds) {
    Blows b;
    b.theirs = DrawRange(draws, 0, theirStrength);
    b.yours = DrawRange(draws, 0, yourStrength);
    f.rounds.push_back(b);
    f.yourPower -= b.theirs;
    f.theirPower -= b.yours;
    if (f.theirPower <= 0) {
      f.won = true;
      break;
    }
    if (f.yourPower <= 0) {
      f.lost = true;
      break;
    }
  }
  return f;
}

std::string AllBlows(const Fight& f) {
  std::string out;
  for (const Blows& b : f.rounds) out += BlowsText(b);
  return out;
}

MailRecord Letter(const std::string& fromFirst, const std::string& fromLast) {
  MailRecord m;
  m.FromFirst = fromFirst;
  m.FromLast = fromLast;
  m.ToBbsFirst = "BOB";
  m.ToBbsLast = "JONES";
  m.ToFirst = "Bob";
  m.ToLast = "Jones";
  m.Lines = {"HELLO", "", "", "", ""};
  m.Date = "12-01-2026";
  return m;
}

void ExpectNotice(const MailRecord& m, const std::array<std::string, 5>& lines) {
  EXPECT_EQ(m.FromFirst, PadOrCut("Police", 26));
  EXPECT_EQ(m.FromLast, PadOrCut("HQ", 26));
  EXPECT_EQ(m.ToBbsFirst, PadOrCut("ANN", 16));
  EXPECT_EQ(m.ToBbsLast, PadOrCut("LEE", 16));
  EXPECT_EQ(m.ToFirst, PadOrCut("Ann", 26));
  EXPECT_EQ(m.ToLast, PadOrCut("Lee", 26));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(m.Lines[i], PadOrCut(lines[i], 79)) << i;
  EXPECT_EQ(m.Date, kToday);
}

// --- Fights between masters -----------------------------------------------------

TEST(FightTest, WinnerTakesPowerMoneyAndTheStrongerWeapon) {
  struct Case {
    const char* what;
    int32_t yourStrength, theirStrength, yourPower, theirPower;
    bool firstRoundBothFall;
    bool weaponTaken;
    const char* rankAfter;
  };
  const Case cases[] = {
      {"smaller strength takes the weapon", 3, 600, 16000, 5, false, true,
       "Level 3 Ninja Master"},
      {"equal strengths keep their weapons", 3, 3, 2000, 5, false, false, "Level 1 Ninja Master"},
      {"stronger winner keeps his own", 50, 3, 2000, 5, false, false, "Level 1 Ninja Master"},
      // Both fall in the first round: the attacker wins, with 5 + gain.
      {"both fall", 1, 1, 1, 1, true, false, "Level 1 Ninja Master"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionHarness h;
    WriteStreet(h, 5, Guarded({6, 0, 0, 0, 0, 0}, 0, 0, 0));
    PlayerRecord caller = Caller();
    caller.Strength = c.yourStrength;
    caller.Weapon = "SAI";
    caller.Power = c.yourPower;
    h.WritePlayer(1, caller);
    PlayerRecord ann = Ann(c.theirStrength, 5);
    ann.Weapon = " KATANA";
    ann.Power = c.theirPower;
    ann.Money = 12345;
    ann.LastPlayed = "11-11-2026";
    h.WritePlayer(2, ann);
    // A letter, then a record whose sender's first name alone is free: the
    // notice takes it.
    WriteRecord(h, "mess.dat", kMailRecordLength, 1, EncodeMail(Letter("Bob", "Jones")));
    WriteRecord(h, "mess.dat", kMailRecordLength, 2, EncodeMail(Letter("@", "Jones")));
    UseSeedWhere(h, [&](Random& r) {
      Random first = r;
      if (c.firstRoundBothFall &&
          (DrawRange(first, 0, c.theirStrength) < 1 || DrawRange(first, 0, c.yourStrength) < 1)) {
        return false;
      }
      return FightOut(r, c.theirStrength, c.yourStrength, c.theirPower, c.yourPower).won;
    });
    Random draws = Seeded(SessionSeed(h));
    const Fight f = FightOut(draws, c.theirStrength, c.yourStrength, c.theirPower, c.yourPower);
    if (c.firstRoundBothFall) {
      ASSERT_EQ(f.rounds.size(), 1u);
      ASSERT_LE(f.yourPower, 0);
    }
    const int64_t gain = c.theirPower / 2;
    const int64_t powerAfter = (f.yourPower <= 0 ? 5 : f.yourPower) + gain;

    LogOn(h);
    h.Keys("A\r");
    h.Expect("A\r\n\r\n" + Offer("Ann Lee", "KATANA", c.theirPower));
    h.Keys("Y\r");
    h.Expect("Y\r\n" + kUntilDeathOrder);
    h.Keys("Y\r");
    h.Expect("Y\r\n" + AllBlows(f) + kClear + "\r\n\x1b[0;1;33m         You defeated Ann Lee\r\n" +
             "\r\n\x1b[0;1;36m    You gain " + N(gain) + " power! \r\n" +
             (c.weaponTaken ? "\r\n\x1b[0;1;31m   You also get a KATANA\r\n" : "") +
             "\r\n\x1b[0;1;32m  You also managed to steal $6172\r\n\r\n" + kNoEnemy + "\r\n" +
             kPrompt);
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);

    const PlayerRecord you = h.Player(1);
    EXPECT_EQ(you.Power, powerAfter);
    EXPECT_EQ(you.Money, 50000 + 6172);
    EXPECT_EQ(Trim(you.Weapon), c.weaponTaken ? "KATANA" : "SAI");
    EXPECT_EQ(you.Strength, c.weaponTaken ? c.theirStrength : c.yourStrength);
    EXPECT_EQ(you.Rank, PadOrCut(c.rankAfter, 24));
    const PlayerRecord them = h.Player(2);
    EXPECT_EQ(them.Street, 0);
    EXPECT_EQ(them.Power, f.theirPower);
    EXPECT_EQ(them.Money, 12345);
    EXPECT_EQ(Trim(them.Weapon), c.weaponTaken ? "none" : "KATANA");
    EXPECT_EQ(them.Strength, c.weaponTaken ? 0 : c.theirStrength);
    EXPECT_EQ(them.LastPlayed, kToday);
    const std::vector<MailRecord> mail = Mail(h);
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].FromFirst, PadOrCut("Bob", 26));
    ExpectNotice(mail[1], {"Kage Maru killed you! ", " He stole $6172 and gain experiance!",
                           "  and looted your Ninja's", " ",
                           " Now your pissed eh?? Ask your fellow Ninja warriors to hunt that "
                           "sukka!"});
  }
}

TEST_F(SessionTest, ScanOffersOtherClansHereAndGoesOnAfterBreakingOff) {
  WriteStreet(*this, 5, Guarded({6, 0, 0, 0, 0, 0}, 0, 0, 0));
  PlayerRecord ann = Ann(5, 5);
  ann.Power = 900;
  WritePlayer(1, ann);
  PlayerRecord caller = Caller();
  caller.Strength = 5;
  WritePlayer(2, caller);
  PlayerRecord freed = SessionHarness::FreePlayer();
  freed.Street = 5;
  WritePlayer(3, freed);
  PlayerRecord ally = SessionHarness::NewPlayer("AL", "LY", "Al", "Ly", 2);
  ally.Street = 5;
  WritePlayer(4, ally);
  PlayerRecord away = SessionHarness::NewPlayer("FAR", "AWAY", "Far", "Away", 3);
  away.Street = 6;
  WritePlayer(5, away);
  PlayerRecord cy = SessionHarness::NewPlayer("CY", "YOUNG", "Cy", "Young", 3);
  cy.Street = 5;
  cy.Power = 700;
  WritePlayer(6, cy);
  Random draws = Seeded(SessionSeed(*this));
  const Fight f = FightOut(draws, 5, 5, 900, 2000, 2);
  ASSERT_FALSE(f.won || f.lost);

  LogOn(*this);
  Keys("A\r");
  Expect("A\r\n\r\n" + Offer("Ann Lee", "KNIFE", 900));
  Keys("Y\r");
  Keys("N\r");
  Expect("N\r\n" + BlowsText(f.rounds[0]) + kFightKeepFighting);
  Keys("\r");
  Expect("\r\n" + BlowsText(f.rounds[1]) + kFightKeepFighting);
  Keys("N\r");
  // Only Cy is offered after Ann: not the caller, the free record, the
  // caller's clan or a master elsewhere.
  Expect("N\r\n" + Offer("Cy Young", "KNIFE", 700));
  Keys("N\r");
  Expect("N\r\n" + kNoEnemy + "\r\n" + kPrompt);
  HangUp();  // the finished command is saved before the prompt
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Count(Output(), "\x1b[0;1;32mFight "), 2u);

  EXPECT_EQ(Player(2).Power, f.yourPower);
  const PlayerRecord them = Player(1);
  EXPECT_EQ(them.Power, f.theirPower);
  EXPECT_EQ(them.Street, 5);
  EXPECT_EQ(them.LastPlayed, kToday);
  EXPECT_EQ(Player(6).Power, 700);
  const std::vector<MailRecord> mail = Mail(*this);
  ASSERT_EQ(mail.size(), 1u);
  ExpectNotice(mail[0], {"Kage Maru fought with you! ", " ",
                         " You took some minor damage.. nothing big! ", " ", " "});
}

// Kage Maru (strength 4, power 3) against Ann Lee (strength 3, power 1000)
// in street 5, on a seed where he loses; the fight as the draws go.
Fight SetUpLostFight(SessionHarness& h) {
  WriteStreet(h, 5, Guarded({6, 0, 0, 0, 0, 0}, 0, 0, 0));
  PlayerRecord caller = Caller();
  caller.Strength = 4;
  caller.Weapon = "SAI";
  caller.Power = 3;
  h.WritePlayer(1, caller);
  PlayerRecord ann = Ann(3, 5);
  ann.Weapon = "STAFF";
  ann.Power = 1000;
  ann.Rank = "Level 9 Ninja Master";
  h.WritePlayer(2, ann);
  Random draws = Seeded(SessionSeed(h));
  return FightOut(draws, 3, 4, 1000, 3);
}

const std::string kYouLostTo =
    kClear + "\r\n\x1b[0;1;32m You lost to Ann Lee\r\n\r\n" +
    "\x1b[0;1;32m  You have \x1b[0;1;37m0\x1b[0;1;31m Power left! \r\n\a" +
    "\x1b[0;1;34m   You die of a weekness of power, please try later! \r\n\a\r\n" + kAnyKey;

TEST_F(SessionTest, LostFightEndsTheSession) {
  const Fight f = SetUpLostFight(*this);
  ASSERT_TRUE(f.lost);

  LogOn(*this);
  Keys("A\r");
  Keys("Y\r");
  Keys("Y\r");
  Expect("Y\r\n" + AllBlows(f) + kYouLostTo);
  Keys(" ");
  Expect(kAnyKeyGone + kAnyKey);
  Keys(" ");
  Expect(kAnyKeyGone + Farewell(*this));
  Keys("Q\r");  // never read
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_TRUE(Output().ends_with(Farewell(*this)));

  const PlayerRecord you = Player(1);
  EXPECT_EQ(you.Street, 0);
  EXPECT_EQ(you.Power, f.yourPower);
  EXPECT_EQ(you.Strength, 0);
  EXPECT_EQ(Trim(you.Weapon), "none");
  EXPECT_EQ(you.Rank, PadOrCut("Level 1 Ninja Master", 24));
  EXPECT_EQ(you.Money, 50000);
  const PlayerRecord them = Player(2);
  EXPECT_EQ(Trim(them.Weapon), "SAI");
  EXPECT_EQ(them.Strength, 4);
  EXPECT_EQ(them.Rank, PadOrCut("Level 1 Ninja Master", 24));  // the caller's title
  EXPECT_EQ(them.Money, 50000 + 25000);
  EXPECT_EQ(them.Power, f.theirPower + 1);  // half of the caller's 3
  EXPECT_EQ(them.Street, 5);
  const std::vector<MailRecord> mail = Mail(*this);
  ASSERT_EQ(mail.size(), 1u);
  ExpectNotice(mail[0], {"Kage Maru fought with you! ", " You stole $25000 and 1 power from them!",
                         "  And looted their Ninja's for the good stuff!!",
                         "   You Wasted the sucker!! haahaha", " "});
}

// A loser who hangs up at either pause after "You lost" has lost all the
// same: both records and the notice are as after the whole farewell.
TEST(FightTest, ALoserWhoHangsUpAtAPauseLosesAllTheSame) {
  SessionHarness whole;
  const Fight f = SetUpLostFight(whole);
  ASSERT_TRUE(f.lost);
  LogOn(whole);
  whole.Keys("A\r");
  whole.Keys("Y\r");
  whole.Keys("Y\r");
  whole.Keys(" ");
  whole.Keys(" ");
  ASSERT_EQ(whole.RunSession(), kExitNormal);
  ASSERT_EQ(whole.Player(1).Street, 0);

  for (const int pausesPassed : {0, 1}) {
    SCOPED_TRACE("hung up after " + N(pausesPassed) + " pauses");
    SessionHarness h;
    SetUpLostFight(h);
    LogOn(h);
    h.Keys("A\r");
    h.Keys("Y\r");
    h.Keys("Y\r");
    h.Expect("Y\r\n" + AllBlows(f) + kYouLostTo);
    for (int i = 0; i < pausesPassed; ++i) h.Keys(" ");
    h.HangUp();
    h.RunSession();
    EXPECT_EQ(h.FileBytes("player.dat"), whole.FileBytes("player.dat"));
    EXPECT_EQ(h.FileBytes("mess.dat"), whole.FileBytes("mess.dat"));
  }
}

// A fight whose notice finds no room on the disk leaves no half of it: the
// game's error message, the opponent untouched, no piece of a letter in
// mess.dat, and the loser saved as he stood before the fight's end.
TEST(FightTest, ANoticeWithNoRoomOnTheDiskSettlesNothing) {
  SessionHarness h;
  // All in street 1 and two players: every other record written fits
  // below the limit, a letter does not.
  WriteStreet(h, 1, Guarded({2, 0, 0, 0, 0, 0}, 0, 0, 0));
  // He has the stronger weapon, which the winner would take.
  PlayerRecord caller = Caller(1);
  caller.Strength = 5;
  caller.Weapon = "SAI";
  caller.Power = 1;
  h.WritePlayer(1, caller);
  PlayerRecord ann = Ann(3, 1);
  ann.Power = 100000;
  h.WritePlayer(2, ann);
  const std::string annBefore = h.PlayerBytes(2);
  LogOn(h);
  h.Keys("A\r");
  h.Keys("Y\r");
  h.Keys("Y\r");
  h.Keys(" ");
  h.Keys(" ");
  {
    // The lock files are there, as any earlier session left them.
    WorldLock earlier;
    std::string err;
    ASSERT_TRUE(earlier.Open(h.GameDir(), &err)) << err;
  }
  {
    FullDisk full(2 * kPlayerRecordLength + 10);
    h.RunSession();
  }
  EXPECT_NE(h.Output().find("An error has accured,  exiting program..."), std::string::npos)
      << Printable(h.Output());
  EXPECT_EQ(h.Output().find("You lost to"), std::string::npos);
  EXPECT_EQ(h.PlayerBytes(2), annBefore);
  EXPECT_EQ(h.FileBytes("mess.dat"), "");
  const PlayerRecord you = h.Player(1);
  EXPECT_EQ(you.Street, 1);
  EXPECT_EQ(Trim(you.Weapon), "SAI");
  EXPECT_EQ(you.Strength, 5);
  EXPECT_EQ(you.Money, 50000);
}

// --- Two callers at war ---------------------------------------------------------

TEST_F(SessionTest, TwoCallersFightOverAStreet) {
  // Ann (clan 1) stands in street 5; Kage Maru (clan 2) in street 6 next to it.
  WriteStreet(*this, 1, Guarded({5, 0, 0, 0, 0, 0}, 0, 0, 0));
  WriteStreet(*this, 5, Guarded({6, 0, 0, 0, 0, 0}, 0, 0, 0));
  WriteStreet(*this, 6, Guarded({5, 0, 0, 0, 0, 0}, 0, 0, 0));
  PlayerRecord ann = Ann(1, 5);
  ann.Power = 300;
  WritePlayer(1, ann);
  PlayerRecord kage = Caller(6);
  kage.Strength = 10;
  kage.LastStreet = 5;
  WritePlayer(2, kage);

  // Ann leaves 20 of her ninjas to hold street 5.
  doorSys.callerName = "ANN LEE";
  LogOn(*this);
  Keys("F\r");
  Keys("20\r");
  Expect("20\r\n\r\n\x1b[0;34mDone.\r\n");
  Quit(*this);
  ASSERT_EQ(RunSession(), kExitNormal);
  ASSERT_EQ(Street(5)->Guards, 20);
  ASSERT_EQ(Street(5)->GuardOwner, 1);
  ASSERT_EQ(Player(1).Ninjas, 180);

  // Kage Maru arrives, beats her guards, then beats her.
  Random draws = Seeded(SessionSeed(*this));
  const Battle battle = FightGuards(draws, 10, 1, 20, 2000);
  ASSERT_TRUE(battle.won);
  const Fight fight = FightOut(draws, 1, 10, 300, battle.power);
  ASSERT_TRUE(fight.won);
  doorSys.callerName = "JOHN DOE";
  LogOn(*this);
  Keys("M\r");
  Keys("5\r");
  Expect("\x1b[0;1;37m20\x1b[0;1;33m belong to Ann Lee of Dojo #\x1b[0;1;37m1\r\n");
  Expect(Intro(20, 2000));
  Keys("A\r");
  Keys("Y\r");
  Expect("Y\r\n" + Rounds(battle) + kVictory + "\r\n" + kPrompt);
  Keys("A\r");
  Expect("A\r\n\r\n" + Offer("Ann Lee", "KNIFE", 300));
  Keys("Y\r");
  Keys("Y\r");
  Expect("Y\r\n" + AllBlows(fight) + kClear + "\r\n\x1b[0;1;33m         You defeated Ann Lee\r\n" +
         "\r\n\x1b[0;1;36m    You gain 150 power! \r\n"
         "\r\n\x1b[0;1;32m  You also managed to steal $25000\r\n\r\n" + kNoEnemy);
  Quit(*this);
  ASSERT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Street(5)->Guards, 0);
  EXPECT_EQ(Player(2).Power, fight.yourPower + 150);

  // Ann's next call: the notice first, then she starts again in street 1.
  doorSys.callerName = "ANN LEE";
  Keys("\r");  // title
  Expect(kAnyKeyGone + kClear + "\r\n" + kClear + "\r\n" +
         "\x1b[0;1;32m From the deadman, message: \x1b[0;1;36m 1\r\n" +
         "\x1b[0;1;32m Date: \x1b[0;1;36m" + kToday + "\r\n" +
         "\x1b[0;1;32m From: \x1b[0;1;36mPolice HQ\r\n" +
         "\x1b[0;1;32m   To: \x1b[0;1;36mAnn Lee\r\n\r\n" +
         "\x1b[0;1;33m" + PadOrCut("Kage Maru killed you! ", 79) + "\r\n" +
         "\x1b[0;1;33m" + PadOrCut(" He stole $25000 and gain experiance!", 79) + "\r\n" +
         "\x1b[0;1;33m" + PadOrCut("  and looted your Ninja's", 79) + "\r\n" +
         "\x1b[0;1;33m" + PadOrCut(" ", 79) + "\r\n" +
         "\x1b[0;1;33m" +
         PadOrCut(" Now your pissed eh?? Ask your fellow Ninja warriors to hunt that sukka!", 79) +
         "\r\n\r\n" + kAnyKey);
  Keys(" ");  // the notice
  Expect(kAnyKeyGone + kClear);
  Keys(" ");  // stats
  Expect("\x1b[0;1;34mStreet #\x1b[0;1;33m1\r\n");
  Quit(*this);
  ASSERT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Player(1).Street, 1);
  const std::vector<MailRecord> mail = Mail(*this);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(Trim(mail[0].FromFirst), "@");
}

}  // namespace
