// Raids in the league's poll: the hub's part (relaying raids and their
// answers, and answering for a member that will never answer) and a
// member's (sending the raids of its ledger, fighting a raid that came, and
// bringing a band home). The event bodies and the ledger are in
// records/league_raids.h.
//
// A band is in exactly one place at every moment: with its master, under
// way in its city's ledger, or home in the ledger waiting for its master.
// Only a definitive answer moves it from "under way" to "home": the result
// of the fight, or a refusal of a raid that was never fought. Nothing
// returns it on a timer, and a raid is fought at most once (the link layer
// applies each event once).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "common/random.h"
#include "league/city_world.h"
#include "league/packet.h"
#include "league/state.h"
#include "records/world_journal.h"

// --- The hub -----------------------------------------------------------------

// The hub relays a raid to the member it is for and keeps it (RelayedRaid)
// until that member's result or refusal comes back through the hub.
void NoteRelayedRaid(LeagueState& hub, const LeagueEvent& raid, int64_t now);
// An answer (result or refusal) relayed back: the raid is no longer kept.
void NoteRaidAnswered(LeagueState& hub, const LeagueEvent& answer);

// The hub answers for a member that will never answer: the hub's
// `nightfang-league drop ADDRESS --yes` calls it for the dropped member, a
// season reset with member "" for every member. Every raid the hub relayed
// to member and whose answer has not come back through the hub is refused
// in the hub's name: a raid_refused event (body: the raid's id and why) is
// queued on the link to the raid's city, and the raid is forgotten here.
// That city, when it applies the refusal, brings the whole band home, once
// (it ignores a refusal or a result of a raid it no longer has under way).
// A raid whose city has no link here any more is forgotten without a word.
// The caller saves the state afterwards (as the poll does): that save is
// the step in which the refusals are made. Returns how many were refused.
int RefuseUnfoughtRaids(LeagueState& hub, const std::string& hubAddress, const std::string& member,
                        const std::string& why);

// A raid for an address that is no member of this hub: refused at once.
void RefuseRaidAtHub(LeagueState& hub, const std::string& hubAddress, const LeagueEvent& raid,
                     const std::string& why);

// --- A member ------------------------------------------------------------------

// What a member's poll gives its raids.
struct MemberRaids {
  const std::string& dir;
  const std::string& address;     // this city's
  const std::string& city;        // its name
  const std::string& hubAddress;
  CityWorld& world;
  LeagueState& state;
  const LocalTime& local;
  Random& random;
};

// A member's raid step of one poll, open until the poll has saved its
// state: the world section and the journal stay held across that save,
// which is the step's commit.
struct RaidStep {
  std::unique_ptr<WorldSection> section;
  std::unique_ptr<WorldJournal> journal;
  std::vector<std::string> news;   // this city's news, written once saved
  std::vector<std::string> notes;  // for the poll's log
  int letters = 0;
};

// Puts the raids of the ledger that have not gone yet into the hub's link,
// and applies this poll's raid events in their order: a raid that came is
// fought on its street (the street as on disk now, under the world lock;
// the guards' master gets a letter; the result goes back), a result or a
// refusal of a raid of ours brings its band home into the ledger with a
// letter to its master. Every record, the ledger and the state change in
// one journaled step whose commit is the state's next save (state.step
// holds its token). False with *err when the step could not be written
// (nothing of it is then kept).
bool RunMemberRaids(MemberRaids& m, const std::vector<LeagueEvent>& events, RaidStep* step,
                    std::string* err);
// After the state's save: the journal goes, the section ends, the news is
// written.
bool FinishRaidStep(RaidStep& step, const std::string& dir, const LocalTime& local, int newsDays,
                    std::string* err);

// A member's season reset (or a sysop who gives up on every raid): every
// raid under way in dir's ledger comes home whole, as if refused, with a
// letter to its master; in one journaled step. The raids' answers, should
// any come later, are ignored. Returns how many came home, -1 with *err.
int SettleRaidsAsRefused(const std::string& dir, const std::string& why, const LocalTime& local,
                         std::string* err);
