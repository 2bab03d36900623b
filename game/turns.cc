// Commands played in the street one stands in: searching it for money (a
// turn) and leaving a mine there (no turn).
#include <cstdint>
#include <string>

#include "common/numbers.h"
#include "common/random.h"
#include "game/city.h"

namespace {

constexpr const char* kNoTurns = "\x1b[0;1;31m" "No more turns left my Ninja Friend..";
constexpr const char* kDeductingTurn = "\x1b[0;1;32m" "Deducting Turn....";
constexpr const char* kFoundNothing = "\x1b[0;1;32m" "Your Ninja's found nothing! ";
constexpr const char* kAlreadyMined = "\x1b[0;1;34m" "This street is already mined!!";
constexpr const char* kNoMines = "\x1b[0;1;31m" "You don't have any mines!";

// Street 200 always pays, and pays more.
constexpr float kRichStreet = 200;
constexpr int64_t kSearchOutcomes = 10;  // draws 0 and 1 find nothing
constexpr int64_t kRichFind = 5000;
constexpr int64_t kFind = 1500;

}  // namespace

void SearchStreet(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;
  DoorNewLine(d, 1);
  if (p.Turns <= 0) {
    DoorNewLine(d, 1);
    DoorPrint(d, kNoTurns, 1, 0);
    return;
  }
  p.Turns -= 1;
  DoorPrint(d, kDeductingTurn, 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, "\x1b[0;1;34m" "You have " + FormatNumber(p.Turns) + " turns left!", 0, 1);

  const int64_t r = DrawRange(g.random, 0, kSearchOutcomes);
  if (p.Street == kRichStreet) {
    const int64_t found = DrawRange(g.random, 0, kRichFind);
    DoorNewLine(d, 1);
    DoorPrint(d, "\x1b[0;37m" "Your Ninja's found $" + FormatNumber(static_cast<double>(found)),
              0, 1);
    p.Money += static_cast<float>(found);
    return;
  }
  if (r <= 1) {
    DoorNewLine(d, 1);
    DoorPrint(d, kFoundNothing, 0, 1);
    return;
  }
  const int64_t found = DrawRange(g.random, 0, kFind);
  DoorPrint(d, "\x1b[0;1;32m" "You Ninja's found $" + FormatNumber(static_cast<double>(found)), 0,
            1);
  p.Money += static_cast<float>(found);
}

void DropMine(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;
  DoorNewLine(d, 1);
  // The street is checked first: without mines in a mined street one is
  // told the street is mined.
  if (g.street.StreetMines == 1) {
    DoorPrint(d, kAlreadyMined, 1, 1);
    DoorNewLine(d, 1);
    return;
  }
  if (p.Mines == 0) {
    DoorPrint(d, kNoMines, 1, 1);
    DoorNewLine(d, 1);
    return;
  }
  DoorPrint(d, "\x1b[0;1;32m" "You have " + FormatNumber(p.Mines) + " mines! Drop one here? ");
  const std::string answer = DoorInput(d, 1);
  if (answer.empty() || answer == "N") return;
  p.Mines -= 1;
  g.street.StreetMines += 1;
  DoorNewLine(d, 1);
}
