// The world's check and repair: reads every record file of a game
// directory and reports what no session could have left there, and can
// put each problem right.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "records/season_reset.h"

struct WorldProblem {
  std::string file;   // "map.dat"
  int record = 0;     // 0: the file as a whole
  std::string field;  // "Link3", or empty for the file or record
  std::string what;   // what is wrong
  std::string fix;    // what the repair does about it
  bool repairable = true;  // false: the repair leaves it to the sysop
  std::string recordName;  // what a record of the file is: "street", "line"
};


// The problems of the world in dir, in file and record order; none when it
// is clean. Rules:
//   every file     whole records only (a partial record at the end); the
//                  five record files present, each a regular file
//   map.dat        exactly 200 streets; links 0 to 200; Guards, StreetMines
//                  not negative; GuardOwner 0 or a record of player.dat;
//                  GuardClan 0 to 3; Dojo 0 or a record of camps.dat; Store
//                  0 or a record of shops.dat
//   shops.dat      the five stores
//   player.dat     no record of zero bytes only; in each record that is
//                  not free: Clan 1 to 3; Street and LastStreet 0 to 200;
//                  Mines, Strength not negative (Turns may be: a move
//                  costs a turn even at none); Rank one of the ten titles
//                  or DEAD
//   camps.dat      every dojo that is not free stands in a street
//   mess.dat       a waiting letter goes to a player of player.dat (by BBS
//                  names)
std::vector<WorldProblem> CheckWorld(const std::string& dir);

// Puts right every problem CheckWorld reports but a record file that is
// no regular file (left for the sysop), by the value a fresh world has: a partial record is cut off; a missing file is created empty;
// missing streets and links come from MAP.LST (no guards, mines or dojo);
// guards with a bad owner or clan are dismissed (Guards, GuardOwner and
// GuardClan 0); a bad Dojo becomes 0, a bad Store the store that street
// has in a new city; negative counts become 0; missing stores get their
// names; a record of zero bytes is freed as a retired one; a bad Clan
// becomes 1, a bad Street or LastStreet 0 (the next log-on starts in
// street 1), a bad Rank the title the Strength earns; a dojo in no street
// is freed; a letter to no one is freed as a delivered one is. Takes no lock and makes
// no backup: the caller does both. Returns false with *err when a file
// cannot be written; what CheckWorld then finds shows what is left.
bool RepairWorld(const std::string& dir, std::string* err);

// Removes every backup directory of dir but the newest keep (by the time
// in their names); *removed names what it removed, oldest first. False
// with *err when one cannot be removed.
bool PruneBackups(const std::string& dir, int keep, std::vector<std::string>* removed,
                  std::string* err);
