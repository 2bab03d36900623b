/*
 * Reads the fixed-length record files of the game directory into decoded records, gives the names
 * and states shown for them, and guards edits with locks and a log line. The typed readers go
 * through Decoded and ReadRecords, so the order of a result is the order of the records in its
 * file. LockPlayer and LockGame work on a WorldLock the caller owns: they open it, take the game
 * hold, and only then look for an unfinished league reset. LogChange words its failure as if the
 * change were already made, so it belongs after the write.
 */
#include "admin/game_dir.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "admin/check.h"
#include "common/log_file.h"
#include "common/text.h"
#include "records/league_files.h"
#include "records/rank_titles.h"

namespace fs = std::filesystem;

std::string GamePath(const AdminContext& c, std::string_view name) {
  return (fs::path(c.dir) / name).string();
}

std::vector<std::string> ReadRecords(const AdminContext& c, std::string_view name, size_t length) {
  std::vector<std::string> records;
  // A FIFO or a device in a record file's place is no records (check says
  // so), never a wait.
  bool notRegular = false;
  // A file that gives no bytes to read counts as empty, so the caller sees no records rather than
  // an error.
  const std::string bytes = ReadRegularFile(GamePath(c, name), &notRegular).value_or("");
  // Only whole records are taken: with a length of 100 and 250 bytes, the records at 0 and 100 are
  // kept and the last 50 bytes are left out. The length must be above zero, or at would never move
  // on.
  for (size_t at = 0; at + length <= bytes.size(); at += length) records.push_back(bytes.substr(at, length));
  return records;
}

namespace {

// Record is deduced from decode alone; nothing ties length to it, so each caller must pair the
// decoder with the length of its own record.
template <typename Record>
std::vector<Record> Decoded(const AdminContext& c, std::string_view name, size_t length,
                            Record (*decode)(std::string_view)) {
  std::vector<Record> out;
  for (const std::string& r : ReadRecords(c, name, length)) out.push_back(decode(r));
  return out;
}

}  // namespace

std::vector<PlayerRecord> ReadPlayers(const AdminContext& c) {
  return Decoded(c, "player.dat", kPlayerRecordLength, DecodePlayer);
}
std::vector<StreetRecord> ReadStreets(const AdminContext& c) {
  return Decoded(c, "map.dat", kStreetRecordLength, DecodeStreet);
}
std::vector<DojoRecord> ReadDojos(const AdminContext& c) {
  return Decoded(c, "camps.dat", kDojoRecordLength, DecodeDojo);
}
std::vector<StoreRecord> ReadStores(const AdminContext& c) {
  return Decoded(c, "shops.dat", kStoreRecordLength, DecodeStore);
}
std::vector<MailRecord> ReadLetters(const AdminContext& c) {
  return Decoded(c, "mess.dat", kMailRecordLength, DecodeMail);
}

std::string MasterName(const PlayerRecord& p) { return Trim(p.FirstName) + " " + Trim(p.LastName); }
std::string BbsName(const PlayerRecord& p) { return Trim(p.BbsFirstName) + " " + Trim(p.BbsLastName); }
// A clan number without a name is shown as its digits.
std::string ClanName(int32_t clan) {
  const std::string_view name = ClanNameOf(clan);
  return name.empty() ? std::to_string(clan) : std::string(name);
}
bool IsFreeDojoRecord(const DojoRecord& d) { return TrimRight(d.Name) == kFreeDojoName; }
bool IsReadLetter(const MailRecord& m) { return TrimRight(m.FromFirst) == kFreeMailSender; }

// An empty text also counts as a zero record, since all_of holds for an empty range.
bool IsZeroRecord(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == '\0'; });
}

// Only the name is set; it is what IsFreeDojoRecord goes by. The other fields keep the defaults of
// DojoRecord.
DojoRecord FreeDojoRecord() {
  DojoRecord d;
  d.Name = std::string(kFreeDojoName);
  return d;
}

// What the record holds is judged before the locks are asked, so a free or empty record never
// shows as online. The zero test needs bytes, hence the record is encoded again. Without an open
// lock nobody can be asked, and a record in use by a player shows as offline.
std::string PlayerState(const PlayerRecord& p, int n, const WorldLock* lock) {
  if (IsFreePlayer(p)) return "free";
  if (IsZeroRecord(EncodePlayer(p))) return "empty";
  if (lock != nullptr && lock->IsOpen()) {
    switch (lock->UseOf(n)) {
      case PlayerUse::kOnline: return "online";
      case PlayerUse::kInUse: return "in use";
      case PlayerUse::kFree: break;
    }
  }
  return "offline";
}

// Takes digits with an optional leading minus; a plus sign, a blank or a lone "-" gives nullopt.
// The limit of 12 characters keeps n far below the top of long long, so the sum cannot overflow.
// "-30" starts at i = 1, makes 3, then 30, and returns -30.
std::optional<long long> WholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  long long n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -n : n;
}

std::optional<int> PlayerNumber(const AdminContext& c, const AdminArgs& a, size_t count) {
  const std::optional<long long> n = a.words.empty() ? std::nullopt : WholeNumber(a.words[0]);
  // The range is checked as long long before the cast to int, so a huge number is refused and not
  // cut down to a valid one. With a count of 0 every number is refused.
  if (!n || *n < 1 || *n > static_cast<long long>(count)) {
    *c.err << "nightfang-admin: no player " << (a.words.empty() ? "" : a.words[0])
           << "; player.dat holds players 1 to " << count << '\n';
    return std::nullopt;
  }
  return static_cast<int>(*n);
}

namespace {

// A league's poll stopped in the middle of making the city ready for a
// new season: nothing is changed until the next poll has finished it.
// Looked at under the game hold, which the poll holds while it works.
bool NoLeagueResetUnderWay(const AdminContext& c) {
  if (!LeagueResetMarked(c.dir)) return true;
  *c.err << "nightfang-admin: the city is being made ready for a new season of the league ("
         << kLeagueResetMarkName << "); nothing was changed. Try again after the next league poll.\n";
  return false;
}

}  // namespace

// On true the lock holds both the shared game hold and the mark on player n, and the caller must
// keep it until the record is written. On false after the first hold, nothing is given back here;
// what was taken stays with the caller's lock.
bool LockPlayer(const AdminContext& c, WorldLock& lock, int n) {
  std::string why;
  if (!lock.Open(c.dir, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return false;
  }
  switch (lock.HoldShared(0, &why)) {
    case LockResult::kTaken: break;
    case LockResult::kBusy:
      *c.err << "nightfang-admin: the city is being reset; nothing was changed\n";
      return false;
    case LockResult::kError:
      *c.err << "nightfang-admin: cannot lock the game: " << why << '\n';
      return false;
  }
  // Comes before MarkInUse, so that a refusal leaves the player unmarked.
  if (!NoLeagueResetUnderWay(c)) return false;
  switch (lock.MarkInUse(n, &why)) {
    case LockResult::kTaken: return true;
    case LockResult::kBusy:
      *c.err << "nightfang-admin: player " << n
             << " is in use on a node (playing or being fought); nothing was changed. Try again "
                "when he is done.\n";
      return false;
    case LockResult::kError:
      *c.err << "nightfang-admin: cannot lock player " << n << ": " << why << '\n';
      return false;
  }
  return false;
}

// The text in what becomes the subject of the refusal: "reset" gives "the game is being played;
// reset needs it to itself". Here no single player needs marking, as the exclusive hold covers the
// whole game.
bool LockGame(const AdminContext& c, WorldLock& lock, const char* what) {
  std::string why;
  if (!lock.Open(c.dir, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return false;
  }
  switch (lock.HoldExclusive(&why)) {
    // Getting the hold is not enough: an unfinished league reset still turns the answer to false.
    case LockResult::kTaken: return NoLeagueResetUnderWay(c);
    case LockResult::kBusy:
      *c.err << "nightfang-admin: the game is being played; " << what
             << " needs it to itself. Nothing was changed; try again when every node is done.\n";
      return false;
    case LockResult::kError:
      *c.err << "nightfang-admin: cannot lock the game: " << why << '\n';
      return false;
  }
  return false;
}

// The time is c.now, not the clock at the write, so several changes logged with one context bear
// the same stamp.
void LogChange(const AdminContext& c, std::string_view what) {
  // Record texts go into the log as the session lines put a caller's
  // name: a control byte (a line end that would forge a line) as '?'.
  const std::string line = LogStamp(c.now) + " nightfang-admin " + ControlBytesToQuestionMarks(what);
  std::string why;
  if (!AppendSessionLog(GamePath(c, kSessionLogName), GamePath(c, kSessionLogOldName), line,
                        kSessionLogLimit, &why)) {
    *c.err << "nightfang-admin: the change is made, but " << why << '\n';
  }
}
