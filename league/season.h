// Seasons of the league, and members leaving it.
//
// The hub starts a new season (nightfang-league reset): the final
// standings of the season that ends go into its league-fame.txt, the
// season number goes up, and every member's link starts afresh in the new
// season, with a reset event first in it. Starting afresh is what keeps a
// season change from stalling a link or letting an old event through:
//   - Packets carry their season, and each season numbers both directions
//     of a link from 1 again. Everything the old season had in flight or
//     queued is dropped with the old link state on both sides: what
//     arrives of it later is of an old season, and quarantined.
//   - The reset event rides the new season's packet 1 and is sent again
//     until the member acknowledges it; a member takes a packet of a newer
//     season only when it is that packet (BringsReset). A later packet of
//     the new season that comes before it waits in the inbox.
//   - A member that was away while the hub reset twice gets the later
//     reset only (the link started afresh again): it goes from its season
//     into the newest in one reset.
// A member that takes the reset settles the raids it has under way as
// refused, runs the season's end of records/season_reset.h (unless its
// league.ini says follow_reset = no), writes the hall of fame the event
// brings into its own league-fame.txt, and only then saves its new season
// and acknowledges; see the poll (league/poll.cc).
//
// nightfang-league drop takes a member out (DropMember): its link and city
// leave the hub's state, the table of cities the members see loses it, and
// its packets are quarantined from then on.
#pragma once

#include <string>
#include <vector>

#include "common/local_time.h"
#include "league/packet.h"
#include "league/state.h"
#include "records/league_files.h"
#include "records/league_settings.h"

inline constexpr char kResetKind[] = "reset";

// The reset event into season, with the hall of fame of the season that
// ended. joining: the member comes into the league in this season (it was
// added to the hub's league.ini after the league's first season): no
// season ends for it, it only takes the season's number.
LeagueEvent ResetEvent(const std::string& id, const std::string& hub, const std::string& to,
                       int64_t season, const std::vector<LeagueFameRow>& fame,
                       bool joining = false);
// The season and hall of fame of a reset event; false with *why.
bool ReadResetEvent(const LeagueEvent& e, int64_t* season, std::vector<LeagueFameRow>* fame,
                    std::string* why, bool* joining = nullptr);

// The hub's link to a member of its league.ini that its state does not
// have yet (a new member), made: in a season after the first it starts
// with a joining reset, so that the member comes into the hub's season.
void AddMemberLink(const std::string& dir, const LeagueSettings& s, LeagueState& state,
                   const std::string& address);

// Whether p, a packet from hub of a season newer than this member's, brings
// that season's reset: packet 1 of its season, whose first event is the
// hub's reset into it.
bool BringsReset(const Packet& p, const std::string& hub);

// The hub's new season in state (saved by the caller): the final standings
// of the season that ends, dated ended (mm-dd-yyyy), are written into dir's
// league-fame.txt first (again, when a stopped run wrote them already) and
// given in *fame; then every member's link starts afresh with its reset
// event, the cities' standings are emptied and the season goes up. False
// with *err when the hall of fame cannot be written; state is then as it
// was.
bool BeginSeason(const std::string& dir, const LeagueSettings& s, LeagueState& state,
                 const std::string& ended, std::vector<LeagueFameRow>* fame, std::string* err);

// Takes the member address out of the hub's state: its link (and what was
// queued or in flight on it), its city, the standings of it still queued
// for other members; it is named among the dropped. False when address is
// neither a link nor a city of state.
bool DropMember(LeagueState& state, const std::string& address);

// A local time as the hall of fame dates a season's end (mm-dd-yyyy) and
// as a backup is named (YYYYMMDD-HHMMSS).
std::string FameDate(const LocalTime& t);
std::string BackupStamp(const LocalTime& t);
