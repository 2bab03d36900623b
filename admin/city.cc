// streets, street, mail and dojos: the city's record files as they stand.
#include <ostream>

#include "admin/game_dir.h"
#include "admin/output.h"
#include "common/text.h"

namespace {

// A dojo's state: standing in the city, or a free record.
const char* const kStanding = "standing";
const char* const kFree = "free";

// Empty link slots are skipped: 4, 0, 9 gives "4,9", and a street without links gives an empty
// string.
std::string Links(const StreetRecord& s) {
  std::string out;
  for (int32_t link : s.Links) {
    if (link == 0) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(link);
  }
  return out;
}

// Keeps the zeros that Links leaves out, so a link's place in the array still tells which slot it
// came from. RunStreet adds the owner, dojo and store names to this object.
Json StreetJson(const StreetRecord& s, int n) {
  Json links = Json::array();
  for (int32_t link : s.Links) links.push_back(link);
  return {{"number", n},          {"links", links},         {"guards", s.Guards},
          {"guardOwner", s.GuardOwner}, {"guardClan", s.GuardClan}, {"dojo", s.Dojo},
          {"streetMines", s.StreetMines}, {"store", s.Store},
          {"lastMaster", JsonText(Trim(s.LastMaster))}};
}

}  // namespace

// Fills either json or rows and prints that one at the end. Having no streets is no error: the
// list is then empty and the status still 0.
int RunStreets(const AdminArgs& a, const AdminContext& c) {
  const std::vector<StreetRecord> streets = ReadStreets(c);
  std::vector<std::vector<std::string>> rows;
  Json json = Json::array();
  for (size_t i = 0; i < streets.size(); ++i) {
    const StreetRecord& s = streets[i];
    const int n = static_cast<int>(i) + 1;
    if (a.json) {
      json.push_back(StreetJson(s, n));
      continue;
    }
    // The cells must keep the order of the headings below. The cuttable columns count from 0, so 8
    // is the last master.
    rows.push_back({std::to_string(n), Links(s), std::to_string(s.Guards), std::to_string(s.GuardOwner),
                    std::to_string(s.GuardClan), std::to_string(s.Dojo), std::to_string(s.StreetMines),
                    std::to_string(s.Store), ScreenText(Trim(s.LastMaster))});
  }
  if (a.json) {
    PrintJson(*c.out, json);
  } else {
    PrintTable(*c.out, {"#", "links", "guards", "owner", "clan", "dojo", "mines", "store", "last master"},
               rows, {.cuttable = {8}});
  }
  return 0;
}

// Looks up the numbers in one street record in the player, dojo and store files, so that names can
// stand beside them.
int RunStreet(const AdminArgs& a, const AdminContext& c) {
  const std::vector<StreetRecord> streets = ReadStreets(c);
  const std::optional<long long> n = a.words.empty() ? std::nullopt : WholeNumber(a.words[0]);
  // n is tested before it is read, so a missing word or one that is no whole number is refused
  // here as well. With no streets the upper bound is 0 and no number passes.
  if (!n || *n < 1 || *n > static_cast<long long>(streets.size())) {
    *c.err << "nightfang-admin: no street " << ScreenText(a.words.empty() ? "" : a.words[0])
           << "; map.dat holds streets 1 to " << streets.size() << '\n';
    return 1;
  }
  const StreetRecord& s = streets[static_cast<size_t>(*n - 1)];
  const std::vector<PlayerRecord> players = ReadPlayers(c);
  const std::vector<DojoRecord> dojos = ReadDojos(c);
  const std::vector<StoreRecord> stores = ReadStores(c);
  // A name stays empty when its number is below 1 or beyond its file. The range tests also keep
  // the indexes valid, as record 1 is element 0.
  std::string owner, dojo, store;
  if (s.GuardOwner >= 1 && s.GuardOwner <= static_cast<int32_t>(players.size())) {
    const PlayerRecord& p = players[static_cast<size_t>(s.GuardOwner - 1)];
    // GuardOwner can still hold the number of a record that has since been freed, whose name
    // fields no longer name a master.
    owner = IsFreePlayer(p) ? "a retired master" : MasterName(p);
  }
  if (s.Dojo >= 1 && s.Dojo <= static_cast<int32_t>(dojos.size())) dojo = Trim(dojos[static_cast<size_t>(s.Dojo - 1)].Name);
  if (s.Store >= 1 && s.Store <= static_cast<int32_t>(stores.size())) store = Trim(stores[static_cast<size_t>(s.Store - 1)].Name);
  if (a.json) {
    Json o = StreetJson(s, static_cast<int>(*n));
    o["ownerName"] = JsonText(owner);
    o["dojoName"] = JsonText(dojo);
    o["storeName"] = JsonText(store);
    PrintJson(*c.out, o);
    return 0;
  }
  // The number is shown even when it leads nowhere: 3 with a name gives "3 (name)", and without
  // one just "3".
  auto named = [](int32_t v, const std::string& name) {
    return std::to_string(v) + (name.empty() ? "" : " (" + ScreenText(name) + ")");
  };
  // ClanName is asked only for clans 1 to 3; another GuardClan appears as a bare number.
  PrintFields(*c.out, {{"Street", std::to_string(*n)},
                       {"Links", Links(s)},
                       {"Guards", std::to_string(s.Guards)},
                       {"GuardOwner", named(s.GuardOwner, owner)},
                       {"GuardClan", named(s.GuardClan, s.GuardClan >= 1 && s.GuardClan <= 3 ? ClanName(s.GuardClan) : "")},
                       {"Dojo", named(s.Dojo, dojo)},
                       {"StreetMines", std::to_string(s.StreetMines)},
                       {"Store", named(s.Store, store)},
                       {"LastMaster", ScreenText(Trim(s.LastMaster))}});
  return 0;
}

int RunMail(const AdminArgs& a, const AdminContext& c) {
  const std::vector<MailRecord> letters = ReadLetters(c);
  std::vector<std::vector<std::string>> rows;
  Json json = Json::array();
  for (size_t i = 0; i < letters.size(); ++i) {
    const MailRecord& m = letters[i];
    // Read letters are counted too, so a waiting letter's slot does not shift when one before it
    // is read.
    const int n = static_cast<int>(i) + 1;
    // Names and date of a read letter are left blank instead of being taken from its record; just
    // the slot and the state are shown.
    const bool read = IsReadLetter(m);
    const std::string from = read ? "" : Trim(m.FromFirst) + " " + Trim(m.FromLast);
    const std::string to = read ? "" : Trim(m.ToFirst) + " " + Trim(m.ToLast);
    const std::string toBbs = read ? "" : Trim(m.ToBbsFirst) + " " + Trim(m.ToBbsLast);
    const std::string date = read ? "" : Trim(m.Date);
    const std::string state = read ? "read" : "waiting";
    if (a.json) {
      json.push_back({{"slot", n}, {"from", JsonText(from)}, {"to", JsonText(to)},
                      {"toBbs", JsonText(toBbs)}, {"date", JsonText(date)}, {"state", state}});
      continue;
    }
    rows.push_back({std::to_string(n), ScreenText(from), ScreenText(to), ScreenText(toBbs),
                    ScreenText(date), state});
  }
  if (a.json) {
    PrintJson(*c.out, json);
  } else {
    PrintTable(*c.out, {"slot", "from", "to", "to (BBS name)", "date", "state"}, rows,
               {.cuttable = {1, 2, 3, 4}});
  }
  return 0;
}

int RunDojos(const AdminArgs& a, const AdminContext& c) {
  const std::vector<DojoRecord> dojos = ReadDojos(c);
  const std::vector<StreetRecord> streets = ReadStreets(c);
  std::vector<std::vector<std::string>> rows;
  Json json = Json::array();
  for (size_t i = 0; i < dojos.size(); ++i) {
    const DojoRecord& d = dojos[i];
    const int n = static_cast<int>(i) + 1;
    std::string where;
    Json whereJson = Json::array();
    // The link is stored in the street, not in the dojo, so the streets are searched anew for each
    // dojo. Every street that names it is listed, as in "12,40". Records past the city's last
    // street do not count, as in CheckDojos.
    for (size_t s = 0; s < streets.size() && s < static_cast<size_t>(kStreetCount); ++s) {
      // Only the low 16 bits are compared, so a stored -25536 matches dojo 40000.
      if ((streets[s].Dojo & 0xFFFF) != n) continue;
      where += (where.empty() ? "" : ",") + std::to_string(s + 1);
      whereJson.push_back(s + 1);
    }
    const bool isFree = IsFreeDojoRecord(d);
    if (a.json) {
      // Unlike the table, the JSON gives the rates and stocks of a free record as they are stored
      // and blanks only its name.
      json.push_back({{"number", n}, {"name", isFree ? "" : JsonText(Trim(d.Name))},
                      {"streets", whereJson}, {"moneyRate", d.MoneyRate},
                      {"powerRate", d.PowerRate}, {"recruitRate", d.RecruitRate},
                      {"moneyStock", d.MoneyStock}, {"powerStock", d.PowerStock},
                      {"recruitStock", d.RecruitStock}, {"state", std::string(isFree ? kFree : kStanding)}});
      continue;
    }
    // A free record keeps its row, so the numbering has no gaps and a street that still names it
    // can be seen.
    if (isFree) {
      rows.push_back({std::to_string(n), "", where, "", "", "", kFree});
      continue;
    }
    // Rate before stock, as "r/s" in the headings says: 5 and 120 give "5/120".
    auto pair = [](int32_t rate, int32_t stock) { return std::to_string(rate) + "/" + std::to_string(stock); };
    rows.push_back({std::to_string(n), ScreenText(Trim(d.Name)), where, pair(d.MoneyRate, d.MoneyStock),
                    pair(d.PowerRate, d.PowerStock), pair(d.RecruitRate, d.RecruitStock), kStanding});
  }
  if (a.json) {
    PrintJson(*c.out, json);
  } else {
    PrintTable(*c.out, {"#", "name", "streets", "money r/s", "power r/s", "recruits r/s", "state"},
               rows, {.cuttable = {1, 2}});
  }
  return 0;
}
