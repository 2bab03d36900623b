// nightfang-admin: the sysop's editor of a game directory. Lists players,
// streets, mail and dojos, edits and frees player records, checks and
// repairs the record files, and starts a new season with a hall of fame.
// Every write takes the locks the game takes (records/world_lock.h).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "admin/hall_of_fame.h"
#include "common/random.h"
#include "common/settings.h"
#include "door/platform.h"

struct AdminContext {
  std::string dir = ".";  // the game directory
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Today as "mm-dd-yyyy" (LastPlayed, the hall of fame) and the moment as
  // "YYYYMMDD-HHMMSS" (backup directories).
  std::string today;
  std::string stamp;
  // The draws of a reset's new city (NIGHTFANG_SEED, as streetgen).
  std::optional<std::string> seed;
  // The local time now (the news kept) and the settings by environment
  // name (the environment over nightfang.ini); settingsError says why
  // nightfang.ini could not be read, when it could not.
  LocalTime now;
  SettingLookup settings;
  std::string settingsError;
  // The environment alone: a key it sets counts over nightfang.ini's.
  SettingLookup environment;
};

// Runs the subcommand in args (without the program name) and returns the
// exit status: 0 done (check: clean), 1 refused or failed (check: problems
// found), 2 a command line it does not understand.
int RunAdmin(const std::vector<std::string>& args, const AdminContext& c);
