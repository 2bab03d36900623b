#include "league/raids.h"

#include <algorithm>

#include "records/league_raids.h"

namespace {

std::string RaidIdOf(const LeagueEvent& e) {
  const auto it = e.body.find("raid");
  return it != e.body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Queues a refusal in the hub's name on the link to the raid's city.
bool QueueRefusal(LeagueState& hub, const std::string& hubAddress, const std::string& origin,
                  const std::string& raid, const std::string& why) {
  LinkRecord* link = hub.Link(origin);
  if (link == nullptr) return false;
  LeagueEvent e{hubAddress + "#" + std::to_string(hub.nextEvent++), kRaidRefusedEvent, hubAddress,
                origin, RaidRefusedJson(raid, why)};
  LinkQueue(link->link, std::move(e), false);
  return true;
}

}  // namespace

void NoteRelayedRaid(LeagueState& hub, const LeagueEvent& raid, int64_t now) {
  const std::string id = RaidIdOf(raid);
  if (id.empty()) return;
  hub.relayedRaids.push_back({id, raid.origin, raid.to, now});
}

void NoteRaidAnswered(LeagueState& hub, const LeagueEvent& answer) {
  const std::string id = RaidIdOf(answer);
  std::erase_if(hub.relayedRaids, [&](const RelayedRaid& r) {
    return r.raid == id && r.to == answer.origin && r.origin == answer.to;
  });
}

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

void RefuseRaidAtHub(LeagueState& hub, const std::string& hubAddress, const LeagueEvent& raid,
                     const std::string& why) {
  const std::string id = RaidIdOf(raid);
  if (!id.empty()) QueueRefusal(hub, hubAddress, raid.origin, id, why);
}
