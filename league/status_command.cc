// nightfang-league status [--json]: the league, this address, each link and
// each city known, and the quarantine.
#include <cstdio>
#include <ostream>

#include "league/commands.h"
#include "league/mailbox.h"
#include "league/state.h"
#include "records/layouts.h"
#include "records/league_files.h"
#include "records/league_raids.h"

using nlohmann::json;

namespace {

// A local time as ISO 8601 with its offset from UTC, "2026-12-25T13:40:02+01:00".
std::string IsoTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  // tm_gmtoff counts seconds east of UTC. The sign is printed by itself and the division done on
  // the positive value: -12600 gives "-", 12600 / 3600 = 3 and 210 % 60 = 30, so "-03:30".
  const long offset = tm.tm_gmtoff;
  char zone[40];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                (offset < 0 ? -offset : offset) / 3600, ((offset < 0 ? -offset : offset) / 60) % 60);
  return std::string(text) + zone;
}

// A length of time as days, hours and minutes, "2d 3h 05m".
std::string Age(int64_t seconds) {
  // Seconds short of a full minute are cut off: 183900 is 2 days, 51 % 24 = 3 hours and 3065 % 60
  // = 5 minutes, "2d 3h 05m". Callers clamp ages at 0, so no negative part is printed.
  char text[48];
  std::snprintf(text, sizeof text, "%lldd %lldh %02lldm", static_cast<long long>(seconds / 86400),
                static_cast<long long>(seconds / 3600 % 24), static_cast<long long>(seconds / 60 % 60));
  return text;
}

}  // namespace

// Gathers everything first and prints last, so a state, standings or ledger file that cannot be
// read ends the command before any output. The links and raids are built as JSON for both forms,
// and the plain text reads its values back out of it.
int RunStatusCommand(LeagueCommandContext& c) {
  const bool asJson = c.args.size() == 1 && c.args[0] == "--json";
  if (!c.args.empty() && !asJson) {
    *c.err << "usage: nightfang-league status [--json]\n";
    return kLeagueUsage;
  }
  const LeagueSettings& s = c.settings;
  LeagueState state;
  std::string err;
  if (!ReadState(c.dir, &state, &err)) {
    *c.err << "nightfang-league: " << err << "\n";
    return kLeagueFailed;
  }
  // The hub's cities are in its state; a member shows those of its standings file instead, which
  // replace this copy below.
  std::vector<LeagueCity> cities = state.cities;
  if (!s.hub) {
    LeagueStandings standings;
    if (!ReadStandings(c.dir, &standings, &err)) {
      *c.err << "nightfang-league: " << err << "\n";
      return kLeagueFailed;
    }
    cities = standings.cities;
  }
  // Resend times are on the monotonic clock, which starts again at each boot, so they can be
  // compared with now only within the boot that saved them.
  const bool sameBoot = state.bootId == c.now.bootId;

  json links = json::array();
  for (const LeagueLink& l : s.links) {
    // A dropped member may still be named in the settings; it is shown in the list of dropped
    // addresses instead.
    if (state.Dropped(l.address)) continue;
    LinkRecord none;
    const LinkRecord* r = state.Link(l.address);
    // A link in the settings that the state does not have yet is shown with an empty record: never
    // heard from, nothing waiting or queued.
    if (r == nullptr) r = &none;
    const auto next = LinkNextResend(r->link);
    json link = {{"address", l.address},
                 {"last_heard", r->lastHeard > 0 ? json(IsoTime(r->lastHeard)) : json(nullptr)},
                 {"waiting", r->link.inFlight.size()},
                 {"queued", r->link.pending.size()},
                 {"held", r->link.held.size()}};
    if (next) {
      // Nanoseconds become whole seconds, rounded down: 2.5 s ahead shows 2. A resend already
      // overdue shows 0, and so does one saved under another boot, where the difference would mean
      // nothing.
      link["next_resend_seconds"] =
          sameBoot ? std::max<int64_t>((*next - c.now.monoNs) / 1000000000, 0) : 0;
    } else {
      // Null says that no resend is set, which differs from 0, one that is due.
      link["next_resend_seconds"] = nullptr;
    }
    links.push_back(link);
  }
  json cityList = json::array();
  for (const LeagueCity& city : cities) {
    json masters = json::array();
    for (const LeagueMaster& m : city.snapshot.masters) {
      masters.push_back({{"name", m.first + " " + m.last},
                         {"clan", std::string(ClanNameOf(m.clan))},
                         {"strength", m.strength}});
    }
    // master_count is the snapshot's own figure, not the length of the list beside it. The plain
    // text prints only this count; the masters by name are in the JSON alone.
    cityList.push_back({{"address", city.address},
                        {"city", city.snapshot.city},
                        {"last_heard", city.lastHeard > 0 ? json(IsoTime(city.lastHeard)) : json(nullptr)},
                        {"silent", city.silent},
                        {"master_count", city.snapshot.masterCount},
                        {"masters", masters}});
  }
  // Raids under way: a member's from its ledger, the hub's those it
  // relayed and has no answer for yet; with their age by this BBS's clock.
  json raids = json::array();
  // The two roles fill different keys: "from" for the hub; "master", "ninjas", "city" and "street"
  // for a member. The plain text below branches on the same s.hub, and reading a key of the other
  // role there would fail.
  if (s.hub) {
    for (const RelayedRaid& r : state.relayedRaids) {
      // Ages use the wall clock, since a raid can outlast a boot. If that clock was set back, the
      // age would be negative and is shown as 0.
      raids.push_back({{"raid", r.raid}, {"from", r.origin}, {"to", r.to},
                       {"age_seconds", std::max<int64_t>(c.now.wallSeconds - r.relayed, 0)}});
    }
  } else {
    RaidLedger ledger;
    if (!ReadRaidLedger(c.dir, &ledger, &err)) {
      *c.err << "nightfang-league: " << err << "\n";
      return kLeagueFailed;
    }
    // Only raids still under way are listed; a band that is home in the ledger waiting for its
    // master does not appear.
    for (const LeagueRaid& r : ledger.underWay) {
      raids.push_back({{"raid", r.id}, {"master", r.first + " " + r.last}, {"ninjas", r.ninjas},
                       {"to", r.target}, {"city", r.targetCity}, {"street", r.street},
                       {"age_seconds", std::max<int64_t>(c.now.wallSeconds - r.started, 0)}});
    }
  }
  const int quarantined = QuarantinedCount(c.dir);
  if (asJson) {
    const json j = {{"league", s.league},
                    {"address", s.address},
                    {"role", s.hub ? "hub" : "member"},
                    {"season", state.season},
                    {"links", links},
                    {"cities", cityList},
                    {"raids", raids},
                    {"dropped", state.dropped},
                    {"quarantined", quarantined}};
    *c.out << JsonText(j) << "\n";
    return kLeagueOk;
  }
  std::ostream& o = *c.out;
  o << "league " << s.league << ", season " << state.season << "\n";
  o << (s.hub ? "hub " : "member ") << s.address << (s.hub ? "" : " (" + s.city + ")") << "\n";
  for (const json& l : links) {
    o << "link " << l["address"].get<std::string>() << ": last heard "
      << (l["last_heard"].is_null() ? std::string("never") : l["last_heard"].get<std::string>())
      << ", " << l["waiting"].get<size_t>() << " packet(s) waiting for an acknowledgement, "
      << l["queued"].get<size_t>() << " event(s) queued, next resend "
      << (l["next_resend_seconds"].is_null()
              ? std::string("none")
              : "in " + std::to_string(l["next_resend_seconds"].get<int64_t>()) + " s")
      << "\n";
  }
  // Unlike links and raids, this list comes from the city records themselves, so a change to the
  // JSON fields above does not reach it.
  for (const LeagueCity& city : cities) {
    o << "city " << city.address << " " << city.snapshot.city << ": "
      << city.snapshot.masterCount << " master(s), last snapshot "
      << (city.lastHeard > 0 ? IsoTime(city.lastHeard) : std::string("never"))
      << (city.silent ? ", silent" : "") << "\n";
  }
  for (const json& r : raids) {
    o << "raid " << r["raid"].get<std::string>() << " under way for "
      << Age(r["age_seconds"].get<int64_t>()) << ": ";
    if (s.hub) {
      o << "from " << r["from"].get<std::string>() << " to " << r["to"].get<std::string>();
    } else {
      o << r["ninjas"].get<int>() << " ninja(s) of " << r["master"].get<std::string>() << " to street "
        << r["street"].get<int>() << " of " << r["city"].get<std::string>() << " ("
        << r["to"].get<std::string>() << ")";
    }
    o << "\n";
  }
  for (const std::string& d : state.dropped) o << "dropped " << d << "\n";
  o << "quarantined " << quarantined << "\n";
  return kLeagueOk;
}
