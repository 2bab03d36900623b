// Commands C (the cities of the league) and X (a letter to a master of
// another city), for a game directory with a league.ini.
#pragma once

#include "game/game.h"

// Command C: every city of the league with its masters, the streets each
// clan holds and when it was last heard from, then the league's best
// twenty masters.
void ShowCities(GameContext& g);

// Command X: a letter to a master of another city, chosen from that city's
// last standings, written as E writes one and left in the queue the
// league's poll sends.
void SendLetterAbroad(GameContext& g);
