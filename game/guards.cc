// Command F: ninjas left behind as guards of the street the player stands
// in. A street holds one band of guards; the owner may change his own band
// (it comes back to him first), nobody else may while it has any ninjas.
#include <string>

#include "common/numbers.h"
#include "game/combat.h"
#include "game/news.h"

namespace {

constexpr const char* kStreetHeld = "\x1b[0;1;31m" "There's already ninja's on this street!";
constexpr const char* kAvailable = "\x1b[0;1;31m" "You have ";
constexpr const char* kAvailableEnd = " availabe.";
constexpr const char* kHowMany =
    "\x1b[0;1;32m" "How many would you like stationed in this street? ";
constexpr const char* kNotThatMany = "\x1b[0;1;31m" "You don't have that many stupid!";
constexpr const char* kDone = "\x1b[0;34m" "Done.";

constexpr int kCountWidth = 4;

}  // namespace

void StationNinjas(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;
  Street& s = g.street;
  DoorNewLine(d, 1);
  // With no guards left the street is free, whoever is named as owner.
  if (s.GuardOwner != g.PlayerNumber && s.Guards != 0) {
    DoorPrint(d, kStreetHeld, 1, 1);
    DoorNewLine(d, 1);
    return;
  }
  const float available = s.Guards + p.Ninjas;
  DoorPrint(d, kAvailable + FormatNumber(available) + kAvailableEnd, 0, 1);
  DoorPrint(d, kHowMany);
  const std::string answer = DoorInput(d, kCountWidth);
  if (answer.empty()) return;
  const float n = static_cast<float>(RoundHalfEven(ParseNumber(answer)));
  // A negative count would hand the player ninjas from nowhere: refused
  // like a count he does not have.
  if (n > available || n < 0) {
    DoorNewLine(d, 1);
    DoorPrint(d, kNotThatMany, 1, 1);
    return;
  }
  NewsStationing(g, n);
  p.Ninjas += s.Guards;
  s.Guards = n;
  p.Ninjas -= n;
  s.GuardOwner = g.PlayerNumber;
  s.GuardClan = p.Clan;
  DoorNewLine(d, 1);
  DoorPrint(d, kDone, 0, 1);
}
