// reset and fame: the end of a season, and the masters of the seasons past.
#include <algorithm>
#include <filesystem>
#include <ostream>

#include "admin/check.h"
#include "admin/game_dir.h"
#include "admin/hall_of_fame.h"
#include "admin/output.h"
#include "common/game_file.h"
#include "common/text.h"
#include "records/news_file.h"
#include "records/rank_titles.h"
#include "records/record_file.h"
#include "records/season_reset.h"

namespace fs = std::filesystem;

namespace {

// The backups to keep, when --keep was given: all but the newest N go.
void Prune(const AdminContext& c, const AdminArgs& a, std::vector<std::string>* removed) {
  std::string why;
  // Without --keep nothing is pruned and the list stays empty. A failure is only reported: the
  // reset is done by then, and its exit status does not change.
  if (a.keep && !PruneBackups(c.dir, *a.keep, removed, &why)) *c.err << "nightfang-admin: " << why << '\n';
  for (const std::string& name : *removed) LogChange(c, "prune: " + name + " removed");
}

}  // namespace

// The order matters: lock, check the files, back up, reset, log, prune. A failure up to and
// including the backup returns before the reset begins.
int RunReset(const AdminArgs& a, const AdminContext& c) {
  if (!a.yes) {
    *c.err << "nightfang-admin: reset empties players, mail, dojos and news and rebuilds the\n"
              "city; run it as \"nightfang-admin reset --yes\"\n";
    return 2;
  }
  // Held until the function returns, so the backup, the reset and the pruning all run under the
  // same lock.
  WorldLock lock;
  if (!LockGame(c, lock, "a reset")) return 1;
  StreetLinks links{};
  std::string why;
  // Also fills links, which the reset needs later. Run before the backup, so files that fail the
  // check do not lead to a new backup.
  if (!CheckSeasonFiles(c.dir, &links, &why)) {
    *c.err << "nightfang-admin: " << why << "; nothing was changed\n";
    return 1;
  }
  // The season as it stood goes into a backup first, its news with it.
  std::string backup;
  // The name of the backup comes back in backup; the reset works from it and the messages tell
  // where the old season is.
  if (!BackupWorld(c.dir, c.stamp, {kNewsFileName, kHallOfFameName}, &backup, &why)) {
    *c.err << "nightfang-admin: no backup, so nothing was reset: " << why << '\n';
    return 1;
  }
  // A seed in the context is handed on as a view into c, not a copy; without one MakeRandom gets
  // no seed.
  Random random = MakeRandom(c.seed ? std::optional<std::string_view>(*c.seed) : std::nullopt);
  const SeasonResetDone done = ResetFromBackup(c.dir, backup, links, c.today, random);
  // Tested before ok, because the two failures need different words: here nothing has been reset,
  // while below some of the season may already be gone, so the message and the log point to the
  // backup.
  if (!done.partWay) {
    *c.err << "nightfang-admin: " << kHallOfFameName << " cannot be written; nothing was reset\n";
    return 1;
  }
  if (!done.ok) {
    *c.err << "nightfang-admin: " << done.why << "; the old season is in " << backup << '\n';
    LogChange(c, "reset failed part way: " + done.why + "; the old season is in " + backup);
    return 1;
  }
  LogChange(c, "reset: a new season, " + Count(static_cast<long long>(done.famed), "master", "masters") +
                   " into " + kHallOfFameName + ", the old season copied into " + backup);
  // Old backups go only after a reset that succeeded, so a failed one costs none of them.
  std::vector<std::string> removed;
  Prune(c, a, &removed);
  if (a.json) {
    // The array is there even when nothing was removed, so a reader of the JSON finds the key in
    // either case.
    Json gone = Json::array();
    for (const std::string& name : removed) gone.push_back(JsonText(name));
    PrintJson(*c.out, {{"reset", true},
                       {"hallOfFame", done.famed},
                       {"backup", JsonText(backup)},
                       {"backupsRemoved", gone}});
    return 0;
  }
  PrintWrapped(*c.out, "the old season was copied into " + backup + " first");
  *c.out << "a new season: " << Count(static_cast<long long>(done.famed), "master", "masters")
         << " written into " << kHallOfFameName << ";\n"
         << "players, mail, dojos and news emptied, the city rebuilt\n";
  for (const std::string& name : removed) PrintWrapped(*c.out, "old backup " + name + " removed");
  return 0;
}

int RunFame(const AdminArgs& a, const AdminContext& c) {
  // A FIFO, a device or a link in the hall of fame's place is refused, as
  // by every other reader.
  std::vector<std::vector<std::string>> rows;
  std::string why;
  if (!ReadHallOfFame(c.dir, &rows, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return 1;
  }
  if (a.json) {
    Json items = Json::array();
    // The cells of a row are date, place, name, clan, rank, power and money. A number cell that
    // does not parse becomes 0 instead of stopping the list.
    for (const auto& r : rows) {
      items.push_back({{"date", JsonText(r[0])}, {"place", WholeNumber(r[1]).value_or(0)},
                       {"name", JsonText(r[2])}, {"clan", JsonText(r[3])}, {"rank", JsonText(r[4])},
                       {"power", WholeNumber(r[5]).value_or(0)},
                       {"money", WholeNumber(r[6]).value_or(0)}});
    }
    PrintJson(*c.out, items);
  } else if (rows.empty()) {
    *c.out << "the hall of fame is empty: no season has ended yet\n";
  } else {
    // Taken by reference, since the cells are rewritten in place for the table; the JSON above
    // gets them without ScreenText and with the full rank.
    for (auto& r : rows) {
      for (std::string& cell : r) cell = ScreenText(cell);
      // The rank as its level, as the players table shows it.
      const int level = RankLevel(r[4]);
      // "Level 3 Ninja Master" becomes "3"; a rank without a level keeps its text.
      if (level > 0) r[4] = std::to_string(level);
    }
    // The cuttable columns count from 0: the master and the clan.
    PrintTable(*c.out, {"season ended", "place", "master", "clan", "level", "power", "money"}, rows,
               {.cuttable = {2, 3}});
  }
  return 0;
}
