// The main command prompt and its table of commands.
#include <array>
#include <string>

#include "game/game.h"

namespace {

constexpr const char* kPrompt =
    "\x1b[0;1;33m" "Nightfang"
    "\x1b[0;1;31m" " ]["
    "\x1b[0;1;32m" " ["
    "\x1b[0;37m" "?=HELP"
    "\x1b[0;1;32m" "] :";
constexpr const char* kHelpHint =
    "\x1b[0;1;34m" "("
    "\x1b[0;37m" "? = Help"
    "\x1b[0;1;34m" ")";
constexpr const char* kQuitQuestion =
    "\x1b[0;1;34m" "Are you sure ["
    "\x1b[0;1;37m" "y"
    "\x1b[0;1;31m" "/"
    "\x1b[0;1;37m" "n"
    "\x1b[0;1;34m" "] :";

constexpr int kCommandWidth = 10;

// How a command hands back to the prompt: kReturns ends the line (and
// hints at the help after an empty input); kStraightBack shows the prompt
// again at once.
enum class Ending { kReturns, kStraightBack };

struct Command {
  std::string_view key;
  void (*run)(GameContext& g);
  Ending ending;
};

// Commands whose rules are not part of the game yet.
void NoAction(GameContext&) {}

void PageSysop(GameContext& g) { g.door.s.PageBell = 1; }

void Quit(GameContext& g) {
  DoorNewLine(g.door, 1);
  DoorPrint(g.door, kQuitQuestion);
  if (DoorInput(g.door, 1) == "Y") LeaveGame(g);
}

// Compared in this order; a command is the whole input.
constexpr std::array<Command, 19> kCommands{{
    {"A", NoAction, Ending::kReturns},      // attack other masters
    {"B", NoAction, Ending::kReturns},      // the street's dojo
    {"D", NoAction, Ending::kReturns},      // drop a mine
    {"E", NoAction, Ending::kReturns},      // send mail
    {"F", NoAction, Ending::kReturns},      // station ninjas
    {"G", NoAction, Ending::kReturns},      // casino
    {"H", ShowHelp, Ending::kReturns},
    {"I", ShowStats, Ending::kReturns},
    {"K", RetirePlayer, Ending::kReturns},
    {"L", NoAction, Ending::kReturns},      // list of players
    {"M", NoAction, Ending::kReturns},      // move to another street
    {"P", PageSysop, Ending::kReturns},
    {"Q", Quit, Ending::kReturns},
    {"R", NoAction, Ending::kReturns},      // street view
    {"S", NoAction, Ending::kReturns},      // search the street
    {"V", NoAction, Ending::kReturns},      // the street's store
    {"Z", NoAction, Ending::kReturns},      // doctor
    {"?", ShowMenu, Ending::kStraightBack},
    {"=GUN", NoAction, Ending::kReturns},   // author's menu
}};

const Command* FindCommand(const std::string& input) {
  for (const Command& c : kCommands) {
    if (c.key == input) return &c;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string_view> CommandKeys() {
  std::vector<std::string_view> keys;
  for (const Command& c : kCommands) keys.push_back(c.key);
  return keys;
}

void CommandPrompt(GameContext& g) {
  for (;;) {
    DoorPrint(g.door, kPrompt);
    const std::string input = DoorInput(g.door, kCommandWidth);
    const Command* command = FindCommand(input);
    if (command != nullptr) {
      command->run(g);
      if (command->ending == Ending::kStraightBack) continue;
    }
    DoorNewLine(g.door, 1);
    if (input.empty()) {
      DoorPrint(g.door, kHelpHint);
      DoorNewLine(g.door, 1);
    }
  }
}
