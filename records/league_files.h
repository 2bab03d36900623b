// What the game and the league's poll (nightfang-league) share in a member's
// game directory:
//
//   league-standings.json  the league's standings as the last poll saw them
//                          (each city's masters and streets, when it was
//                          last heard from); the poll writes it whole under
//                          a dot name and renames it, command C reads it
//   league-fame.txt        the league's hall of fame: the final standings
//                          of every season that has ended, as the hub
//                          sent them with its new season (the hub keeps
//                          the file of its own); command C shows the last
//                          season's winners from it
//   league-reset.mark      there while the poll makes the city ready for a
//                          new season of the league: made (and synced)
//                          before the season's backup and the city are
//                          touched, removed once the new season is saved;
//                          while it is there the door starts no session
//                          and the sysop's tools change nothing
//   league-queue/          events for other cities that the game made
//                          (a letter written with X): one file each, made
//                          under a dot name and renamed; the poll takes
//                          each into the link's state, then removes it
//
// Both are JSON. Every field read from them is checked and bounded, as they
// carry what other BBSes sent.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kLeagueStandingsName[] = "league-standings.json";
inline constexpr char kLeagueQueueDir[] = "league-queue";
inline constexpr char kLeagueFameName[] = "league-fame.txt";
inline constexpr char kLeagueResetMarkName[] = "league-reset.mark";

// Bounds of what a snapshot and a letter may carry.
inline constexpr size_t kMostSnapshotMasters = 200;
inline constexpr size_t kMostLeagueCities = 500;
inline constexpr size_t kMostNameLength = 26;  // the record layout's name fields
inline constexpr size_t kMostLetterLine = 79;
inline constexpr size_t kLetterLines = 5;

struct LeagueMaster {
  int record = 0;       // his number in his city's player.dat
  std::string first;    // game names, trimmed
  std::string last;
  int clan = 0;         // 1 to 3
  int64_t strength = 0;
  std::string rank;     // his rank title
};

// A city's standings: what its snapshot says.
struct LeagueSnapshot {
  std::string city;
  int masterCount = 0;              // every master, also those not listed
  std::array<int, 3> streets{};     // streets each clan holds (by clan 1-3)
  std::vector<LeagueMaster> masters;  // the strongest first, at most 200
};

struct LeagueCity {
  std::string address;
  LeagueSnapshot snapshot;
  int64_t lastHeard = 0;  // local time (seconds since 1970) of the last word
  bool silent = false;    // not heard from for the league's silent days
};

struct LeagueStandings {
  std::string league;
  std::string address;  // this BBS
  int64_t generation = 0;  // goes up with every change the poll saves
  std::vector<LeagueCity> cities;  // this city first, then by address
};

// A letter between masters of two cities.
struct LeagueLetter {
  int toRecord = 0;  // the recipient's number in his city's player.dat
  std::string toFirst, toLast;      // his game names, to check the record
  std::string fromFirst, fromLast;  // the sender's game names
  std::string fromCity;
  std::string date;  // mm-dd-yyyy, as written
  std::array<std::string, kLetterLines> lines;
};

// An event the game made for another city, waiting in the queue.
struct LeagueQueued {
  std::string kind;  // "letter"
  std::string to;    // the address of the city it is for
  nlohmann::json body;
};

// One place of the league's hall of fame. league-fame.txt holds one line
// for each, eight columns apart by " | ", the seasons in order and each
// season's places from the first:
//   3 | 12-25-2026 | 1 | Iron Claw | North Crane | The Bushido Son | Level 2 Ninja Master | 1200
// (the season, the day it ended, place, master, his city, clan, rank,
// strength). A line of another form is left out by the reader.
struct LeagueFameRow {
  int64_t season = 0;
  std::string ended;  // mm-dd-yyyy
  int place = 0;
  std::string master, city, clan, rank;
  int64_t strength = 0;
  bool operator==(const LeagueFameRow&) const = default;
};
// The places a season's end keeps: the league's strongest masters.
inline constexpr size_t kLeagueFamePlaces = 20;

// --- JSON forms ------------------------------------------------------------
// The From functions check every field and its bounds; false with *why.
nlohmann::json SnapshotJson(const LeagueSnapshot& s);
bool SnapshotFromJson(const nlohmann::json& j, LeagueSnapshot* s, std::string* why);
nlohmann::json LetterJson(const LeagueLetter& l);
bool LetterFromJson(const nlohmann::json& j, LeagueLetter* l, std::string* why);
nlohmann::json StandingsJson(const LeagueStandings& s);
bool StandingsFromJson(const nlohmann::json& j, LeagueStandings* s, std::string* why);
nlohmann::json FameJson(const std::vector<LeagueFameRow>& rows);
bool FameFromJson(const nlohmann::json& j, std::vector<LeagueFameRow>* rows, std::string* why);

// JSON text of j, on one line; bytes that are not UTF-8 in its strings
// (a name typed in CP437) become U+FFFD rather than stopping the write.
std::string JsonText(const nlohmann::json& j);
// A text as it comes back from JsonText: what a name sent to another BBS
// is compared with.
std::string AsSentText(const std::string& text);

// Reads a bounded text field: a string of at most most bytes with no
// control characters.
bool TextField(const nlohmann::json& j, const char* key, size_t most, std::string* out);
// Reads a whole number within [low, high].
bool NumberField(const nlohmann::json& j, const char* key, int64_t low, int64_t high,
                 int64_t* out);

// --- Files --------------------------------------------------------------------
// Writes bytes as dir/name through a dot-named file in dir that is synced
// and renamed over it (the directory synced too): a reader sees the old
// file or the new one, and a crash or a power cut leaves one of them.
bool ReplaceFile(const std::string& dir, const std::string& name, const std::string& bytes,
                 int mode, std::string* err);
// Makes the names in dir (a file renamed or removed there) durable.
bool SyncDir(const std::string& dir);
// Removes dir/name (one that is not there is no error) and syncs dir, so
// that the removal outlives a power cut.
bool RemoveFileDurably(const std::string& dir, const std::string& name, std::string* err);
// A file of at most most bytes, read whole; false with *err (a missing file
// gives *missing when it is given).
bool ReadSmallFile(const std::string& path, size_t most, std::string* bytes, std::string* err,
                   bool* missing = nullptr);

// The standings file of dir: a missing one is an empty league.
bool ReadStandings(const std::string& dir, LeagueStandings* s, std::string* err);
bool WriteStandings(const std::string& dir, const LeagueStandings& s, std::string* err);

// The final standings of season among cities: the league's strongest
// kLeagueFamePlaces masters, strongest first (an equal strength keeps the
// cities' order), each with his city.
std::vector<LeagueFameRow> FinalStandings(int64_t season, const std::string& ended,
                                          const std::vector<LeagueCity>& cities);
// dir's league-fame.txt, every season; a missing file is an empty one.
bool ReadLeagueFame(const std::string& dir, std::vector<LeagueFameRow>* rows, std::string* err);
// Puts the places of one season into dir's league-fame.txt (written whole
// and renamed), in place of any the file held for that season already:
// the same season written twice is in the file once.
bool WriteLeagueFameSeason(const std::string& dir, int64_t season,
                           const std::vector<LeagueFameRow>& rows, std::string* err);
// The places of the last season in rows (none when rows are empty).
std::vector<LeagueFameRow> LastSeasonFame(const std::vector<LeagueFameRow>& rows);

// The league's reset under way in dir: true when anything stands at the
// mark's name (a link or a directory too: the safe side is to wait).
bool LeagueResetMarked(const std::string& dir);
// Makes the mark (text says which season, from which backup) as a game
// file, synced with its directory before it returns true; an existing
// mark is kept as it is.
bool MarkLeagueReset(const std::string& dir, const std::string& text, std::string* err);
// Removes the mark (none is no fault) and syncs the directory.
bool UnmarkLeagueReset(const std::string& dir, std::string* err);

// Puts an event for another city into dir's queue.
bool QueueEvent(const std::string& dir, const LeagueQueued& e, std::string* err);
// The names of the queue's files, oldest first (dot files left out).
std::vector<std::string> QueueNames(const std::string& dir);
bool ReadQueued(const std::string& dir, const std::string& name, LeagueQueued* e,
                std::string* err);
