#include "admin/admin.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string_view>

#include "admin/bulletin.h"
#include "admin/check.h"
#include "admin/hall_of_fame.h"
#include "common/game_file.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "records/layouts.h"
#include "records/news_file.h"
#include "records/rank_titles.h"
#include "records/record_file.h"
#include "records/world_lock.h"
#include "streetgen/streetgen.h"

namespace fs = std::filesystem;

namespace {

// The largest amount the game keeps exactly (single-precision values).
constexpr int32_t kMaxAmount = 16777216;

struct Args {
  std::vector<std::string> words;  // the subcommand's operands
  bool json = false;
  bool help = false;
  bool yes = false;
  bool repair = false;
  bool prune = false;
};

// --- Output ------------------------------------------------------------------

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 32 || c >= 127) {
          // Record texts are single bytes of the PC character set; a byte
          // above 126 is given as the code point of the same number.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// One JSON object, its members in the order they are added.
struct JsonObject {
  std::vector<std::pair<std::string, std::string>> members;
  JsonObject& Text(const std::string& key, std::string_view value) {
    members.emplace_back(key, JsonString(value));
    return *this;
  }
  JsonObject& Number(const std::string& key, long long value) {
    members.emplace_back(key, std::to_string(value));
    return *this;
  }
  JsonObject& Raw(const std::string& key, std::string value) {
    members.emplace_back(key, std::move(value));
    return *this;
  }
  std::string Str() const {
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += ", ";
      out += JsonString(members[i].first) + ": " + members[i].second;
    }
    return out + "}";
  }
};

std::string JsonArray(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < items.size(); ++i) out += "  " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  return out + "]";
}

// Columns padded to their widest cell, two blanks apart.
void PrintTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(header.size());
  for (size_t i = 0; i < header.size(); ++i) widths[i] = header[i].size();
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t i = 0; i < cells.size(); ++i) {
      text += cells[i];
      if (i + 1 < cells.size()) text += std::string(widths[i] - cells[i].size() + 2, ' ');
    }
    out << TrimRight(text) << '\n';
  };
  line(header);
  for (const auto& row : rows) line(row);
}

// "Field: value" lines, the names aligned.
void PrintFields(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& fields) {
  size_t width = 0;
  for (const auto& f : fields) width = std::max(width, f.first.size());
  for (const auto& [name, value] : fields) {
    out << name << ':' << std::string(width - name.size() + 1, ' ') << value << '\n';
  }
}

// --- Records -----------------------------------------------------------------

std::string GamePath(const AdminContext& c, std::string_view name) {
  return (fs::path(c.dir) / name).string();
}

// Every whole record of a file (none when it is missing); read without
// creating anything.
std::vector<std::string> ReadRecords(const AdminContext& c, std::string_view name, size_t length) {
  std::vector<std::string> records;
  // A FIFO or a device in a record file's place is no records (check says
  // so), never a wait.
  bool notRegular = false;
  const std::string bytes = ReadRegularFile(GamePath(c, name), &notRegular).value_or("");
  for (size_t at = 0; at + length <= bytes.size(); at += length) records.push_back(bytes.substr(at, length));
  return records;
}

std::vector<PlayerRecord> Players(const AdminContext& c) {
  std::vector<PlayerRecord> out;
  for (const std::string& r : ReadRecords(c, "player.dat", kPlayerRecordLength)) out.push_back(DecodePlayer(r));
  return out;
}
std::vector<StreetRecord> Streets(const AdminContext& c) {
  std::vector<StreetRecord> out;
  for (const std::string& r : ReadRecords(c, "map.dat", kStreetRecordLength)) out.push_back(DecodeStreet(r));
  return out;
}
std::vector<DojoRecord> Dojos(const AdminContext& c) {
  std::vector<DojoRecord> out;
  for (const std::string& r : ReadRecords(c, "camps.dat", kDojoRecordLength)) out.push_back(DecodeDojo(r));
  return out;
}
std::vector<StoreRecord> Stores(const AdminContext& c) {
  std::vector<StoreRecord> out;
  for (const std::string& r : ReadRecords(c, "shops.dat", kStoreRecordLength)) out.push_back(DecodeStore(r));
  return out;
}
std::vector<MailRecord> Letters(const AdminContext& c) {
  std::vector<MailRecord> out;
  for (const std::string& r : ReadRecords(c, "mess.dat", kMailRecordLength)) out.push_back(DecodeMail(r));
  return out;
}

std::string MasterName(const PlayerRecord& p) { return Trim(p.FirstName) + " " + Trim(p.LastName); }
std::string BbsName(const PlayerRecord& p) { return Trim(p.BbsFirstName) + " " + Trim(p.BbsLastName); }
std::string ClanName(int32_t clan) {
  const std::string_view name = ClanNameOf(clan);
  return name.empty() ? std::to_string(clan) : std::string(name);
}
bool IsFreeDojo(const DojoRecord& d) { return Trim(d.Name) == kFreeDojoName; }
bool IsFreeLetter(const MailRecord& m) { return Trim(m.FromFirst) == kFreeMailSender; }

// The state of player n as the sessions on this directory see him.
std::string PlayerState(const PlayerRecord& p, int n, const WorldLock* lock) {
  if (IsFreePlayer(p)) return "free";
  if (lock != nullptr && lock->IsOpen()) {
    switch (lock->UseOf(n)) {
      case PlayerUse::kOnline: return "online";
      case PlayerUse::kInUse: return "in use";
      case PlayerUse::kFree: break;
    }
  }
  return "offline";
}

// A whole number of an operand ("12"), or nullopt.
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

// --- The fields of a player record, for show and set -------------------------

struct PlayerField {
  const char* name;
  size_t width;       // text fields: the record's width; 0 for numbers
  int32_t low, high;  // numbers: what the game can produce
  std::string PlayerRecord::*text;
  int32_t PlayerRecord::*number;
};

const std::vector<PlayerField>& PlayerFields() {
  static const std::vector<PlayerField> fields = {
      {"LastPlayed", 10, 0, 0, &PlayerRecord::LastPlayed, nullptr},
      {"BbsFirstName", 16, 0, 0, &PlayerRecord::BbsFirstName, nullptr},
      {"BbsLastName", 16, 0, 0, &PlayerRecord::BbsLastName, nullptr},
      {"FirstName", 26, 0, 0, &PlayerRecord::FirstName, nullptr},
      {"LastName", 26, 0, 0, &PlayerRecord::LastName, nullptr},
      {"Clan", 0, 1, 3, nullptr, &PlayerRecord::Clan},
      {"Ninjas", 0, 0, kMaxAmount, nullptr, &PlayerRecord::Ninjas},
      {"Turns", 0, 0, kMaxAmount, nullptr, &PlayerRecord::Turns},
      {"Rank", 24, 0, 0, &PlayerRecord::Rank, nullptr},
      {"Weapon", 29, 0, 0, &PlayerRecord::Weapon, nullptr},
      {"LastStreet", 0, 0, kStreetCount, nullptr, &PlayerRecord::LastStreet},
      {"Street", 0, 0, kStreetCount, nullptr, &PlayerRecord::Street},
      {"Mines", 0, 0, kMaxAmount, nullptr, &PlayerRecord::Mines},
      {"Power", 0, 0, kMaxAmount, nullptr, &PlayerRecord::Power},
      {"Strength", 0, 0, kMaxAmount, nullptr, &PlayerRecord::Strength},
      {"Money", 0, 0, kMaxAmount, nullptr, &PlayerRecord::Money},
  };
  return fields;
}

// Empty when value fits the field; otherwise why not.
std::string SetProblem(const PlayerField& f, const std::string& value) {
  if (f.number != nullptr) {
    const std::optional<long long> n = WholeNumber(value);
    if (!n || *n < f.low || *n > f.high) {
      return std::string(f.name) + " must be a whole number from " + std::to_string(f.low) +
             " to " + std::to_string(f.high);
    }
    return "";
  }
  for (unsigned char ch : value) {
    if (ch < 32 || ch == 127) return std::string(f.name) + " cannot hold control characters";
  }
  const std::string name = f.name;
  if (name == "LastPlayed") {
    const bool shape = value.size() == 10 && value[2] == '-' && value[5] == '-' &&
                       std::all_of(value.begin(), value.end(),
                                   [](char ch) { return ch == '-' || (ch >= '0' && ch <= '9'); });
    return shape ? "" : "LastPlayed must be a date mm-dd-yyyy";
  }
  if (name == "Rank") {
    return IsRankTitle(value)
               ? ""
               : "Rank must be \"Level 1 Ninja Master\" to \"Level 10 Ninja Master\" or DEAD";
  }
  if (Trim(value).empty()) return name + " cannot be empty";
  if (value.size() > f.width) {
    return name + " holds at most " + std::to_string(f.width) + " characters";
  }
  if (name.find("Name") != std::string::npos && Trim(value) == kFreePlayerName) {
    return name + " cannot be \"@\", the mark of a free record (delete frees a record)";
  }
  return "";
}

std::string FieldValue(const PlayerRecord& p, const PlayerField& f) {
  return f.number != nullptr ? std::to_string(p.*f.number) : Trim(p.*f.text);
}

// --- Locks for writes ---------------------------------------------------------

// Takes the game hold shared (no reset under the edit) and marks player n
// in use, so that no session plays or fights him while his record is
// written. Says why on err when it cannot.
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

// The game to ourselves: refused while anyone plays.
bool LockGame(const AdminContext& c, WorldLock& lock, const char* what) {
  std::string why;
  if (!lock.Open(c.dir, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return false;
  }
  switch (lock.HoldExclusive(&why)) {
    case LockResult::kTaken: return true;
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

// Record n of player.dat as a number operand: "N" from 1 to the count.
std::optional<int> PlayerNumber(const AdminContext& c, const Args& a, size_t count) {
  const std::optional<long long> n = a.words.empty() ? std::nullopt : WholeNumber(a.words[0]);
  if (!n || *n < 1 || *n > static_cast<long long>(count)) {
    *c.err << "nightfang-admin: no player " << (a.words.empty() ? "" : a.words[0])
           << "; player.dat holds players 1 to " << count << '\n';
    return std::nullopt;
  }
  return static_cast<int>(*n);
}

// --- Subcommands ---------------------------------------------------------------

int Players(const Args& a, const AdminContext& c) {
  const std::vector<PlayerRecord> players = Players(c);
  WorldLock lock;
  std::string why;
  lock.Open(c.dir, &why);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> json;
  for (size_t i = 0; i < players.size(); ++i) {
    const PlayerRecord& p = players[i];
    const int n = static_cast<int>(i) + 1;
    const std::string state = PlayerState(p, n, &lock);
    if (a.json) {
      JsonObject o;
      o.Number("number", n);
      for (const PlayerField& f : PlayerFields()) {
        if (f.number != nullptr) o.Number(f.name, p.*f.number);
        else o.Text(f.name, Trim(p.*f.text));
      }
      json.push_back(o.Text("state", state).Str());
      continue;
    }
    if (state == "free") {
      rows.push_back({std::to_string(n), "", "", "", "", "", "", "", "", "", "", Trim(p.LastPlayed), state});
      continue;
    }
    rows.push_back({std::to_string(n), BbsName(p), MasterName(p), std::to_string(p.Clan),
                    std::to_string(p.Street), Trim(p.Rank), std::to_string(p.Power),
                    std::to_string(p.Strength), std::to_string(p.Money), std::to_string(p.Ninjas),
                    std::to_string(p.Turns), Trim(p.LastPlayed), state});
  }
  if (a.json) {
    *c.out << JsonArray(json) << '\n';
  } else {
    PrintTable(*c.out, {"#", "BBS name", "master", "clan", "street", "rank", "power", "strength",
                        "money", "ninjas", "turns", "last played", "state"},
               rows);
  }
  return 0;
}

int Player(const Args& a, const AdminContext& c) {
  const std::vector<PlayerRecord> players = Players(c);
  const std::optional<int> n = PlayerNumber(c, a, players.size());
  if (!n) return 1;
  const PlayerRecord& p = players[static_cast<size_t>(*n - 1)];
  WorldLock lock;
  std::string why;
  lock.Open(c.dir, &why);
  const std::string state = PlayerState(p, *n, &lock);
  if (a.json) {
    JsonObject o;
    o.Number("number", *n);
    for (const PlayerField& f : PlayerFields()) {
      if (f.number != nullptr) o.Number(f.name, p.*f.number);
      else o.Text(f.name, Trim(p.*f.text));
    }
    *c.out << o.Text("state", state).Str() << '\n';
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> fields = {{"Number", std::to_string(*n)}};
  for (const PlayerField& f : PlayerFields()) {
    std::string value = FieldValue(p, f);
    if (std::string(f.name) == "Clan" && !IsFreePlayer(p)) value += " (" + ClanName(p.Clan) + ")";
    fields.emplace_back(f.name, value);
  }
  fields.emplace_back("State", state);
  PrintFields(*c.out, fields);
  return 0;
}

// Writes record n under the locks: change gets the record as on disk now.
int EditPlayer(const AdminContext& c, int n, const std::function<bool(PlayerRecord&)>& change) {
  WorldLock lock;
  if (!LockPlayer(c, lock, n)) return 1;
  RecordFile file;
  std::string why;
  if (!file.Open(GamePath(c, "player.dat"), kPlayerRecordLength, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return 1;
  }
  try {
    WorldSection section(lock);
    PlayerRecord r = DecodePlayer(file.Read(n));
    if (!change(r)) return 1;
    file.Write(n, EncodePlayer(r));
  } catch (const std::exception& e) {
    *c.err << "nightfang-admin: " << e.what() << '\n';
    return 1;
  }
  lock.Unmark(n);
  return 0;
}

int Set(const Args& a, const AdminContext& c) {
  const std::vector<PlayerRecord> players = Players(c);
  const std::optional<int> n = PlayerNumber(c, a, players.size());
  if (!n) return 1;
  if (a.words.size() < 2) {
    *c.err << "nightfang-admin: set needs FIELD=VALUE after the player number\n";
    return 2;
  }
  // Every assignment is checked before anything is written.
  std::vector<std::pair<const PlayerField*, std::string>> changes;
  for (size_t i = 1; i < a.words.size(); ++i) {
    const std::string& word = a.words[i];
    const size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    const PlayerField* field = nullptr;
    for (const PlayerField& f : PlayerFields()) {
      if (name == f.name) field = &f;
    }
    if (eq == std::string::npos || field == nullptr) {
      *c.err << "nightfang-admin: \"" << word << "\" is no FIELD=VALUE; the fields are";
      for (const PlayerField& f : PlayerFields()) *c.err << ' ' << f.name;
      *c.err << '\n';
      return 2;
    }
    const std::string value = word.substr(eq + 1);
    const std::string problem = SetProblem(*field, value);
    if (!problem.empty()) {
      *c.err << "nightfang-admin: " << problem << "; nothing was changed\n";
      return 1;
    }
    changes.emplace_back(field, value);
  }
  const int status = EditPlayer(c, *n, [&](PlayerRecord& r) {
    if (IsFreePlayer(r)) {
      *c.err << "nightfang-admin: player " << *n << " is a free record; nothing was changed\n";
      return false;
    }
    for (const auto& [field, value] : changes) {
      if (field->number != nullptr) r.*field->number = static_cast<int32_t>(*WholeNumber(value));
      else r.*field->text = value;
    }
    // The game never lets two players share BBS names (the second could
    // never log on) or a master's name (an alias is refused when taken).
    const std::vector<PlayerRecord> now = Players(c);
    for (size_t i = 0; i < now.size(); ++i) {
      const PlayerRecord& other = now[i];
      if (static_cast<int>(i) + 1 == *n || IsFreePlayer(other)) continue;
      if (Trim(other.BbsFirstName) == Trim(r.BbsFirstName) &&
          Trim(other.BbsLastName) == Trim(r.BbsLastName)) {
        *c.err << "nightfang-admin: player " << i + 1 << " has the BBS name " << BbsName(r)
               << "; nothing was changed\n";
        return false;
      }
      if (ToUpper(MasterName(other)) == ToUpper(MasterName(r))) {
        *c.err << "nightfang-admin: player " << i + 1 << " is called " << MasterName(other)
               << "; nothing was changed\n";
        return false;
      }
    }
    return true;
  });
  if (status == 0) *c.out << "player " << *n << " changed\n";
  return status;
}

int Delete(const Args& a, const AdminContext& c) {
  const std::vector<PlayerRecord> players = Players(c);
  const std::optional<int> n = PlayerNumber(c, a, players.size());
  if (!n) return 1;
  const int status = EditPlayer(c, *n, [&](PlayerRecord& r) {
    if (IsFreePlayer(r)) {
      *c.err << "nightfang-admin: player " << *n << " is free already\n";
      return false;
    }
    // As command K leaves a record.
    r.FirstName = r.LastName = r.BbsFirstName = r.BbsLastName = std::string(kFreePlayerName);
    r.Rank = "DEAD";
    r.Weapon = "#";
    r.Mines = r.Turns = r.Clan = r.Power = r.Strength = r.Money = r.Ninjas = 0;
    r.LastPlayed = c.today;
    return true;
  });
  if (status == 0) *c.out << "player " << *n << " deleted; the record is free\n";
  return status;
}

std::string Links(const StreetRecord& s) {
  std::string out;
  for (int32_t link : s.Links) {
    if (link == 0) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(link);
  }
  return out;
}

std::string LinksJson(const StreetRecord& s) {
  std::string out = "[";
  for (size_t i = 0; i < s.Links.size(); ++i) out += (i ? ", " : "") + std::to_string(s.Links[i]);
  return out + "]";
}

JsonObject StreetJson(const StreetRecord& s, int n) {
  JsonObject o;
  o.Number("number", n).Raw("Links", LinksJson(s)).Number("Guards", s.Guards);
  o.Number("GuardOwner", s.GuardOwner).Number("GuardClan", s.GuardClan).Number("Dojo", s.Dojo);
  o.Number("StreetMines", s.StreetMines).Number("Store", s.Store).Text("LastMaster", Trim(s.LastMaster));
  return o;
}

int Streets(const Args& a, const AdminContext& c) {
  const std::vector<StreetRecord> streets = Streets(c);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> json;
  for (size_t i = 0; i < streets.size(); ++i) {
    const StreetRecord& s = streets[i];
    const int n = static_cast<int>(i) + 1;
    if (a.json) {
      json.push_back(StreetJson(s, n).Str());
      continue;
    }
    rows.push_back({std::to_string(n), Links(s), std::to_string(s.Guards), std::to_string(s.GuardOwner),
                    std::to_string(s.GuardClan), std::to_string(s.Dojo), std::to_string(s.StreetMines),
                    std::to_string(s.Store), Trim(s.LastMaster)});
  }
  if (a.json) *c.out << JsonArray(json) << '\n';
  else PrintTable(*c.out, {"#", "links", "guards", "owner", "clan", "dojo", "mines", "store", "last master"}, rows);
  return 0;
}

int Street(const Args& a, const AdminContext& c) {
  const std::vector<StreetRecord> streets = Streets(c);
  const std::optional<long long> n = a.words.empty() ? std::nullopt : WholeNumber(a.words[0]);
  if (!n || *n < 1 || *n > static_cast<long long>(streets.size())) {
    *c.err << "nightfang-admin: no street " << (a.words.empty() ? "" : a.words[0])
           << "; map.dat holds streets 1 to " << streets.size() << '\n';
    return 1;
  }
  const StreetRecord& s = streets[static_cast<size_t>(*n - 1)];
  const std::vector<PlayerRecord> players = Players(c);
  const std::vector<DojoRecord> dojos = Dojos(c);
  const std::vector<StoreRecord> stores = Stores(c);
  std::string owner, dojo, store;
  if (s.GuardOwner >= 1 && s.GuardOwner <= static_cast<int32_t>(players.size())) {
    const PlayerRecord& p = players[static_cast<size_t>(s.GuardOwner - 1)];
    owner = IsFreePlayer(p) ? "a retired master" : MasterName(p);
  }
  if (s.Dojo >= 1 && s.Dojo <= static_cast<int32_t>(dojos.size())) dojo = Trim(dojos[static_cast<size_t>(s.Dojo - 1)].Name);
  if (s.Store >= 1 && s.Store <= static_cast<int32_t>(stores.size())) store = Trim(stores[static_cast<size_t>(s.Store - 1)].Name);
  if (a.json) {
    JsonObject o = StreetJson(s, static_cast<int>(*n));
    *c.out << o.Text("ownerName", owner).Text("dojoName", dojo).Text("storeName", store).Str() << '\n';
    return 0;
  }
  auto named = [](int32_t v, const std::string& name) {
    return std::to_string(v) + (name.empty() ? "" : " (" + name + ")");
  };
  PrintFields(*c.out, {{"Street", std::to_string(*n)},
                       {"Links", Links(s)},
                       {"Guards", std::to_string(s.Guards)},
                       {"GuardOwner", named(s.GuardOwner, owner)},
                       {"GuardClan", named(s.GuardClan, s.GuardClan >= 1 && s.GuardClan <= 3 ? ClanName(s.GuardClan) : "")},
                       {"Dojo", named(s.Dojo, dojo)},
                       {"StreetMines", std::to_string(s.StreetMines)},
                       {"Store", named(s.Store, store)},
                       {"LastMaster", Trim(s.LastMaster)}});
  return 0;
}

int Mail(const Args& a, const AdminContext& c) {
  const std::vector<MailRecord> letters = Letters(c);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> json;
  for (size_t i = 0; i < letters.size(); ++i) {
    const MailRecord& m = letters[i];
    const int n = static_cast<int>(i) + 1;
    const bool read = IsFreeLetter(m);
    const std::string from = read ? "" : Trim(m.FromFirst) + " " + Trim(m.FromLast);
    const std::string to = read ? "" : Trim(m.ToFirst) + " " + Trim(m.ToLast);
    const std::string toBbs = read ? "" : Trim(m.ToBbsFirst) + " " + Trim(m.ToBbsLast);
    const std::string state = read ? "read" : "waiting";
    if (a.json) {
      JsonObject o;
      o.Number("slot", n).Text("from", from).Text("to", to).Text("toBbs", toBbs);
      o.Text("date", read ? "" : Trim(m.Date)).Text("state", state);
      json.push_back(o.Str());
      continue;
    }
    rows.push_back({std::to_string(n), from, to, toBbs, read ? "" : Trim(m.Date), state});
  }
  if (a.json) *c.out << JsonArray(json) << '\n';
  else PrintTable(*c.out, {"slot", "from", "to", "to (BBS name)", "date", "state"}, rows);
  return 0;
}

int DojoList(const Args& a, const AdminContext& c) {
  const std::vector<DojoRecord> dojos = Dojos(c);
  const std::vector<StreetRecord> streets = Streets(c);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> json;
  for (size_t i = 0; i < dojos.size(); ++i) {
    const DojoRecord& d = dojos[i];
    const int n = static_cast<int>(i) + 1;
    std::string where;
    for (size_t s = 0; s < streets.size() && s < static_cast<size_t>(kStreetCount); ++s) {
      if ((streets[s].Dojo & 0xFFFF) == n) where += (where.empty() ? "" : ",") + std::to_string(s + 1);
    }
    const bool isFree = IsFreeDojo(d);
    if (a.json) {
      JsonObject o;
      o.Number("number", n).Text("Name", isFree ? "" : Trim(d.Name)).Text("streets", where);
      o.Number("MoneyRate", d.MoneyRate).Number("PowerRate", d.PowerRate).Number("RecruitRate", d.RecruitRate);
      o.Number("MoneyStock", d.MoneyStock).Number("PowerStock", d.PowerStock).Number("RecruitStock", d.RecruitStock);
      json.push_back(o.Text("state", isFree ? "free" : "built").Str());
      continue;
    }
    if (isFree) {
      rows.push_back({std::to_string(n), "", where, "", "", "", "free"});
      continue;
    }
    auto pair = [](int32_t rate, int32_t stock) { return std::to_string(rate) + "/" + std::to_string(stock); };
    rows.push_back({std::to_string(n), Trim(d.Name), where, pair(d.MoneyRate, d.MoneyStock),
                    pair(d.PowerRate, d.PowerStock), pair(d.RecruitRate, d.RecruitStock), "built"});
  }
  if (a.json) *c.out << JsonArray(json) << '\n';
  else PrintTable(*c.out, {"#", "name", "street", "money rate/stock", "power rate/stock", "recruits rate/stock", "state"}, rows);
  return 0;
}

std::string ProblemJson(const WorldProblem& p) {
  JsonObject o;
  o.Text("file", p.file).Number("record", p.record).Text("field", p.field);
  return o.Text("problem", p.what).Text("repair", p.fix).Str();
}

void PrintProblems(std::ostream& out, const std::vector<WorldProblem>& problems, bool withFix) {
  std::vector<std::vector<std::string>> rows;
  for (const WorldProblem& p : problems) {
    std::vector<std::string> row = {p.file, p.record == 0 ? "" : std::to_string(p.record), p.field, p.what};
    if (withFix) row.push_back(p.fix);
    rows.push_back(row);
  }
  std::vector<std::string> header = {"file", "record", "field", "problem"};
  if (withFix) header.push_back("repair");
  PrintTable(out, header, rows);
}

int Check(const Args& a, const AdminContext& c) {
  if (!a.repair) {
    const std::vector<WorldProblem> problems = CheckWorld(c.dir);
    if (a.json) {
      std::vector<std::string> items;
      for (const WorldProblem& p : problems) items.push_back(ProblemJson(p));
      *c.out << JsonObject().Raw("clean", problems.empty() ? "true" : "false").Raw("problems", JsonArray(items)).Str() << '\n';
    } else if (problems.empty()) {
      *c.out << "clean: no problems found\n";
    } else {
      PrintProblems(*c.out, problems, true);
      *c.out << problems.size() << (problems.size() == 1 ? " problem" : " problems")
             << " found; nightfang-admin check --repair puts them right\n";
    }
    return problems.empty() ? 0 : 1;
  }

  // A session keeps its player and street in memory and writes them back,
  // so a repair under a running game would be undone: it needs the game
  // to itself.
  WorldLock lock;
  if (!LockGame(c, lock, "check --repair")) return 1;
  const std::vector<WorldProblem> found = CheckWorld(c.dir);
  std::string backup, why;
  if (!found.empty()) {
    if (!BackupWorld(c.dir, c.stamp, &backup, &why)) {
      *c.err << "nightfang-admin: no backup, so nothing was repaired: " << why << '\n';
      return 1;
    }
    if (!RepairWorld(c.dir, &why)) *c.err << "nightfang-admin: " << why << '\n';
  }
  const std::vector<WorldProblem> left = found.empty() ? found : CheckWorld(c.dir);
  if (a.json) {
    std::vector<std::string> fixed, remaining;
    for (const WorldProblem& p : found) fixed.push_back(ProblemJson(p));
    for (const WorldProblem& p : left) remaining.push_back(ProblemJson(p));
    *c.out << JsonObject()
                  .Raw("clean", left.empty() ? "true" : "false")
                  .Text("backup", backup)
                  .Raw("repaired", JsonArray(fixed))
                  .Raw("problems", JsonArray(remaining))
                  .Str()
           << '\n';
  } else if (found.empty()) {
    *c.out << "clean: no problems found, nothing to repair\n";
  } else {
    *c.out << "the record files were copied into " << backup << " first\n";
    PrintProblems(*c.out, found, true);
    if (left.empty()) {
      *c.out << "repaired; the second check is clean\n";
    } else {
      *c.out << "the second check still finds:\n";
      PrintProblems(*c.out, left, false);
    }
  }
  return left.empty() ? 0 : 1;
}

// " | " separates the hall of fame's columns; a name that holds a bar
// would break its line up.
std::string Column(std::string text) {
  std::replace(text.begin(), text.end(), '|', '/');
  return text;
}

int Reset(const Args& a, const AdminContext& c) {
  if (!a.yes) {
    *c.err << "nightfang-admin: reset empties players, mail and dojos and rebuilds the city; "
              "run it as \"nightfang-admin reset --yes\"\n";
    return 2;
  }
  WorldLock lock;
  if (!LockGame(c, lock, "a reset")) return 1;
  // Every file the reset writes must be a file (or not there yet): a FIFO
  // in its place would hold the reset up half done. The hall of fame is
  // appended to and so never followed through a link.
  for (const char* name :
       {"player.dat", "mess.dat", "camps.dat", "map.dat", "shops.dat", kHallOfFameName}) {
    const fs::path path = GamePath(c, name);
    std::error_code ec;
    const fs::file_status st = std::string_view(name) == kHallOfFameName
                                   ? fs::symlink_status(path, ec)
                                   : fs::status(path, ec);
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
  const std::vector<PlayerRecord> players = Players(c);
  std::vector<int> order;
  for (size_t i = 0; i < players.size(); ++i) {
    if (!IsFreePlayer(players[i])) order.push_back(static_cast<int>(i));
  }
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    const PlayerRecord& p = players[static_cast<size_t>(x)];
    const PlayerRecord& q = players[static_cast<size_t>(y)];
    const int rp = RankLevel(Trim(p.Rank)), rq = RankLevel(Trim(q.Rank));
    if (rp != rq) return rp > rq;
    return p.Power > q.Power;
  });
  if (order.size() > static_cast<size_t>(kHallOfFameSize)) order.resize(kHallOfFameSize);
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
  } catch (const std::exception& e) {
    *c.err << "nightfang-admin: " << e.what() << '\n';
    return 1;
  }
  *c.out << "a new season: " << order.size() << (order.size() == 1 ? " master" : " masters")
         << " written into " << kHallOfFameName << ", players, mail and dojos emptied, the city rebuilt\n";
  return 0;
}

int Fame(const Args& a, const AdminContext& c) {
  // A FIFO, a device or a link in the hall of fame's place is refused, as
  // by every other reader.
  std::vector<std::vector<std::string>> rows;
  std::string why;
  if (!ReadHallOfFame(c.dir, &rows, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return 1;
  }
  if (a.json) {
    std::vector<std::string> items;
    for (const auto& r : rows) {
      JsonObject o;
      o.Text("date", r[0]).Number("place", WholeNumber(r[1]).value_or(0)).Text("name", r[2]);
      o.Text("clan", r[3]).Text("rank", r[4]).Number("power", WholeNumber(r[5]).value_or(0));
      items.push_back(o.Number("money", WholeNumber(r[6]).value_or(0)).Str());
    }
    *c.out << JsonArray(items) << '\n';
  } else if (rows.empty()) {
    *c.out << "the hall of fame is empty: no season has ended yet\n";
  } else {
    PrintTable(*c.out, {"season ended", "place", "master", "clan", "rank", "power", "money"}, rows);
  }
  return 0;
}

int News(const Args& a, const AdminContext& c) {
  std::string why;
  if (a.prune) {
    if (!c.settingsError.empty()) {
      *c.err << "nightfang-admin: " << c.settingsError << '\n';
      return 1;
    }
    if (!CheckSettingValues(c.settings, &why)) {
      *c.err << "nightfang-admin: " << why << '\n';
      return 1;
    }
    const int days =
        NewsDaysFromSetting(c.settings ? c.settings(kNewsDaysSetting) : std::nullopt);
    int dropped = 0;
    if (!PruneNews(c.dir, c.now, days, &why, &dropped)) {
      *c.err << "nightfang-admin: " << why << '\n';
      return 1;
    }
    if (a.json) {
      *c.out << JsonObject().Number("dropped", dropped).Number("daysKept", days).Str() << '\n';
    } else {
      *c.out << dropped << (dropped == 1 ? " line" : " lines") << " of news older than " << days
             << (days == 1 ? " day" : " days") << " dropped\n";
    }
    return 0;
  }
  std::vector<NewsItem> items;
  if (!ReadNews(c.dir, &items, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return 1;
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> json;
  for (const NewsItem& item : items) {
    char date[16], time[8];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", item.date.year, item.date.month,
                  item.date.day);
    std::snprintf(time, sizeof time, "%02d:%02d", item.hour, item.minute);
    if (a.json) {
      json.push_back(JsonObject().Text("date", date).Text("time", time).Text("text", item.text).Str());
    } else {
      rows.push_back({date, time, item.text});
    }
  }
  if (a.json) *c.out << JsonArray(json) << '\n';
  else if (rows.empty()) *c.out << "no news\n";
  else PrintTable(*c.out, {"date", "time", "news"}, rows);
  return 0;
}

int Bulletin(const Args& a, const AdminContext& c) { return RunBulletin(a.words, c); }

struct Subcommand {
  const char* name;
  const char* usage;
  const char* help;
  int (*run)(const Args&, const AdminContext&);
  bool writes;  // needs the game directory to exist with its files
};

const std::vector<Subcommand>& Subcommands() {
  static const std::vector<Subcommand> table = {
      {"players", "players [--json]",
       "Every record of player.dat: number, BBS name, master's name, clan, street, rank, power,\n"
       "strength, money, ninjas, turns, last played, and its state: free (a freed record),\n"
       "online (a session plays him), in use (a session fights him) or offline.",
       Players, false},
      {"player", "player N [--json]", "Every field of player N by the record's field names, and its state.",
       Player, false},
      {"set", "set N FIELD=VALUE ... [--json]",
       "Changes fields of player N, named as in the record (nightfang-admin player N lists them).\n"
       "Numbers must be whole and within what the game can produce: Clan 1 to 3, Street and\n"
       "LastStreet 0 to 200, Ninjas, Turns, Mines, Power, Strength and Money 0 to 16777216.\n"
       "Texts fit their field; Rank is one of the ten titles or DEAD. Every value is checked\n"
       "before anything is written. Refused while the player is in use on a node.",
       Set, true},
      {"delete", "delete N", "Frees player N's record the way command K does. Refused while he is in use.",
       Delete, true},
      {"streets", "streets [--json]",
       "Every street: links, guards, their owner (a player number) and clan, dojo, mines, store\n"
       "and last master.",
       Streets, false},
      {"street", "street N [--json]", "Street N with the names of its guards' owner, its dojo and its store.",
       Street, false},
      {"mail", "mail [--json]", "Every slot of mess.dat: who wrote to whom and when, waiting or read.",
       Mail, false},
      {"dojos", "dojos [--json]",
       "Every dojo of camps.dat: name, the street it stands in, its production levels and the\n"
       "goods waiting, or free.",
       DojoList, false},
      {"check", "check [--repair] [--json]",
       "Reads every record file and reports each problem: a partial record, a value no command\n"
       "can produce, a reference outside its file (Street, GuardOwner, Dojo, Store, a letter to\n"
       "no one, a street link outside 1 to 200). Exit status 0 when clean, 1 when not.\n"
       "--repair first copies the record files into backup-YYYYMMDD-HHMMSS, then puts each\n"
       "problem right (see nightfang-admin(8)) and checks again; it needs the game to itself.",
       Check, false},
      {"reset", "reset --yes",
       "A new season: the best masters (highest rank, then most power) are added to\n"
       "halloffame.txt with today's date, players, mail and dojos are emptied and the city is\n"
       "rebuilt from MAP.LST exactly as streetgen builds it (NIGHTFANG_SEED fixes its draws).\n"
       "Refused while anyone plays.",
       Reset, true},
      {"fame", "fame [--json]", "The hall of fame: the masters of every season that has ended.", Fame,
       false},
      {"news", "news [--prune] [--json]",
       "The day's news of news.txt, oldest first. --prune drops the news older than the days\n"
       "kept (news_days in nightfang.ini, or NIGHTFANG_NEWS_DAYS; 7 unless set), as the game\n"
       "does when it appends.",
       News, false},
      {"bulletin", "bulletin DIR",
       "Writes the score bulletins into DIR (made when missing): the standings callers see\n"
       "with L, the news they see with N and the hall of fame, as nightfang.ans (CP437 and\n"
       "ANSI colours, pages of a screen for the BBS's bulletin menu), nightfang.asc (plain\n"
       "ASCII), nightfang.html (one page for a web site) and nightfang.json. Each file is\n"
       "written whole and renamed into place, so a reader never sees half of one.",
       Bulletin, false},
  };
  return table;
}

void Usage(std::ostream& out) {
  out << "usage: nightfang-admin COMMAND [ARGUMENTS] [--json]\n"
         "Run in the game directory. Commands (each has --help):\n";
  for (const Subcommand& s : Subcommands()) out << "  " << s.usage << '\n';
}

bool IsGameDirectory(const AdminContext& c) {
  return fs::exists(GamePath(c, "map.dat")) || fs::exists(GamePath(c, "player.dat"));
}

}  // namespace

int RunAdmin(const std::vector<std::string>& args, const AdminContext& c) {
  Args a;
  std::string name;
  for (const std::string& word : args) {
    if (word == "--json") a.json = true;
    else if (word == "--help" || word == "-h") a.help = true;
    else if (word == "--yes") a.yes = true;
    else if (word == "--repair") a.repair = true;
    else if (word == "--prune") a.prune = true;
    else if (word.size() > 1 && word[0] == '-' && !WholeNumber(word)) {
      *c.err << "nightfang-admin: unknown option " << word << '\n';
      return 2;
    } else if (name.empty()) name = word;
    else a.words.push_back(word);
  }
  if (name.empty()) {
    Usage(a.help ? *c.out : *c.err);
    return a.help ? 0 : 2;
  }
  const Subcommand* sub = nullptr;
  for (const Subcommand& s : Subcommands()) {
    if (name == s.name) sub = &s;
  }
  if (sub == nullptr) {
    *c.err << "nightfang-admin: no command \"" << name << "\"\n";
    Usage(*c.err);
    return 2;
  }
  if (a.help) {
    *c.out << "usage: nightfang-admin " << sub->usage << "\n\n" << sub->help << '\n';
    return 0;
  }
  if (a.repair && name != "check") {
    *c.err << "nightfang-admin: --repair belongs to check\n";
    return 2;
  }
  if (a.prune && name != "news") {
    *c.err << "nightfang-admin: --prune belongs to news\n";
    return 2;
  }
  if (!IsGameDirectory(c)) {
    *c.err << "nightfang-admin: " << fs::absolute(c.dir).lexically_normal().string()
           << " is not a game directory (it holds no map.dat or player.dat); run nightfang-admin "
              "in the directory of the game's record files\n";
    return 1;
  }
  // What a change creates belongs to the game directory's owner: a run
  // that could not give it to him changes nothing.
  std::string why;
  if ((sub->writes || a.repair || a.prune) && !CanMakeGameFiles(c.dir, &why)) {
    *c.err << "nightfang-admin: " << why << "; nothing was changed\n";
    return 1;
  }
  return sub->run(a, c);
}
