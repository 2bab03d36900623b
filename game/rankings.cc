// Command L: the roster of players in record order, free records left out.
#include <string>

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

// Padded with blanks on the right to width; a longer text stays whole and
// pushes the rest of its line to the right.
std::string Column(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

void ListPlayers(GameContext& g) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  DoorPrint(d, kHeading, 0, 1);
  DoorPrint(d, kRule, 0, 1);
  const int count = g.files.players.Count();
  for (int i = 1; i <= count; ++i) {
    const PlayerRecord r = DecodePlayer(ReadShared(g, g.files.players, i));
    if (Trim(r.BbsFirstName) == kFreePlayerName || Trim(r.BbsLastName) == kFreePlayerName) {
      continue;
    }
    DoorPrint(d,
              kNumberColour + Column(std::to_string(i), kNumberWidth) + kNameColour +
                  Column(Trim(r.FirstName) + " " + Trim(r.LastName), kNameWidth) + kClanColour +
                  Column(std::to_string(r.Clan), kClanWidth) + kRankColour + Trim(r.Rank),
              0, 1);
  }
  DoorNewLine(d, 1);
}
