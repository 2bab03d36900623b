/*
 * Copies player and street records into the session's working structs and back. Numbers go through
 * Working on loading and Stored on saving, while text is copied as it stands, padding included.
 * The two directions list their fields separately: a field added to only one of them is lost on
 * the way.
 */
#include "game/working_copy.h"

#include "common/numbers.h"

namespace {

// A float holds every whole number only up to 16777216: a stored 16777217 loads as 16777216 and is
// written back as that.
float Working(int32_t stored) { return static_cast<float>(stored); }
int32_t Stored(float working) { return RoundToInt32(working); }

}  // namespace

Player PlayerFromRecord(const PlayerRecord& r) {
  Player p;
  p.LastPlayed = r.LastPlayed;
  p.BbsFirstName = r.BbsFirstName;
  p.BbsLastName = r.BbsLastName;
  p.FirstName = r.FirstName;
  p.LastName = r.LastName;
  p.Clan = Working(r.Clan);
  p.Ninjas = Working(r.Ninjas);
  p.Turns = Working(r.Turns);
  p.Rank = r.Rank;
  p.Weapon = r.Weapon;
  p.LastStreet = Working(r.LastStreet);
  p.Street = Working(r.Street);
  p.Mines = Working(r.Mines);
  p.Power = Working(r.Power);
  p.Strength = Working(r.Strength);
  p.Money = Working(r.Money);
  return p;
}

PlayerRecord RecordFromPlayer(const Player& p) {
  PlayerRecord r;
  r.LastPlayed = p.LastPlayed;
  r.BbsFirstName = p.BbsFirstName;
  r.BbsLastName = p.BbsLastName;
  r.FirstName = p.FirstName;
  r.LastName = p.LastName;
  r.Clan = Stored(p.Clan);
  r.Ninjas = Stored(p.Ninjas);
  r.Turns = Stored(p.Turns);
  r.Rank = p.Rank;
  r.Weapon = p.Weapon;
  r.LastStreet = Stored(p.LastStreet);
  r.Street = Stored(p.Street);
  r.Mines = Stored(p.Mines);
  r.Power = Stored(p.Power);
  r.Strength = Stored(p.Strength);
  r.Money = Stored(p.Money);
  return r;
}

Street StreetFromRecord(const StreetRecord& r) {
  Street s;
  for (size_t i = 0; i < s.Links.size(); ++i) s.Links[i] = Working(r.Links[i]);
  s.Guards = Working(r.Guards);
  s.GuardOwner = Working(r.GuardOwner);
  // Masking in unsigned arithmetic keeps the low 16 bits, which are then read as signed: 65537
  // loads as 1, and 40000 as -25536.
  s.Dojo = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(r.Dojo) & 0xFFFFu));
  s.GuardClan = Working(r.GuardClan);
  s.LastMaster = r.LastMaster;
  s.StreetMines = Working(r.StreetMines);
  s.Store = Working(r.Store);
  return s;
}

StreetRecord RecordFromStreet(const Street& s) {
  StreetRecord r;
  for (size_t i = 0; i < s.Links.size(); ++i) r.Links[i] = Stored(s.Links[i]);
  r.Guards = Stored(s.Guards);
  r.GuardOwner = Stored(s.GuardOwner);
  // Widens the 16-bit value, so the upper half dropped on loading does not come back.
  r.Dojo = s.Dojo;
  r.GuardClan = Stored(s.GuardClan);
  r.LastMaster = s.LastMaster;
  r.StreetMines = Stored(s.StreetMines);
  r.Store = Stored(s.Store);
  return r;
}
