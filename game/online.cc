// Command W: the masters other nodes play right now.
#include <string>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "game/game.h"
#include "game/mail.h"
#include "game/shared_world.h"
#include "records/layouts.h"

namespace {

constexpr const char* kOnlineTitle = "\x1b[0;1;32m" "Masters walking the streets on other nodes:";
// After the street: the node the master plays on.
constexpr const char* kOnNode = "\x1b[0;1;34m" ", on node " "\x1b[0;1;37m";
constexpr const char* kNobodyOnline =
    "\x1b[0;1;31m" "No other master walks the streets right now.";

}  // namespace

void ListOnline(GameContext& g) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  const std::vector<int> online = OnlineMasters(g);
  if (online.empty()) {
    DoorPrint(d, kNobodyOnline, 0, 1);
    return;
  }
  DoorPrint(d, kOnlineTitle, 0, 1);
  DoorNewLine(d, 1);
  // Their records in one read of player.dat.
  std::vector<PlayerRecord> records;
  ViewShared(g, g.files.players, [&](const RecordView& view) {
    for (int n : online) {
      records.push_back(n <= view.Count() ? DecodePlayer(view.Record(n)) : DecodePlayer(""));
    }
  });
  // The node each of them plays on, as the presence record has it.
  const std::vector<std::pair<int, int>> nodes = NodesOfMasters(g);
  for (size_t i = 0; i < records.size(); ++i) {
    const PlayerRecord& r = records[i];
    std::string onNode;
    for (const auto& [player, node] : nodes) {
      if (player == online[i]) onNode = kOnNode + std::to_string(node);
    }
    DoorPrint(d,
              "\x1b[0;1;33m" "   " + Trim(r.FirstName) + " " + Trim(r.LastName) +
                  "\x1b[0;1;34m" " of Dojo #" "\x1b[0;1;37m" + FormatNumber(r.Clan) +
                  "\x1b[0;1;34m" ", in street #" "\x1b[0;1;37m" + FormatNumber(r.Street) + onNode,
              0, 1);
  }
}
