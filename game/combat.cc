// Command A: fights between masters standing in the same street. The
// opponent is another player's stored record; he learns of every fight from
// a notice in his mail sent by "Police" "HQ".
#include "game/combat.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "common/random.h"
#include "common/text.h"
#include "game/mail.h"
#include "game/news.h"
#include "records/layouts.h"

namespace {

constexpr const char* kNoEnemy = "\x1b[0;1;31m" "There is no enemy around! ";
constexpr const char* kUntilDeath =
    "\x1b[0;1;34m" "Order Ninja's to fight until death ["
    "\x1b[0;1;37m" "y"
    "\x1b[0;1;34m" "/"
    "\x1b[0;1;37m" "n"
    "\x1b[0;1;34m" "] ";
constexpr const char* kTheyMissed = "\x1b[0;34m" "                  They missed you!";
constexpr const char* kTheyHit = "\x1b[0;34m" "              They knock you down by ";
constexpr const char* kYouMissed = "\x1b[0;1;33m" "                Your Ninja Warriors Missed!!";
constexpr const char* kYouHit = "\x1b[0;1;31m" "              You knock them down by ";
constexpr const char* kPowerEnd = " power! ";
constexpr const char* kKeepFighting = "\x1b[0;1;37m" "                      Keep Fighting? ";
constexpr const char* kYouDefeated = "\x1b[0;1;33m" "         You defeated ";
constexpr const char* kYouGain = "\x1b[0;1;36m" "    You gain ";
constexpr const char* kYouAlsoGet = "\x1b[0;1;31m" "   You also get a ";
constexpr const char* kYouSteal = "\x1b[0;1;32m" "  You also managed to steal $";
constexpr const char* kYouLost = "\x1b[0;1;32m" " You lost to ";
constexpr const char* kNoPowerLeft =
    "\x1b[0;1;32m" "  You have " "\x1b[0;1;37m" "0" "\x1b[0;1;31m" " Power left! ";
constexpr const char* kWeakness =
    "\x1b[0;1;34m" "   You die of a weekness of power, please try later! ";

// Said when the master offered is no longer there to fight once the
// attacker has said yes.
constexpr const char* kSlippedAway = "\x1b[0;1;31m" "  ";
constexpr const char* kSlippedAwayEnd = " slipped into the shadows before your Ninja's struck!";

constexpr const char* kNoWeapon = "none";
constexpr float kPowerAfterWin = 5;  // a winner without power starts again from this

// The fight notice's sender.
constexpr const char* kNoticeFirst = "Police";
constexpr const char* kNoticeLast = "HQ";

enum class Outcome { kBrokeOff, kAttackerWon, kAttackerLost };

std::string Name(const std::string& first, const std::string& last) {
  return TrimRight(first) + " " + TrimRight(last);
}

std::string PlayerName(const Player& p) { return Name(p.FirstName, p.LastName); }

// Half of a value, rounded down.
float Half(float value) { return std::floor(value / 2); }

// A blow: from 0 to the striker's strength.
float Blow(GameContext& g, float strength) {
  return static_cast<float>(DrawRange(g.random, 0, RoundToInt32(strength)));
}

// One opponent for the length of one fight: his working copies and his
// record number.
struct Opponent {
  int number = 0;
  Player p;
};

// Writes the opponent's working copies back into his record, dated today
// like every player save.
void SaveOpponent(GameContext& g, Opponent& o) {
  o.p.LastPlayed = TodayDate(g);
  WritePlayerRecord(g, o.number, EncodePlayer(RecordFromPlayer(o.p)));
}

// The five lines a notice tells the opponent.
std::array<std::string, 5> NoticeLines(Outcome outcome, const std::string& attacker,
                                       float moneyTaken, float powerGain) {
  switch (outcome) {
    case Outcome::kBrokeOff:
      return {attacker + " fought with you! ", " ", " You took some minor damage.. nothing big! ",
              " ", " "};
    case Outcome::kAttackerWon:
      return {attacker + " killed you! ",
              " He stole $" + FormatNumber(moneyTaken) + " and gain experiance!",
              "  and looted your Ninja's", " ",
              " Now your pissed eh?? Ask your fellow Ninja warriors to hunt that sukka!"};
    case Outcome::kAttackerLost:
      break;
  }
  return {attacker + " fought with you! ",
          " You stole $" + FormatNumber(moneyTaken) + " and " + FormatNumber(powerGain) +
              " power from them!",
          "  And looted their Ninja's for the good stuff!!", "   You Wasted the sucker!! haahaha",
          " "};
}

// Tells the opponent how the fight went, in the first record whose sender
// is the free marker or in a new one at the end of mess.dat.
void SendFightNotice(GameContext& g, const Opponent& o, Outcome outcome, float moneyTaken = 0,
                     float powerGain = 0) {
  MailRecord m;
  m.FromFirst = kNoticeFirst;
  m.FromLast = kNoticeLast;
  m.ToBbsFirst = o.p.BbsFirstName;
  m.ToBbsLast = o.p.BbsLastName;
  m.ToFirst = o.p.FirstName;
  m.ToLast = o.p.LastName;
  m.Lines = NoticeLines(outcome, PlayerName(g.player), moneyTaken, powerGain);
  m.Date = TodayDate(g);
  WriteLetter(g, false, m);
}

// The end of a fight, written in one world section before the caller is
// shown anything of it: the opponent's notice, his record and the
// attacker's record, so that no hang-up or kill at a later pause or
// question leaves half a fight. The notice goes first, as the one write
// that may need room the disk no longer has; when it fails nothing else is
// written, and the attacker's working copy goes back to before (his
// before the fight's end) so that the way out saves no half of it either.
// The opponent's mark goes at once: he may play again while the attacker
// reads how it went.
void SettleFight(GameContext& g, Opponent& o, const Player& before, Outcome outcome,
                 float moneyTaken = 0, float powerGain = 0) {
  try {
    InWorldSection(g, [&] {
      SendFightNotice(g, o, outcome, moneyTaken, powerGain);
      SaveOpponent(g, o);
      SavePlayer(g);
    });
  } catch (...) {
    g.player = before;
    throw;
  }
  ReleaseOpponent(g, o.number);
}

void AttackerWins(GameContext& g, Opponent& o, float opponentStartPower) {
  DoorContext& d = g.door;
  Player& p = g.player;
  const Player before = p;
  const float gain = Half(opponentStartPower);
  if (p.Power <= 0) p.Power = kPowerAfterWin;
  p.Power += gain;
  // Only the stronger weapon changes hands.
  const bool weaponTaken = p.Strength < o.p.Strength;
  if (weaponTaken) {
    p.Weapon = o.p.Weapon;
    p.Strength = o.p.Strength;
    o.p.Weapon = kNoWeapon;
    o.p.Strength = 0;
    SetRankTitle(g);
  }
  const float money = Half(o.p.Money);
  p.Money += money;
  o.p.Street = 0;  // out of the street; his next call starts in street 1
  SettleFight(g, o, before, Outcome::kAttackerWon, money);
  NewsMasterFight(g, o.p, true, p.Street);

  DoorClearScreen(d);
  DoorNewLine(d, 1);
  DoorPrint(d, kYouDefeated + PlayerName(o.p), 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kYouGain + FormatNumber(gain) + kPowerEnd, 0, 1);
  if (weaponTaken) {
    DoorNewLine(d, 1);
    DoorPrint(d, kYouAlsoGet + Trim(p.Weapon), 0, 1);
  }
  DoorNewLine(d, 1);
  DoorPrint(d, kYouSteal + FormatNumber(money), 0, 1);
  DoorNewLine(d, 1);
}

[[noreturn]] void AttackerLoses(GameContext& g, Opponent& o, float attackerStartPower) {
  DoorContext& d = g.door;
  Player& p = g.player;
  const Player before = p;
  if (o.p.Strength < p.Strength) {
    o.p.Weapon = p.Weapon;
    o.p.Strength = p.Strength;
    o.p.Rank = p.Rank;
    p.Strength = 0;
    p.Weapon = kNoWeapon;
    SetRankTitle(g);
  }
  const float money = Half(p.Money);
  o.p.Money += money;
  const float gain = Half(attackerStartPower);
  o.p.Power += gain;
  const float street = p.Street;
  p.Street = 0;
  SettleFight(g, o, before, Outcome::kAttackerLost, money, gain);
  NewsMasterFight(g, o.p, false, street);

  DoorClearScreen(d);
  DoorNewLine(d, 1);
  DoorPrint(d, kYouLost + PlayerName(o.p), 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kNoPowerLeft, 1, 1);
  DoorPrint(d, kWeakness, 1, 1);
  DoorNewLine(d, 1);
  DoorPressAnyKey(d);
  DoorPressAnyKey(d);
  LeaveGame(g, EndReason::kLostFight);
}

// Rounds of blows against the master in record number until one of them
// has no power left or the attacker breaks off. A lost fight ends the
// session.
void FightMaster(GameContext& g, int number, const PlayerRecord& record) {
  DoorContext& d = g.door;
  Player& p = g.player;
  Opponent o{number, PlayerFromRecord(record)};
  const float opponentStartPower = o.p.Power;
  const float attackerStartPower = p.Power;
  DoorNewLine(d, 1);
  DoorPrint(d, kUntilDeath);
  const bool untilDeath = DoorInput(d, 1) == "Y";
  for (;;) {
    const float theirBlow = Blow(g, o.p.Strength);
    const float yourBlow = Blow(g, p.Strength);
    DoorNewLine(d, 1);
    if (theirBlow == 0) {
      DoorPrint(d, kTheyMissed);
    } else {
      DoorPrint(d, kTheyHit + FormatNumber(theirBlow) + kPowerEnd, 1, 1);
    }
    DoorNewLine(d, 1);
    if (yourBlow == 0) {
      DoorPrint(d, kYouMissed, 0, 1);
    } else {
      DoorPrint(d, kYouHit + FormatNumber(yourBlow) + kPowerEnd, 0, 1);
    }
    DoorNewLine(d, 1);
    p.Power -= theirBlow;
    o.p.Power -= yourBlow;
    // The attacker's win is tested first: when both fall, he wins.
    if (o.p.Power <= 0) {
      AttackerWins(g, o, opponentStartPower);
      return;
    }
    if (p.Power <= 0) AttackerLoses(g, o, attackerStartPower);
    if (untilDeath) continue;
    DoorPrint(d, kKeepFighting);
    if (DoorInput(d, 1) == "N") {
      // Both keep their damage, saved with the notice.
      SettleFight(g, o, p, Outcome::kBrokeOff);
      return;
    }
  }
}

// A master the attacker may fight: in his street, a player, of another
// clan (which passes over the attacker's own record too).
bool IsOpponent(const Player& p, int32_t street, int32_t clan, bool free) {
  if (static_cast<double>(street) != static_cast<double>(p.Street)) return false;
  if (free) return false;
  return static_cast<double>(clan) != static_cast<double>(p.Clan);
}

bool IsOpponent(const Player& p, const PlayerRecord& r) {
  return IsOpponent(p, r.Street, r.Clan, IsFreePlayer(r));
}

// The same master in a record read again: a record freed and taken by a
// newcomer meanwhile is somebody else.
bool SameMaster(const PlayerRecord& a, const PlayerRecord& b) {
  return a.BbsFirstName == b.BbsFirstName && a.BbsLastName == b.BbsLastName &&
         a.FirstName == b.FirstName && a.LastName == b.LastName;
}

}  // namespace

void AttackMasters(GameContext& g) {
  DoorContext& d = g.door;
  const Player& p = g.player;
  DoorNewLine(d, 1);
  // The masters he may fight, found in one read of player.dat; each is
  // read again below before he is offered.
  std::vector<int> found;
  ViewShared(g, g.files.players, [&](const RecordView& view) {
    for (int i = 1; i <= view.Count(); ++i) {
      const PlayerFields r{view.Record(i)};
      if (IsOpponent(p, r.Street(), r.Clan(), r.IsFree())) found.push_back(i);
    }
  });
  for (int i : found) {
    // A master another node plays or fights is passed over like one of
    // the attacker's clan.
    if (i == g.PlayerNumber || PlayerInUse(g, i)) continue;
    const PlayerRecord offered = DecodePlayer(ReadShared(g, g.files.players, i));
    if (!IsOpponent(p, offered)) continue;
    DoorPrint(d, "\x1b[0;1;32m" "Fight " + Name(offered.FirstName, offered.LastName) + " with a " +
                     Trim(offered.Weapon) + " and " + FormatNumber(offered.Power) + " power [y/n] ");
    if (DoorInput(d, 1) != "Y") continue;
    // An offer holds nothing: his mark is taken only now, and he is read
    // again under it. He may have come online or been fought from another
    // node, or walked off, while the attacker made up his mind.
    const std::optional<std::string> now = ClaimOpponent(g, i);
    const PlayerRecord r = now ? DecodePlayer(*now) : PlayerRecord{};
    if (!now || !IsOpponent(p, r) || !SameMaster(r, offered)) {
      if (now) ReleaseOpponent(g, i);
      DoorPrint(d, kSlippedAway + Name(offered.FirstName, offered.LastName) + kSlippedAwayEnd, 0, 1);
      continue;
    }
    // Every way out of the fight gives his mark back (or ends the session).
    FightMaster(g, i, r);
  }
  DoorNewLine(d, 1);
  DoorPrint(d, kNoEnemy, 1, 1);
  DoorNewLine(d, 1);
}
