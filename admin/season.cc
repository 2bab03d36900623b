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
#include "streetgen/streetgen.h"

namespace fs = std::filesystem;

namespace {

// " | " separates the hall of fame's columns; a name that holds a bar
// would break its line up, and a control byte (a line end, a NUL) has no
// place in a text file the sysop prints.
std::string Column(std::string text) {
  for (char& ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (ch == '|') ch = '/';
    else if (b < 32 || b == 127) ch = '?';
  }
  return text;
}

// The backups to keep, when --keep was given: all but the newest N go.
void Prune(const AdminContext& c, const AdminArgs& a, std::vector<std::string>* removed) {
  std::string why;
  if (a.keep && !PruneBackups(c.dir, *a.keep, removed, &why)) *c.err << "nightfang-admin: " << why << '\n';
  for (const std::string& name : *removed) LogChange(c, "prune: " + name + " removed");
}

}  // namespace

int RunReset(const AdminArgs& a, const AdminContext& c) {
  if (!a.yes) {
    *c.err << "nightfang-admin: reset empties players, mail, dojos and news and rebuilds the\n"
              "city; run it as \"nightfang-admin reset --yes\"\n";
    return 2;
  }
  WorldLock lock;
  if (!LockGame(c, lock, "a reset")) return 1;
  // Every file the reset writes must be a file (or not there yet): a FIFO
  // in its place would hold the reset up half done. The hall of fame and
  // the news are never followed through a link.
  for (const char* name : {"player.dat", "mess.dat", "camps.dat", "map.dat", "shops.dat",
                           kHallOfFameName, kNewsFileName}) {
    const fs::path path = GamePath(c, name);
    std::error_code ec;
    const bool appended = std::string_view(name) == kHallOfFameName || std::string_view(name) == kNewsFileName;
    const fs::file_status st = appended ? fs::symlink_status(path, ec) : fs::status(path, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) {
      *c.err << "nightfang-admin: " << name << " is not a regular file; nothing was changed\n";
      return 1;
    }
  }
  // The street list is read whole before anything is written, as by
  // streetgen: a faulty list leaves the season running.
  StreetLinks links{};
  std::string why;
  if (!ReadMapList(GamePath(c, kMapListName), &links, &why)) {
    *c.err << "nightfang-admin: " << why << "; nothing was changed\n";
    return 1;
  }

  // The season's best masters: the highest rank first, then the most power.
  // A record of zero bytes is no master.
  const std::vector<std::string> records = ReadRecords(c, "player.dat", kPlayerRecordLength);
  std::vector<PlayerRecord> players;
  std::vector<int> order;
  for (size_t i = 0; i < records.size(); ++i) {
    players.push_back(DecodePlayer(records[i]));
    if (!IsFreePlayer(players.back()) && !IsZeroRecord(records[i])) order.push_back(static_cast<int>(i));
  }
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    const PlayerRecord& p = players[static_cast<size_t>(x)];
    const PlayerRecord& q = players[static_cast<size_t>(y)];
    const int rp = RankLevel(Trim(p.Rank)), rq = RankLevel(Trim(q.Rank));
    if (rp != rq) return rp > rq;
    return p.Power > q.Power;
  });
  if (order.size() > static_cast<size_t>(kHallOfFameSize)) order.resize(kHallOfFameSize);

  // The season as it stood goes into a backup first, its news with it.
  std::string backup;
  if (!BackupWorld(c.dir, c.stamp, {kNewsFileName, kHallOfFameName}, &backup, &why)) {
    *c.err << "nightfang-admin: no backup, so nothing was reset: " << why << '\n';
    return 1;
  }

  std::string fame;
  for (size_t place = 0; place < order.size(); ++place) {
    const PlayerRecord& p = players[static_cast<size_t>(order[place])];
    fame += c.today + " | " + std::to_string(place + 1) + " | " + Column(MasterName(p)) + " | " +
            Column(ClanName(p.Clan)) + " | " + Column(Trim(p.Rank)) + " | " +
            std::to_string(p.Power) + " | " + std::to_string(p.Money) + "\n";
  }
  if (!WriteGameFile(GamePath(c, kHallOfFameName), O_APPEND | O_NOFOLLOW, fame, &why)) {
    *c.err << "nightfang-admin: " << kHallOfFameName << " cannot be written; nothing was reset\n";
    return 1;
  }

  Random random = MakeRandom(c.seed ? std::optional<std::string_view>(*c.seed) : std::nullopt);
  try {
    RecordFile map, shops;
    for (const char* name : {"player.dat", "mess.dat", "camps.dat", "map.dat", "shops.dat"}) {
      if (!WriteGameFile(GamePath(c, name), O_TRUNC, "", &why)) throw RecordError(why);
    }
    if (!map.Open(GamePath(c, "map.dat"), kStreetRecordLength, &why) ||
        !shops.Open(GamePath(c, "shops.dat"), kStoreRecordLength, &why)) {
      throw RecordError(why);
    }
    WriteCity(map, shops, links, random);
    // The new season's news starts empty; the old is in the backup.
    if (fs::exists(fs::symlink_status(GamePath(c, kNewsFileName))) &&
        !WriteGameFile(GamePath(c, kNewsFileName), O_TRUNC | O_NOFOLLOW, "", &why)) {
      throw RecordError(why);
    }
  } catch (const std::exception& e) {
    *c.err << "nightfang-admin: " << e.what() << "; the old season is in " << backup << '\n';
    LogChange(c, "reset failed part way: " + std::string(e.what()) + "; the old season is in " + backup);
    return 1;
  }
  LogChange(c, "reset: a new season, " + Count(static_cast<long long>(order.size()), "master", "masters") +
                   " into " + kHallOfFameName + ", the old season copied into " + backup);
  std::vector<std::string> removed;
  Prune(c, a, &removed);
  if (a.json) {
    Json gone = Json::array();
    for (const std::string& name : removed) gone.push_back(JsonText(name));
    PrintJson(*c.out, {{"reset", true},
                       {"hallOfFame", static_cast<int>(order.size())},
                       {"backup", JsonText(backup)},
                       {"backupsRemoved", gone}});
    return 0;
  }
  PrintWrapped(*c.out, "the old season was copied into " + backup + " first");
  *c.out << "a new season: " << Count(static_cast<long long>(order.size()), "master", "masters")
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
    for (auto& r : rows) {
      for (std::string& cell : r) cell = ScreenText(cell);
      // The rank as its level, as the players table shows it.
      const int level = RankLevel(r[4]);
      if (level > 0) r[4] = std::to_string(level);
    }
    PrintTable(*c.out, {"season ended", "place", "master", "clan", "level", "power", "money"}, rows,
               {.cuttable = {2, 3}});
  }
  return 0;
}
