/*
 * Keeps a league's state in files and converts it to and from JSON: standings, snapshots, letters,
 * the hall of fame, the reset mark and a queue of events. The FromJson functions check types,
 * lengths and ranges through TextField and NumberField before a value is taken, and put the reason
 * for a refusal in a string. Writes of standings, fame and events go through ReplaceFile, which
 * fills a temporary file and renames it into place. Reads go through ReadSmallFile, which sets a
 * size limit and can tell an absent file from a failed read. The hall of fame on disk is plain
 * text with bars between the columns, separate from its JSON form.
 */
#include "records/league_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "common/game_file.h"
#include "common/paths.h"
#include "common/random.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "records/layouts.h"

using nlohmann::json;

namespace {

// Reads errno at the moment of the call, so callers holding a saved error code put it back into
// errno first.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }


// The bounds are ints, so a value that passes NumberField fits the narrowing cast. On failure *out
// is left as it was.
bool IntField(const json& j, const char* key, int low, int high, int* out) {
  int64_t n = 0;
  if (!NumberField(j, key, low, high, &n)) return false;
  *out = static_cast<int>(n);
  return true;
}

}  // namespace

// Syncing a directory makes changes to its entries, such as a rename or a removal, last through a
// crash; syncing a file alone does not promise that. An empty dir means the current directory.
bool SyncDir(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Compact output on one line. Bytes that are not valid UTF-8 become the replacement character;
// with the library's default handler, dump would throw on them.
std::string JsonText(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Gives the text as it reads after a trip through JSON. It may come back longer: a stray byte 0x81
// returns as the three bytes of the replacement character, which matters when the length is
// checked afterwards.
std::string AsSentText(const std::string& text) {
  return json::parse(JsonText(json(text))).get<std::string>();
}

// The limit most counts bytes, not characters. Too long a text is refused rather than cut, and
// *out changes only on success.
bool TextField(const json& j, const char* key, size_t most, std::string* out) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  const std::string& s = it->get_ref<const std::string&>();
  if (s.size() > most) return false;
  for (char c : s) {
    // With a signed char, the bytes of UTF-8 letters would be negative and fail the test for
    // control characters. As unsigned they pass, while tabs, line ends and DEL are refused.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return false;
  }
  *out = s;
  return true;
}

// Takes JSON integers only: 3.0 and "3" are refused. Both bounds are included, and *out is written
// only on success.
bool NumberField(const json& j, const char* key, int64_t low, int64_t high, int64_t* out) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  // The parser keeps non-negative integers as unsigned. Clamping one of 2^63 or more to INT64_MAX
  // keeps it from wrapping to a negative number that might pass a low bound.
  const int64_t n = it->is_number_unsigned()
                        ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                        : it->get<int64_t>();
  if (n < low || n > high) return false;
  *out = n;
  return true;
}

json SnapshotJson(const LeagueSnapshot& s) {
  json masters = json::array();
  for (const LeagueMaster& m : s.masters) {
    masters.push_back({{"n", m.record},
                       {"first", m.first},
                       {"last", m.last},
                       {"clan", m.clan},
                       {"strength", m.strength},
                       {"rank", m.rank}});
  }
  // A braced list of pairs led by strings becomes a JSON object, while the three street counts,
  // being plain numbers, become an array.
  return {{"city", s.city},
          {"count", s.masterCount},
          {"streets", {s.streets[0], s.streets[1], s.streets[2]}},
          {"masters", masters}};
}

// *s is cleared first and filled as the checks pass, so after a false return it may be partly
// filled and is not to be used.
bool SnapshotFromJson(const json& j, LeagueSnapshot* s, std::string* why) {
  *s = LeagueSnapshot{};
  if (!j.is_object() || !TextField(j, "city", 30, &s->city) || s->city.empty() ||
      !IntField(j, "count", 0, 32767, &s->masterCount)) {
    *why = "snapshot without a city or a count of masters";
    return false;
  }
  const auto streets = j.find("streets");
  if (streets == j.end() || !streets->is_array() || streets->size() != 3) {
    *why = "snapshot without streets by clan";
    return false;
  }
  for (size_t i = 0; i < 3; ++i) {
    const json& n = (*streets)[i];
    // An unsigned value of 2^63 or more turns negative in get<int64_t> and so fails the lower
    // bound.
    if (!n.is_number_integer() || n.get<int64_t>() < 0 || n.get<int64_t>() > 200) {
      *why = "snapshot with a bad count of streets";
      return false;
    }
    s->streets[i] = n.get<int>();
  }
  // The count read above may be as high as 32767 while this list stops at kMostSnapshotMasters, so
  // the two need not agree and are not compared.
  const auto masters = j.find("masters");
  if (masters == j.end() || !masters->is_array() || masters->size() > kMostSnapshotMasters) {
    *why = "snapshot without a list of at most 200 masters";
    return false;
  }
  for (const json& m : *masters) {
    // Built afresh for each entry and added only when all its fields pass.
    LeagueMaster lm;
    if (!m.is_object() || !IntField(m, "n", 1, 32767, &lm.record) ||
        !TextField(m, "first", kMostNameLength, &lm.first) ||
        !TextField(m, "last", kMostNameLength, &lm.last) || !IntField(m, "clan", 1, 3, &lm.clan) ||
        !NumberField(m, "strength", -2000000000, 2000000000, &lm.strength) ||
        !TextField(m, "rank", 24, &lm.rank)) {
      *why = "snapshot with a bad master";
      return false;
    }
    s->masters.push_back(std::move(lm));
  }
  return true;
}

json LetterJson(const LeagueLetter& l) {
  json lines = json::array();
  for (const std::string& line : l.lines) lines.push_back(line);
  return {{"to_n", l.toRecord},       {"to_first", l.toFirst},     {"to_last", l.toLast},
          {"from_first", l.fromFirst}, {"from_last", l.fromLast}, {"from_city", l.fromCity},
          {"date", l.date},           {"lines", lines}};
}

bool LetterFromJson(const json& j, LeagueLetter* l, std::string* why) {
  *l = LeagueLetter{};
  if (!j.is_object() || !IntField(j, "to_n", 1, 32767, &l->toRecord) ||
      !TextField(j, "to_first", kMostNameLength, &l->toFirst) ||
      !TextField(j, "to_last", kMostNameLength, &l->toLast) ||
      !TextField(j, "from_first", kMostNameLength, &l->fromFirst) ||
      !TextField(j, "from_last", kMostNameLength, &l->fromLast) ||
      !TextField(j, "from_city", 30, &l->fromCity) || !TextField(j, "date", 10, &l->date)) {
    *why = "letter with a bad field";
    return false;
  }
  const auto lines = j.find("lines");
  // The size must match exactly, which lets the loop below index both arrays without further
  // checks.
  if (lines == j.end() || !lines->is_array() || lines->size() != kLetterLines) {
    *why = "letter without its five lines";
    return false;
  }
  for (size_t i = 0; i < kLetterLines; ++i) {
    // TextField looks a value up by key, so the array element is wrapped in a small object to get
    // the same type, length and control character checks.
    const json holder = {{"l", (*lines)[i]}};
    if (!TextField(holder, "l", kMostLetterLine, &l->lines[i])) {
      *why = "letter with a bad line";
      return false;
    }
  }
  return true;
}

json StandingsJson(const LeagueStandings& s) {
  json cities = json::array();
  for (const LeagueCity& c : s.cities) {
    cities.push_back({{"address", c.address},
                      {"snapshot", SnapshotJson(c.snapshot)},
                      {"last_heard", c.lastHeard},
                      {"silent", c.silent}});
  }
  return {{"league", s.league},
          {"address", s.address},
          {"generation", s.generation},
          {"cities", cities}};
}

// As with snapshots, *s may be partly filled after a false return. *why should be empty on entry,
// because a bad city keeps any text already in it.
bool StandingsFromJson(const json& j, LeagueStandings* s, std::string* why) {
  *s = LeagueStandings{};
  if (!j.is_object() || !TextField(j, "league", 8, &s->league) ||
      !TextField(j, "address", 32, &s->address) ||
      !NumberField(j, "generation", 0, INT64_MAX, &s->generation)) {
    *why = "standings without league, address or generation";
    return false;
  }
  const auto cities = j.find("cities");
  if (cities == j.end() || !cities->is_array() || cities->size() > kMostLeagueCities) {
    *why = "standings without a list of cities";
    return false;
  }
  for (const json& c : *cities) {
    LeagueCity city;
    // For an entry that is not an object both iterators are set to end(); the condition below then
    // stops at its first test, before they are used.
    const auto snapshot = c.is_object() ? c.find("snapshot") : c.end();
    const auto silent = c.is_object() ? c.find("silent") : c.end();
    if (!c.is_object() || !TextField(c, "address", 32, &city.address) ||
        !NumberField(c, "last_heard", 0, INT64_MAX, &city.lastHeard) || snapshot == c.end() ||
        silent == c.end() || !silent->is_boolean() ||
        !SnapshotFromJson(*snapshot, &city.snapshot, why)) {
      // SnapshotFromJson has already given a closer reason when the snapshot was at fault; the
      // general one is for the city's own fields.
      if (why->empty()) *why = "standings with a bad city";
      return false;
    }
    city.silent = silent->get<bool>();
    s->cities.push_back(std::move(city));
  }
  return true;
}

bool ReplaceFile(const std::string& dir, const std::string& name, const std::string& bytes,
                 int mode, std::string* err) {
  // The temporary file sits in the same directory, so the rename stays within one file system. Its
  // leading dot makes QueueNames pass over it, and the process id and random number keep writers
  // from sharing a name.
  const std::string temp =
      JoinPath(dir, "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(FreshRandomNumber()));
  const GameFileReplaced done = ReplaceGameFile(temp, JoinPath(dir, name), bytes, mode);
  // Errno below builds its message from errno, so the error code returned with the result is put
  // there.
  errno = done.error;
  switch (done.result) {
    case GameFileReplace::kReplaced:
      break;
    case GameFileReplace::kNotRegular:
      *err = NotRegularFileMessage(temp);
      return false;
    case GameFileReplace::kCreate:
      *err = Errno("cannot create " + temp);
      return false;
    case GameFileReplace::kWrite:
      *err = Errno("cannot write " + temp);
      return false;
    case GameFileReplace::kRename:
      *err = Errno("cannot rename " + temp);
      return false;
  }
  // The result is not passed on: true means that the new file is in place, not that the directory
  // entry has reached the disk.
  SyncDir(dir);
  return true;
}

bool LeagueResetMarked(const std::string& dir) {
  struct stat st;
  // Any failure other than "not found" counts as marked, so a directory that cannot be examined is
  // not taken for one without a reset. lstat also sees a symbolic link whose target is gone.
  return ::lstat(JoinPath(dir, kLeagueResetMarkName).c_str(), &st) == 0 || errno != ENOENT;
}

bool MarkLeagueReset(const std::string& dir, const std::string& text, std::string* err) {
  const std::string path = JoinPath(dir, kLeagueResetMarkName);
  // A mark left by a poll stopped part way stands for the same reset.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  // O_EXCL makes creation fail if something appeared at this path after the lstat above, so it is
  // not overwritten.
  if (!WriteGameFile(path, O_EXCL | O_NOFOLLOW, text, err)) return false;
  // Opened again just to sync the contents; fsync works on the file, whichever descriptor wrote
  // it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  // Unlike in ReplaceFile, a failed directory sync is reported here, so a true return after
  // creating the mark means both file and directory were synced.
  if (!synced || !SyncDir(dir)) {
    *err = Errno("cannot sync " + path);
    return false;
  }
  return true;
}

bool RemoveFileDurably(const std::string& dir, const std::string& name, std::string* err) {
  const std::string path = JoinPath(dir, name);
  // A file already gone counts as removed, so the call can be repeated after an interrupted run.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *err = Errno("cannot remove " + path);
    return false;
  }
  SyncDir(dir);
  return true;
}

bool UnmarkLeagueReset(const std::string& dir, std::string* err) {
  return RemoveFileDurably(dir, kLeagueResetMarkName, err);
}

// With missing given, an absent file returns false with *missing set and *err untouched. Without
// it, absence is an ordinary error with a message.
bool ReadSmallFile(const std::string& path, size_t most, std::string* bytes, std::string* err,
                   bool* missing) {
  if (missing != nullptr) *missing = false;
  const RegularFile in = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (in.result == FileOpen::kNotRegular) {
    *err = NotRegularFileMessage(path);
    return false;
  }
  if (in.result != FileOpen::kOpened) {
    if (in.error == ENOENT && missing != nullptr) {
      *missing = true;
      return false;
    }
    errno = in.error;
    *err = Errno("cannot open " + path);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(in.fd, &st) == 0;
  // Checked before reading, so that an oversized file is not loaded just to be refused.
  if (ok && static_cast<uint64_t>(st.st_size) > most) {
    ::close(in.fd);
    *err = path + " is larger than " + std::to_string(most) + " bytes";
    return false;
  }
  bytes->clear();
  ok = ok && ReadAll(in.fd, bytes);
  ::close(in.fd);
  // The size is tested again because the file may have grown between fstat and the read.
  if (!ok || bytes->size() > most) {
    *err = "cannot read " + path;
    return false;
  }
  return true;
}

// An absent file is a valid start: the result is true with empty standings. False means that the
// file exists but could not be read or understood, or could not be opened.
bool ReadStandings(const std::string& dir, LeagueStandings* s, std::string* err) {
  std::string bytes;
  bool missing = false;
  *s = LeagueStandings{};
  if (!ReadSmallFile(JoinPath(dir, kLeagueStandingsName), 64 << 20, &bytes, err, &missing)) {
    // missing is true just when the file is absent, so it serves directly as the return value.
    return missing;
  }
  // With exceptions turned off, bad JSON yields a discarded value, which is tested below.
  const json j = json::parse(bytes, nullptr, false);
  std::string why;
  if (j.is_discarded() || !StandingsFromJson(j, s, &why)) {
    *err = std::string(kLeagueStandingsName) + " is damaged: " + (why.empty() ? "not JSON" : why);
    return false;
  }
  return true;
}

bool WriteStandings(const std::string& dir, const LeagueStandings& s, std::string* err) {
  return ReplaceFile(dir, kLeagueStandingsName, JsonText(StandingsJson(s)) + "\n", 0644, err);
}

json FameJson(const std::vector<LeagueFameRow>& rows) {
  json a = json::array();
  for (const LeagueFameRow& r : rows) {
    a.push_back({{"season", r.season}, {"ended", r.ended}, {"place", r.place},
                 {"master", r.master}, {"city", r.city}, {"clan", r.clan},
                 {"rank", r.rank}, {"strength", r.strength}});
  }
  return a;
}

// rows is emptied first and may hold the places before the bad one after a false return.
bool FameFromJson(const json& j, std::vector<LeagueFameRow>* rows, std::string* why) {
  rows->clear();
  if (!j.is_array() || j.size() > kLeagueFamePlaces) {
    *why = "hall of fame without a list of at most " + std::to_string(kLeagueFamePlaces) + " places";
    return false;
  }
  for (const json& f : j) {
    LeagueFameRow r;
    if (!f.is_object() || !NumberField(f, "season", 1, INT32_MAX, &r.season) ||
        !TextField(f, "ended", 10, &r.ended) || !IntField(f, "place", 1, 1000, &r.place) ||
        !TextField(f, "master", 2 * kMostNameLength + 1, &r.master) ||
        !TextField(f, "city", 30, &r.city) || !TextField(f, "clan", 30, &r.clan) ||
        !TextField(f, "rank", 24, &r.rank) ||
        !NumberField(f, "strength", -2000000000, 2000000000, &r.strength)) {
      *why = "hall of fame with a bad place";
      return false;
    }
    rows->push_back(std::move(r));
  }
  return true;
}

// Ranks the masters of all cities together by strength and keeps the first kLeagueFamePlaces. A
// city marked silent still takes part with the snapshot held for it.
std::vector<LeagueFameRow> FinalStandings(int64_t season, const std::string& ended,
                                          const std::vector<LeagueCity>& cities) {
  // Pointers into cities, so that sorting moves no names about. They are used only while the
  // caller's vector is alive, and the rows returned hold copies.
  struct Ranked {
    const LeagueMaster* master;
    const std::string* city;
  };
  std::vector<Ranked> best;
  for (const LeagueCity& c : cities) {
    for (const LeagueMaster& m : c.snapshot.masters) best.push_back({&m, &c.snapshot.city});
  }
  // Stable, so masters of equal strength keep the order of their cities, then their order within
  // the snapshot.
  std::stable_sort(best.begin(), best.end(), [](const Ranked& a, const Ranked& b) {
    return a.master->strength > b.master->strength;
  });
  if (best.size() > kLeagueFamePlaces) best.resize(kLeagueFamePlaces);
  std::vector<LeagueFameRow> rows;
  for (const Ranked& r : best) {
    const std::string_view clan = ClanNameOf(r.master->clan);
    // The place is the row's position from 1, and equal strengths do not share one: 500, 500 and
    // 300 get places 1, 2 and 3.
    rows.push_back({season, ended, static_cast<int>(rows.size()) + 1,
                    r.master->first + " " + r.master->last, *r.city, std::string(clan),
                    r.master->rank, r.master->strength});
  }
  return rows;
}

namespace {

// Writes eight cells in the order ReadLeagueFame expects. A new column must be added in both,
// since the reader skips lines with any other number of cells.
std::string FameLine(const LeagueFameRow& r) {
  return std::to_string(r.season) + " | " + FameColumn(r.ended) + " | " + std::to_string(r.place) +
         " | " + FameColumn(r.master) + " | " + FameColumn(r.city) + " | " + FameColumn(r.clan) +
         " | " + FameColumn(r.rank) + " | " + std::to_string(r.strength) + "\n";
}

std::optional<int64_t> FameNumber(const std::string& text) {
  // Twelve characters at most keep the sum below 10^12, so the arithmetic that follows cannot
  // overflow.
  if (text.empty() || text.size() > 12) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  // A minus sign with no digits after it is not a number.
  if (i == text.size()) return std::nullopt;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -n : n;
}

}  // namespace

// An absent file gives true and no rows. Lines that do not parse are passed over without an error.
bool ReadLeagueFame(const std::string& dir, std::vector<LeagueFameRow>* rows, std::string* err) {
  rows->clear();
  std::string text;
  bool missing = false;
  if (!ReadSmallFile(JoinPath(dir, kLeagueFameName), 16 << 20, &text, err, &missing)) return missing;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its line end.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> cells;
    size_t at = 0;
    // Each separator is three characters, so the next cell starts at bar + 3: in "7 | x" bar is 1
    // and the next cell starts at 4. What follows the last separator is added after the loop.
    for (size_t bar; (bar = line.find(" | ", at)) != std::string::npos; at = bar + 3) {
      cells.push_back(line.substr(at, bar - at));
    }
    cells.push_back(line.substr(at));
    if (cells.size() != 8) continue;
    const auto season = FameNumber(cells[0]), place = FameNumber(cells[2]),
               strength = FameNumber(cells[7]);
    if (!season || *season < 1 || !place || *place < 1 || *place > 1000 || !strength) continue;
    rows->push_back({*season, cells[1], static_cast<int>(*place), cells[3], cells[4], cells[5],
                     cells[6], *strength});
  }
  return true;
}

// Replaces the season's rows instead of adding to them, so writing the same season twice leaves no
// doubles. The whole file is rewritten from the parsed rows, so lines the reader skipped are not
// carried over.
bool WriteLeagueFameSeason(const std::string& dir, int64_t season,
                           const std::vector<LeagueFameRow>& rows, std::string* err) {
  std::vector<LeagueFameRow> all;
  // A file that exists but cannot be read stops the write here, which keeps the older seasons from
  // being replaced by the new rows alone.
  if (!ReadLeagueFame(dir, &all, err)) return false;
  std::erase_if(all, [&](const LeagueFameRow& r) { return r.season == season; });
  all.insert(all.end(), rows.begin(), rows.end());
  // Stable, so rows within a season keep the order they were given in.
  std::stable_sort(all.begin(), all.end(),
                   [](const LeagueFameRow& a, const LeagueFameRow& b) { return a.season < b.season; });
  std::string text;
  for (const LeagueFameRow& r : all) text += FameLine(r);
  return ReplaceFile(dir, kLeagueFameName, text, 0644, err);
}

std::vector<LeagueFameRow> LastSeasonFame(const std::vector<LeagueFameRow>& rows) {
  std::vector<LeagueFameRow> last;
  for (const LeagueFameRow& r : rows) {
    // A higher season throws out what was gathered so far, so the rows need not be sorted: seasons
    // 3, 4, 4, 3 leave the two rows of season 4.
    if (!last.empty() && r.season > last.front().season) last.clear();
    if (last.empty() || r.season == last.front().season) last.push_back(r);
  }
  return last;
}

bool QueueEvent(const std::string& dir, const LeagueQueued& e, std::string* err) {
  const std::string queue = JoinPath(dir, kLeagueQueueDir);
  struct stat st {};
  if (::lstat(queue.c_str(), &st) != 0 && !MakeGameDirectory(queue, err)) return false;
  // Named by the local monotonic clock, so that the poll takes the queue in
  // the order it was written; pid and a random part keep names apart.
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  char stamp[32];
  // Zeros pad the nanoseconds to 20 digits so that names sort as text in the order of their
  // numbers; unpadded, 10 would sort before 9. A time of 5 s and 7 ns gives 00000000005000000007.
  std::snprintf(stamp, sizeof stamp, "%020lld",
                static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  const std::string name =
      std::string(stamp) + "-" + std::to_string(::getpid()) + "-" + std::to_string(FreshRandomNumber()) + ".ev";
  const json j = {{"kind", e.kind}, {"to", e.to}, {"body", e.body}};
  // The event appears under its .ev name by a rename, so a poll listing the directory does not
  // pick up a half-written one.
  return ReplaceFile(queue, name, JsonText(j) + "\n", 0644, err);
}

// A queue directory that cannot be opened, such as one not yet made, gives an empty list.
std::vector<std::string> QueueNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(JoinPath(dir, kLeagueQueueDir).c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // The length test comes before compare, because size() - 3 would wrap around for a shorter
    // name. Names with a leading dot include the temporary files of ReplaceFile.
    if (name.empty() || name[0] == '.' || name.size() < 4 ||
        name.compare(name.size() - 3, 3, ".ev") != 0) {
      continue;
    }
    names.push_back(name);
  }
  ::closedir(d);
  // readdir promises no order; sorting puts the time stamps, and so the events, in sequence.
  std::sort(names.begin(), names.end());
  return names;
}

bool ReadQueued(const std::string& dir, const std::string& name, LeagueQueued* e,
                std::string* err) {
  std::string bytes;
  // No missing flag is passed, so an event file that has gone since it was listed is reported as
  // an error.
  if (!ReadSmallFile(JoinPath(JoinPath(dir, kLeagueQueueDir), name), 64 * 1024, &bytes, err)) {
    return false;
  }
  const json j = json::parse(bytes, nullptr, false);
  // contains must come before j["body"], since indexing a const object by an absent key is
  // undefined. The body need only be an object; its fields are left for the caller to check.
  if (j.is_discarded() || !j.is_object() || !TextField(j, "kind", 16, &e->kind) ||
      !TextField(j, "to", 32, &e->to) || !j.contains("body") || !j["body"].is_object()) {
    *err = name + " in " + kLeagueQueueDir + " is damaged";
    return false;
  }
  e->body = j["body"];
  return true;
}
