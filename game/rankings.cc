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
  // order. They are counted first, so that each copy is made once at its
  // size instead of growing through every doubling (each left behind in
  // the allocator's cache once the roster is shown).
  std::vector<int> listed;
  std::string bytes;
  ReadWorld(g, [&] {
    const RecordView view = g.files.players.View();
    const auto isListed = [&view](int i) {
      const PlayerFields f{view.Record(i)};
      return TrimView(f.BbsFirstName()) != kFreePlayerName &&
             TrimView(f.BbsLastName()) != kFreePlayerName;
    };
    size_t count = 0;
    for (int i = 1; i <= view.Count(); ++i) count += isListed(i) ? 1 : 0;
    listed.clear();
    bytes.clear();
    listed.reserve(count);
    bytes.reserve(count * kPlayerRecordLength);
    for (int i = 1; i <= view.Count(); ++i) {
      if (!isListed(i)) continue;
      listed.push_back(i);
      bytes += view.Record(i);
    }
    FindLettersAhead(g);  // the prompt after the roster needs no search of its own
  });
  // Each line is made from the fields it shows, read where they stand in
  // the copied record (no whole record decoded for a line).
  std::string line;
  for (size_t k = 0; k < listed.size(); ++k) {
    const PlayerFields r{
        std::string_view(bytes).substr(k * kPlayerRecordLength, kPlayerRecordLength)};
    line = kNumberColour;
    line += PadRight(std::to_string(listed[k]), kNumberWidth);
    line += kNameColour;
    std::string name(TrimView(r.FirstName()));
    name += ' ';
    name += TrimView(r.LastName());
    line += PadRight(std::move(name), kNameWidth);
    line += kClanColour;
    line += PadRight(std::to_string(r.Clan()), kClanWidth);
    line += kRankColour;
    line += TrimView(r.Rank());
    DoorPrint(d, line, 0, 1);
  }
  DoorNewLine(d, 1);
}
