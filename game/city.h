// The city: the street view, moving along the links, mines, searching and
// the check for enemy guards on arrival.
#pragma once

#include "game/game.h"

// Shows the street the player stands in (log-on, after moves, command R).
void StreetView(GameContext& g);

// Command M: lists the links, asks for a street and moves there.
Ending MoveCommand(GameContext& g);

// Leaves the current street for street target (a street number), without
// checking links or turns: saves the street left, loads the new one, takes a
// turn, shows the view, runs the mine check and the battle check.
void MoveToStreet(GameContext& g, int target);

// A mine lying in the street the player arrives in hits him (and may kill).
void MineCheck(GameContext& g);

// Enemy guards stationed in the street attack on arrival and at log-on.
void StreetBattleCheck(GameContext& g);

// Command S: spends a turn searching the street for money.
void SearchStreet(GameContext& g);

// Command D: leaves one carried mine in the street.
void DropMine(GameContext& g);
