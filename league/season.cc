/*
 * Makes and reads the reset event that carries a member into a new season, and edits the hub's
 * state for a new season, a new member or a dropped one. BeginSeason and AddMemberLink queue what
 * ResetEvent makes; BringsReset reads the same body back through ReadResetEvent, so the two sides
 * of that format must change together. Apart from the hall of fame that BeginSeason writes, every
 * change stays in the LeagueState given, which the caller has to save.
 */
#include "league/season.h"

#include <algorithm>
#include <cstdio>

using nlohmann::json;

LeagueEvent ResetEvent(const std::string& id, const std::string& hub, const std::string& to,
                       int64_t season, const std::vector<LeagueFameRow>& fame, bool joining) {
  json body = {{"season", season}, {"fame", FameJson(fame)}};
  if (joining) body["joining"] = true;
  return {id, kResetKind, hub, to, std::move(body)};
}

bool ReadResetEvent(const LeagueEvent& e, int64_t* season, std::vector<LeagueFameRow>* fame,
                    std::string* why, bool* joining) {
  const auto list = e.body.find("fame");
  const auto join = e.body.find("joining");
  // Season 1 is refused: the count starts at 1 and BeginSeason raises it before it makes the
  // event, so a reset leads into season 2 at the earliest.
  if (e.kind != kResetKind || !NumberField(e.body, "season", 2, INT32_MAX, season) ||
      list == e.body.end() || (join != e.body.end() && !join->is_boolean())) {
    *why = "a reset without its season or hall of fame";
    return false;
  }
  // ResetEvent writes the field only when it is true, so a missing one means false.
  if (joining != nullptr) *joining = join != e.body.end() && join->get<bool>();
  return FameFromJson(*list, fame, why);
}

void AddMemberLink(const std::string& dir, const LeagueSettings& s, LeagueState& state,
                   const std::string& address) {
  state.links.push_back({address, {}, 0, 0});
  if (state.season <= 1) return;
  std::vector<LeagueFameRow> fame;
  std::string ignored;
  ReadLeagueFame(dir, &fame, &ignored);
  LinkQueue(state.links.back().link,
            ResetEvent(s.address + "#" + std::to_string(state.nextEvent++), s.address, address,
                       state.season, LastSeasonFame(fame), true),
            false);
}

bool BringsReset(const Packet& p, const std::string& hub) {
  if (p.from != hub || p.seq != 1 || p.events.empty()) return false;
  const LeagueEvent& e = p.events.front();
  int64_t season = 0;
  std::vector<LeagueFameRow> fame;
  std::string why;
  return e.origin == hub && ReadResetEvent(e, &season, &fame, &why) && season == p.season;
}

bool BeginSeason(const std::string& dir, const LeagueSettings& s, LeagueState& state,
                 const std::string& ended, std::vector<LeagueFameRow>* fame, std::string* err) {
  *fame = FinalStandings(state.season, ended, state.cities);
  // The standings are emptied further down, so they must be on disk before anything in state
  // changes.
  if (!WriteLeagueFameSeason(dir, state.season, *fame, err)) return false;
  // Members of league.ini that no poll has seen yet start in the new
  // season too.
  for (const LeagueLink& l : s.links) {
    if (state.Link(l.address) == nullptr && !state.Dropped(l.address)) {
      state.links.push_back({l.address, {}, 0, 0});
    }
  }
  // Raised before the loop because each reset event names the season it leads into: when season 3
  // ends, the events say 4.
  ++state.season;
  for (LinkRecord& r : state.links) {
    // The clearing comes before the queueing, or it would take the reset event away again. Only
    // the LinkState goes; the record's lastHeard and firstHeard stay, and nextEvent counts on, so
    // event ids do not repeat across seasons.
    r.link = LinkState{};
    LinkQueue(r.link,
              ResetEvent(s.address + "#" + std::to_string(state.nextEvent++), s.address, r.address,
                         state.season, *fame),
              false);
  }
  // The new season starts with no standings: each member's next snapshot
  // brings its new city.
  for (LeagueCity& c : state.cities) {
    LeagueSnapshot empty;
    empty.city = c.snapshot.city;
    c.snapshot = empty;
  }
  state.lastCities.clear();
  state.lastCitiesNs = -1;
  ++state.generation;
  return true;
}

bool DropMember(LeagueState& state, const std::string& address) {
  const size_t links = state.links.size(), cities = state.cities.size();
  // The raids relayed to this member are not touched here; RefuseUnfoughtRaids (league/raids.h)
  // answers for those.
  std::erase_if(state.links, [&](const LinkRecord& r) { return r.address == address; });
  std::erase_if(state.cities, [&](const LeagueCity& c) { return c.address == address; });
  if (state.links.size() == links && state.cities.size() == cities) return false;
  // Its standings not yet packed for another member would bring the city
  // back there; the table of cities that goes next takes it away.
  for (LinkRecord& r : state.links) {
    std::erase_if(r.link.pending, [&](const LeagueEvent& e) {
      return e.origin == address && e.kind == "snapshot";
    });
  }
  if (!state.Dropped(address)) state.dropped.push_back(address);
  state.lastCities.clear();
  state.lastCitiesNs = -1;
  ++state.generation;
  return true;
}

std::string FameDate(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.month, t.day, t.year);
  return text;
}

std::string BackupStamp(const LocalTime& t) {
  char text[24];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}
