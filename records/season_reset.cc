#include "records/season_reset.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/game_file.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "records/layouts.h"
#include "records/league_files.h"
#include "records/news_file.h"
#include "records/rank_titles.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordFiles[] = {"player.dat", "mess.dat", "map.dat", "shops.dat",
                                        "camps.dat"};

std::string Path(const std::string& dir, std::string_view name) {
  return (fs::path(dir.empty() ? "." : dir) / name).string();
}

bool IsZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == '\0'; });
}

std::string ClanColumn(int32_t clan) {
  const std::string_view name = ClanNameOf(clan);
  return name.empty() ? std::to_string(clan) : std::string(name);
}

// Syncs what path names to disk; false with *err.
bool Synced(const std::string& path, int flags, std::string* err) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) *err = "cannot sync " + path;
  return ok;
}

}  // namespace

bool CheckSeasonFiles(const std::string& dir, StreetLinks* links, std::string* why) {
  // A FIFO in the place of a file the reset writes would hold it up half
  // done. The hall of fame and the news are never followed through a link.
  for (const char* name : {"player.dat", "mess.dat", "camps.dat", "map.dat", "shops.dat",
                           kHallOfFameName, kNewsFileName}) {
    const fs::path path = Path(dir, name);
    std::error_code ec;
    const bool appended = std::string_view(name) == kHallOfFameName || std::string_view(name) == kNewsFileName;
    const fs::file_status st = appended ? fs::symlink_status(path, ec) : fs::status(path, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) {
      *why = std::string(name) + " is not a regular file";
      return false;
    }
  }
  // The street list is read whole before anything is written, as by
  // streetgen: a faulty list leaves the season running.
  return ReadMapList(Path(dir, kMapListName), links, why);
}

std::string NewBackupPath(const std::string& dir, const std::string& stamp) {
  const fs::path base = fs::path(dir.empty() ? "." : dir);
  fs::path target = base / ("backup-" + stamp);
  // A name taken by anything, a link to nowhere too, is passed over.
  for (int n = 2; fs::exists(fs::symlink_status(target)); ++n) {
    target = base / ("backup-" + stamp + "-" + std::to_string(n));
  }
  return target.string();
}

bool BackupWorldInto(const std::string& dir, const std::string& target,
                     const std::vector<std::string>& extra, std::string* err) {
  const fs::path base = fs::path(dir.empty() ? "." : dir);
  const fs::path whole(target);
  const fs::path partial = whole.parent_path() / ("." + whole.filename().string() + ".partial");
  // What a copy stopped part way left (remove_all takes a link inside away
  // as a link, never what it names).
  std::error_code ec;
  fs::remove_all(partial, ec);
  if (ec) {
    *err = partial.string() + " cannot be removed: " + ec.message();
    return false;
  }
  // The backup and its files belong to the game directory's owner; its
  // files are new, never a link someone put there first.
  if (!MakeGameDirectory(partial.string(), err)) return false;
  std::vector<std::string> names(extra);
  for (const char* name : kRecordFiles) names.emplace_back(name);
  for (const std::string& name : names) {
    // What is no regular file is never repaired, so it needs no copy.
    const std::optional<std::string> bytes = ReadRegularFile((base / name).string());
    if (!bytes) continue;
    if (!WriteGameFile((partial / name).string(), O_EXCL | O_NOFOLLOW, *bytes, err) ||
        !Synced((partial / name).string(), O_RDONLY, err)) {
      return false;
    }
  }
  // Whole on disk before it has its name: a reset that builds the new
  // season from it after a power cut finds the old season in it.
  if (!Synced(partial.string(), O_RDONLY | O_DIRECTORY, err)) return false;
  fs::rename(partial, whole, ec);
  if (ec) {
    *err = "cannot rename " + partial.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool BackupWorld(const std::string& dir, const std::string& stamp,
                 const std::vector<std::string>& extra, std::string* backupDir, std::string* err) {
  const std::string target = NewBackupPath(dir, stamp);
  if (!BackupWorldInto(dir, target, extra, err)) return false;
  *backupDir = target;
  return true;
}

SeasonResetDone ResetFromBackup(const std::string& dir, const std::string& backup,
                                const StreetLinks& links, const std::string& today,
                                Random& random) {
  SeasonResetDone done;
  // The season's best masters: the highest rank first, then the most power.
  // A record of zero bytes is no master.
  const std::string bytes = ReadRegularFile(Path(backup, "player.dat")).value_or("");
  std::vector<PlayerRecord> players;
  std::vector<size_t> order;
  for (size_t at = 0; at + kPlayerRecordLength <= bytes.size(); at += kPlayerRecordLength) {
    const std::string_view record = std::string_view(bytes).substr(at, kPlayerRecordLength);
    players.push_back(DecodePlayer(record));
    if (!IsFreePlayer(players.back()) && !IsZero(record)) order.push_back(players.size() - 1);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const PlayerRecord& p = players[x];
    const PlayerRecord& q = players[y];
    const int rp = RankLevel(Trim(p.Rank)), rq = RankLevel(Trim(q.Rank));
    if (rp != rq) return rp > rq;
    return p.Power > q.Power;
  });
  if (order.size() > static_cast<size_t>(kHallOfFameSize)) order.resize(kHallOfFameSize);

  std::string fame = ReadRegularFile(Path(backup, kHallOfFameName)).value_or("");
  for (size_t place = 0; place < order.size(); ++place) {
    const PlayerRecord& p = players[order[place]];
    fame += today + " | " + std::to_string(place + 1) + " | " +
            FameColumn(Trim(p.FirstName) + " " + Trim(p.LastName)) + " | " +
            FameColumn(ClanColumn(p.Clan)) + " | " + FameColumn(Trim(p.Rank)) + " | " +
            std::to_string(p.Power) + " | " + std::to_string(p.Money) + "\n";
  }
  // The whole hall of fame is written anew: a second run from the same
  // backup gives the same file, never the season's lines twice.
  if (!ReplaceFile(dir, kHallOfFameName, fame, 0644, &done.why)) return done;
  done.partWay = true;
  done.famed = static_cast<int>(order.size());
  try {
    RecordFile map, shops;
    for (const char* name : {"player.dat", "mess.dat", "camps.dat", "map.dat", "shops.dat"}) {
      if (!WriteGameFile(Path(dir, name), O_TRUNC, "", &done.why)) throw RecordError(done.why);
    }
    if (!map.Open(Path(dir, "map.dat"), kStreetRecordLength, &done.why) ||
        !shops.Open(Path(dir, "shops.dat"), kStoreRecordLength, &done.why)) {
      throw RecordError(done.why);
    }
    WriteCity(map, shops, links, random);
    // The new season's news starts empty; the old is in the backup.
    if (fs::exists(fs::symlink_status(Path(dir, kNewsFileName))) &&
        !WriteGameFile(Path(dir, kNewsFileName), O_TRUNC | O_NOFOLLOW, "", &done.why)) {
      throw RecordError(done.why);
    }
  } catch (const std::exception& e) {
    done.why = e.what();
    return done;
  }
  done.ok = true;
  return done;
}
