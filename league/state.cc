/*
 * Turns a LeagueState into JSON text and back, and keeps that text as the state file of a league
 * directory. EncodeState and DecodeState mirror each other key by key, with LinkJson and LinkFrom,
 * EventsJson and EventsFrom doing the nested parts, so a field added on one side must be added on
 * the other. A new key has to be read as optional, or state files saved before it no longer load.
 * The lookups by address walk the vectors from the front.
 */
#include "league/state.h"

#include <algorithm>
#include "common/text.h"

using nlohmann::json;

namespace {

json EventsJson(const std::vector<LeagueEvent>& events) {
  json a = json::array();
  for (const LeagueEvent& e : events) a.push_back(EventJson(e));
  return a;
}

// Appends to out as it goes, so after a false return out holds the events before the bad one.
// Callers then give up the whole state.
bool EventsFrom(const json& a, std::vector<LeagueEvent>* out) {
  if (!a.is_array()) return false;
  for (const json& j : a) {
    LeagueEvent e;
    if (!EventFromJson(j, &e)) return false;
    out->push_back(std::move(e));
  }
  return true;
}

json LinkJson(const LinkRecord& r) {
  const LinkState& l = r.link;
  json inFlight = json::array();
  for (const InFlight& f : l.inFlight) {
    inFlight.push_back(
        {{"seq", f.seq}, {"tries", f.tries}, {"next", f.nextSendNs}, {"events", EventsJson(f.events)}});
  }
  json held = json::array();
  // Held packets are a map from sequence number to events. They are written as an array of objects
  // because the keys of a JSON object can only be strings.
  for (const auto& [seq, events] : l.held) held.push_back({{"seq", seq}, {"events", EventsJson(events)}});
  return {{"address", r.address},
          {"last_heard", r.lastHeard},
          {"first_heard", r.firstHeard},
          {"next_seq", l.nextSeq},
          {"received", l.received},
          {"ack_due", l.ackDue},
          {"last_sent", l.lastSentNs},
          {"in_flight", inFlight},
          {"pending", EventsJson({l.pending.begin(), l.pending.end()})},
          {"held", held}};
}

// Returns false only for a bad event. A missing key or a wrong type throws json::exception
// instead, so it must be called inside a try block such as DecodeState's.
bool LinkFrom(const json& j, LinkRecord* r) {
  LinkState& l = r->link;
  r->address = j.at("address").get<std::string>();
  r->lastHeard = j.at("last_heard").get<int64_t>();
  r->firstHeard = j.at("first_heard").get<int64_t>();
  l.nextSeq = j.at("next_seq").get<uint64_t>();
  l.received = j.at("received").get<uint64_t>();
  l.ackDue = j.at("ack_due").get<bool>();
  l.lastSentNs = j.at("last_sent").get<int64_t>();
  for (const json& f : j.at("in_flight")) {
    InFlight in;
    in.seq = f.at("seq").get<uint64_t>();
    in.tries = f.at("tries").get<int>();
    in.nextSendNs = f.at("next").get<int64_t>();
    if (!EventsFrom(f.at("events"), &in.events)) return false;
    l.inFlight.push_back(std::move(in));
  }
  std::vector<LeagueEvent> pending;
  if (!EventsFrom(j.at("pending"), &pending)) return false;
  l.pending.assign(pending.begin(), pending.end());
  for (const json& h : j.at("held")) {
    std::vector<LeagueEvent> events;
    if (!EventsFrom(h.at("events"), &events)) return false;
    l.held.emplace(h.at("seq").get<uint64_t>(), std::move(events));
  }
  return true;
}

json RelayedJson(const std::vector<RelayedRaid>& raids) {
  json a = json::array();
  for (const RelayedRaid& r : raids) {
    a.push_back({{"raid", r.raid}, {"origin", r.origin}, {"to", r.to}, {"relayed", r.relayed}});
  }
  return a;
}

}  // namespace

// The pointer goes into the links vector: adding or erasing a link may leave it dangling, so look
// the link up again after such a change. Null when the address has no link.
LinkRecord* LeagueState::Link(const std::string& address) {
  for (LinkRecord& r : links) {
    if (r.address == address) return &r;
  }
  return nullptr;
}

bool LeagueState::Dropped(const std::string& address) const {
  return std::find(dropped.begin(), dropped.end(), address) != dropped.end();
}

// The same holds here as for Link: null when unknown, and the pointer lasts only until cities
// changes in size.
LeagueCity* LeagueState::City(const std::string& address) {
  for (LeagueCity& c : cities) {
    if (c.address == address) return &c;
  }
  return nullptr;
}

std::string EncodeState(const LeagueState& s) {
  json links = json::array();
  for (const LinkRecord& r : s.links) links.push_back(LinkJson(r));
  json flips = json::array();
  for (const LetterFlip& f : s.flips) {
    // Both records are raw bytes, which need not be valid UTF-8 as a JSON string must be. Hex
    // brings them back exactly, byte for byte.
    flips.push_back({{"slot", f.slot},
                     {"pending", HexText(f.pending)},
                     {"letter", HexText(f.letter)},
                     {"news", f.news}});
  }
  // The cities pass through a temporary LeagueStandings so that StandingsJson decides their
  // format; only its "cities" array is kept.
  LeagueStandings cities;
  cities.cities = s.cities;
  const json j = {{"season", s.season},
                  {"next_event", s.nextEvent},
                  {"boot", s.bootId},
                  {"links", links},
                  {"cities", StandingsJson(cities)["cities"]},
                  {"flips", flips},
                  {"taken_queue", s.takenQueue},
                  {"last_snapshot", s.lastSnapshot},
                  {"last_snapshot_ns", s.lastSnapshotNs},
                  {"last_cities", s.lastCities},
                  {"last_cities_ns", s.lastCitiesNs},
                  {"generation", s.generation},
                  {"unknown_events", s.unknownEvents},
                  {"dropped", s.dropped},
                  {"reset_to", s.resetTo},
                  {"reset_backup", s.resetBackup},
                  {"sent_raids", s.sentRaids},
                  {"relayed_raids", RelayedJson(s.relayedRaids)},
                  {"step", s.step}};
  return JsonText(j) + "\n";
}

// Starts from a fresh state, so nothing of the old *s survives. On false, *s may be partly filled
// and must not be used or saved.
bool DecodeState(const std::string& bytes, LeagueState* s, std::string* why) {
  *s = LeagueState{};
  // With exceptions turned off, text that does not parse gives a discarded value, which the next
  // test catches; an array or a bare number parses but is refused there too.
  const json j = json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *why = "not JSON";
    return false;
  }
  try {
    s->season = j.at("season").get<int64_t>();
    s->nextEvent = j.at("next_event").get<uint64_t>();
    s->bootId = j.at("boot").get<std::string>();
    for (const json& l : j.at("links")) {
      LinkRecord r;
      if (!LinkFrom(l, &r)) {
        *why = "a bad event in a link";
        return false;
      }
      s->links.push_back(std::move(r));
    }
    LeagueStandings cities;
    // StandingsFromJson expects a whole standings object, so filler fields are put around the
    // array, and only the cities are taken from the result.
    if (!StandingsFromJson({{"league", ""}, {"address", ""}, {"generation", 0},
                            {"cities", j.at("cities")}},
                           &cities, why)) {
      return false;
    }
    s->cities = std::move(cities.cities);
    for (const json& f : j.at("flips")) {
      LetterFlip flip;
      flip.slot = f.at("slot").get<int>();
      if (!FromHexText(f.at("pending").get<std::string>(), &flip.pending) ||
          !FromHexText(f.at("letter").get<std::string>(), &flip.letter)) {
        *why = "a bad letter record";
        return false;
      }
      flip.news = f.at("news").get<std::string>();
      s->flips.push_back(std::move(flip));
    }
    s->takenQueue = j.at("taken_queue").get<std::vector<std::string>>();
    s->lastSnapshot = j.at("last_snapshot").get<std::string>();
    s->lastSnapshotNs = j.at("last_snapshot_ns").get<int64_t>();
    s->lastCities = j.at("last_cities").get<std::string>();
    s->lastCitiesNs = j.at("last_cities_ns").get<int64_t>();
    s->generation = j.at("generation").get<int64_t>();
    s->unknownEvents = j.at("unknown_events").get<uint64_t>();
    // Kept since seasons and dropped members came: a state without them
    // has none.
    s->dropped = j.value("dropped", std::vector<std::string>{});
    // Absent means 0, no new season under way. A value that is there but of the wrong type still
    // throws and fails the decoding.
    s->resetTo = j.value("reset_to", int64_t{0});
    s->resetBackup = j.value("reset_backup", std::string());
    // The raids' fields came later: a state saved before them has none.
    if (j.contains("sent_raids")) s->sentRaids = j.at("sent_raids").get<std::vector<std::string>>();
    // Only the list as a whole may be absent; once it is there, each entry needs all four of its
    // fields.
    if (j.contains("relayed_raids")) {
      for (const json& r : j.at("relayed_raids")) {
        s->relayedRaids.push_back({r.at("raid").get<std::string>(), r.at("origin").get<std::string>(),
                                   r.at("to").get<std::string>(), r.at("relayed").get<int64_t>()});
      }
    }
    if (j.contains("step")) s->step = j.at("step").get<std::string>();
  } catch (const json::exception& e) {
    *why = e.what();
    // Whatever at(), get() or value() throws above ends here, also from inside LinkFrom, so a
    // damaged file gives a reason instead of an exception in the caller.
    return false;
  }
  return true;
}

bool ReadState(const std::string& dir, LeagueState* s, std::string* err) {
  std::string bytes;
  bool missing = false;
  *s = LeagueState{};
  // An empty dir means the current directory; without this case the path would start with "/" and
  // point at the root of the file system.
  const std::string path = dir.empty() ? kLeagueStateName : dir + "/" + kLeagueStateName;
  // When the read fails, missing tells the two cases apart: no file yet is success with the fresh
  // state set above, any other failure is an error. The limit is 256 MiB.
  if (!ReadSmallFile(path, 256 << 20, &bytes, err, &missing)) return missing;
  std::string why;
  if (!DecodeState(bytes, s, &why)) {
    *err = path + " is damaged: " + why;
    return false;
  }
  return true;
}

bool WriteState(const std::string& dir, const LeagueState& s, std::string* err) {
  // Mode 0600 lets only the file's owner read and write it.
  return ReplaceFile(dir, kLeagueStateName, EncodeState(s), 0600, err);
}
