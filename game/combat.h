// Clans at war: masters fighting masters in the street they share, and
// ninjas left behind as street guards. The battle against stationed guards
// on arrival is StreetBattleCheck (game/city.h).
#pragma once

#include "game/game.h"

// Command A: offers every master of another clan standing in this street
// in turn, fights those the player accepts, and ends with "There is no
// enemy around!". A lost fight ends the session.
void AttackMasters(GameContext& g);

// Command F: leaves some of the player's ninjas in this street as guards
// of his clan; his own guards there come back to him first.
void StationNinjas(GameContext& g);
