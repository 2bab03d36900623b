// The supply store (store 1): mines and extra turns at fixed prices. Mines
// are offered first, turns second; either can be skipped.
#include <string>

#include "common/numbers.h"
#include "game/trade.h"

namespace {

constexpr const char* kRule = "\x1b[0;1;31m" "-=-=-=-=-=-=-=-=-=";
constexpr const char* kMinePrice = "\x1b[0;1;34m" "Mines $80,000 Each";
constexpr const char* kTurnPrice = "\x1b[0;1;34m" " Turns $250 Each   ";
constexpr const char* kHowManyMines = "\x1b[0;1;37m" "How many mines do you wish to purchase? ";
constexpr const char* kCantAfford = "\x1b[0;1;31m" "You can't afford that many! ";
constexpr const char* kHowManyTurns = "\x1b[0;1;37m" "How many turns do you wish to purchase? ";

constexpr double kMineCost = 80000;
constexpr double kTurnCost = 250;
constexpr int kCountWidth = 3;
constexpr double kMostAtOnce = 1000;

void ShowPriceList(DoorContext& d) {
  DoorNewLine(d, 1);
  DoorPrint(d, kRule, 0, 1);
  DoorPrint(d, kMinePrice, 0, 1);
  DoorPrint(d, kRule, 0, 1);
  DoorPrint(d, kTurnPrice, 0, 1);
  DoorPrint(d, kRule, 0, 1);
  DoorNewLine(d, 1);
}

// Asks for a count; false when the answer skips the purchase (empty, no
// number, or a count outside 1 to 1000).
bool AskCount(DoorContext& d, const char* question, double* count) {
  DoorPrint(d, question);
  const std::string answer = DoorInput(d, kCountWidth);
  *count = RoundHalfEven(ParseNumber(answer));
  return !answer.empty() && *count >= 1 && *count <= kMostAtOnce;
}

void Refuse(DoorContext& d) {
  DoorNewLine(d, 1);
  DoorPrint(d, kCantAfford, 1, 1);
  DoorNewLine(d, 1);
}

}  // namespace

void VisitSupplyStore(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;

  // Mines: an unaffordable count shows the whole price list again.
  for (;;) {
    ShowPriceList(d);
    double n = 0;
    if (!AskCount(d, kHowManyMines, &n)) break;
    const double cost = kMineCost * n;
    if (cost > static_cast<double>(p.Money)) {
      Refuse(d);
      continue;
    }
    p.Money -= static_cast<float>(cost);
    p.Mines += static_cast<float>(n);
    break;
  }

  // Turns: an unaffordable count asks the turns question again.
  for (;;) {
    DoorNewLine(d, 1);
    double n = 0;
    if (!AskCount(d, kHowManyTurns, &n)) return;
    const double cost = kTurnCost * n;
    if (cost > static_cast<double>(p.Money)) {
      Refuse(d);
      continue;
    }
    p.Money -= static_cast<float>(cost);
    p.Turns += static_cast<float>(n);
    return;
  }
}
