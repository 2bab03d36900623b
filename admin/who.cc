// who: the sessions that play right now, from the presence record
// (online.dat) that every session keeps; and the end line of every session
// found there that was killed without one.
#include <filesystem>
#include <ostream>

#include "admin/game_dir.h"
#include "admin/output.h"
#include "common/log_file.h"
#include "records/presence.h"
#include "records/record_file.h"

namespace {

// The sessions whose slot is filled and whose presence mark a process
// holds: a killed session's slot has no mark and is never shown.
std::vector<PresenceEntry> LiveSessions(const AdminContext& c, const WorldLock& lock) {
  std::vector<PresenceEntry> live;
  for (const PresenceEntry& e :
       FilledPresence(ReadRecords(c, kPresenceFileName, kPresenceRecordLength))) {
    if (lock.SlotHeldByOther(e.slot)) live.push_back(e);
  }
  return live;
}

}  // namespace

std::vector<std::pair<int, int>> NodesOfMasters(const AdminContext& c, const WorldLock& lock) {
  std::vector<std::pair<int, int>> nodes;
  for (const PresenceEntry& e : LiveSessions(c, lock)) {
    if (e.player > 0) nodes.emplace_back(e.player, e.node);
  }
  return nodes;
}

void NameEndedSessions(const AdminContext& c) {
  if (!std::filesystem::exists(GamePath(c, kPresenceFileName))) return;
  WorldLock lock;
  RecordFile file;
  std::string why;
  if (!lock.Open(c.dir, &why) ||
      !file.Open(GamePath(c, kPresenceFileName), kPresenceRecordLength, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return;
  }
  std::vector<PresenceEntry> ended;
  try {
    WorldSection section(lock);
    ended = ClearEndedSessions(file, lock);
  } catch (const std::exception& e) {
    *c.err << "nightfang-admin: the sessions in " << kPresenceFileName
           << " were not looked at: " << e.what() << '\n';
    return;
  }
  for (const PresenceEntry& e : ended) {
    if (!AppendSessionLog(GamePath(c, kSessionLogName), GamePath(c, kSessionLogOldName),
                          EndedWithoutAWordLine(c.now, e), kSessionLogLimit, &why)) {
      *c.err << "nightfang-admin: " << why << '\n';
    }
  }
}

int RunWho(const AdminArgs& a, const AdminContext& c) {
  WorldLock lock;
  std::string why;
  lock.Open(c.dir, &why);
  const std::vector<PlayerRecord> players = ReadPlayers(c);
  std::vector<std::vector<std::string>> rows;
  Json json = Json::array();
  for (const PresenceEntry& e : LiveSessions(c, lock)) {
    // The master once the session has found or enrolled him.
    const bool known = e.player >= 1 && static_cast<size_t>(e.player) <= players.size();
    const PlayerRecord master = known ? players[static_cast<size_t>(e.player - 1)] : PlayerRecord{};
    if (a.json) {
      Json o = {{"node", e.node}, {"caller", JsonText(e.caller)}};
      o["player"] = known ? Json(e.player) : Json(nullptr);
      o["master"] = known ? Json(JsonText(MasterName(master))) : Json(nullptr);
      o["street"] = known ? Json(master.Street) : Json(nullptr);
      o["started"] = JsonText(e.started);
      json.push_back(o);
    } else {
      rows.push_back({std::to_string(e.node), ScreenText(e.caller),
                      known ? ScreenText(MasterName(master)) : "(logging on)",
                      known ? std::to_string(master.Street) : "", ScreenText(e.started)});
    }
  }
  if (a.json) {
    PrintJson(*c.out, json);
  } else if (rows.empty()) {
    *c.out << "nobody plays right now\n";
  } else {
    PrintTable(*c.out, {"node", "caller", "master", "street", "started"}, rows,
               {.cuttable = {1, 2}});
  }
  return 0;
}

int NodeOf(const std::vector<std::pair<int, int>>& nodes, int n) {
  for (const auto& [player, node] : nodes) {
    if (player == n) return node;
  }
  return -1;
}
