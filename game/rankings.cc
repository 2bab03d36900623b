// Command L: the roster of players in record order, free records left out.
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "game/mail.h"
#include "records/layouts.h"

namespace {

constexpr const char* kHeading = "\x1b[0;1;31m" "#       Name       Dojo      Rank";
constexpr const char* kRule = "\x1b[0;1;33m" "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";
constexpr const char* kNumberColour = "\x1b[0;1;34m";
constexpr const char* kNameColour = "\x1b[0;1;32m";
constexpr const char* kClanColour = "\x1b[0;1;31m";
constexpr const char* kRankColour = "\x1b[0;1;37m";

constexpr size_t kNumberWidth = 6;
constexpr size_t kNameWidth = 19;
constexpr size_t kClanWidth = 7;


}  // namespace

void ListPlayers(GameContext& g) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  DoorPrint(d, kHeading, 0, 1);
  DoorPrint(d, kRule, 0, 1);
  // The roster in one read of player.dat, copied out before it is shown:
  // the listed records' numbers and their bytes one after another, in
  // order.
  std::vector<int> listed;
  std::string bytes;
  ReadWorld(g, [&] {
    listed.clear();
    bytes.clear();
    const RecordView view = g.files.players.View();
    for (int i = 1; i <= view.Count(); ++i) {
      const PlayerFields f{view.Record(i)};
      if (TrimView(f.BbsFirstName()) == kFreePlayerName ||
          TrimView(f.BbsLastName()) == kFreePlayerName) {
        continue;
      }
      listed.push_back(i);
      bytes += f.bytes;
    }
    FindLettersAhead(g);  // the prompt after the roster needs no search of its own
  });
  for (size_t k = 0; k < listed.size(); ++k) {
    const int i = listed[k];
    const PlayerRecord r =
        DecodePlayer(std::string_view(bytes).substr(k * kPlayerRecordLength, kPlayerRecordLength));
    DoorPrint(d,
              kNumberColour + PadRight(std::to_string(i), kNumberWidth) + kNameColour +
                  PadRight(Trim(r.FirstName) + " " + Trim(r.LastName), kNameWidth) + kClanColour +
                  PadRight(std::to_string(r.Clan), kClanWidth) + kRankColour + Trim(r.Rank),
              0, 1);
  }
  DoorNewLine(d, 1);
}
