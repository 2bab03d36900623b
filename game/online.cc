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

// Takes the list of other sessions' masters once and prints either a single line saying there are
// none, or a title and then one line for each entry, in the order the list gives them.
constexpr const char* kOnlineTitle = "\x1b[0;1;32m" "Masters walking the streets on other nodes:";
// After the street: the node the master plays on.
constexpr const char* kOnNode = "\x1b[0;1;34m" ", on node " "\x1b[0;1;37m";
constexpr const char* kNobodyOnline =
    "\x1b[0;1;31m" "No other master walks the streets right now.";

}  // namespace

void ListOnline(GameContext& g) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  // Fetched once, so the test for an empty list and the loop below work on the same entries.
  const std::vector<OnlineMaster> online = OnlineMasters(g);
  if (online.empty()) {
    DoorPrint(d, kNobodyOnline, 0, 1);
    return;
  }
  DoorPrint(d, kOnlineTitle, 0, 1);
  DoorNewLine(d, 1);
  for (const OnlineMaster& m : online) {
    // A negative node adds nothing, and the line then ends at the street number; node 0 counts as
    // a real one. So 3 gives ", on node 3" and -1 gives an empty string.
    const std::string onNode = m.node >= 0 ? kOnNode + std::to_string(m.node) : std::string();
    DoorPrint(d,
              "\x1b[0;1;33m" "   " + Trim(m.firstName) + " " + Trim(m.lastName) +
                  "\x1b[0;1;34m" " of Dojo #" "\x1b[0;1;37m" + FormatNumber(m.clan) +
                  "\x1b[0;1;34m" ", in street #" "\x1b[0;1;37m" + FormatNumber(m.street) + onNode,
              0, 1);
  }
}
