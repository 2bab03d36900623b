// Raids between the cities of a league, as the game and the league's poll
// share them in a member's game directory:
//
//   league-raids.json  the city's raid ledger: every band that left on a
//                      raid (command J) and has no answer yet, and every
//                      band back home that its master has not taken into
//                      his band yet. Written whole (dot name, sync,
//                      rename) and only under the world lock, inside a
//                      journaled step (records/world_journal.h) with the
//                      records that change with it, so that a band is in
//                      exactly one place: with its master, on the road
//                      (under way here) or home (waiting here).
//
// And the bodies of the three raid events (league/packet.h):
//
//   raid          from the raiders' city to the target: who leads, how
//                 many, which street
//   raid-result   from the target back: what each side lost
//   raid_refused  from the target, or the hub in its name, for a raid
//                 that was never fought: the whole band comes back
//
// Every field read is checked and bounded, as it comes from other BBSes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kLeagueRaidsName[] = "league-raids.json";
inline constexpr char kRaidEvent[] = "raid";
inline constexpr char kRaidResultEvent[] = "raid_result";
inline constexpr char kRaidRefusedEvent[] = "raid_refused";

inline constexpr int kMostRaiders = 9999;  // what J's answer field can say
inline constexpr size_t kMostRaidsKept = 10000;
inline constexpr size_t kMostRaidWhy = 79;

// A band on the road.
struct LeagueRaid {
  std::string id;          // this city's address, "#r", a number of its own
  int record = 0;          // the raider's number in player.dat
  std::string first, last; // his game names, as sent
  std::string city;        // his city's name
  int clan = 0;
  int64_t strength = 0;    // his Strength when the band left
  int ninjas = 0;          // the band
  std::string target;      // the target city's address
  std::string targetCity;
  int street = 0;          // 1 to 200
  int64_t started = 0;     // local time (seconds since 1970) it left
};

// A band back home, waiting for its master's next prompt.
struct RaidReturn {
  std::string id;
  int record = 0;
  std::string first, last;
  int ninjas = 0;          // the survivors
};

// What the target says of a raid it fought.
struct RaidResult {
  std::string raid;
  int sent = 0;           // the raiders that arrived
  int raidersKilled = 0;
  int guards = 0;         // the street's guards when the raid came
  int guardsKilled = 0;
  bool cleared = false;   // no guard left standing
  std::string defender;   // the guards' master ("" with no guards)
  std::string city;       // the target city's name
};

struct RaidLedger {
  uint64_t next = 1;  // the number of the city's next raid id
  std::vector<LeagueRaid> underWay;
  std::vector<RaidReturn> home;
  // Ninjas of all raids since the ledger began: sent = returned + killed +
  // those under way.
  int64_t sentNinjas = 0, returnedNinjas = 0, killedNinjas = 0;

  LeagueRaid* Raid(const std::string& id);
};

// The raids under way led by master record (with those names).
int RaidsUnderWayOf(const RaidLedger& l, int record, const std::string& first,
                    const std::string& last);

nlohmann::json RaidLedgerJson(const RaidLedger& l);
bool RaidLedgerFromJson(const nlohmann::json& j, RaidLedger* l, std::string* why);
// dir's ledger; a missing file is an empty one.
bool ReadRaidLedger(const std::string& dir, RaidLedger* l, std::string* err);
std::string RaidLedgerBytes(const RaidLedger& l);

// The event bodies. The From functions check every field.
nlohmann::json RaidEventJson(const LeagueRaid& r);
bool RaidFromEventJson(const nlohmann::json& j, LeagueRaid* r, std::string* why);
nlohmann::json RaidResultJson(const RaidResult& r);
bool RaidResultFromJson(const nlohmann::json& j, RaidResult* r, std::string* why);
nlohmann::json RaidRefusedJson(const std::string& raid, const std::string& why);
bool RaidRefusedFromJson(const nlohmann::json& j, std::string* raid, std::string* why,
                         std::string* err);
