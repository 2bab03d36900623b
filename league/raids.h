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
#include <string>

#include "league/packet.h"
#include "league/state.h"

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
// in the hub's name: a raid-refused event (body: the raid's id and why) is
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
