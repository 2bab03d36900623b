// The league's settings: league.ini in a game directory (a member BBS) or
// in a hub directory (the league's coordinator), in the key = value form
// of nightfang.ini. A member's file:
//
//   league   = MOONLIT          the league's id, 1-8 letters or digits
//   address  = 21:100/2         this BBS's address (zone:net/node[.point])
//   city     = Moonlit Crane    the city's name other BBSes see, 1-30
//   hub      = 21:100/1         the hub's address
//   outbox   = out/to-hub       binkd sends what is put here to the hub
//   inbox    = in               binkd puts the hub's files here
//   key_file = hub.key          this link's secret (16 or more characters,
//                               readable by its owner alone)
//
// A hub's file has "role = hub", league, address and inbox (one for all
// members), and a section per member:
//
//   [member 21:100/2]
//   outbox   = out/to-21-100-2
//   key_file = keys/21-100-2.key
//
// Optional in both: silent_days (a city not heard from for that long is
// silent; default 7), snapshot_minutes (standings are sent at most that
// often; default 5, 0 every poll) and resend_seconds (the first resend of
// a packet not acknowledged; default 600, doubled for each further try up
// to a day). A member's file may say follow_reset = no: when the hub starts
// a new season, this city goes into it without the season's end of
// nightfang-admin reset (its players, streets and hall of fame stay).
//
// A member's may also say raid_silent_days (command J sends no raid to a
// city not heard from for that long; default 3) and raids_per_master (the
// raids one master may have under way at once; default 1).
//
// The game reads the file only to know that there is a league; the poll
// (nightfang-league) reads it whole, secrets included.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kLeagueSettingsName[] = "league.ini";

inline constexpr int kDefaultSilentDays = 7;
inline constexpr int kDefaultSnapshotMinutes = 5;
inline constexpr int kDefaultResendSeconds = 600;
inline constexpr int kDefaultRaidSilentDays = 3;
inline constexpr int kDefaultRaidsPerMaster = 1;
inline constexpr size_t kMostCityName = 30;
inline constexpr size_t kMostLeagueId = 8;
inline constexpr size_t kLeastKeyLength = 16;
inline constexpr size_t kMostKeyLength = 1024;

// An FTN address, zone:net/node with an optional .point (0 is no point).
struct FtnAddress {
  int zone = 0, net = 0, node = 0, point = 0;
  auto operator<=>(const FtnAddress&) const = default;
};

// "21:100/2" or "21:100/2.5"; nothing for anything else (zone 1-32767,
// net and node 0-65535, point 0-65535, an "@domain" is not taken).
std::optional<FtnAddress> ParseFtnAddress(std::string_view text);
// The address in its usual form, without a point of 0.
std::string FormatFtnAddress(const FtnAddress& a);

struct LeagueLink {
  std::string address;  // the other end, in FormatFtnAddress form
  std::string outbox;   // absolute or relative to the league directory
  std::string key;      // the secret read from the key file
  int line = 0;         // where the link is given in league.ini
};

struct LeagueSettings {
  bool hub = false;
  std::string league;
  std::string address;
  std::string city;   // members only
  std::string inbox;
  // A member has one link, to its hub; a hub one per member.
  std::vector<LeagueLink> links;
  int silentDays = kDefaultSilentDays;
  int snapshotMinutes = kDefaultSnapshotMinutes;
  int resendSeconds = kDefaultResendSeconds;
  bool followReset = true;  // members only
  int raidSilentDays = kDefaultRaidSilentDays;
  int raidsPerMaster = kDefaultRaidsPerMaster;

  // The link to address, or nullptr.
  const LeagueLink* LinkTo(std::string_view to) const;
};

enum class LeagueSettingsRead {
  kNone,  // no league.ini: no league here
  kRead,
  kBad,   // *err names the file and the line
};

// Parses the text of league.ini; key files are read relative to dir when
// withKeys (the game passes false: it needs no secret).
LeagueSettingsRead ParseLeagueSettings(std::string_view text, const std::string& dir,
                                       bool withKeys, LeagueSettings* settings, std::string* err);
// Reads dir's league.ini.
LeagueSettingsRead ReadLeagueSettings(const std::string& dir, bool withKeys,
                                      LeagueSettings* settings, std::string* err);

// A path of league.ini made absolute against dir.
std::string LeaguePath(const std::string& dir, const std::string& path);
