// players, player, set and delete: the records of player.dat.
#include <algorithm>
#include <functional>
#include <ostream>

#include "admin/game_dir.h"
#include "admin/output.h"
#include "common/text.h"
#include "records/rank_titles.h"
#include "records/record_file.h"

namespace {

// The largest amount the game keeps exactly (single-precision values).
constexpr int32_t kMaxAmount = 16777216;
// A master's name: his BBS name's halves (16 each) or an alias (10).
constexpr size_t kNameWidth = 16;
// The weapons a master holds that are not sold in weapons.dat: the one a
// newcomer gets, and none (sold, or lost in a fight).
constexpr std::string_view kOtherWeapons[] = {"KNIFE", "NONE", "none"};

// One row of the field table. Exactly one of text and number is set in each row; the code below
// tests number against null to tell the two kinds apart.
struct PlayerField {
  const char* name;
  size_t width;       // text fields: the most the game stores; 0 for numbers
  int32_t low, high;  // numbers: what the game can produce
  std::string PlayerRecord::*text;
  int32_t PlayerRecord::*number;
};

// Built on the first call and kept for the whole run, so the PlayerField pointers that RunSet
// collects stay valid. The order of the rows is the order in which player prints the fields and
// FieldNames lists them.
const std::vector<PlayerField>& RecordFields() {
  static const std::vector<PlayerField> fields = {
      {"LastPlayed", 10, 0, 0, &PlayerRecord::LastPlayed, nullptr},
      {"BbsFirstName", 16, 0, 0, &PlayerRecord::BbsFirstName, nullptr},
      {"BbsLastName", 16, 0, 0, &PlayerRecord::BbsLastName, nullptr},
      {"FirstName", kNameWidth, 0, 0, &PlayerRecord::FirstName, nullptr},
      {"LastName", kNameWidth, 0, 0, &PlayerRecord::LastName, nullptr},
      {"Clan", 0, 1, 3, nullptr, &PlayerRecord::Clan},
      {"Ninjas", 0, 0, kMaxAmount, nullptr, &PlayerRecord::Ninjas},
      // A move costs a turn even at none left.
      {"Turns", 0, -kMaxAmount, kMaxAmount, nullptr, &PlayerRecord::Turns},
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

std::string FieldNames() {
  std::string names;
  for (const PlayerField& f : RecordFields()) names += (names.empty() ? "" : ", ") + std::string(f.name);
  return names;
}

// A calendar date "mm-dd-yyyy".
bool IsDate(const std::string& value) {
  // The length and both dashes come first, so the fixed positions read below exist.
  if (value.size() != 10 || value[2] != '-' || value[5] != '-') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (value[i] < '0' || value[i] > '9') return false;
  }
  // All eight positions are known to be digits here, so std::stoi cannot throw.
  const int month = std::stoi(value.substr(0, 2)), day = std::stoi(value.substr(3, 2));
  const int year = std::stoi(value.substr(6));
  // Century years are leap only when 400 divides them: 2000 is, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in range before it indexes kDays: month 00 would read element -1.
  if (year < 1 || month < 1 || month > 12) return false;
  // 02-29-2024 passes, as 28 + 1 allows day 29; 02-29-2026 fails against 28.
  return day >= 1 && day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The names of weapons.dat as a master's record holds them.
std::vector<std::string> Weapons(const AdminContext& c) {
  std::vector<std::string> names(std::begin(kOtherWeapons), std::end(kOtherWeapons));
  for (const std::string& r : ReadRecords(c, "weapons.dat", kWeaponRecordLength)) {
    // Each name is brought to the 29 characters the Weapon field stores, so a longer one is
    // offered in its cut form. The outer trim drops the padding, and any space the cut leaves at
    // the end.
    names.push_back(TrimRight(PadOrCut(TrimRight(DecodeWeapon(r).Name), 29)));
  }
  return names;
}

// Empty when value fits the field; otherwise why not, naming the field
// and what it takes.
std::string SetProblem(const AdminContext& c, const PlayerField& f, const std::string& value) {
  // Numbers are settled first, then control characters for every text field, then the three fields
  // with a fixed form or list. Only the four name fields reach the checks at the end.
  const std::string name = f.name;
  if (f.number != nullptr) {
    // An empty result means the text is no whole number and is tested before the value is used.
    // Clan=4 is a number but above high, so the answer is "Clan must be a whole number from 1 to
    // 3".
    const std::optional<long long> n = WholeNumber(value);
    if (!n || *n < f.low || *n > f.high) {
      return name + " must be a whole number from " + std::to_string(f.low) + " to " +
             std::to_string(f.high);
    }
    return "";
  }
  // Read as unsigned, bytes from 128 up are accepted; as signed char they would be negative and
  // fail the test below 32.
  for (unsigned char ch : value) {
    if (ch < 32 || ch == 127) return name + " cannot hold control characters";
  }
  if (name == "LastPlayed") {
    return IsDate(value) ? "" : "LastPlayed must be a date mm-dd-yyyy (12-24-2026)";
  }
  if (name == "Rank") {
    return IsRankTitle(value)
               ? ""
               : "Rank must be \"Level 1 Ninja Master\" to \"Level 10 Ninja Master\" or DEAD";
  }
  if (name == "Weapon") {
    // weapons.dat is read for each check, so the list is the file's present one. The match is
    // exact, in case and spaces too.
    const std::vector<std::string> weapons = Weapons(c);
    return std::find(weapons.begin(), weapons.end(), value) != weapons.end()
               ? ""
               : "Weapon must be KNIFE, NONE or a weapon of weapons.dat";
  }
  if (Trim(value).empty()) return name + " cannot be empty";
  // The untrimmed length counts, so spaces at either end use up width.
  if (value.size() > f.width) {
    return name + " holds 1 to " + std::to_string(f.width) + " characters";
  }
  // Compared trimmed, so the mark is refused with spaces around it too.
  if (Trim(value) == kFreePlayerName) {
    return name + " cannot be \"@\", the mark of a free record (delete frees a record)";
  }
  return "";
}

// Text comes back without its padding; RunSet also uses this for the old values in the log.
std::string FieldValue(const PlayerRecord& p, const PlayerField& f) {
  return f.number != nullptr ? std::to_string(p.*f.number) : Trim(p.*f.text);
}

// Like FieldValue, but a number stays a number in the JSON instead of becoming a string.
Json FieldJson(const PlayerRecord& p, const PlayerField& f) {
  if (f.number != nullptr) return p.*f.number;
  return JsonText(Trim(p.*f.text));
}

// n is the record's place in player.dat counted from 1. The state is worked out by the caller, as
// it depends on the locks and not on the record alone.
Json PlayerJson(const PlayerRecord& p, int n, const std::string& state) {
  Json o = {{"number", n}};
  for (const PlayerField& f : RecordFields()) o[JsonKey(f.name)] = FieldJson(p, f);
  o["state"] = state;
  return o;
}

// The rank as the table shows it: the level, or dead.
std::string Level(const PlayerRecord& p) {
  // DEAD is handled before the level lookup. A rank for which RankLevel gives nothing above 0 is
  // shown as its own text.
  const std::string rank = Trim(p.Rank);
  if (rank == "DEAD") return "dead";
  const int level = RankLevel(rank);
  return level > 0 ? std::to_string(level) : ScreenText(rank);
}

// Writes record n under the locks: change gets the record as on disk now
// and may write other records in the same world section.
int EditPlayer(const AdminContext& c, int n, const std::function<bool(PlayerRecord&)>& change) {
  // Returns 0 once the record is written and 1 otherwise. The player is locked first, then the
  // file opened, and only the read, change and write run inside the world section.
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
    // Read again here instead of taking the caller's earlier copy, which may be out of date by the
    // time the lock is held; writing that copy back would undo what happened in between.
    PlayerRecord r = DecodePlayer(file.Read(n));
    // A false from change leaves the record unwritten. The callback prints the reason itself, so
    // nothing is added here.
    if (!change(r)) return 1;
    file.Write(n, EncodePlayer(r));
  } catch (const std::exception& e) {
    *c.err << "nightfang-admin: " << e.what() << '\n';
    return 1;
  }
  // The world section has ended with the try block by now; only the player's own mark is left to
  // take back.
  lock.Unmark(n);
  return 0;
}

// Frees every waiting letter to the BBS name, as retiring does; returns
// how many. Runs inside the caller's world section.
int FreeLetters(const AdminContext& c, const std::string& bbsFirst, const std::string& bbsLast) {
  RecordFile mail;
  std::string why;
  const std::vector<MailRecord> letters = ReadLetters(c);
  if (letters.empty()) return 0;
  // The return value is a count, so a failure is thrown. That leaves EditPlayer's callback before
  // the player record is written, and the record is not freed while its letters stay.
  if (!mail.Open(GamePath(c, "mess.dat"), kMailRecordLength, &why)) throw RecordError(why);
  // Encoded once; the same bytes replace each letter that matches.
  const std::string read = EncodeMail(ReadLetterRecord());
  int freed = 0;
  for (int j = 1; j <= mail.Count(); ++j) {
    // Letters already read are passed over and do not count as freed. Both halves of the BBS name
    // must match, compared without padding on the right.
    const MailRecord m = DecodeMail(mail.Read(j));
    if (IsReadLetter(m) || TrimRight(m.ToBbsFirst) != TrimRight(bbsFirst) ||
        TrimRight(m.ToBbsLast) != TrimRight(bbsLast)) {
      continue;
    }
    // Overwritten in place, so the other letters keep their positions.
    mail.Write(j, read);
    ++freed;
  }
  return freed;
}

}  // namespace

int RunPlayers(const AdminArgs& a, const AdminContext& c) {
  const std::vector<PlayerRecord> players = ReadPlayers(c);
  WorldLock lock;
  std::string why;
  lock.Open(c.dir, &why);
  // Fetched once for the whole list, since each call reads the presence file again.
  const std::vector<std::pair<int, int>> nodes = NodesOfMasters(c, lock);
  std::vector<std::vector<std::string>> rows;
  Json json = Json::array();
  for (size_t i = 0; i < players.size(); ++i) {
    const PlayerRecord& p = players[i];
    const int n = static_cast<int>(i) + 1;
    std::string state = PlayerState(p, n, &lock);
    // NodeOf also gives -1 when no session is found for the player, so an online master may still
    // be shown without a node.
    const int node = state == "online" ? NodeOf(nodes, n) : -1;
    if (a.json) {
      // In JSON the state stays "online" and the node gets a key of its own; only the table
      // replaces the state by the node.
      Json o = PlayerJson(p, n, state);
      if (node >= 0) o["node"] = node;
      json.push_back(o);
      continue;
    }
    // The table names the node of a master who plays.
    if (node >= 0) state = "node " + std::to_string(node);
    // An unused record keeps its row, so the numbers shown run on without gaps. The eight blanks
    // stand for the columns between number and state.
    if (state == "free" || state == "empty") {
      rows.push_back({std::to_string(n), "", "", "", "", "", "", "", "", state});
    } else {
      rows.push_back({std::to_string(n), ScreenText(BbsName(p)), ScreenText(MasterName(p)),
                      std::to_string(p.Clan), std::to_string(p.Street), Level(p),
                      std::to_string(p.Power), std::to_string(p.Money), std::to_string(p.Turns),
                      state});
    }
  }
  if (a.json) {
    PrintJson(*c.out, json);
  } else {
    // The cuttable columns count from 0: the BBS name and the master.
    PrintTable(*c.out, {"#", "BBS name", "master", "clan", "street", "level", "power", "money",
                        "turns", "state"},
               rows, {.cuttable = {1, 2}});
  }
  return 0;
}

int RunPlayer(const AdminArgs& a, const AdminContext& c) {
  const std::vector<PlayerRecord> players = ReadPlayers(c);
  const std::optional<int> n = PlayerNumber(c, a, players.size());
  if (!n) return 1;
  // Player numbers start at 1 and the vector at 0.
  const PlayerRecord& p = players[static_cast<size_t>(*n - 1)];
  WorldLock lock;
  std::string why;
  lock.Open(c.dir, &why);
  const std::string state = PlayerState(p, *n, &lock);
  const int node = state == "online" ? NodeOf(NodesOfMasters(c, lock), *n) : -1;
  if (a.json) {
    Json o = PlayerJson(p, *n, state);
    if (node >= 0) o["node"] = node;
    PrintJson(*c.out, o);
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> fields = {{"Number", std::to_string(*n)}};
  for (const PlayerField& f : RecordFields()) {
    std::string value = ScreenText(FieldValue(p, f));
    // A free record shows the bare number: RunDelete leaves Clan at 0, outside the clans 1 to 3.
    if (std::string(f.name) == "Clan" && !IsFreePlayer(p)) value += " (" + ClanName(p.Clan) + ")";
    fields.emplace_back(f.name, value);
  }
  fields.emplace_back("State", node >= 0 ? "online on node " + std::to_string(node) : state);
  PrintFields(*c.out, fields);
  return 0;
}

// Works in two stages: the words are parsed and checked one by one without a lock, then EditPlayer
// applies them together and compares the names with the other players. A malformed word or unknown
// field returns 2, a refused value 1.
int RunSet(const AdminArgs& a, const AdminContext& c) {
  const std::vector<PlayerRecord> players = ReadPlayers(c);
  const std::optional<int> n = PlayerNumber(c, a, players.size());
  if (!n) return 1;
  if (a.words.size() < 2) {
    *c.err << "nightfang-admin: set needs FIELD=VALUE after the player number\n";
    return 2;
  }
  // Every assignment is checked before anything is written.
  std::vector<std::pair<const PlayerField*, std::string>> changes;
  // Word 0 is the player number, so the assignments start at 1.
  for (size_t i = 1; i < a.words.size(); ++i) {
    const std::string& word = a.words[i];
    // Only the first equals sign splits the word: FirstName=A=B sets FirstName to "A=B".
    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
      *c.err << "nightfang-admin: \"" << ScreenText(word) << "\" is no FIELD=VALUE\n";
      return 2;
    }
    const std::string name = word.substr(0, eq);
    const PlayerField* field = nullptr;
    for (const PlayerField& f : RecordFields()) {
      if (name == f.name) field = &f;
    }
    if (field == nullptr) {
      *c.err << "nightfang-admin: a player has no field \"" << ScreenText(name) << "\"; the fields are\n";
      // Two columns less than the screen, for the indent put before each line.
      for (const std::string& line : Wrap(FieldNames(), kScreenColumns - 2)) *c.err << "  " << line << '\n';
      return 2;
    }
    const std::string value = word.substr(eq + 1);
    const std::string problem = SetProblem(c, *field, value);
    if (!problem.empty()) {
      *c.err << "nightfang-admin: " << problem << "; nothing was changed\n";
      return 1;
    }
    // A field given twice is kept twice; the changes are applied in order, so the last value
    // stands.
    changes.emplace_back(field, value);
  }
  PlayerRecord before;
  const int status = EditPlayer(c, *n, [&](PlayerRecord& r) {
    if (IsFreePlayer(r)) {
      *c.err << "nightfang-admin: player " << *n << " is a free record; nothing was changed\n";
      return false;
    }
    // Kept before the changes go in, as the log and the JSON report the old values from it.
    before = r;
    for (const auto& [field, value] : changes) {
      // WholeNumber has a value here because SetProblem accepted the same text, and the table's
      // limits fit an int32_t.
      if (field->number != nullptr) r.*field->number = static_cast<int32_t>(*WholeNumber(value));
      else r.*field->text = value;
    }
    // The game never lets two players share BBS names (the second could
    // never log on) or a master's name (an alias is refused when taken).
    const std::vector<PlayerRecord> now = ReadPlayers(c);
    // The names are compared after the changes are applied to r but before it is written,
    // whichever fields were set.
    for (size_t i = 0; i < now.size(); ++i) {
      const PlayerRecord& other = now[i];
      // The player's own record still has its old names on disk and would clash with itself. Free
      // records all bear the same mark and are no players.
      if (static_cast<int>(i) + 1 == *n || IsFreePlayer(other)) continue;
      // Both halves must be equal, and case counts here.
      if (Trim(other.BbsFirstName) == Trim(r.BbsFirstName) &&
          Trim(other.BbsLastName) == Trim(r.BbsLastName)) {
        *c.err << "nightfang-admin: player " << i + 1 << " has the BBS name "
               << ScreenText(BbsName(r)) << "; nothing was changed\n";
        return false;
      }
      // Case is ignored for the master's name, so "Shadow" and "SHADOW" clash.
      if (ToUpper(MasterName(other)) == ToUpper(MasterName(r))) {
        *c.err << "nightfang-admin: player " << i + 1 << " is called "
               << ScreenText(MasterName(other)) << "; nothing was changed\n";
        return false;
      }
    }
    return true;
  });
  if (status != 0) return status;
  // Reached only after the write, so a refused change leaves no line in the log.
  std::string logged = "set player " + std::to_string(*n) + " (" + BbsName(before) + "):";
  Json changed = Json::array();
  for (const auto& [field, value] : changes) {
    logged += std::string(" ") + field->name + " " + FieldValue(before, *field) + " -> " + value;
    Json from = FieldJson(before, *field), to;
    if (field->number != nullptr) to = *WholeNumber(value);
    else to = JsonText(value);
    changed.push_back({{"field", JsonKey(field->name)}, {"from", from}, {"to", to}});
  }
  LogChange(c, logged);
  if (a.json) PrintJson(*c.out, {{"number", *n}, {"changes", changed}});
  else *c.out << "player " << *n << " changed\n";
  return 0;
}

int RunDelete(const AdminArgs& a, const AdminContext& c) {
  if (a.words.empty()) {
    *c.err << "usage: nightfang-admin delete N [--json]\n";
    return 2;
  }
  const std::vector<PlayerRecord> players = ReadPlayers(c);
  const std::optional<int> n = PlayerNumber(c, a, players.size());
  if (!n) return 1;
  std::string who;
  int letters = 0;
  const int status = EditPlayer(c, *n, [&](PlayerRecord& r) {
    // Tested on the record just read under the lock, as it may have been freed since the list was
    // read.
    if (IsFreePlayer(r)) {
      *c.err << "nightfang-admin: player " << *n << " is free already\n";
      return false;
    }
    // The name for the log and the search for letters both need the old BBS name, so they come
    // before the fields are overwritten.
    who = BbsName(r);
    // As command K leaves the record and the letters to him.
    letters = FreeLetters(c, r.BbsFirstName, r.BbsLastName);
    // The mark goes into all four name fields, the same value SetProblem refuses, so set cannot
    // free a record by accident.
    r.FirstName = r.LastName = r.BbsFirstName = r.BbsLastName = std::string(kFreePlayerName);
    r.Rank = "DEAD";
    r.Weapon = "#";
    // Street and LastStreet are not touched and keep their last values.
    r.Mines = r.Turns = r.Clan = r.Power = r.Strength = r.Money = r.Ninjas = 0;
    // From here on the date tells when the record was freed.
    r.LastPlayed = c.today;
    return true;
  });
  if (status != 0) return status;
  LogChange(c, "delete player " + std::to_string(*n) + " (" + who + "): the record freed, " +
                   Count(letters, "waiting letter", "waiting letters") + " to him freed");
  // JSON gives the number of letters even at 0; the plain message names them only when there were
  // some.
  if (a.json) {
    PrintJson(*c.out, {{"number", *n}, {"deleted", true}, {"lettersFreed", letters}});
  } else {
    *c.out << "player " << *n << " deleted; the record is free";
    if (letters > 0) *c.out << ", and " << Count(letters, "letter", "letters") << " to him freed";
    *c.out << '\n';
  }
  return 0;
}
