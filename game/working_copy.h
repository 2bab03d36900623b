// The session's working copies of the current player and street. Numbers
// are single-precision values while the session runs (all game arithmetic
// is done on them) and are rounded half to even when written back. Text
// fields hold what the record holds (padded to the field's width); trim
// them before comparing or showing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "records/layouts.h"

struct Player {
  std::string LastPlayed;
  std::string BbsFirstName;
  std::string BbsLastName;
  std::string FirstName;
  std::string LastName;
  float Clan = 0;
  float Ninjas = 0;
  float Turns = 0;
  std::string Rank;
  std::string Weapon;
  float LastStreet = 0;
  float Street = 0;
  float Mines = 0;
  float Power = 0;
  float Strength = 0;
  float Money = 0;
};

struct Street {
  std::array<float, 6> Links{};
  float Guards = 0;
  float GuardOwner = 0;
  int16_t Dojo = 0;  // only the low 16 bits of the stored number
  float GuardClan = 0;
  std::string LastMaster;
  float StreetMines = 0;
  float Store = 0;
};

Player PlayerFromRecord(const PlayerRecord& r);
PlayerRecord RecordFromPlayer(const Player& p);
Street StreetFromRecord(const StreetRecord& r);
StreetRecord RecordFromStreet(const Street& s);
