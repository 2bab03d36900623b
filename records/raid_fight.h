// The fight of a raid from another city against the guards of a street,
// in the spirit of the street battle: rounds in which the raiders strike
// first and the guards strike back.
//
//   - Each round the raiders kill a random number from 0 to their master's
//     Strength, but never more than there are raiders standing (each
//     ninja strikes once); the guards then kill a random number from 0 to
//     their owner's Strength, never more than there are guards standing.
//     Both blows land in the same round, and neither can kill more than
//     the other side has.
//   - The fight ends when no guard is left (the street is cleared: guards,
//     owner and clan 0, as after a won street battle), when no raider is
//     left, or after kRaidRounds rounds, when the survivors turn back.
//   - A street with no guards (none stationed, or no owner or clan named)
//     is no fight at all: nothing is drawn, nothing is lost, the band turns
//     back. Guards of every clan fight: the raiders are strangers here.
//
// The draws are the target city's: two per round, the raiders' first.
#pragma once

#include <cstdint>

#include "common/random.h"
#include "records/layouts.h"

inline constexpr int kRaidRounds = 10;

struct RaidFightEnd {
  bool fought = false;     // the street had guards
  int guards = 0;          // standing when the raid came
  int raidersKilled = 0;
  int guardsKilled = 0;
  int rounds = 0;
  bool cleared = false;    // no guard left
};

// Fights raiders led with raiderStrength against street's guards, whose
// owner's Strength is guardStrength; street is changed to what is left.
RaidFightEnd FightRaid(Random& random, StreetRecord& street, int raiders, int64_t raiderStrength,
                       int64_t guardStrength);

// Whether a street holds a band of guards that a raid fights.
bool StreetGuarded(const StreetRecord& street);
