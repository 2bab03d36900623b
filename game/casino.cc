// Command G: one bet of at most $1000. One bet in three wins twice the
// stake; the others lose it. The stake is never taken first.
#include <string>

#include "common/numbers.h"
#include "common/random.h"
#include "game/trade.h"

namespace {

constexpr const char* kWelcome = "\x1b[0;1;37m" "So, you want go to the casino eh? ";
constexpr const char* kMaxBet = "\x1b[0;1;31m" "Max bet is $1000...";
constexpr const char* kHowMuch = "\x1b[0;1;34m" "How much do you wanna bet? ";
constexpr const char* kNotThatMuch = "\x1b[0;1;31m" " You don't have that much $$$$";
constexpr const char* kWon = "\x1b[0;1;31m" "You Won!";
constexpr const char* kLost = "\x1b[0;1;31m" "You Lost!";

constexpr int kAnswerWidth = 10;
constexpr double kMaxStake = 1000;

}  // namespace

void VisitCasino(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;
  DoorNewLine(d, 1);
  DoorPrint(d, kWelcome, 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kMaxBet, 0, 1);
  DoorPrint(d, kHowMuch);
  const std::string answer = DoorInput(d, kAnswerWidth);

  // The stake is a 16-bit number from 0 to 1000; anything outside, however
  // large, is refused without a word.
  const double stake = RoundHalfEven(ParseNumber(answer));
  if (stake > kMaxStake || stake < 0) return;
  if (stake > static_cast<double>(p.Money)) {
    DoorNewLine(d, 1);
    DoorPrint(d, kNotThatMuch, 1, 1);
    DoorNewLine(d, 1);
    return;
  }
  if (answer.empty()) return;

  const float bet = static_cast<float>(stake);
  DoorNewLine(d, 1);
  if (DrawRange(g.random, 0, 2) == 0) {
    DoorPrint(d, kWon, 1, 1);
    p.Money += 2 * bet;
  } else {
    DoorPrint(d, kLost, 0, 1);
    p.Money -= bet;
  }
  DoorNewLine(d, 1);
}
