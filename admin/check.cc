/*
 * Loads the five record files of a game directory into memory, tests them against fixed ranges and
 * against each other, and either just lists the problems or also writes the mended files back.
 * CheckWorld and RepairWorld both drive an Examiner, whose constructor loads the tables and whose
 * Run goes through the checks in a fixed order. The checks share those tables, so in a repair the
 * later ones see what the earlier ones have mended. No record file is written before Save, which
 * takes only the tables marked as changed. PruneBackups stands apart and works on the backup
 * directories alone.
 */
#include "admin/check.h"

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>

#include "common/game_file.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "records/layouts.h"
#include "records/rank_titles.h"
#include "streetgen/streetgen.h"

namespace fs = std::filesystem;

namespace {

// A player record as retiring leaves it.
PlayerRecord RetiredRecord() {
  PlayerRecord r;
  r.FirstName = r.LastName = r.BbsFirstName = r.BbsLastName = std::string(kFreePlayerName);
  r.Rank = "DEAD";
  r.Weapon = "#";
  return r;
}

constexpr int kStoreCount = 5;
constexpr int kClanCount = 3;

struct RecordFileKind {
  const char* name;
  size_t length;
  const char* recordName;  // what one record is, in messages
};
// Get looks a table up by these names, so they must match the literals the checks pass. The order
// here is also the order in which Run calls CheckFile and Save writes.
constexpr std::array<RecordFileKind, 5> kFiles = {{{"player.dat", kPlayerRecordLength, "player"},
                                                   {"mess.dat", kMailRecordLength, "letter"},
                                                   {"map.dat", kStreetRecordLength, "street"},
                                                   {"shops.dat", kStoreRecordLength, "store"},
                                                   {"camps.dat", kDojoRecordLength, "dojo"}}};

std::string Path(const std::string& dir, std::string_view name) {
  return (fs::path(dir.empty() ? "." : dir) / name).string();
}

bool WriteWhole(const std::string& path, const std::string& bytes, std::string* err) {
  std::string why;
  // O_TRUNC drops the old contents, so a repair that shortens a file leaves no old bytes behind
  // the new ones.
  if (!WriteGameFile(path, O_TRUNC, bytes, &why)) {
    *err = path + " cannot be written";
    return false;
  }
  return true;
}

// The records of one file held in memory while it is checked.
struct Table {
  RecordFileKind kind;
  bool present = false;
  bool notRegular = false;  // something that is no file stands in its place
  size_t partial = 0;  // bytes of a partial record at the end
  std::vector<std::string> records;
  // Set only in a repair; Save leaves a table without it unwritten.
  bool changed = false;

  int Count() const { return static_cast<int>(records.size()); }
};

Table Load(const std::string& dir, const RecordFileKind& kind) {
  Table t;
  t.kind = kind;
  // When nothing comes back, present stays false, and notRegular decides which of its two reports
  // CheckFile makes.
  const std::optional<std::string> bytes = ReadRegularFile(Path(dir, kind.name), &t.notRegular);
  if (!bytes) return t;
  t.present = true;
  // Only whole records go into the table: with a record length of 100, 250 bytes would give 2
  // records and a partial of 50. The tail is counted but not kept, so writing the table back cuts
  // it off.
  const size_t whole = bytes->size() / kind.length;
  t.partial = bytes->size() % kind.length;
  for (size_t i = 0; i < whole; ++i) t.records.push_back(bytes->substr(i * kind.length, kind.length));
  return t;
}

// One pass over the world: finds the problems and, when repairing, puts
// them right in the tables.
class Examiner {
 public:
  // All the files are loaded before any check runs, because the checks compare one file with
  // another. A MAP.LST that cannot be read does not stop the examination; it limits what
  // CheckStreets can rebuild.
  Examiner(const std::string& dir, bool repair) : dir_(dir), repair_(repair) {
    for (const RecordFileKind& kind : kFiles) tables_.push_back(Load(dir, kind));
    haveMapList_ = ReadMapList(Path(dir, kMapListName), &links_, &mapListErr_);
  }

  // The order matters. CheckStores fills shops.dat before CheckStreets measures Store against its
  // count: with shops.dat missing, a repair counts five stores, while a plain check counts 0 and
  // reports every street that has one. CheckStreets clears bad Dojo numbers and builds missing
  // streets before CheckDojos asks which dojos the streets name. CheckPlayers frees zeroed records
  // before CheckMail collects the players a letter can reach.
  void Run() {
    for (Table& t : tables_) CheckFile(t);
    CheckStores();
    CheckStreets();
    CheckPlayers();
    CheckDojos();
    CheckMail();
  }

  bool Save(std::string* err) {
    for (Table& t : tables_) {
      // Whatever stands in a file's place is left alone, even if a check has filled its table in
      // memory.
      if (!t.changed || t.notRegular) continue;
      std::string bytes;
      for (const std::string& r : t.records) bytes += r;
      // Stops at the first file that fails; changed files before it in kFiles are already written
      // by then.
      if (!WriteWhole(Path(dir_, t.kind.name), bytes, err)) return false;
    }
    return true;
  }

  std::vector<WorldProblem> problems;

 private:
  // The reference stays valid because tables_ does not grow after the constructor. A name that is
  // not found gives the first table, player.dat.
  Table& Get(std::string_view name) {
    for (Table& t : tables_) {
      if (name == t.kind.name) return t;
    }
    return tables_.front();
  }

  void Report(const Table& t, int record, std::string field, std::string what, std::string fix,
              bool repairable = true) {
    problems.push_back({t.kind.name, record, std::move(field), std::move(what), std::move(fix),
                        repairable, t.kind.recordName});
  }

  void CheckFile(Table& t) {
    if (t.notRegular) {
      Report(t, 0, "", "is not a regular file",
             "none: move it out of the way, then repair again to create the file", false);
      return;
    }
    if (!t.present) {
      Report(t, 0, "", "the file is missing",
             std::string(t.kind.name) == "map.dat" ? "created with the streets of MAP.LST"
                                                   : "created empty");
      // The table is still empty, so Save writes an empty file unless CheckStores or CheckStreets
      // adds records first.
      t.changed = repair_;
      return;
    }
    if (t.partial != 0) {
      // The piece is numbered as the record after the last whole one: behind 12 whole records it
      // is record 13.
      Report(t, t.Count() + 1, "",
             "a partial record of " + std::to_string(t.partial) + " bytes at the end",
             "cut off");
      t.changed = repair_;
    }
  }

  // The street s of a new city, without the drawn name and mines.
  std::string FreshStreet(int s) const {
    StreetRecord r;
    if (haveMapList_) r.Links = links_[static_cast<size_t>(s - 1)];
    r.LastMaster = std::string(SeedName(0));
    r.Store = StoreForStreet(s);
    return EncodeStreet(r);
  }

  // Link k counts from 0 and street s from 1. Without MAP.LST the answer is 0, which means no
  // link.
  int32_t FreshLink(int s, size_t k) const {
    return haveMapList_ ? links_[static_cast<size_t>(s - 1)][k] : 0;
  }

  void CheckStreets() {
    Table& map = Get("map.dat");
    // These counts hold for the whole pass, since a repair frees players and dojos by overwriting
    // their records and never by removing them.
    const int players = Get("player.dat").Count();
    const int dojos = Get("camps.dat").Count();
    const int stores = Get("shops.dat").Count();
    // CheckFile has already reported a missing map.dat, so only one that is present is measured
    // here. Surplus streets can be cut off in any case, but missing ones need MAP.LST.
    if (map.Count() != kStreetCount && map.present) {
      const bool few = map.Count() < kStreetCount;
      Report(map, 0, "",
             "holds " + std::string(map.Count() == 1 ? "1 street" : std::to_string(map.Count()) + " streets") +
                 "; the city has " +
                 std::to_string(kStreetCount),
             few ? (haveMapList_ ? "the missing streets built from MAP.LST"
                                 : "none: " + mapListErr_)
                 : "the records beyond street 200 cut off",
             !few || haveMapList_);
    }
    if (repair_) {
      if (map.Count() > kStreetCount) {
        map.records.resize(kStreetCount);
        map.changed = true;
      }
      // A map that is present but short stays short without MAP.LST. New streets take the next
      // number each time: after 198 records, streets 199 and 200 are added.
      if (haveMapList_ || !map.present) {
        while (map.Count() < kStreetCount) {
          map.records.push_back(FreshStreet(map.Count() + 1));
          map.changed = true;
        }
      }
    }
    // The bound covers a map that stayed short and, in a plain check, one with surplus records,
    // which were reported above as a whole.
    for (int s = 1; s <= std::min(map.Count(), kStreetCount); ++s) {
      // Values are put right in this decoded copy even in a plain check; the table receives them
      // only in a repair.
      StreetRecord r = DecodeStreet(map.records[static_cast<size_t>(s - 1)]);
      bool changed = false;
      for (size_t k = 0; k < r.Links.size(); ++k) {
        if (r.Links[k] < 0 || r.Links[k] > kStreetCount) {
          Report(map, s, "Link" + std::to_string(k + 1),
                 "leads to street " + std::to_string(r.Links[k]) +
                     ", outside 0 to 200 (0 is no link)",
                 "set to " + std::to_string(FreshLink(s, k)) + " as in MAP.LST");
          r.Links[k] = FreshLink(s, k);
          changed = true;
        }
      }
      // The three guard fields are cleared together, with a single report on the first bad one in
      // the order GuardOwner, GuardClan, Guards. With 10 players, a street with owner 12 and clan
      // 5 is reported for GuardOwner alone.
      const bool badOwner = r.GuardOwner < 0 || r.GuardOwner > players;
      const bool badClan = r.GuardClan < 0 || r.GuardClan > kClanCount;
      if (badOwner || badClan || r.Guards < 0) {
        Report(map, s, badOwner ? "GuardOwner" : badClan ? "GuardClan" : "Guards",
               badOwner ? "names player " + std::to_string(r.GuardOwner) + ", but player.dat has " +
                              std::to_string(players)
               : badClan ? "is clan " + std::to_string(r.GuardClan) + ", not 0 to 3"
                         : "is " + std::to_string(r.Guards) + ", below 0",
               "the guards dismissed (Guards, GuardOwner and GuardClan 0)");
        r.Guards = r.GuardOwner = r.GuardClan = 0;
        changed = true;
      }
      if (r.Dojo < 0 || r.Dojo > dojos) {
        Report(map, s, "Dojo",
               "names dojo " + std::to_string(r.Dojo) + ", but camps.dat has " +
                   std::to_string(dojos),
               "set to 0");
        r.Dojo = 0;
        changed = true;
      }
      if (r.Store < 0 || r.Store > stores) {
        Report(map, s, "Store",
               "names store " + std::to_string(r.Store) + ", but shops.dat has " +
                   std::to_string(stores),
               "set to " + std::to_string(StoreForStreet(s)));
        r.Store = StoreForStreet(s);
        changed = true;
      }
      if (r.StreetMines < 0) {
        Report(map, s, "StreetMines", "is " + std::to_string(r.StreetMines) + ", below 0",
               "set to 0");
        r.StreetMines = 0;
        changed = true;
      }
      if (changed && repair_) {
        // Only the fields above change: the record is re-encoded from
        // what it held, whose reserved integers are always 0.
        map.records[static_cast<size_t>(s - 1)] = EncodeStreet(r);
        map.changed = true;
      }
    }
  }

  void CheckStores() {
    Table& shops = Get("shops.dat");
    // A missing shops.dat was reported by CheckFile and is not reported twice, but the repair
    // below still fills it.
    if (shops.present && shops.Count() < kStoreCount) {
      Report(shops, 0, "",
             "holds " + std::string(shops.Count() == 1 ? "1 store" : std::to_string(shops.Count()) + " stores") +
                 "; the city has " +
                 std::to_string(kStoreCount),
             "the missing store names written");
    }
    if (repair_) {
      // The record count doubles as the index of the next name: with 3 stores present, names 3 and
      // 4 are written and the first three records stay as they are.
      while (shops.Count() < kStoreCount) {
        StoreRecord r;
        r.Name = std::string(kStoreNames[static_cast<size_t>(shops.Count())]);
        shops.records.push_back(EncodeStore(r));
        shops.changed = true;
      }
    }
  }

  void CheckPlayers() {
    Table& players = Get("player.dat");
    for (int n = 1; n <= players.Count(); ++n) {
      const std::string& bytes = players.records[static_cast<size_t>(n - 1)];
      // Tested on the raw bytes before decoding, so such a record gets this one report and none
      // for its single fields.
      if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == '\0'; })) {
        Report(players, n, "", "holds nothing but zero bytes (as a crash can leave a record)",
               "freed as a retired master's record");
        if (repair_) {
          // Overwritten in place, because GuardOwner in map.dat refers to a master by his record
          // number and removing one would shift the rest.
          players.records[static_cast<size_t>(n - 1)] = EncodePlayer(RetiredRecord());
          players.changed = true;
        }
        continue;
      }
      PlayerRecord r = DecodePlayer(bytes);
      if (IsFreePlayer(r)) continue;
      bool changed = false;
      if (r.Clan < 1 || r.Clan > kClanCount) {
        Report(players, n, "Clan", "is " + std::to_string(r.Clan) + ", not 1 to 3", "set to 1");
        r.Clan = 1;
        changed = true;
      }
      const std::pair<const char*, int32_t*> streets[] = {{"Street", &r.Street},
                                                          {"LastStreet", &r.LastStreet}};
      for (const auto& [field, value] : streets) {
        if (*value < 0 || *value > kStreetCount) {
          Report(players, n, field, "is street " + std::to_string(*value) + ", outside 0 to 200",
                 "set to 0");
          *value = 0;
          changed = true;
        }
      }
      // Turns may be below 0: a move costs a turn even when none is left.
      const std::pair<const char*, int32_t*> counts[] = {{"Mines", &r.Mines},
                                                         {"Strength", &r.Strength}};
      for (const auto& [field, value] : counts) {
        if (*value < 0) {
          Report(players, n, field, "is " + std::to_string(*value) + ", below 0", "set to 0");
          *value = 0;
          changed = true;
        }
      }
      // Must follow the Strength check, so that the title comes from the mended value: a Strength
      // of -5 is 0 by now, and a bad rank becomes the title for 0.
      if (!IsRankTitle(Trim(r.Rank))) {
        Report(players, n, "Rank", "is \"" + Trim(r.Rank) + "\", which no master can hold",
               std::string("set to \"") + RankTitleFor(static_cast<float>(r.Strength)) + "\"");
        r.Rank = RankTitleFor(static_cast<float>(r.Strength));
        changed = true;
      }
      if (changed && repair_) {
        players.records[static_cast<size_t>(n - 1)] = EncodePlayer(r);
        players.changed = true;
      }
    }
  }

  // A dojo stands in the street that names it; one that no street names
  // (streetgen rebuilt the city, which keeps the dojos) can never be
  // reached again.
  void CheckDojos() {
    Table& dojos = Get("camps.dat");
    const Table& map = Get("map.dat");
    // The dojo numbers that streets name. A 0 from a street without a dojo goes in too and matches
    // nothing, since dojos count from 1. With three dojos and streets naming 1 and 3, dojo 2 is
    // reported unless it is free already.
    std::set<int32_t> standing;
    for (int s = 1; s <= std::min(map.Count(), kStreetCount); ++s) {
      standing.insert(DecodeStreet(map.records[static_cast<size_t>(s - 1)]).Dojo);
    }
    for (int n = 1; n <= dojos.Count(); ++n) {
      const DojoRecord d = DecodeDojo(dojos.records[static_cast<size_t>(n - 1)]);
      if (TrimRight(d.Name) == kFreeDojoName || standing.count(n) != 0) continue;
      Report(dojos, n, "", "stands in no street of map.dat", "freed");
      if (repair_) {
        DojoRecord freed;
        freed.Name = std::string(kFreeDojoName);
        // Freed in place, so that the other dojos keep the numbers the streets hold.
        dojos.records[static_cast<size_t>(n - 1)] = EncodeDojo(freed);
        dojos.changed = true;
      }
    }
  }

  void CheckMail() {
    Table& mail = Get("mess.dat");
    // The BBS names of the players a letter can reach, looked up once.
    std::set<std::pair<std::string, std::string>> recipients;
    for (const std::string& bytes : Get("player.dat").records) {
      const PlayerRecord p = DecodePlayer(bytes);
      if (!IsFreePlayer(p)) recipients.emplace(TrimRight(p.BbsFirstName), TrimRight(p.BbsLastName));
    }
    for (int n = 1; n <= mail.Count(); ++n) {
      const MailRecord m = DecodeMail(mail.records[static_cast<size_t>(n - 1)]);
      if (TrimRight(m.FromFirst) == kFreeMailSender) continue;
      const std::string first = TrimRight(m.ToBbsFirst), last = TrimRight(m.ToBbsLast);
      // Both BBS names must match, capitals included, once trailing blanks are gone. If player.dat
      // has no active player, every waiting letter is reported.
      if (recipients.count({first, last}) != 0) continue;
      Report(mail, n, "ToBbsFirst",
             "a letter to " + first + " " + last + ", who is no player", "freed as a read letter");
      if (repair_) {
        mail.records[static_cast<size_t>(n - 1)] = EncodeMail(ReadLetterRecord());
        mail.changed = true;
      }
    }
  }

  std::string dir_;
  bool repair_;
  std::vector<Table> tables_;
  StreetLinks links_{};
  bool haveMapList_ = false;
  std::string mapListErr_;
};

}  // namespace


// A plain check marks no table as changed and never calls Save, so the record files stay as they
// are.
std::vector<WorldProblem> CheckWorld(const std::string& dir) {
  Examiner e(dir, false);
  e.Run();
  return e.problems;
}

// True means that the writes succeeded, not that the world has no problems left: one marked as not
// repairable does not make this false.
bool RepairWorld(const std::string& dir, std::string* err) {
  Examiner e(dir, true);
  e.Run();
  return e.Save(err);
}

bool PruneBackups(const std::string& dir, int keep, std::vector<std::string>* removed,
                  std::string* err) {
  // backup-YYYYMMDD-HHMMSS, then -2, -3, ... for more in one second.
  struct Backup {
    std::string stamp;
    long long serial = 1;
    std::string name;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.empty() ? "." : dir, ec)) {
    const std::string name = entry.path().filename().string();
    // is_directory follows links, so the separate link test is what keeps a link to a directory
    // from being counted or removed.
    if (!name.starts_with("backup-") || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    // The prefix has 7 characters, so substr cannot start past the end, and a stamp that is too
    // short fails the length test before its dash is looked at. In backup-YYYYMMDD-HHMMSS-3 the
    // stamp takes characters 7 to 21, the dash is character 22 and the serial starts at 23.
    Backup b{name.substr(7, 15), 1, name};
    if (b.stamp.size() != 15 || b.stamp[8] != '-') continue;
    if (name.size() > 22) {
      if (name[22] != '-') continue;
      try {
        // stoll throws when no number follows the dash or when it is too large; such a directory
        // is passed over and never pruned.
        b.serial = std::stoll(name.substr(23));
      } catch (const std::exception&) {
        continue;
      }
    }
    backups.push_back(b);
  }
  if (ec) {
    *err = dir + ": " + ec.message();
    return false;
  }
  // Stamps sort as text because their fields have fixed widths, largest unit first. Serials are
  // compared as numbers, which puts -10 after -2.
  std::sort(backups.begin(), backups.end(), [](const Backup& x, const Backup& y) {
    return x.stamp != y.stamp ? x.stamp < y.stamp : x.serial < y.serial;
  });
  // The sizes are compared first because the unsigned subtraction would wrap around with fewer
  // backups than keep. Of 5 backups with keep 3, indexes 0 and 1 go, the two oldest.
  const size_t drop = backups.size() > static_cast<size_t>(keep) ? backups.size() - static_cast<size_t>(keep) : 0;
  for (size_t i = 0; i < drop; ++i) {
    // remove_all takes links inside away as links, never what they name.
    fs::remove_all(fs::path(dir.empty() ? "." : dir) / backups[i].name, ec);
    if (ec) {
      *err = backups[i].name + " cannot be removed: " + ec.message();
      return false;
    }
    // Filled as the loop goes, so after a failure it still names the directories already gone,
    // which RunCheck then logs.
    removed->push_back(backups[i].name);
  }
  return true;
}
