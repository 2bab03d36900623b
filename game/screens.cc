// The title, the player's stats, the help text and the menu.
#include <array>
#include <string>

#include "common/numbers.h"
#include "common/text.h"
#include "game/game.h"

namespace {

constexpr const char* kHelpFile = "HELP";
constexpr const char* kMenuFile = "menu1";
// In a league, shown after the help and the menu.
constexpr const char* kLeagueHelpFile = "HELPL";
constexpr const char* kLeagueMenuFile = "menu1L";

// Both colours open with 0, which resets earlier attributes, so a label never inherits the value
// colour of the line before it.
constexpr const char* kLabelColour = "\x1b[0;1;32m";
constexpr const char* kValueColour = "\x1b[0;1;37m";

}  // namespace

// Touches nothing of the context but the door, so it needs no player record loaded.
void ShowTitle(GameContext& g) {
  DoorContext& d = g.door;
  DoorClearScreen(d);
  DoorNewLine(d, 2);
  DoorPrint(d, "\x1b[0;1;34m" "                            Nightfang ][", 0, 1);
  DoorPrint(d, "\x1b[0;1;31m" "                        Kurogane", 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, "\x1b[0;1;32m" "                              Version 1.0", 0, 1);
  DoorPrint(d, "\x1b[0;1;37m" "                       A game by the Nightfang developers", 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, "\x1b[0;1;34m" "          Call the Paper Crane Lantern BBS for the latest Nightfang news",
            0, 1);
  DoorNewLine(d, 5);
  DoorPressAnyKey(d);
}

// Shows the session's own copy in g.player without reading player.dat, so changes not yet saved
// appear too.
void ShowStats(GameContext& g) {
  DoorContext& d = g.door;
  const Player& p = g.player;
  // Labels are padded to 17 characters, so the values start in one column; a new label must keep
  // that width.
  struct Line {
    const char* label;
    std::string value;
  };
  // The size must match the rows: an extra row fails to compile, but a missing one leaves a null
  // label that the printing loop would append.
  const std::array<Line, 11> lines{{
      {"           Name: ", Trim(p.FirstName) + " " + Trim(p.LastName)},
      {"         Street: ", FormatNumber(p.Street)},
      {"          Mines: ", FormatNumber(p.Mines)},
      {"          Turns: ", FormatNumber(p.Turns)},
      {"           Rank: ", TrimRight(p.Rank)},
      {"           Dojo: ", FormatNumber(p.Clan)},
      {"         Weapon: ", TrimRight(p.Weapon)},
      {"          Power: ", FormatNumber(p.Power)},
      {"       Strength: ", FormatNumber(p.Strength)},
      {"          Money: ", FormatNumber(p.Money)},
      {" No. of Ninja's: ", FormatNumber(p.Ninjas)},
  }};
  DoorClearScreen(d);
  DoorNewLine(d, 1);
  DoorPrint(d, "\x1b[0;1;33m" "              Your Stats", 0, 1);
  DoorNewLine(d, 1);
  for (const Line& line : lines) {
    // The std::string comes first because two plain char pointers cannot be joined with +.
    DoorPrint(d, std::string(kLabelColour) + line.label + kValueColour + line.value, 0, 1);
  }
  DoorNewLine(d, 1);
}

// The text is shown at least once; any answer other than "Y", an empty one included, ends the
// loop.
void ShowHelp(GameContext& g) {
  do {
    DoorNewLine(g.door, 1);
    DoorShowFile(g.door, GamePath(g, kHelpFile));
    if (g.league) DoorShowFile(g.door, GamePath(g, kLeagueHelpFile));
    DoorPrint(g.door, "\x1b[0;1;31m" "View it again? ");
  } while (DoorInput(g.door, 1) == "Y");
  DoorNewLine(g.door, 1);
}

// One key press follows both files, so the league's part adds no second pause.
void ShowMenu(GameContext& g) {
  DoorShowFile(g.door, GamePath(g, kMenuFile));
  if (g.league) DoorShowFile(g.door, GamePath(g, kLeagueMenuFile));
  DoorPressAnyKey(g.door);
}
