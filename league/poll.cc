#include "league/poll.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/game_file.h"
#include "common/lock_wait.h"
#include "common/paths.h"
#include "common/settings.h"
#include "league/city_world.h"
#include "league/link.h"
#include "league/mailbox.h"
#include "league/packet.h"
#include "league/season.h"
#include "league/raids.h"
#include "league/state.h"
#include "records/league_files.h"
#include "records/league_raids.h"
#include "records/news_file.h"
#include "records/season_reset.h"

using nlohmann::json;

namespace {

constexpr int64_t kSecondNs = 1000000000;
constexpr int kCityWaitMs = 2000;
constexpr char kPollLockName[] = "league.lck";

LinkTiming TimingOf(const LeagueSettings& s) {
  LinkTiming t;
  t.firstResendNs = static_cast<int64_t>(s.resendSeconds) * kSecondNs;
  return t;
}

bool Silent(const LeagueSettings& s, int64_t lastHeard, int64_t wall) {
  return lastHeard > 0 && wall - lastHeard >= static_cast<int64_t>(s.silentDays) * 86400;
}

// Everything one poll works with.
struct Poller {
  const std::string& dir;
  const LeagueSettings& s;
  const PollClock& now;
  PollReport& report;
  LeagueState state;
  LinkTiming timing;
  std::optional<CityWorld> city;   // a member's
  int newsDays = kDefaultNewsDays;
  bool changed = false;            // the standings changed in this poll
  std::vector<LetterFlip> flips;   // letters placed in this poll
  std::vector<std::string> doneFiles;  // inbox files applied or dropped
  std::vector<LeagueEvent> raidEvents;  // a member's, applied in one raid step

  void Note(const std::string& text) {
    report.notes.push_back(text);
    std::string err;
    LeagueLog(dir, now.local, text, &err);
  }

  void News(const std::string& text) {
    if (s.hub) return;
    std::string err;
    if (!AppendNews(dir, now.local, newsDays, text, &err)) Note("news not written: " + err);
  }

  std::string NewEventId() { return s.address + "#" + std::to_string(state.nextEvent++); }

  LeagueEvent Event(const std::string& kind, const std::string& to, json body) {
    return {NewEventId(), kind, s.address, to, std::move(body)};
  }

  bool Save(std::string* err) { return WriteState(dir, state, err); }

  // --- Start -------------------------------------------------------------------

  bool Start(std::string* err) {
    if (!ReadState(dir, &state, err)) return false;
    timing = TimingOf(s);
    if (state.bootId != now.bootId) {
      // A new boot: the monotonic times saved count from another start.
      for (LinkRecord& r : state.links) LinkClockRestarted(r.link);
      state.lastSnapshotNs = -1;
      state.lastCitiesNs = -1;
      state.bootId = now.bootId;
    }
    for (const LeagueLink& l : s.links) {
      if (state.Link(l.address) != nullptr || state.Dropped(l.address)) continue;
      if (s.hub) {
        AddMemberLink(dir, s, state, l.address);
      } else {
        state.links.push_back({l.address, {}, 0, 0});
      }
    }
    if (s.hub) return true;
    std::optional<std::string> days;
    {
      SettingsFile file;
      std::vector<std::string> warnings;
      std::string ignored;
      ReadSettingsFile(JoinPath(dir, kSettingsFileName), &file, &warnings, &ignored);
      const char* env = std::getenv(kNewsDaysSetting);
      days = env != nullptr ? std::optional<std::string>(env) : file.Find(kNewsDaysSetting);
    }
    newsDays = NewsDaysFromSetting(days);
    city.emplace();
    bool busy = false;
    if (!OpenCityWorld(dir, kCityWaitMs, &*city, &busy, err)) {
      city.reset();
      return false;
    }
    return FinishSavedFlips(err);
  }

  // Letters a poll placed and saved but did not finish (it was killed).
  bool FinishSavedFlips(std::string* err) {
    if (!state.flips.empty()) {
      for (const LetterFlip& f : state.flips) {
        if (FinishFlip(*city, f)) {
          ++report.letters;
          News(f.news);
        }
      }
      state.flips.clear();
      if (!Save(err)) return false;
    }
    if (const int freed = FreeStrayPending(*city, {}); freed > 0) {
      Note("freed " + std::to_string(freed) + " letter record(s) a stopped poll had placed");
    }
    return true;
  }

  // --- The game's queue ----------------------------------------------------------

  void TakeQueue() {
    LinkRecord* hub = s.hub ? nullptr : state.Link(s.links.front().address);
    if (hub == nullptr) return;
    const std::vector<std::string> names = QueueNames(dir);
    // Names taken before whose files are gone need no more remembering.
    std::erase_if(state.takenQueue, [&](const std::string& n) {
      return std::find(names.begin(), names.end(), n) == names.end();
    });
    for (const std::string& name : names) {
      if (std::find(state.takenQueue.begin(), state.takenQueue.end(), name) !=
          state.takenQueue.end()) {
        continue;  // taken by a poll that stopped before it removed the file
      }
      LeagueQueued q;
      std::string why;
      if (!ReadQueued(dir, name, &q, &why) || !ParseFtnAddress(q.to) ||
          JsonText(q.body).size() > kMostEventBytes) {
        Note("queue file " + name + " dropped: " + (why.empty() ? "bad event" : why));
        state.takenQueue.push_back(name);
        continue;
      }
      LinkQueue(hub->link, Event(q.kind, q.to, q.body), false);
      state.takenQueue.push_back(name);
    }
  }

  void RemoveTakenQueue() {
    for (const std::string& name : state.takenQueue) {
      ::unlink(JoinPath(JoinPath(dir, kLeagueQueueDir), name).c_str());
    }
  }

  // --- The inbox ------------------------------------------------------------------

  const std::string* KeyOf(const std::string& from) const {
    const LeagueLink* l = s.LinkTo(from);
    return l != nullptr ? &l->key : nullptr;
  }

  PacketExpect Expect() const {
    PacketExpect expect;
    expect.league = s.league;
    expect.address = s.address;
    expect.season = state.season;
    expect.keyOf = [this](const std::string& from) { return KeyOf(from); };
    return expect;
  }

  bool ReadInbox(std::string* err) {
    // A member takes the hub's new season before anything else in the
    // inbox: what else is there of the old season is quarantined after it.
    if (!s.hub && !ClearStaleResetMark(err)) return false;
    if (!s.hub && !TakeNewSeason(err)) return err->empty();
    const PacketExpect expect = Expect();
    int waiting = 0;
    for (const std::string& name : InboxFiles(s.inbox)) {
      const std::string path = JoinPath(s.inbox, name);
      ++report.files;
      std::string bytes, why;
      Packet p;
      PacketCheck check = PacketCheck::kDamaged;
      if (!ReadSmallFile(path, kMostPacketBytes, &bytes, &why)) {
        check = PacketCheck::kDamaged;
      } else {
        check = ReadPacket(bytes, expect, &p, &why);
      }
      if (check == PacketCheck::kNewSeason && !s.hub) {
        // The hub's next season, come before the packet that brings it:
        // it waits for it here (the hub sends the reset again until it is
        // taken).
        ++waiting;
        continue;
      }
      if (check != PacketCheck::kOk) {
        QuarantineFile(path, PacketCheckText(check) + (why.empty() ? "" : " (" + why + ")"));
        continue;
      }
      if (state.Dropped(p.from)) {
        QuarantineFile(path, "from a member dropped from the league");
        continue;
      }
      LinkRecord* link = state.Link(p.from);
      if (link == nullptr) {
        QuarantineFile(path, PacketCheckText(PacketCheck::kUnknownSender));
        continue;
      }
      link->lastHeard = now.wallSeconds;
      if (link->firstHeard == 0) link->firstHeard = now.wallSeconds;
      Received r = LinkReceive(link->link, p.seq, p.ack, std::move(p.events), timing);
      switch (r.arrival) {
        case Arrival::kDuplicate: ++report.duplicates; break;
        case Arrival::kHeld: ++report.held; break;
        default: break;
      }
      for (auto& [seq, events] : r.apply) {
        ++report.applied;
        for (LeagueEvent& e : events) Apply(p.from, std::move(e));
      }
      doneFiles.push_back(path);
    }
    if (waiting > 0) {
      Note(std::to_string(waiting) + " packet(s) of a season not begun here wait for the hub's reset");
    }
    return true;
  }

  // --- A new season ---------------------------------------------------------------

  // The newest reset of a later season waiting in the inbox, taken: raids
  // under way settled as refused, the season's end run (unless league.ini
  // says follow_reset = no), and the new season saved with a fresh link to
  // the hub; the packet itself is applied by the inbox's reading after
  // this, as packet 1 of the new season, and so acknowledged. False when
  // it cannot be taken now (*err empty: it waits for the next poll, and
  // nothing else of the inbox is read) or the poll must stop (*err).
  bool TakeNewSeason(std::string* err) {
    const PacketExpect expect = Expect();
    std::optional<Packet> newest;
    for (const std::string& name : InboxFiles(s.inbox)) {
      std::string bytes, why;
      Packet p;
      if (!ReadSmallFile(JoinPath(s.inbox, name), kMostPacketBytes, &bytes, &why) ||
          ReadPacket(bytes, expect, &p, &why) != PacketCheck::kNewSeason ||
          !BringsReset(p, s.links.front().address)) {
        continue;
      }
      if (!newest || p.season > newest->season) newest = std::move(p);
    }
    if (!newest) return true;
    const int64_t season = newest->season;
    int64_t ignoredSeason = 0;
    std::vector<LeagueFameRow> ignoredFame;
    bool joining = false;
    std::string ignoredWhy;
    ReadResetEvent(newest->events.front(), &ignoredSeason, &ignoredFame, &ignoredWhy, &joining);
    // A city that joins the league in a later season ends no season of its
    // own; what it sent before (raids too) was of no season the hub keeps.
    const bool resetCity = s.followReset && !joining;
    // Raids under way end with the season: their bands come home whole, as
    // refused, before the city is reset (an answer that comes for one
    // later is ignored). A poll stopped after this finds none under way.
    std::string why;
    if (const int settled = SettleRaidsAsRefused(dir, "The league's season has ended.", now.local, &why);
        settled < 0) {
      Note("season " + std::to_string(season) + " waits: the raids under way cannot be settled (" +
           why + ")");
      return false;
    } else if (settled > 0) {
      Note(std::to_string(settled) + " raid(s) under way settled as refused: the season ended");
    }
    if (resetCity) {
      // No session plays while the city is reset: the poll's own shared
      // hold gives way to the exclusive one, which is refused while any
      // session holds the game.
      city->lock.ReleaseHold();
      if (city->lock.HoldExclusive(&why) != LockResult::kTaken) {
        Note("season " + std::to_string(season) + " waits: the city is being played" +
             (why.empty() ? "" : " (" + why + ")"));
        HoldCityShared(err);
        return false;
      }
    }
    if (resetCity && !EndSeasonHere(season, err)) {
      std::string holdErr;
      if (!HoldCityShared(&holdErr) && err->empty()) *err = holdErr;
      return false;
    }
    // The new season: a fresh link to the hub (the old season's packets in
    // flight and queued are dropped; the hub drops its own), the letters of
    // the old season still in the game's queue taken and dropped, the other
    // cities' standings emptied until their new ones come.
    LinkRecord* hub = state.Link(s.links.front().address);
    hub->link = LinkState{};
    for (const std::string& name : QueueNames(dir)) {
      if (std::find(state.takenQueue.begin(), state.takenQueue.end(), name) == state.takenQueue.end()) {
        state.takenQueue.push_back(name);
      }
    }
    for (LeagueCity& c : state.cities) {
      LeagueSnapshot empty;
      empty.city = c.snapshot.city;
      c.snapshot = empty;
    }
    const int64_t from = state.season;
    state.season = season;
    state.resetTo = 0;
    state.resetBackup.clear();
    state.lastSnapshot.clear();
    state.lastSnapshotNs = -1;
    changed = true;
    if (!Save(err)) return false;
    // The new season is saved: the city is open to callers again.
    if (resetCity && !UnmarkLeagueReset(dir, &why)) {
      Note("the city stays closed until the next poll: " + why);
    }
    if (joining) {
      Note("this city joins the league in its season " + std::to_string(season));
      News("The city joins the league in its season " + std::to_string(season) + ".");
    } else {
      Note("season " + std::to_string(season) + " of the league begins here (season " +
           std::to_string(from) + " ended" + (resetCity ? ", the city reset" : ", the city kept") +
           ")");
      News(resetCity ? "A new season of the league begins: season " + std::to_string(season) + "."
                     : "The league begins its season " + std::to_string(season) +
                           "; this city goes on as it stood.");
    }
    return !resetCity || HoldCityShared(err);
  }

  // The season's end of this city, from a backup noted in the state before
  // the city is touched: a poll stopped anywhere in it is finished by the
  // next one from the same backup, never run twice over the new season.
  // Holds the game exclusively. False with *err empty when it must wait.
  bool EndSeasonHere(int64_t season, std::string* err) {
    StreetLinks links{};
    std::string why;
    if (!CheckSeasonFiles(dir, &links, &why)) {
      Note("season " + std::to_string(season) + " waits: " + why);
      return false;
    }
    // The backup's name is saved before it is made, and the city is not
    // touched before it is whole: a poll stopped in between makes the same
    // backup again, never a second one.
    if (state.resetTo == 0 || state.resetBackup.empty()) {
      state.resetTo = season;
      state.resetBackup = NewBackupPath(dir, BackupStamp(now.local));
      if (!Save(err)) return false;
    }
    // The city is closed to callers before the backup is made and stays
    // closed until the new season is saved: nobody plays between the
    // backup and the reset, nor on a city rebuilt by a poll stopped before
    // it saved the new season, so that the next poll's rebuild from the
    // same backup never wipes a caller's play.
    if (!MarkLeagueReset(dir, "season " + std::to_string(season) + " from " + state.resetBackup + "\n",
                         &why)) {
      Note("season " + std::to_string(season) + " waits: " + why);
      return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(state.resetBackup, ec)) &&
        !BackupWorldInto(dir, state.resetBackup, {kNewsFileName, kHallOfFameName}, &why)) {
      Note("season " + std::to_string(season) + " waits: no backup (" + why + ")");
      // No whole backup: the city is as it was, and the next poll backs
      // it up as it stands then.
      std::string unmarkErr;
      if (!UnmarkLeagueReset(dir, &unmarkErr)) Note(unmarkErr);
      return false;
    }
    const char* seed = std::getenv("NIGHTFANG_SEED");
    Random random = MakeRandom(seed != nullptr ? std::optional<std::string_view>(seed) : std::nullopt);
    const SeasonResetDone done =
        ResetFromBackup(dir, state.resetBackup, links, FameDate(now.local), random);
    if (!done.ok) {
      Note("season " + std::to_string(season) + " waits: " + done.why + " (the old season is in " +
           state.resetBackup + ")");
      return false;
    }
    return true;
  }

  // A mark left by a poll stopped after it saved the new season and
  // before it removed the mark: no reset is under way, so it goes. False
  // with *err when it cannot be removed (the city would stay closed).
  bool ClearStaleResetMark(std::string* err) {
    if (!state.resetBackup.empty() || !LeagueResetMarked(dir)) return true;
    if (!UnmarkLeagueReset(dir, err)) return false;
    Note("the mark of a reset already done is removed");
    return true;
  }

  bool HoldCityShared(std::string* err) {
    if (city->lock.Holds()) city->lock.ReleaseHold();
    switch (city->lock.HoldShared(kCityWaitMs, err)) {
      case LockResult::kTaken: return true;
      case LockResult::kBusy: *err = "the city is being reset"; return false;
      case LockResult::kError: return false;
    }
    return false;
  }

  void QuarantineFile(const std::string& path, const std::string& why) {
    std::string moved, err;
    ++report.quarantined;
    if (Quarantine(dir, path, &moved, &err)) {
      Note("quarantined " + moved + ": " + why);
    } else {
      Note("cannot quarantine " + path + " (" + why + "): " + err);
    }
  }

  // --- Applying events ----------------------------------------------------------------

  void Apply(const std::string& from, LeagueEvent e) {
    if (s.hub) {
      ApplyAtHub(from, std::move(e));
    } else {
      ApplyAtMember(std::move(e));
    }
  }

  void ApplyAtHub(const std::string& from, LeagueEvent e) {
    if (e.kind == "snapshot") {
      LeagueSnapshot snap;
      std::string why;
      if (e.origin != from || !SnapshotFromJson(e.body, &snap, &why)) {
        Note("snapshot " + e.id + " from " + from + " dropped: " +
             (why.empty() ? "not its own" : why));
        return;
      }
      LeagueCity* c = state.City(from);
      if (c == nullptr) {
        state.cities.push_back({from, {}, 0, false});
        c = &state.cities.back();
        Note("city " + snap.city + " (" + from + ") joins the league");
      }
      c->snapshot = std::move(snap);
      c->lastHeard = now.wallSeconds;
      changed = true;
      for (LinkRecord& l : state.links) {
        if (l.address != from) LinkQueue(l.link, e, true);
      }
      return;
    }
    if (e.origin != from) {
      // A member speaks for itself only: no city's letter is forged by
      // another.
      Note("event " + e.id + " (" + e.kind + ") from " + from + " in the name of " + e.origin +
           " dropped");
      return;
    }
    if (e.to != s.address) {
      LinkRecord* to = state.Link(e.to);
      if (to == nullptr) {
        Note("event " + e.id + " (" + e.kind + ") for " + e.to + ", no member here, dropped");
        // A band sent to a city that is no member comes back.
        if (e.kind == kRaidEvent) RefuseRaidAtHub(state, s.address, e, "that city is not in the league");
        return;
      }
      if (e.kind == kRaidEvent) NoteRelayedRaid(state, e, now.wallSeconds);
      if (e.kind == kRaidResultEvent || e.kind == kRaidRefusedEvent) NoteRaidAnswered(state, e);
      // Relayed as it came, in a packet of the receiving link, signed with
      // that link's key.
      LinkQueue(to->link, std::move(e), false);
      return;
    }
    ++state.unknownEvents;
    Note("event " + e.id + " of kind " + e.kind + " is none this hub knows; dropped");
  }

  void ApplyAtMember(LeagueEvent e) {
    std::string why;
    if ((e.kind == kRaidEvent || e.kind == kRaidResultEvent || e.kind == kRaidRefusedEvent) &&
        e.to == s.address) {
      raidEvents.push_back(std::move(e));
      return;
    }
    if (e.kind == "letter" && e.to == s.address) {
      LeagueLetter l;
      LetterFlip flip;
      if (!LetterFromJson(e.body, &l, &why) || !PlaceLetter(*city, l, &flip, &why)) {
        Note("letter " + e.id + " dropped: " + why);
        return;
      }
      flip.news = l.fromFirst + " " + l.fromLast + " of " + l.fromCity + " sends a letter to " +
                  l.toFirst + " " + l.toLast + ".";
      flips.push_back(std::move(flip));
      return;
    }
    if (e.kind == "snapshot" && e.origin != s.address) {
      LeagueSnapshot snap;
      if (!SnapshotFromJson(e.body, &snap, &why)) {
        Note("snapshot " + e.id + " dropped: " + why);
        return;
      }
      LeagueCity* c = City(e.origin, snap.city);
      c->snapshot = std::move(snap);
      changed = true;
      return;
    }
    if (e.kind == "cities") {
      ApplyCities(e);
      return;
    }
    if (e.kind == kResetKind) {
      // The season it brings began when it was taken (TakeNewSeason); what
      // is left is the hall of fame of the season that ended.
      int64_t season = 0;
      std::vector<LeagueFameRow> fame;
      if (!ReadResetEvent(e, &season, &fame, &why)) {
        Note("reset " + e.id + " dropped: " + why);
        return;
      }
      if (!fame.empty() && !WriteLeagueFameSeason(dir, fame.front().season, fame, &why)) {
        Note("the hall of fame of season " + std::to_string(fame.front().season) +
             " is not written: " + why);
      }
      return;
    }
    ++state.unknownEvents;
    Note("event " + e.id + " of kind " + e.kind + " for " + e.to + " is none this BBS applies; "
         "dropped");
  }

  // The city of address, added (and its joining told) when it is new.
  LeagueCity* City(const std::string& address, const std::string& name) {
    if (LeagueCity* c = state.City(address)) return c;
    LeagueCity c;
    c.address = address;
    c.snapshot.city = name;
    c.lastHeard = now.wallSeconds;
    state.cities.push_back(std::move(c));
    News("The city of " + name + " joins the league.");
    changed = true;
    return &state.cities.back();
  }

  // The hub's table of cities: when each was last heard from, by the hub's
  // own clock, as a time ago.
  void ApplyCities(const LeagueEvent& e) {
    const auto list = e.body.find("cities");
    if (list == e.body.end() || !list->is_array() || list->size() > kMostLeagueCities) {
      Note("table of cities " + e.id + " dropped: no list");
      return;
    }
    std::vector<std::string> listed;
    for (const json& c : *list) {
      std::string address, name;
      int64_t ago = 0;
      if (!c.is_object() || !TextField(c, "address", 32, &address) || !ParseFtnAddress(address) ||
          !TextField(c, "city", kMostCityName, &name) || name.empty() ||
          !NumberField(c, "heard_ago", 0, INT32_MAX, &ago)) {
        Note("table of cities " + e.id + " dropped: a bad city");
        return;
      }
      listed.push_back(address);
      if (address == s.address) continue;
      LeagueCity* known = City(address, name);
      const int64_t heard = std::max<int64_t>(now.wallSeconds - ago, 1);
      if (heard != known->lastHeard) {
        known->lastHeard = heard;
        changed = true;
      }
    }
    // A city the hub no longer lists has left the league.
    const size_t before = state.cities.size();
    std::erase_if(state.cities, [&](const LeagueCity& c) {
      return std::find(listed.begin(), listed.end(), c.address) == listed.end();
    });
    if (state.cities.size() != before) changed = true;
  }

  // --- What is due -------------------------------------------------------------------

  LeagueSnapshot OwnSnapshot() { return CitySnapshot(*city, s.city); }

  void QueueSnapshot(const LeagueSnapshot& own) {
    const std::string text = JsonText(SnapshotJson(own));
    const int64_t interval = static_cast<int64_t>(s.snapshotMinutes) * 60 * kSecondNs;
    if (text == state.lastSnapshot) return;
    if (state.lastSnapshotNs >= 0 && now.monoNs - state.lastSnapshotNs < interval) return;
    LinkRecord* hub = state.Link(s.links.front().address);
    LinkQueue(hub->link, Event("snapshot", hub->address, SnapshotJson(own)), true);
    state.lastSnapshot = text;
    state.lastSnapshotNs = now.monoNs;
  }

  // The hub's table of cities goes to every member when a city joins,
  // leaves or falls silent, and with the heartbeat.
  void QueueCities() {
    json cities = json::array();
    std::string shape;
    for (LeagueCity& c : state.cities) {
      // Any packet of a member is word from it, a snapshot or not.
      if (const LinkRecord* l = state.Link(c.address)) c.lastHeard = std::max(c.lastHeard, l->lastHeard);
      c.silent = Silent(s, c.lastHeard, now.wallSeconds);
      cities.push_back({{"address", c.address},
                        {"city", c.snapshot.city},
                        {"heard_ago", std::max<int64_t>(now.wallSeconds - c.lastHeard, 0)},
                        {"silent", c.silent}});
      shape += c.address + "|" + c.snapshot.city + "|" + (c.silent ? "s" : "") + "\n";
    }
    if (shape == state.lastCities && state.lastCitiesNs >= 0 &&
        now.monoNs - state.lastCitiesNs < timing.heartbeatNs) {
      return;
    }
    for (LinkRecord& l : state.links) {
      LinkQueue(l.link, Event("cities", l.address, {{"cities", cities}}), true);
    }
    state.lastCities = shape;
    state.lastCitiesNs = now.monoNs;
  }

  // Silence of the other cities, told once when it begins and when it ends.
  void MarkSilence() {
    for (LeagueCity& c : state.cities) {
      const bool silent = Silent(s, c.lastHeard, now.wallSeconds);
      if (silent == c.silent) continue;
      c.silent = silent;
      changed = true;
      News(silent ? "No word has come from the city of " + c.snapshot.city + " for " +
                        std::to_string(s.silentDays) + " days: it has fallen silent."
                  : "Word comes again from the city of " + c.snapshot.city + ".");
    }
  }

  bool WriteStandingsFile(const LeagueSnapshot& own, std::string* err) {
    LeagueStandings out;
    out.league = s.league;
    out.address = s.address;
    out.generation = state.generation;
    out.cities.push_back({s.address, own, now.wallSeconds, false});
    std::vector<LeagueCity> others = state.cities;
    std::sort(others.begin(), others.end(),
              [](const LeagueCity& a, const LeagueCity& b) { return a.address < b.address; });
    for (LeagueCity& c : others) out.cities.push_back(std::move(c));
    return WriteStandings(dir, out, err);
  }

  bool SendDue(std::string* err) {
    for (LinkRecord& r : state.links) {
      const LeagueLink* l = s.LinkTo(r.address);
      if (l == nullptr) continue;
      for (const Outgoing& o : LinkDue(r.link, now.monoNs, timing)) {
        Packet p;
        p.league = s.league;
        p.season = state.season;
        p.from = s.address;
        p.to = r.address;
        p.seq = o.seq;
        p.ack = o.ack;
        p.events = o.events;
        if (!WriteOutbox(l->outbox, PacketFileName(s.league, o.seq), EncodePacket(p, l->key),
                         err)) {
          return false;
        }
        ++report.sent;
      }
    }
    return true;
  }
};

}  // namespace

bool Poll(const std::string& dir, const LeagueSettings& settings, const PollClock& now,
          PollReport* report, std::string* err) {
  Poller p{dir, settings, now, *report, {}, {}, {}, kDefaultNewsDays, false, {}, {}, {}};
  if (!p.Start(err)) return false;
  p.TakeQueue();
  if (!p.ReadInbox(err)) return false;
  // A member's raids: held in one world section and journal until the
  // state below is saved, which commits them.
  RaidStep raids;
  if (!settings.hub) {
    Random random;
    const bool fights = std::any_of(p.raidEvents.begin(), p.raidEvents.end(),
                                    [](const LeagueEvent& e) { return e.kind == kRaidEvent; });
    // The city's own draws, fixed by NIGHTFANG_SEED as the door's are.
    if (fights) SeedRandom(random, [] {
      const char* seed = std::getenv("NIGHTFANG_SEED");
      return seed != nullptr ? std::optional<std::string_view>(seed) : std::nullopt;
    }());
    MemberRaids m{dir, settings.address, settings.city, settings.links.front().address,
                  *p.city, p.state, now.local, random};
    const bool ran = RunMemberRaids(m, p.raidEvents, &raids, err);
    for (const std::string& note : raids.notes) p.Note(note);
    raids.notes.clear();
    if (!ran) return false;
  }
  std::optional<LeagueSnapshot> own;
  if (settings.hub) {
    p.QueueCities();
  } else {
    p.MarkSilence();
    own = p.OwnSnapshot();
    if (JsonText(SnapshotJson(*own)) != p.state.lastSnapshot) p.changed = true;
    p.QueueSnapshot(*own);
  }
  if (p.changed) ++p.state.generation;
  for (LinkRecord& r : p.state.links) LinkPack(r.link, p.timing);

  // One step: the packets applied, their sequence numbers, the letters
  // placed for them, the queue taken, the standings they changed, and the
  // new packets with the events each carries.
  p.state.flips = p.flips;
  if (!p.Save(err)) return false;
  report->letters += raids.letters;
  const bool raidsDone = FinishRaidStep(raids, dir, now.local, p.newsDays, err);
  for (const std::string& note : raids.notes) p.Note(note);
  if (!raidsDone) return false;
  for (const LetterFlip& f : p.flips) {
    if (FinishFlip(*p.city, f)) {
      ++report->letters;
      p.News(f.news);
    }
  }
  p.state.flips.clear();
  for (const std::string& path : p.doneFiles) ::unlink(path.c_str());
  p.RemoveTakenQueue();
  if (own && !p.WriteStandingsFile(*own, err)) return false;

  // Then what is due goes out, and the times it went are saved.
  if (!p.SendDue(err)) return false;
  return p.Save(err);
}

// --- Clocks and the poll lock ---------------------------------------------------------

LocalTime LocalTimeOf(int64_t wallSeconds) {
  const time_t t = static_cast<time_t>(wallSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  return LocalTimeFromTm(tm);
}

PollClock SystemPollClock() {
  PollClock c;
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  c.monoNs = static_cast<int64_t>(ts.tv_sec) * kSecondNs + ts.tv_nsec;
  c.wallSeconds = static_cast<int64_t>(::time(nullptr));
  c.local = LocalTimeOf(c.wallSeconds);
  std::string id, ignored;
  if (ReadSmallFile("/proc/sys/kernel/random/boot_id", 256, &id, &ignored)) {
    while (!id.empty() && id.back() == '\n') id.pop_back();
  }
  c.bootId = id;
  return c;
}

int TakePollLock(const std::string& dir, int waitMs, bool* busy, std::string* err) {
  *busy = false;
  const std::string path = JoinPath(dir, kPollLockName);
  const RegularFile file = OpenGameFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (file.result != FileOpen::kOpened) {
    *err = file.result == FileOpen::kNotRegular
               ? NotRegularFileMessage(path)
               : "cannot open " + path + ": " + std::strerror(file.error);
    return -1;
  }
  // The wait blocks in the kernel until the other poll ends or the
  // deadline.
  LockWait wait;
  wait.deadlineMs = waitMs;
  int error = 0;
  const LockWaitResult r = WaitForLock(
      wait, [&](bool block) { return ::flock(file.fd, block ? LOCK_EX : LOCK_EX | LOCK_NB); },
      &error);
  if (r == LockWaitResult::kTaken) return file.fd;
  ::close(file.fd);
  if (r == LockWaitResult::kTimedOut) {
    *busy = true;
    return -1;
  }
  *err = "cannot lock " + path + ": " + LockWaitText(r, error, waitMs);
  return -1;
}
