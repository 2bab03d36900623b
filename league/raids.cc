/*
 * Carries raids between cities, on the hub's side and on a member's. At the hub a relayed raid
 * stays in relayedRaids until its answer passes or the hub refuses it. At a member, RunMemberRaids
 * queues raids from the ledger to the hub, fights those that arrive and books the answers to its
 * own, gathering record changes in an Overlay and writing them together under a journal.
 * FinishRaidStep must follow, as it closes the journal, leaves the world section and appends the
 * news. SettleRaidsAsRefused does a whole step on its own, bringing home the raids still under
 * way.
 */
#include "league/raids.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "common/text.h"
#include "records/layouts.h"
#include "records/league_files.h"
#include "records/league_raids.h"
#include "records/news_file.h"
#include "records/raid_fight.h"

namespace {

// Gives an empty string when the body has no "raid" or it is not a string; the callers take that
// as a raid that cannot be named, and so cannot be answered.
std::string RaidIdOf(const LeagueEvent& e) {
  const auto it = e.body.find("raid");
  return it != e.body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Queues a refusal in the hub's name on the link to the raid's city.
bool QueueRefusal(LeagueState& hub, const std::string& hubAddress, const std::string& origin,
                  const std::string& raid, const std::string& why) {
  // The link is looked up before nextEvent moves, so a city without a link costs no event number.
  LinkRecord* link = hub.Link(origin);
  if (link == nullptr) return false;
  LeagueEvent e{hubAddress + "#" + std::to_string(hub.nextEvent++), kRaidRefusedEvent, hubAddress,
                origin, RaidRefusedJson(raid, why)};
  LinkQueue(link->link, std::move(e), false);
  return true;
}

}  // namespace

// A raid without an id is not noted, since no answer could be matched to it later.
void NoteRelayedRaid(LeagueState& hub, const LeagueEvent& raid, int64_t now) {
  const std::string id = RaidIdOf(raid);
  if (id.empty()) return;
  hub.relayedRaids.push_back({id, raid.origin, raid.to, now});
}

// An answer runs the other way: a raid from A to B is cleared by an event from B to A with the
// same raid id. All three must match, so a third city cannot clear it. An answer without an id
// clears nothing, because no entry has an empty id.
void NoteRaidAnswered(LeagueState& hub, const LeagueEvent& answer) {
  const std::string id = RaidIdOf(answer);
  std::erase_if(hub.relayedRaids, [&](const RelayedRaid& r) {
    return r.raid == id && r.to == answer.origin && r.origin == answer.to;
  });
}

// An empty member stands for all of them. With raids noted to B and C and member B, the raid to B
// is refused and the one to C is kept. A refused entry leaves the list even when its origin has no
// link, but the returned count has only the refusals queued.
int RefuseUnfoughtRaids(LeagueState& hub, const std::string& hubAddress, const std::string& member,
                        const std::string& why) {
  int refused = 0;
  std::vector<RelayedRaid> kept;
  for (const RelayedRaid& r : hub.relayedRaids) {
    if (!member.empty() && r.to != member) {
      kept.push_back(r);
      continue;
    }
    if (QueueRefusal(hub, hubAddress, r.origin, r.raid, why)) ++refused;
  }
  hub.relayedRaids = std::move(kept);
  return refused;
}

// For a raid that was not noted as relayed: it answers the origin directly and leaves relayedRaids
// alone.
void RefuseRaidAtHub(LeagueState& hub, const std::string& hubAddress, const LeagueEvent& raid,
                     const std::string& why) {
  const std::string id = RaidIdOf(raid);
  if (!id.empty()) QueueRefusal(hub, hubAddress, raid.origin, id, why);
}

// --- A member ------------------------------------------------------------------

namespace {

std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// mm-dd-yyyy, as every letter is dated.
std::string LetterDate(const LocalTime& t) {
  return Two(t.month) + "-" + Two(t.day) + "-" + std::to_string(t.year);
}

// One takes the singular and zero the plural: "1 ninja", "0 ninjas", "5 ninjas".
std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The records, ledger and letters of one raid step, changed in memory
// first: the journal must hold every before-image before the first write.
struct Overlay {
  CityWorld& world;
  // Each entry is a file, a record number counted from 1 and the new bytes. Write keeps one entry
  // per record, so WriteStep journals and writes a record once however often the step changed it.
  std::vector<std::pair<RecordFile*, std::pair<int, std::string>>> writes;

  // Pending bytes win over the file, so a second raid on the same street in one batch meets the
  // guards the first one left.
  std::string Read(RecordFile& f, int n) const {
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
      if (it->first == &f && it->second.first == n) return it->second.second;
    }
    return f.Read(n);
  }
  void Write(RecordFile& f, int n, std::string bytes) {
    for (auto& w : writes) {
      if (w.first == &f && w.second.first == n) {
        w.second.second = std::move(bytes);
        return;
      }
    }
    writes.push_back({&f, {n, std::move(bytes)}});
  }
  // Counts records that so far exist only in memory. With 10 letters on file and one pending as
  // record 11 this gives 11, so the next new letter becomes 12 and does not overwrite it.
  int Count(RecordFile& f) const {
    int count = f.Count();
    for (const auto& w : writes) {
      if (w.first == &f) count = std::max(count, w.second.first);
    }
    return count;
  }

  // A letter into the first free record of mess.dat (or a new one).
  void Letter(const MailRecord& m) {
    const int count = Count(world.mail);
    int slot = count + 1;
    for (int j = 1; j <= count; ++j) {
      const std::string bytes = Read(world.mail, j);
      // The length is tested first, so a record of another size is not taken as a free slot.
      if (bytes.size() == kMailRecordLength && IsFreeMail(MailFields{bytes}, true)) {
        slot = j;
        break;
      }
    }
    Write(world.mail, slot, EncodeMail(m));
  }
};

// A letter to master record n of this city, when he still is first last
// (or, with no names, whoever he is); false when he is no more.
bool LetterTo(Overlay& o, int n, const std::string& first, const std::string& last,
              const std::string& fromFirst, const std::string& fromLast, const LocalTime& local,
              const std::array<std::string, 5>& lines) {
  if (n < 1 || n > o.Count(o.world.players)) return false;
  const PlayerRecord p = DecodePlayer(o.Read(o.world.players, n));
  if (IsFreePlayer(p)) return false;
  // A master record can be freed and taken by someone else while a band is away. The stored name
  // is put through Trim and AsSentText before comparing, the same form in which FightHere sends a
  // defender's name.
  if (!first.empty() && (AsSentText(Trim(p.FirstName)) != first || AsSentText(Trim(p.LastName)) != last)) {
    return false;
  }
  MailRecord m;
  m.Date = LetterDate(local);
  m.FromFirst = fromFirst;
  m.FromLast = fromLast;
  m.ToBbsFirst = p.BbsFirstName;
  m.ToBbsLast = p.BbsLastName;
  m.ToFirst = p.FirstName;
  m.ToLast = p.LastName;
  // An empty line is stored as a single blank.
  for (size_t i = 0; i < m.Lines.size(); ++i) m.Lines[i] = lines[i].empty() ? " " : lines[i];
  o.Letter(m);
  return true;
}

// The sender's name on both kinds of raid letter, to the master who sent the band and to the owner
// of the guards.
constexpr char kWatchFirst[] = "Street Watch";
constexpr char kWatchLast[] = "Raid Report";

// The band of raid comes home into the ledger with survivors of it; its
// master is told.
void BandHome(MemberRaids& m, Overlay& o, RaidLedger& ledger, const LeagueRaid& raid,
              int survivors, const std::array<std::string, 5>& lines, RaidStep* step) {
  // Of 20 ninjas sent with 7 survivors, returnedNinjas grows by 7 and killedNinjas by 13. The home
  // entry is made whether or not the letter finds its master. The raid argument must not refer
  // into ledger.underWay, since the erase below would pull it away while it is still in use.
  ledger.home.push_back({raid.id, raid.record, raid.first, raid.last, survivors});
  ledger.returnedNinjas += survivors;
  ledger.killedNinjas += raid.ninjas - survivors;
  std::erase_if(ledger.underWay, [&](const LeagueRaid& r) { return r.id == raid.id; });
  if (LetterTo(o, raid.record, raid.first, raid.last, kWatchFirst, kWatchLast, m.local, lines)) {
    ++step->letters;
  }
  step->news.push_back(raid.first + " " + raid.last + "'s band comes home from " + raid.targetCity +
                       ": " + std::to_string(survivors) + " of " + std::to_string(raid.ninjas) +
                       " ninjas return.");
}

void Refused(MemberRaids& m, Overlay& o, RaidLedger& ledger, const LeagueRaid& raid,
             const std::string& why, RaidStep* step) {
  // No blow fell, so the full band counts as survivors and killedNinjas grows by 0. The reason
  // comes from elsewhere and may be long, hence the cut to kMostLetterLine.
  BandHome(m, o, ledger, raid, raid.ninjas,
           {"Your raid on street " + std::to_string(raid.street) + " of " + raid.targetCity +
                " never came to blows.",
            "All " + Count(raid.ninjas, "ninja", "ninjas") + " of your band come home to you.",
            ("Word was: " + why).substr(0, kMostLetterLine), "", ""},
           step);
}

// A raid that came here, fought on its street.
void FightHere(MemberRaids& m, Overlay& o, const LeagueEvent& e, RaidStep* step) {
  LeagueRaid raid;
  std::string why;
  // The note is made in any case, but a refusal goes out only with a raid id and a link to the
  // hub; without an id the sender could not tell which raid is meant.
  const auto refuse = [&](const std::string& text) {
    step->notes.push_back("raid " + e.id + " from " + e.origin + " refused: " + text);
    LinkRecord* hub = m.state.Link(m.hubAddress);
    if (hub == nullptr || raid.id.empty()) return;
    LinkQueue(hub->link,
              {m.address + "#" + std::to_string(m.state.nextEvent++), kRaidRefusedEvent, m.address,
               e.origin, RaidRefusedJson(raid.id, text)},
              false);
  };
  if (!RaidFromEventJson(e.body, &raid, &why)) {
    // Even when the raid as a whole cannot be read, its id is picked out if it is a string of at
    // most 48 bytes, so that the sender can still be told and get the band back.
    const auto id = e.body.find("raid");
    if (id != e.body.end() && id->is_string() && id->get<std::string>().size() <= 48) {
      raid.id = id->get<std::string>();
    }
    refuse("this city could not read the raid");
    return;
  }
  if (raid.street > o.Count(m.world.streets)) {
    refuse("there is no such street here");
    return;
  }
  StreetRecord street = DecodeStreet(o.Read(m.world.streets, raid.street));
  int64_t ownerStrength = 0;
  PlayerRecord owner;
  bool ownerKnown = false;
  // GuardOwner is used as a record number only within the players file, and a freed record counts
  // as no owner. The guards then fight with an owner strength of 0, no letter is written and the
  // defender stays blank.
  if (StreetGuarded(street) && street.GuardOwner >= 1 && street.GuardOwner <= o.Count(m.world.players)) {
    owner = DecodePlayer(o.Read(m.world.players, street.GuardOwner));
    ownerKnown = !IsFreePlayer(owner);
    if (ownerKnown) ownerStrength = owner.Strength;
  }
  // Taken before the fight, because FightRaid works on street itself and the letter must reach the
  // owner from before it.
  const int guardOwner = street.GuardOwner;
  const RaidFightEnd end = FightRaid(m.random, street, raid.ninjas, raid.strength, ownerStrength);
  const std::string leader = raid.first + " " + raid.last;
  const std::string defender =
      ownerKnown ? AsSentText(Trim(owner.FirstName)) + " " + AsSentText(Trim(owner.LastName)) : "";
  // Only a real fight changes the street record and writes to the owner. A band that finds no
  // guards still makes news and still gets a result, so that its city can book it home.
  if (end.fought) {
    o.Write(m.world.streets, raid.street, EncodeStreet(street));
    const std::string left = end.cleared ? "No guard of yours is left standing in that street."
                                         : std::to_string(end.guards - end.guardsKilled) +
                                               " of your guards still hold the street.";
    // Empty names skip the name check in LetterTo: the owner was read from this very record a
    // moment ago.
    if (ownerKnown &&
        LetterTo(o, guardOwner, "", "", kWatchFirst, kWatchLast, m.local,
                 {"A band of " + Count(raid.ninjas, "ninja", "ninjas") + " from the city of " +
                      raid.city + " raided street " + std::to_string(raid.street) + "!",
                  "Their master " + leader + " sent them.",
                  "Your guards cut down " + std::to_string(end.raidersKilled) +
                      " of the raiders and lost " + std::to_string(end.guardsKilled) + " of their own.",
                  left, ""})) {
      ++step->letters;
    }
    step->news.push_back(leader + " of " + raid.city + " raids street " +
                         std::to_string(raid.street) + " with " +
                         Count(raid.ninjas, "ninja", "ninjas") + ": " +
                         std::to_string(end.raidersKilled) + " raiders and " +
                         std::to_string(end.guardsKilled) + " guards fall.");
  } else {
    step->news.push_back(leader + " of " + raid.city + " raids street " +
                         std::to_string(raid.street) + ", finds no guards and turns back.");
  }
  RaidResult r;
  r.raid = raid.id;
  r.sent = raid.ninjas;
  r.raidersKilled = end.raidersKilled;
  r.guards = end.guards;
  r.guardsKilled = end.guardsKilled;
  r.cleared = end.cleared;
  r.defender = end.fought ? defender : "";
  r.city = m.city;
  step->notes.push_back("raid " + raid.id + " on street " + std::to_string(raid.street) + ": " +
                        std::to_string(end.raidersKilled) + " of " + std::to_string(raid.ninjas) +
                        " raiders and " + std::to_string(end.guardsKilled) + " of " +
                        std::to_string(end.guards) + " guards killed");
  if (LinkRecord* hub = m.state.Link(m.hubAddress)) {
    LinkQueue(hub->link,
              {m.address + "#" + std::to_string(m.state.nextEvent++), kRaidResultEvent, m.address,
               e.origin, RaidResultJson(r)},
              false);
  }
}

// An answer to a raid of ours.
void Answer(MemberRaids& m, Overlay& o, RaidLedger& ledger, const LeagueEvent& e, RaidStep* step) {
  std::string id, why, err;
  RaidResult r;
  const bool result = e.kind == kRaidResultEvent;
  // The kind picks the parser: a result fills r, a refusal fills id and why. An answer that does
  // not parse changes nothing in the ledger.
  if (result ? !RaidResultFromJson(e.body, &r, &err) : !RaidRefusedFromJson(e.body, &id, &why, &err)) {
    step->notes.push_back(e.kind + " " + e.id + " dropped: " + err);
    return;
  }
  if (result) id = r.raid;
  // BandHome takes a raid off the list, so a second answer to it finds nothing here and the ninjas
  // are not returned twice.
  const LeagueRaid* found = ledger.Raid(id);
  // Only the target answers with a result; the hub may refuse in its name.
  if (found == nullptr || (e.origin != found->target && (result || e.origin != m.hubAddress))) {
    step->notes.push_back(e.kind + " " + e.id + " for raid " + id + ", none under way from here for " +
                          e.origin + ": ignored");
    return;
  }
  // A copy, because BandHome erases this raid from the ledger that found was looked up in.
  const LeagueRaid raid = *found;
  if (!result) {
    Refused(m, o, ledger, raid, why, step);
    return;
  }
  // The other city's count is capped at the band's size: if 20 were sent and 25 are reported
  // killed, 20 fell and 0 come home, not -5.
  const int killed = std::min(r.raidersKilled, raid.ninjas);
  const int survivors = raid.ninjas - killed;
  std::string third;
  // Zero guards is tested first; otherwise an empty street would read as a fight against 0 guards.
  if (r.guards == 0) {
    third = "No guards stood in that street: there was nothing to fight.";
  } else if (r.cleared) {
    third = "They cut down all " + std::to_string(r.guardsKilled) + " guards of " + r.defender +
            ": the street is clear!";
  } else {
    third = "They cut down " + std::to_string(r.guardsKilled) + " of the " +
            std::to_string(r.guards) + " guards of " + r.defender + ".";
  }
  BandHome(m, o, ledger, raid, survivors,
           {"Your raid on street " + std::to_string(raid.street) + " of " + raid.targetCity +
                " is over.",
            "Of the " + std::to_string(raid.ninjas) + " ninjas you sent, " + std::to_string(killed) +
                " fell and " + std::to_string(survivors) + " come home to you.",
            third.substr(0, kMostLetterLine), "", ""},
           step);
}

// Writes the step: before-images first, then the changes.
bool WriteStep(MemberRaids& m, Overlay& o, const RaidLedger* ledger, RaidStep* step,
               std::string* err) {
  // The journal lives in step, not here, because it has to stay open after this returns, until
  // FinishRaidStep calls Done.
  step->journal = std::make_unique<WorldJournal>(m.dir);
  WorldJournal& j = *step->journal;
  for (const auto& w : o.writes) j.KeepRecord(*w.first, w.second.first);
  if (ledger != nullptr) j.KeepFile(kLeagueRaidsName);
  // The same fresh token goes into the state and into the journal's commit condition on the state
  // file. That ties the record changes to the saved state that counts the events as applied, so
  // the caller must save m.state before it finishes the step.
  m.state.step = FreshJournalToken();
  j.CommitWhen(kLeagueStateName, m.state.step);
  // Nothing is written before Begin succeeds; a failure up to here leaves the records and the
  // ledger as they were.
  if (!j.Begin(err)) return false;
  for (const auto& w : o.writes) w.first->Write(w.second.first, w.second.second);
  if (ledger != nullptr &&
      !ReplaceFile(m.dir, kLeagueRaidsName, RaidLedgerBytes(*ledger), 0644, err)) {
    return false;
  }
  return j.Sync(err);
}

}  // namespace

bool RunMemberRaids(MemberRaids& m, const std::vector<LeagueEvent>& events, RaidStep* step,
                    std::string* err) {
  const std::string ledgerPath = m.dir.empty() ? kLeagueRaidsName : m.dir + "/" + kLeagueRaidsName;
  // With no events and no ledger there is nothing to send or book, so the world lock is not taken
  // at all.
  if (events.empty() && ::access(ledgerPath.c_str(), F_OK) != 0) {
    m.state.sentRaids.clear();
    return true;
  }
  // Inside the section: a step that a stopped process left is settled
  // first, so what is read here is what was committed.
  step->section = std::make_unique<WorldSection>(m.world.lock);
  RaidLedger ledger;
  if (!ReadRaidLedger(m.dir, &ledger, err)) return false;
  // Ids of raids that are no longer under way are dropped, which keeps sentRaids from growing
  // without end.
  std::erase_if(m.state.sentRaids, [&](const std::string& id) { return ledger.Raid(id) == nullptr; });
  LinkRecord* hub = m.state.Link(m.hubAddress);
  for (const LeagueRaid& r : ledger.underWay) {
    // Without a hub link the id is not put into sentRaids, so the raid is tried again at a later
    // poll. An id already there keeps the raid from being queued twice.
    if (hub == nullptr ||
        std::find(m.state.sentRaids.begin(), m.state.sentRaids.end(), r.id) != m.state.sentRaids.end()) {
      continue;
    }
    LinkQueue(hub->link,
              {m.address + "#" + std::to_string(m.state.nextEvent++), kRaidEvent, m.address, r.target,
               RaidEventJson(r)},
              false);
    m.state.sentRaids.push_back(r.id);
    step->notes.push_back("raid " + r.id + " of " + std::to_string(r.ninjas) + " ninjas leaves for " +
                          r.target);
  }
  // Queuing touches only the league state, so the section can be left at once.
  if (events.empty()) {
    step->section.reset();
    return true;
  }
  Overlay o{m.world, {}};
  const size_t homeBefore = ledger.home.size();
  for (const LeagueEvent& e : events) {
    if (e.kind == kRaidEvent) {
      FightHere(m, o, e, step);
    } else {
      Answer(m, o, ledger, e, step);
    }
  }
  // Only BandHome changes the ledger in this loop, and it adds one home entry per raid, so a
  // longer list means the ledger must be saved.
  const bool ledgerChanged = ledger.home.size() != homeBefore;
  // The section is still held on this return, and FinishRaidStep releases it.
  if (o.writes.empty() && !ledgerChanged) return true;
  return WriteStep(m, o, ledgerChanged ? &ledger : nullptr, step, err);
}

bool FinishRaidStep(RaidStep& step, const std::string& dir, const LocalTime& local, int newsDays,
                    std::string* err) {
  bool ok = true;
  // Done comes before the section is left, so no other process enters the world while the journal
  // is open. The news follows outside the section; a line that fails becomes a note and does not
  // change the result.
  if (step.journal) ok = step.journal->Done(err);
  step.journal.reset();
  step.section.reset();
  for (const std::string& line : step.news) {
    std::string why;
    if (!AppendNews(dir, local, newsDays, line, &why)) step.notes.push_back("news not written: " + why);
  }
  step.news.clear();
  return ok;
}

// Returns how many raids were brought home, 0 when none were under way, or -1 with *err.
int SettleRaidsAsRefused(const std::string& dir, const std::string& why, const LocalTime& local,
                         std::string* err) {
  CityWorld world;
  bool busy = false;
  if (!OpenCityWorld(dir, 2000, &world, &busy, err)) return -1;
  LeagueState unused;
  const std::string none;
  Random random;
  // The blank names and the spare state and random only fill the struct: Refused and BandHome read
  // nothing from m but the local time.
  MemberRaids m{dir, none, none, none, world, unused, local, random};
  // Declared after world, so that on an early return the section is destroyed before the world
  // whose lock it uses.
  RaidStep step;
  step.section = std::make_unique<WorldSection>(world.lock);
  RaidLedger ledger;
  if (!ReadRaidLedger(dir, &ledger, err)) return -1;
  if (ledger.underWay.empty()) return 0;
  Overlay o{world, {}};
  // A copy, because each Refused erases its raid from ledger.underWay, which would break a loop
  // over that list.
  const std::vector<LeagueRaid> raids = ledger.underWay;
  for (const LeagueRaid& r : raids) Refused(m, o, ledger, r, why, &step);
  // Same order as WriteStep, before-images, Begin, then writes, but without CommitWhen: no league
  // state is saved here, so Done alone closes the journal.
  step.journal = std::make_unique<WorldJournal>(dir);
  for (const auto& w : o.writes) step.journal->KeepRecord(*w.first, w.second.first);
  step.journal->KeepFile(kLeagueRaidsName);
  if (!step.journal->Begin(err)) return -1;
  for (const auto& w : o.writes) w.first->Write(w.second.first, w.second.second);
  if (!ReplaceFile(dir, kLeagueRaidsName, RaidLedgerBytes(ledger), 0644, err) ||
      !step.journal->Sync(err) || !FinishRaidStep(step, dir, local, kDefaultNewsDays, err)) {
    return -1;
  }
  return static_cast<int>(raids.size());
}
