/*
 * Plays the whole raid in memory: the tally goes into the returned RaidFightEnd and the surviving
 * guards into street, which the caller has to store.
 */
#include "records/raid_fight.h"

#include <algorithm>

bool StreetGuarded(const StreetRecord& s) {
  return s.Guards > 0 && s.GuardOwner != 0 && s.GuardClan != 0;
}

RaidFightEnd FightRaid(Random& random, StreetRecord& street, int raiders, int64_t raiderStrength,
                       int64_t guardStrength) {
  RaidFightEnd end;
  if (!StreetGuarded(street) || raiders <= 0) return end;
  end.fought = true;
  end.guards = street.Guards;
  int64_t raidersLeft = raiders;
  int64_t guardsLeft = street.Guards;
  while (end.rounds < kRaidRounds && raidersLeft > 0 && guardsLeft > 0) {
    ++end.rounds;
    const int64_t kills =
        DrawRange(random, 0, std::max<int64_t>(std::min(raiderStrength, raidersLeft), 0));
    // Drawn before the kills are taken off, so guards who fall this round still strike. With 3
    // guards left and a guardStrength of 50 the range is 0 to 3; a negative strength counts as 0.
    const int64_t losses =
        DrawRange(random, 0, std::max<int64_t>(std::min(guardStrength, guardsLeft), 0));
    guardsLeft -= std::min(kills, guardsLeft);
    raidersLeft -= std::min(losses, raidersLeft);
  }
  end.raidersKilled = static_cast<int>(raiders - raidersLeft);
  end.guardsKilled = static_cast<int>(end.guards - guardsLeft);
  end.cleared = guardsLeft == 0;
  if (end.cleared) {
    street.Guards = street.GuardOwner = street.GuardClan = 0;
  } else {
    street.Guards = static_cast<int32_t>(guardsLeft);
  }
  return end;
}
