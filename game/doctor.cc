// Command Z: the doctor sells power at $75 a unit, in any street, with no
// ceiling. Amounts are taken as typed, fractions included.
#include <cmath>
#include <string>

#include "common/numbers.h"
#include "game/trade.h"

namespace {

// Quotes the price, turns away a player who can't pay for one unit, then moves money into power on
// the session's copy of the player, leaving the saving to other code.
constexpr const char* kOffice = "\x1b[0;1;37m" "Doctors Office!";
constexpr const char* kPrice = "\x1b[0;1;37m" "$75 Per each power unit...";
constexpr const char* kOutOfMoney = "\x1b[0;1;31m" "You are out of $$";
constexpr const char* kNeed75 = "\x1b[0;1;31m" "You need at least $75 to repair one.. ";
constexpr const char* kCantHeal = "\x1b[0;1;31m" "You can't Heal that many!";

constexpr float kUnitPrice = 75;
constexpr int kAmountWidth = 10;

void Refuse(DoorContext& d, const char* message) {
  DoorNewLine(d, 1);
  DoorPrint(d, message, 1, 1);
  DoorNewLine(d, 1);
}

}  // namespace

void VisitDoctor(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;
  DoorNewLine(d, 1);
  DoorPrint(d, kOffice, 0, 1);
  DoorPrint(d, kPrice, 0, 1);
  DoorNewLine(d, 1);
  // Must come before the price test, which would also catch an empty purse but give the other
  // message.
  if (p.Money <= 0) {
    Refuse(d, kOutOfMoney);
    return;
  }
  if (p.Money < kUnitPrice) {
    Refuse(d, kNeed75);
    return;
  }
  // Whole units only: $200 gives 2, so typing 2.5 is refused although $187.50 is at hand, while
  // 1.5 passes and costs $112.50.
  const float most = std::floor(p.Money / kUnitPrice);
  DoorPrint(d, "\x1b[0;1;32m" "You may buy up to [" "\x1b[0;1;31m" + FormatNumber(most) +
                   "\x1b[0;1;32m" "] / How many? ");
  const float amount = static_cast<float>(ParseNumber(DoorInput(d, kAmountWidth)));
  if (amount == 0) return;
  // A negative amount falls through to the refusal; let in, it would add money and take power
  // away.
  if (amount > 0 && amount <= most) {
    p.Money -= amount * kUnitPrice;
    p.Power += amount;
    return;
  }
  Refuse(d, kCantHeal);
}
