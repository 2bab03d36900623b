// The city: the street view, command M and the move along a link, the mine
// lying in the street one arrives in, and the check for enemy guards.
#include "game/city.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/numbers.h"
#include "common/random.h"
#include "common/text.h"
#include "game/mail.h"
#include "game/news.h"
#include "game/shared_world.h"
#include "records/layouts.h"

namespace {

constexpr const char* kBlue = "\x1b[0;1;34m";
constexpr const char* kYellow = "\x1b[0;1;33m";
constexpr const char* kWhite = "\x1b[0;1;37m";
constexpr const char* kRed = "\x1b[0;1;31m";
constexpr const char* kGreen = "\x1b[0;1;32m";
constexpr const char* kMagenta = "\x1b[0;1;35m";
constexpr const char* kNone = "\x1b[0;1;33m" "None";

constexpr const char* kOutOfTurns = "\x1b[0;1;31m" "Your outta turns!!";
constexpr const char* kLinksLeadTo = "\x1b[0;1;35m" "Streets lead to quadrants: ";
constexpr const char* kWhichStreet = "\x1b[0;1;34m" "To which Street? ";
constexpr const char* kNoSuchStreet = "\x1b[0;1;31m" "There is no such street Ninja Warrior!";
constexpr const char* kDeductingTurn = "\x1b[0;1;35m" "Deducting Turn...";
constexpr const char* kMineKills = "\x1b[0;1;31m" "Your Ninjas hit a mine!!!!";
constexpr const char* kMineHits = "\x1b[0;1;31m" "Your Ninjas hit a mine!!";

constexpr int kStreetAnswerWidth = 3;
constexpr float kPowerAfterDeath = 5;

// The whole number a working value holds, as a record number.
int RecordNumber(float value) { return RoundToInt32(value); }

// Record n of a file when it exists; a number outside the file yields
// nothing, so that a damaged street never shows a record that is not there.
bool ReadExisting(const RecordFile& file, int n, std::string* bytes) {
  if (n < 1 || n > file.Count()) return false;
  *bytes = file.Read(n);
  return true;
}

// The record of the master who stationed the street's guards. A number
// outside player.dat reads as a blank record: no names, Dojo 0.
std::string GuardOwnerBytes(const GameContext& g, const Street& street) {
  std::string bytes;
  ReadExisting(g.files.players, RecordNumber(street.GuardOwner), &bytes);
  return bytes;
}

PlayerRecord GuardOwnerRecord(const GameContext& g) {
  return DecodePlayer(GuardOwnerBytes(g, g.street));
}

std::string StoreName(std::string_view bytes) { return DecodeStore(bytes).Name; }
std::string DojoName(std::string_view bytes) { return DecodeDojo(bytes).Name; }

// Record n of a file, or nothing: a number outside the file shows "None".
std::optional<std::string> ExistingRecord(const RecordFile& file, int n) {
  std::string bytes;
  if (n <= 0 || !ReadExisting(file, n, &bytes)) return std::nullopt;
  return bytes;
}

// The bytes of the other records the street view shows, all read as one
// moment's world and decoded and shown after it.
struct StreetScene {
  std::optional<std::string> store, dojo;
  std::string guardOwner;
  // The masters in this street, each after the blank pairs that come
  // before it (the current player and free records), then the last blanks.
  // Each keeps only what the view shows of him, not his whole record.
  struct Master {
    int blanksBefore = 0;
    std::string name;  // his trimmed first and last name
    int32_t power = 0;
  };
  std::vector<Master> masters;
  int blanksAfter = 0;
};

// Inside a read of the world: every master whose stored record stands in
// this street, found in one read of player.dat.
void FindOtherMasters(GameContext& g, StreetScene& scene) {
  const RecordView view = g.files.players.View();
  // The street is asked first: it is one number, where a free record is
  // told by its trimmed names, and most records are of other streets.
  const auto inStreet = [&](const PlayerFields& r) {
    return static_cast<double>(r.Street()) == static_cast<double>(g.player.Street);
  };
  // Counted first: the list is made once at its size.
  size_t count = 0;
  for (int k = 1; k <= view.Count(); ++k) {
    const PlayerFields r{view.Record(k)};
    count += inStreet(r) && k != g.PlayerNumber && !r.IsFree() ? 1 : 0;
  }
  scene.masters.reserve(count);
  int blanks = 0;
  for (int k = 1; k <= view.Count(); ++k) {
    const PlayerFields r{view.Record(k)};
    if (k == g.PlayerNumber || r.IsFree()) {
      ++blanks;
    } else if (inStreet(r)) {
      scene.masters.push_back({blanks, Trim(r.FirstName()) + " " + Trim(r.LastName()), r.Power()});
      blanks = 0;
    }
  }
  scene.blanksAfter = blanks;
}

// A "Stores: " or "Dojo's: " line: the record's trimmed name, or "None".
void NamedRecordLine(GameContext& g, const char* label, const std::optional<std::string>& bytes,
                     std::string (*name)(std::string_view)) {
  DoorPrint(g.door, std::string(kBlue) + label);
  DoorPrint(g.door, bytes ? kYellow + Trim(name(*bytes)) : std::string(kNone), 0, 1);
}

void GuardsLine(GameContext& g, const std::string& ownerBytes) {
  DoorPrint(g.door, std::string(kBlue) + "Ninja Warriors in this quadrant: ");
  if (g.street.Guards > 0) {
    const PlayerRecord owner = DecodePlayer(ownerBytes);
    DoorPrint(g.door,
              kWhite + FormatNumber(g.street.Guards) + kYellow + " belong to " +
                  TrimRight(owner.FirstName) + " " + TrimRight(owner.LastName) +
                  " of Dojo #" + kWhite + FormatNumber(owner.Clan),
              0, 1);
  } else {
    DoorPrint(g.door, kNone, 0, 1);
  }
}

// The other masters, each followed by two line ends; the current player
// and free records give the two line ends alone.
void OtherMasters(GameContext& g, const StreetScene& scene) {
  DoorPrint(g.door, std::string(kBlue) + "Other Ninja Masters: ");
  for (const StreetScene::Master& master : scene.masters) {
    for (int i = 0; i < master.blanksBefore; ++i) DoorNewLine(g.door, 2);
    DoorPrint(g.door,
              kRed + std::string("    ") + master.name + " with " + FormatNumber(master.power) +
                  " power.",
              0, 1);
    DoorNewLine(g.door, 2);
  }
  for (int i = 0; i < scene.blanksAfter; ++i) DoorNewLine(g.door, 2);
}

// The street's links, each number in numberColour followed by a comma in
// commaColour, the last one too.
void LinkList(GameContext& g, const char* numberColour, const char* commaColour) {
  for (float link : g.street.Links) {
    if (link == 0) continue;
    DoorPrint(g.door, numberColour + FormatNumber(link) + commaColour + ",");
  }
}

bool IsLink(const GameContext& g, double target) {
  for (float link : g.street.Links) {
    if (static_cast<double>(link) == target) return true;
  }
  return false;
}

// The view as the caller sees it, from the scene read a moment ago. A
// function of its own: the lines' passing strings take stack only while
// they are shown, not while the world is read.
[[gnu::noinline]] void ShowStreetView(GameContext& g, const StreetScene& scene) {
  DoorContext& d = g.door;
  const Street& s = g.street;
  DoorNewLine(d, 1);
  DoorPrint(d, std::string(kBlue) + "Street #" + kYellow + FormatNumber(g.player.Street), 0, 1);
  NamedRecordLine(g, "Stores: ", scene.store, StoreName);
  NamedRecordLine(g, "Dojo's: ", scene.dojo, DojoName);
  GuardsLine(g, scene.guardOwner);
  DoorPrint(d, std::string(kBlue) + "Last Ninja Master here was: " + kYellow + Trim(s.LastMaster),
            0, 1);
  DoorPrint(d, std::string(kBlue) + "Mines in Street: " + kYellow + FormatNumber(s.StreetMines),
            0, 1);
  OtherMasters(g, scene);
  DoorPrint(d, std::string(kBlue) + "Streets Lead to: ");
  LinkList(g, kRed, kMagenta);
  DoorNewLine(d, 1);
}

}  // namespace

void StreetView(GameContext& g) {
  StreetScene scene;
  // What other nodes did here is shown too: the street as on disk now with
  // this session's changes, and the records it names, as one moment's
  // world.
  Street street, disk;
  ReadWorld(g, [&] {
    scene = StreetScene{};
    street = RefreshedStreet(g, &disk);
    scene.store = ExistingRecord(g.files.stores, RecordNumber(street.Store));
    scene.dojo = ExistingRecord(g.files.dojos, street.Dojo);
    if (street.Guards > 0) scene.guardOwner = GuardOwnerBytes(g, street);
    FindOtherMasters(g, scene);
    FindLettersAhead(g);  // the prompt after the view needs no search of its own
  });
  TakeStreet(g, street, disk);
  ShowStreetView(g, scene);
}

Ending MoveCommand(GameContext& g) {
  DoorContext& d = g.door;
  if (g.player.Turns <= 0) {
    DoorNewLine(d, 1);
    DoorPrint(d, kOutOfTurns, 1, 1);
    DoorNewLine(d, 1);
    return Ending::kReturns;
  }
  DoorNewLine(d, 1);
  DoorPrint(d, kLinksLeadTo);
  LinkList(g, kRed, kGreen);
  DoorNewLine(d, 2);
  DoorPrint(d, kWhichStreet);
  const std::string answer = DoorInput(d, kStreetAnswerWidth);

  // No number, or one outside the city: the street again, no message.
  const double value = ParseNumber(answer);
  if (answer.empty() || value < 1 || value > kStreetCount) {
    StreetView(g);
    return Ending::kStraightBack;
  }
  const double target = RoundHalfEven(value);
  if (!IsLink(g, target)) {
    DoorNewLine(d, 1);
    DoorPrint(d, kNoSuchStreet, 1, 1);
    DoorNewLine(d, 1);
    StreetView(g);
    DoorNewLine(d, 1);
    return Ending::kStraightBack;
  }
  MoveToStreet(g, static_cast<int>(target));
  return Ending::kReturns;
}

void MoveToStreet(GameContext& g, int target) {
  DoorContext& d = g.door;
  SaveStreet(g);
  g.player.LastStreet = g.player.Street;
  g.player.Street = static_cast<float>(target);
  LoadStreet(g);
  g.player.Turns -= 1;
  DoorNewLine(d, 1);
  DoorPrint(d, kDeductingTurn, 0, 1);
  DoorPrint(d, "\x1b[0;35m" "You have " + FormatNumber(g.player.Turns) + " turns left... ", 0, 1);
  StreetView(g);
  DoorNewLine(d, 1);
  MineCheck(g);
  StreetBattleCheck(g);
}

void MineCheck(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;
  if (g.street.StreetMines <= 0) return;
  DoorNewLine(d, 1);
  if (p.Power == 0) {
    // Killed: out of the streets until the next call, which starts in
    // street 1. The mine stays, and the street is not written.
    DoorPrint(d, kMineKills, 1, 1);
    DoorNewLine(d, 1);
    NewsMineDeath(g);
    p.Power = kPowerAfterDeath;
    p.Rank = "DEAD";
    p.Street = 0;
    LeaveGameWithoutStreet(g, EndReason::kKilledByMine);
  }
  // The loss is drawn from 1 to Power + 1 and capped at Power. A negative
  // Power gives a range whose top lies below 1; every value drawn from it
  // still lies above Power, so the cap makes the loss Power and leaves 0.
  const int64_t power = RoundToInt32(p.Power);
  int64_t loss = DrawRange(g.random, 1, power + 1);
  if (loss > power) loss = power;
  DoorPrint(d, kMineHits, 1, 1);
  DoorPrint(d, "\x1b[0;31m" " You Lost " + FormatNumber(static_cast<double>(loss)) + " Power!!", 0,
            1);
  DoorNewLine(d, 1);
  p.Power -= static_cast<float>(loss);
  g.street.StreetMines = 0;  // one hit clears every mine in the street
}

namespace {

constexpr const char* kGuardsHere = "\x1b[0;1;31m" "There are ";
constexpr const char* kGuardsHereEnd = " Ninja's on this street!";
constexpr const char* kYouHave = "\x1b[0;1;34m" "You have ";
constexpr const char* kVersus = "\x1b[0;1;32m";
constexpr const char* kBattleCommand = "\x1b[0;1;34m" "Command (R,A)? " "\x1b[0;37m";
constexpr const char* kRetreatSafely = "\x1b[0;1;32m" "You retreat safely.";
constexpr const char* kRetreatHit = "\x1b[0;1;34m" "Your Ninja's get hit and lose ";
constexpr const char* kRetreatHitEnd = " power.. ";
constexpr const char* kOrderUntilDeath =
    "\x1b[0;1;34m" " Order your Ninja's to fight until death? ";
constexpr const char* kRepelled =
    "\x1b[0;1;31m" "           Your Ninjas manage to repel the enemy!";
constexpr const char* kEnemyHits = "\x1b[0;1;31m" "            The enemy Ninjas hit you for ";
constexpr const char* kEnemyHitsEnd = " Damage!";
constexpr const char* kMissTotally = "\x1b[0;37m" "              Your Ninjas miss them totally!";
constexpr const char* kKilled = "\x1b[0;1;31m" "           Your warriors killed ";
constexpr const char* kKilledEnd = " ninjas!";
constexpr const char* kAllDefeated = "\x1b[0;1;34m" "You defeated all the Ninja's!";
constexpr const char* kWasted = "\x1b[0;1;34m" "The enemy Ninja's wasted you!";
constexpr const char* kBetterLuck = "\x1b[0;1;34m" " Better Luck Next Time! ";
constexpr const char* kKeepFighting = "\x1b[0;1;31m" "                 Keep Fighting? ";

constexpr int kCleanRetreatMost = 5;  // of a draw from 0 to 10
constexpr float kPowerAfterBattle = 1;

bool IsBlank(const std::string& answer) { return answer.empty() || answer == " "; }

// Guards that the player must face: some are stationed, by a named owner of
// a clan, that clan is not the player's and the owner is not the player.
bool EnemyGuardsHere(const GameContext& g) {
  const Street& s = g.street;
  return s.Guards != 0 && s.GuardOwner != 0 && s.GuardClan != 0 && s.GuardClan != g.player.Clan &&
         s.GuardOwner != g.PlayerNumber;
}

// Back to the street the player came from; one who has not moved yet has
// none and goes to street 1, as does one whose record names a street
// outside the city (a damaged LastStreet).
void FallBack(GameContext& g) {
  const int last = RecordNumber(g.player.LastStreet);
  MoveToStreet(g, last < 1 || last > kStreetCount ? 1 : last);
}

// R: the guards may hit the retreating player; what they hit is ninjas.
void Retreat(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;
  DoorNewLine(d, 1);
  if (DrawRange(g.random, 0, 10) <= kCleanRetreatMost) {
    DoorNewLine(d, 1);
    DoorPrint(d, kRetreatSafely, 0, 1);
    DoorNewLine(d, 1);
  } else {
    float lost = static_cast<float>(DrawRange(g.random, 0, RoundToInt32(g.street.Guards)));
    if (lost > p.Ninjas) lost = p.Ninjas;
    if (lost < 0) lost = 0;
    DoorPrint(d, kRetreatHit + FormatNumber(lost) + kRetreatHitEnd, 1, 1);
    DoorNewLine(d, 1);
    p.Ninjas -= lost;
  }
  FallBack(g);
}

// Rounds until the guards are dead, the player's power is gone (the session
// ends) or the player gives up and falls back.
void BattleRounds(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;
  Street& s = g.street;
  // Read once: the owner's strength is the most his guards deal in a round.
  const float guardStrength = static_cast<float>(GuardOwnerRecord(g).Strength);
  for (;;) {
    // The guards as they stand now: another node may have fought them or
    // their owner taken them back.
    RefreshStreet(g);
    if (!EnemyGuardsHere(g)) return;
    const float kills = static_cast<float>(DrawRange(g.random, 0, RoundToInt32(p.Strength)));
    const float damage = static_cast<float>(DrawRange(g.random, 0, RoundToInt32(guardStrength)));
    DoorNewLine(d, 1);
    if (damage == 0) {
      DoorPrint(d, kRepelled, 0, 1);
    } else {
      DoorPrint(d, kEnemyHits + FormatNumber(damage) + kEnemyHitsEnd, 1, 1);
    }
    DoorNewLine(d, 1);
    if (kills == 0) {
      DoorPrint(d, kMissTotally, 0, 1);
    } else {
      DoorPrint(d, kKilled + FormatNumber(kills) + kKilledEnd, 1, 1);
    }
    s.Guards -= kills;
    p.Power -= damage;
    // Victory is tested first: clearing the street wins even when the
    // player's power fell in the same round.
    if (s.Guards <= 0) {
      // The cleared street and the winner are written in one section
      // before the caller is told: the guards' owner has lost them
      // whatever the caller does next.
      NewsStreetBattle(g, true);
      s.Guards = s.GuardOwner = s.GuardClan = 0;
      if (p.Power <= 0) p.Power = kPowerAfterBattle;
      InOwnRecordsSection(g, [&] {
        SaveStreet(g);
        SavePlayer(g);
      });
      DoorNewLine(d, 1);
      DoorPrint(d, kAllDefeated, 1, 1);
      DoorNewLine(d, 1);
      return;
    }
    if (p.Power <= 0) {
      // Out of the streets until the next call, saved before the caller
      // is told; the street keeps the guards it had, as it is not written
      // (Street 0).
      NewsStreetBattle(g, false);
      p.Street = 0;
      p.Power = kPowerAfterBattle;
      UpdateRankTitle(g);
      DoorNewLine(d, 1);
      DoorPrint(d, kWasted, 1, 1);
      DoorNewLine(d, 1);
      DoorPrint(d, kBetterLuck, 0, 1);
      DoorNewLine(d, 1);
      LeaveGame(g, EndReason::kLostFight);
    }
    if (g.UntilDeath) continue;
    DoorNewLine(d, 1);
    DoorPrint(d, kKeepFighting);
    const bool giveUp = DoorInput(d, 1) == "N";
    g.UntilDeath = false;
    if (giveUp) {
      // What the rounds did (the guards killed, the power lost) is saved
      // in one section before the move: the next street may ask before
      // anything else is saved.
      InOwnRecordsSection(g, [&] {
        SaveStreet(g);
        SavePlayer(g);
      });
      FallBack(g);
      return;
    }
  }
}

}  // namespace

void StreetBattleCheck(GameContext& g) {
  DoorContext& d = g.door;
  const Player& p = g.player;
  for (;;) {
    DoorNewLine(d, 1);
    RefreshStreet(g);
    if (!EnemyGuardsHere(g)) return;
    DoorPrint(d, kGuardsHere + FormatNumber(g.street.Guards) + kGuardsHereEnd, 0, 1);
    DoorNewLine(d, 1);
    DoorPrint(d, kYouHave + FormatNumber(p.Power) + " power and a " + TrimRight(p.Weapon), 0, 1);
    DoorNewLine(d, 1);
    DoorPrint(d, kVersus + FormatNumber(g.street.Guards) + " vs. " + FormatNumber(p.Power), 0, 1);
    DoorPrint(d, kBattleCommand);
    const std::string answer = DoorInput(d, 1);
    if (IsBlank(answer)) continue;  // the whole introduction again
    if (answer == "R") {
      Retreat(g);
      return;
    }
    if (answer == "A") {
      DoorNewLine(d, 1);
      DoorPrint(d, kOrderUntilDeath);
      const std::string order = DoorInput(d, 1);
      if (IsBlank(order)) continue;
      g.UntilDeath = order == "Y";
    }
    // Any other answer fights at once under the standing order.
    break;
  }
  BattleRounds(g);
}
