// The poll's own state in a league directory, league-state.json: every
// link's bookkeeping (league/link.h), the cities the league knows, the
// letters half delivered, the queue files already taken. It is written
// whole under a dot name, synced and renamed, once per poll step: what a
// step applies and the sequence numbers it applied are saved together or
// not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "league/link.h"
#include "records/league_files.h"

inline constexpr char kLeagueStateName[] = "league-state.json";

struct LinkRecord {
  std::string address;
  LinkState link;
  int64_t lastHeard = 0;  // local time of its last verified packet (0: never)
  int64_t firstHeard = 0;
};

// A letter placed in mess.dat where no caller sees it yet (pending), to be
// made the letter itself once the step that applied it is saved.
struct LetterFlip {
  int slot = 0;
  std::string pending;  // the record's bytes as placed
  std::string letter;   // the record's bytes once delivered
  std::string news;     // the news line of its arrival
};

// A raid the hub relayed to a member, not yet answered through the hub (by
// its result or a refusal): what the hub refuses in its name when that
// member is dropped or a season ends (league/raids.h).
struct RelayedRaid {
  std::string raid;     // the raid's id
  std::string origin;   // the raiders' city
  std::string to;       // the member it went to
  int64_t relayed = 0;  // local time it was relayed
};

struct LeagueState {
  int64_t season = 1;
  uint64_t nextEvent = 1;   // the number of this BBS's next event id
  std::string bootId;       // the boot whose monotonic clock the times count
  std::vector<LinkRecord> links;
  // Every other city the league knows (the hub: its members), by address.
  std::vector<LeagueCity> cities;
  std::vector<LetterFlip> flips;
  std::vector<std::string> takenQueue;  // queue files taken, not yet removed
  // A member's last snapshot sent, and when (monotonic; -1: never).
  std::string lastSnapshot;
  int64_t lastSnapshotNs = -1;
  // The hub's last table of cities sent, and when.
  std::string lastCities;
  int64_t lastCitiesNs = -1;
  int64_t generation = 0;
  // Events whose kind this BBS does not know, acknowledged and dropped.
  uint64_t unknownEvents = 0;
  // The hub: members dropped from the league (no link, no city; their
  // packets are quarantined).
  std::vector<std::string> dropped;
  // A member's new season under way (league/season.h): the season it goes
  // into and the backup its reset builds from; 0 and empty when none is.
  int64_t resetTo = 0;
  std::string resetBackup;
  // A member: the raids of its ledger (records/league_raids.h) already put
  // into the link. The hub: raids relayed and not answered yet.
  std::vector<std::string> sentRaids;
  std::vector<RelayedRaid> relayedRaids;
  // A fresh token with every save that commits a journaled step
  // (records/world_journal.h): the journal's commit point.
  std::string step;

  LinkRecord* Link(const std::string& address);
  bool Dropped(const std::string& address) const;
  LeagueCity* City(const std::string& address);
};

std::string EncodeState(const LeagueState& s);
bool DecodeState(const std::string& bytes, LeagueState* s, std::string* why);

// dir's state; a missing file is a fresh one.
bool ReadState(const std::string& dir, LeagueState* s, std::string* err);
bool WriteState(const std::string& dir, const LeagueState& s, std::string* err);
