// The end of a season in a game directory: the season's best masters into
// the hall of fame, the season as it stood copied into a dated backup, and
// a new city with no players, mail, dojos or news. nightfang-admin's reset
// and a league member's poll (when the league starts a new season) both
// run it from here, under the exclusive game hold (records/world_lock.h),
// so that no session plays while it runs.
//
// It goes in three steps, so that a run stopped part way (a SIGKILL, a
// power cut) can be finished without losing or doubling anything:
//   CheckSeasonFiles   reads MAP.LST and checks that every file the reset
//                      writes is a regular file; changes nothing
//   BackupWorld        copies the season into backup-YYYYMMDD-HHMMSS
//   ResetFromBackup    builds the new season from that backup alone: the
//                      hall of fame is the backup's with the season's best
//                      added, the ranking is read from the backup's
//                      player.dat. Run twice from one backup, it leaves the
//                      same files (the same city for the same draws).
//
// The hall of fame, halloffame.txt: one line for each place of each season
// that has ended, seven columns apart by " | ":
//   12-24-2026 | 1 | Shadow Fox | The Takomo Klan | Level 5 Ninja Master | 900 | 12000
// (the day the season ended, place, master, clan, rank, power, money).
#pragma once

#include <string>
#include <vector>

#include "common/random.h"
#include "common/text.h"
#include "records/city_build.h"

inline constexpr char kHallOfFameName[] = "halloffame.txt";
// Masters a season's end writes into the hall of fame.
inline constexpr int kHallOfFameSize = 10;

// Reads dir's MAP.LST into *links and checks that the record files, the
// hall of fame and the news are regular files or missing (the hall of fame
// and the news not even a link). False with *why; nothing is changed.
bool CheckSeasonFiles(const std::string& dir, StreetLinks* links, std::string* why);

// Copies the record files there are (regular files only), and the files
// of extra there are, into a new directory dir/backup-YYYYMMDD-HHMMSS
// (with -2, -3, ... when it exists) and gives its path.
bool BackupWorld(const std::string& dir, const std::string& stamp,
                 const std::vector<std::string>& extra, std::string* backupDir, std::string* err);
// The two halves of BackupWorld. The first free backup name of dir for
// stamp; and the copy into exactly that directory, made whole under a dot
// name beside it (a copy stopped part way leaves no backup-... directory
// that looks whole, and is cleared by the next copy) and renamed into
// place. Both run under the exclusive game hold.
std::string NewBackupPath(const std::string& dir, const std::string& stamp);
bool BackupWorldInto(const std::string& dir, const std::string& target,
                     const std::vector<std::string>& extra, std::string* err);

struct SeasonResetDone {
  bool ok = false;
  bool partWay = false;  // false: nothing of dir was changed
  int famed = 0;         // masters written into the hall of fame
  std::string why;
};

// The new season in dir from backup (made by BackupWorld with the hall of
// fame and the news among its extra files): the backup's hall of fame with
// the best kHallOfFameSize masters of its player.dat added under today
// (mm-dd-yyyy), the highest rank first, then the most power; player.dat,
// mess.dat and camps.dat emptied; map.dat and shops.dat built anew from
// links with random's draws; news.txt emptied when there is one.
SeasonResetDone ResetFromBackup(const std::string& dir, const std::string& backup,
                                const StreetLinks& links, const std::string& today,
                                Random& random);
