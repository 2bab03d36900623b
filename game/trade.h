// Dojos and trade: building and visiting the street's dojo, the street's
// store (the supply store or a weapon shop), the doctor, the casino and the
// hidden author's menu. Each is a command of the main prompt.
#pragma once

#include "game/game.h"

// Command B: the dojo of this street, or the offer to build one. Leaving
// the dojo menu goes straight back to the prompt.
Ending VisitDojo(GameContext& g);

// Command V: the supply store in store 1's street, a weapon shop in any
// street with a higher store number, a refusal where there is none.
void VisitStore(GameContext& g);
// Mines and turns for sale (store 1).
void VisitSupplyStore(GameContext& g);
// The two weapon shop actions; each opens weapons.dat for its duration.
void SellWeapon(GameContext& g);
void BuyWeapon(GameContext& g);

// Command Z: power for money.
void VisitDoctor(GameContext& g);

// Command G: one bet of at most $1000.
void VisitCasino(GameContext& g);

// Command =GUN: money and jumps behind the author's password (the setting
// NIGHTFANG_AUTHOR_PASSWORD; set empty, the command does nothing). A wrong
// password goes straight back to the prompt.
Ending AuthorsMenu(GameContext& g);
