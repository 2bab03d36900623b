// Command F: ninjas left behind as guards of the street the player stands
// in. A street holds one band of guards; the owner may change his own band
// (it comes back to him first), nobody else may while it has any ninjas.
#include <string>

#include "common/numbers.h"
#include "game/combat.h"
#include "game/news.h"
#include "game/shared_world.h"

namespace {

constexpr const char* kStreetHeld = "\x1b[0;1;31m" "There's already ninja's on this street!";
constexpr const char* kAvailable = "\x1b[0;1;31m" "You have ";
constexpr const char* kAvailableEnd = " availabe.";
constexpr const char* kHowMany =
    "\x1b[0;1;32m" "How many would you like stationed in this street? ";
constexpr const char* kNotThatMany = "\x1b[0;1;31m" "You don't have that many stupid!";
constexpr const char* kDone = "\x1b[0;34m" "Done.";

constexpr int kCountWidth = 4;

// Another master's guards stand in the street.
bool StreetHeld(const GameContext& g) {
  return g.street.GuardOwner != g.PlayerNumber && g.street.Guards != 0;
}

}  // namespace

void StationNinjas(GameContext& g) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  RefreshStreet(g);
  // With no guards left the street is free, whoever is named as owner.
  if (StreetHeld(g)) {
    DoorPrint(d, kStreetHeld, 1, 1);
    DoorNewLine(d, 1);
    return;
  }
  DoorPrint(d, kAvailable + FormatNumber(g.street.Guards + g.player.Ninjas) + kAvailableEnd, 0, 1);
  DoorPrint(d, kHowMany);
  const std::string answer = DoorInput(d, kCountWidth);
  if (answer.empty()) return;
  const float n = static_cast<float>(RoundHalfEven(ParseNumber(answer)));
  // The street as it is now, not as it was before the question: another
  // node may have stationed or killed guards here meanwhile. The change
  // and the saves of street and player are one step, so no ninja is ever
  // both with the player and in the street, or in neither.
  bool held = false;
  bool wasHis = false;
  bool done = ChangeStreetAndPlayer(g, [&] {
    Player& p = g.player;
    Street& s = g.street;
    held = StreetHeld(g);
    // A negative count would hand the player ninjas from nowhere: refused
    // like a count he does not have.
    if (held || n > s.Guards + p.Ninjas || n < 0) return false;
    wasHis = s.Guards > 0 && s.GuardOwner == g.PlayerNumber;
    p.Ninjas += s.Guards;
    s.Guards = n;
    p.Ninjas -= n;
    s.GuardOwner = g.PlayerNumber;
    s.GuardClan = p.Clan;
    return true;
  });
  if (held) {
    DoorNewLine(d, 1);
    DoorPrint(d, kStreetHeld, 1, 1);
    return;
  }
  if (!done) {
    DoorNewLine(d, 1);
    DoorPrint(d, kNotThatMany, 1, 1);
    return;
  }
  NewsStationing(g, n, wasHis);
  DoorNewLine(d, 1);
  DoorPrint(d, kDone, 0, 1);
}
