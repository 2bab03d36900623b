/*
 * Turns raids between cities to and from JSON in two forms: the city's own ledger on disk and the
 * bodies of the events that travel to another city. Each reader checks the fields it takes against
 * bounds and gives false with a message at the first bad one, so its output counts only after
 * true. RaidFields holds the checks that a ledger entry and a raid event share, and the ledger
 * reader adds the fields that stay at home. ReadRaidLedger loads the file, while RaidLedgerBytes
 * only makes the text and leaves the writing to its caller.
 */
#include "records/league_raids.h"

#include <algorithm>
#include <climits>

#include "records/league_files.h"
#include "records/league_settings.h"

using nlohmann::json;

namespace {

constexpr size_t kMostRaidId = 48;
constexpr int kStreets = 200;
constexpr int kMostRecord = 32767;

bool IntField(const json& j, const char* key, int low, int high, int* out) {
  int64_t n = 0;
  // low and high are ints, so a number that passes here fits the cast below; on false *out keeps
  // its old value.
  if (!NumberField(j, key, low, high, &n)) return false;
  *out = static_cast<int>(n);
  return true;
}

bool Address(const json& j, const char* key, std::string* out) {
  return TextField(j, key, 32, out) && ParseFtnAddress(*out).has_value();
}

// The keys must stay those that RaidFields and RaidLedgerFromJson look up: one renamed here alone
// makes every ledger with a raid under way unreadable.
json RaidJson(const LeagueRaid& r) {
  return {{"raid", r.id},         {"n", r.record},     {"first", r.first},
          {"last", r.last},       {"city", r.city},    {"clan", r.clan},
          {"strength", r.strength}, {"ninjas", r.ninjas}, {"target", r.target},
          {"target_city", r.targetCity}, {"street", r.street}, {"started", r.started}};
}

// The fields a raid event carries and the ledger keeps alike.
bool RaidFields(const json& j, LeagueRaid* r) {
  // The is_object test must stay first, as the lookups by key after it need an object. A band has
  // at least one ninja here, unlike a band back home, which may have none left.
  return j.is_object() && TextField(j, "raid", kMostRaidId, &r->id) && !r->id.empty() &&
         TextField(j, "first", kMostNameLength, &r->first) &&
         TextField(j, "last", kMostNameLength, &r->last) &&
         TextField(j, "city", kMostCityName, &r->city) && IntField(j, "clan", 1, 3, &r->clan) &&
         NumberField(j, "strength", 0, INT32_MAX, &r->strength) &&
         IntField(j, "ninjas", 1, kMostRaiders, &r->ninjas) &&
         IntField(j, "street", 1, kStreets, &r->street);
}

}  // namespace

// The pointer goes into underWay, so adding or removing a raid there can leave it dangling;
// nullptr when no raid has that id.
LeagueRaid* RaidLedger::Raid(const std::string& id) {
  for (LeagueRaid& r : underWay) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

int RaidsUnderWayOf(const RaidLedger& l, int record, const std::string& first,
                    const std::string& last) {
  // Number and both names must match: a raid sent from record 7 under other names does not count
  // for the master who holds record 7 now.
  return static_cast<int>(std::count_if(l.underWay.begin(), l.underWay.end(), [&](const LeagueRaid& r) {
    return r.record == record && r.first == first && r.last == last;
  }));
}

json RaidLedgerJson(const RaidLedger& l) {
  json underWay = json::array();
  for (const LeagueRaid& r : l.underWay) underWay.push_back(RaidJson(r));
  json home = json::array();
  for (const RaidReturn& r : l.home) {
    home.push_back(
        {{"raid", r.id}, {"n", r.record}, {"first", r.first}, {"last", r.last}, {"ninjas", r.ninjas}});
  }
  return {{"next", l.next},
          {"under_way", underWay},
          {"home", home},
          {"sent_ninjas", l.sentNinjas},
          {"returned_ninjas", l.returnedNinjas},
          {"killed_ninjas", l.killedNinjas}};
}

bool RaidLedgerFromJson(const json& j, RaidLedger* l, std::string* why) {
  *l = RaidLedger{};
  int64_t next = 0;
  const auto underWay = j.is_object() ? j.find("under_way") : j.end();
  const auto home = j.is_object() ? j.find("home") : j.end();
  // The tests for end() come before the iterators are used, and a j that is no object stops at the
  // first of them, before NumberField sees it.
  if (underWay == j.end() || home == j.end() || !underWay->is_array() || !home->is_array() ||
      underWay->size() > kMostRaidsKept || home->size() > kMostRaidsKept ||
      !NumberField(j, "next", 1, INT64_MAX, &next) ||
      !NumberField(j, "sent_ninjas", 0, INT64_MAX, &l->sentNinjas) ||
      !NumberField(j, "returned_ninjas", 0, INT64_MAX, &l->returnedNinjas) ||
      !NumberField(j, "killed_ninjas", 0, INT64_MAX, &l->killedNinjas)) {
    *why = "a raid ledger with a bad field";
    return false;
  }
  l->next = static_cast<uint64_t>(next);
  for (const json& r : *underWay) {
    LeagueRaid raid;
    // The number in player.dat, the target and the start time are asked for here and not in
    // RaidFields, because a raid event does not carry them.
    if (!RaidFields(r, &raid) || !IntField(r, "n", 1, kMostRecord, &raid.record) ||
        !Address(r, "target", &raid.target) ||
        !TextField(r, "target_city", kMostCityName, &raid.targetCity) ||
        !NumberField(r, "started", 0, INT64_MAX, &raid.started)) {
      *why = "a raid under way with a bad field";
      return false;
    }
    l->underWay.push_back(std::move(raid));
  }
  for (const json& r : *home) {
    RaidReturn back;
    if (!r.is_object() || !TextField(r, "raid", kMostRaidId, &back.id) ||
        !IntField(r, "n", 1, kMostRecord, &back.record) ||
        !TextField(r, "first", kMostNameLength, &back.first) ||
        !TextField(r, "last", kMostNameLength, &back.last) ||
        !IntField(r, "ninjas", 0, kMostRaiders, &back.ninjas)) {
      *why = "a band home with a bad field";
      return false;
    }
    l->home.push_back(std::move(back));
  }
  return true;
}

bool ReadRaidLedger(const std::string& dir, RaidLedger* l, std::string* err) {
  *l = RaidLedger{};
  const std::string path = dir.empty() ? kLeagueRaidsName : dir + "/" + kLeagueRaidsName;
  std::string bytes;
  bool missing = false;
  // A missing file gives true with the ledger emptied above; any other failure to read gives
  // false. The bound is 16 MiB (16 << 20 = 16777216 bytes).
  if (!ReadSmallFile(path, 16 << 20, &bytes, err, &missing)) return missing;
  // With false as the last argument the parser throws nothing: bad text, an empty file too, comes
  // back as a discarded value, which must be tested before it is used.
  const json j = json::parse(bytes, nullptr, false);
  std::string why;
  if (j.is_discarded() || !RaidLedgerFromJson(j, l, &why)) {
    *err = path + " is damaged: " + (j.is_discarded() ? std::string("not JSON") : why);
    return false;
  }
  return true;
}

std::string RaidLedgerBytes(const RaidLedger& l) { return JsonText(RaidLedgerJson(l)) + "\n"; }

json RaidEventJson(const LeagueRaid& r) {
  // The record number, the target and the start time are left out, so the id is what ties an
  // answer to the ledger's entry.
  return {{"raid", r.id},     {"first", r.first},   {"last", r.last},
          {"city", r.city},   {"clan", r.clan},     {"strength", r.strength},
          {"ninjas", r.ninjas}, {"street", r.street}};
}

// After true, record, target, targetCity and started still have their defaults, as the event says
// nothing of them.
bool RaidFromEventJson(const json& j, LeagueRaid* r, std::string* why) {
  *r = LeagueRaid{};
  if (!RaidFields(j, r)) {
    *why = "raid with a bad field";
    return false;
  }
  return true;
}

json RaidResultJson(const RaidResult& r) {
  return {{"raid", r.raid},
          {"sent", r.sent},
          {"raiders_killed", r.raidersKilled},
          {"guards", r.guards},
          {"guards_killed", r.guardsKilled},
          {"cleared", r.cleared},
          {"defender", r.defender},
          {"city", r.city}};
}

bool RaidResultFromJson(const json& j, RaidResult* r, std::string* why) {
  *r = RaidResult{};
  const auto cleared = j.is_object() ? j.find("cleared") : j.end();
  // The order matters: sent and guards are read first because they bound the killed counts after
  // them. With sent 10, raiders_killed may be 0 to 10; with guards 0, guards_killed must be 0. The
  // defender may take 2 * 26 + 1 = 53 bytes, two names and a blank.
  if (!j.is_object() || !TextField(j, "raid", kMostRaidId, &r->raid) ||
      !IntField(j, "sent", 1, kMostRaiders, &r->sent) ||
      !IntField(j, "raiders_killed", 0, r->sent, &r->raidersKilled) ||
      !IntField(j, "guards", 0, INT32_MAX, &r->guards) ||
      !IntField(j, "guards_killed", 0, r->guards, &r->guardsKilled) || cleared == j.end() ||
      !cleared->is_boolean() || !TextField(j, "defender", 2 * kMostNameLength + 1, &r->defender) ||
      !TextField(j, "city", kMostCityName, &r->city)) {
    *why = "raid result with a bad field";
    return false;
  }
  // get<bool> throws on another type, so this relies on the is_boolean test above.
  r->cleared = cleared->get<bool>();
  return true;
}

json RaidRefusedJson(const std::string& raid, const std::string& why) {
  // Cut to the 79 bytes that RaidRefusedFromJson accepts, as a longer reason would make the whole
  // refusal unreadable there.
  return {{"raid", raid}, {"why", why.substr(0, kMostRaidWhy)}};
}

// Here *why is the reason the event carries, not a message about a bad field; that goes to *err.
bool RaidRefusedFromJson(const json& j, std::string* raid, std::string* why, std::string* err) {
  if (!j.is_object() || !TextField(j, "raid", kMostRaidId, raid) ||
      !TextField(j, "why", kMostRaidWhy, why)) {
    *err = "raid refusal with a bad field";
    return false;
  }
  return true;
}
