// The city: the street view, command M and the move along a link, the mine
// lying in the street one arrives in, and the check for enemy guards.
#include "game/city.h"

#include <cstdint>
#include <string>

#include "common/numbers.h"
#include "common/random.h"
#include "common/text.h"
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

// The master who stationed the street's guards. A number outside player.dat
// reads as a blank record: no names, Dojo 0.
PlayerRecord GuardOwnerRecord(const GameContext& g) {
  std::string bytes;
  ReadExisting(g.files.players, RecordNumber(g.street.GuardOwner), &bytes);
  return DecodePlayer(bytes);
}

// "Stores: " and "Dojo's: " lines: the record's trimmed name, or "None".
void NamedRecordLine(GameContext& g, const char* label, const RecordFile& file, int n,
                     std::string (*name)(std::string_view)) {
  DoorPrint(g.door, std::string(kBlue) + label);
  std::string bytes;
  if (n > 0 && ReadExisting(file, n, &bytes)) {
    DoorPrint(g.door, kYellow + Trim(name(bytes)), 0, 1);
  } else {
    DoorPrint(g.door, kNone, 0, 1);
  }
}

std::string StoreName(std::string_view bytes) { return DecodeStore(bytes).Name; }
std::string DojoName(std::string_view bytes) { return DecodeDojo(bytes).Name; }

void GuardsLine(GameContext& g) {
  DoorPrint(g.door, std::string(kBlue) + "Ninja Warriors in this quadrant: ");
  if (g.street.Guards > 0) {
    const PlayerRecord owner = GuardOwnerRecord(g);
    DoorPrint(g.door,
              kWhite + FormatNumber(g.street.Guards) + kYellow + " belong to " +
                  TrimRight(owner.FirstName) + " " + TrimRight(owner.LastName) +
                  " of Dojo #" + kWhite + FormatNumber(owner.Clan),
              0, 1);
  } else {
    DoorPrint(g.door, kNone, 0, 1);
  }
}

// Every master whose stored record stands in this street, each followed by
// two line ends; the current player and free records give the two line
// ends alone.
void OtherMasters(GameContext& g) {
  DoorPrint(g.door, std::string(kBlue) + "Other Ninja Masters: ");
  const int count = g.files.players.Count();
  for (int k = 1; k <= count; ++k) {
    const PlayerRecord r = DecodePlayer(g.files.players.Read(k));
    if (k == g.PlayerNumber || IsFreePlayer(r)) {
      DoorNewLine(g.door, 2);
    } else if (static_cast<double>(r.Street) == static_cast<double>(g.player.Street)) {
      DoorPrint(g.door,
                kRed + std::string("    ") + Trim(r.FirstName) + " " + Trim(r.LastName) +
                    " with " + FormatNumber(r.Power) + " power.",
                0, 1);
      DoorNewLine(g.door, 2);
    }
  }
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

}  // namespace

void StreetView(GameContext& g) {
  DoorContext& d = g.door;
  const Street& s = g.street;
  DoorNewLine(d, 1);
  DoorPrint(d, std::string(kBlue) + "Street #" + kYellow + FormatNumber(g.player.Street), 0, 1);
  NamedRecordLine(g, "Stores: ", g.files.stores, RecordNumber(s.Store), StoreName);
  NamedRecordLine(g, "Dojo's: ", g.files.dojos, s.Dojo, DojoName);
  GuardsLine(g);
  DoorPrint(d, std::string(kBlue) + "Last Ninja Master here was: " + kYellow + Trim(s.LastMaster),
            0, 1);
  DoorPrint(d, std::string(kBlue) + "Mines in Street: " + kYellow + FormatNumber(s.StreetMines),
            0, 1);
  OtherMasters(g);
  DoorPrint(d, std::string(kBlue) + "Streets Lead to: ");
  LinkList(g, kRed, kMagenta);
  DoorNewLine(d, 1);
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
    p.Power = kPowerAfterDeath;
    p.Rank = "DEAD";
    p.Street = 0;
    LeaveGameWithoutStreet(g);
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

void StreetBattleCheck(GameContext& g) {
  DoorNewLine(g.door, 1);
}
