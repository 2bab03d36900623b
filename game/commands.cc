// The main command prompt and its table of commands.
#include <array>
#include <string>

#include "door/sysop.h"
#include "game/city.h"
#include "game/combat.h"
#include "game/game.h"
#include "game/league.h"
#include "game/mail.h"
#include "game/news.h"
#include "game/trade.h"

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

struct Command {
  std::string_view key;
  Ending (*run)(GameContext& g);
  // A command of a city in a league only; elsewhere the key is no command.
  bool leagueOnly = false;
};

// A command that always returns to the prompt the ordinary way.
template <void (*Run)(GameContext&)>
Ending Returns(GameContext& g) {
  Run(g);
  return Ending::kReturns;
}

void PageSysop(GameContext& g) {
  g.door.s.PageBell = 1;
  DoorPageSysop(g.door);
}

void Quit(GameContext& g) {
  DoorNewLine(g.door, 1);
  DoorPrint(g.door, kQuitQuestion);
  if (DoorInput(g.door, 1) == "Y") LeaveGame(g, EndReason::kQuit);
}

Ending Menu(GameContext& g) {
  ShowMenu(g);
  return Ending::kStraightBack;
}

// Compared in this order; a command is the whole input.
constexpr std::array<Command, 23> kCommands{{
    {"A", Returns<AttackMasters>},
    {"B", VisitDojo},
    {"C", Returns<ShowCities>, true},
    {"D", Returns<DropMine>},
    {"E", Returns<SendMail>},
    {"F", Returns<StationNinjas>},
    {"G", Returns<VisitCasino>},
    {"H", Returns<ShowHelp>},
    {"I", Returns<ShowStats>},
    {"K", Returns<RetirePlayer>},
    {"L", Returns<ListPlayers>},
    {"M", MoveCommand},
    {"N", Returns<ShowNews>},
    {"P", Returns<PageSysop>},
    {"Q", Returns<Quit>},
    {"R", Returns<StreetView>},
    {"S", Returns<SearchStreet>},
    {"V", Returns<VisitStore>},
    {"W", Returns<ListOnline>},
    {"X", Returns<SendLetterAbroad>, true},
    {"Z", Returns<VisitDoctor>},
    {"?", Menu},
    {"=GUN", AuthorsMenu},
}};

const Command* FindCommand(const GameContext& g, const std::string& input) {
  for (const Command& c : kCommands) {
    if (c.key == input && (!c.leagueOnly || g.league)) return &c;
  }
  return nullptr;
}

// Before every prompt: this session's changes are saved and the letters
// that came for him are looked for, in one world section when there is
// anything to save (the save's own), else in the search's shared one.
void BeforePrompt(GameContext& g) {
  FoundLetters letters;
  const auto step = [&] {
    SaveChangedCopies(g);
    letters = FindArrivedLetters(g);
  };
  if (CopiesChanged(g)) {
    InWorldSection(g, step);
  } else {
    step();
  }
  DeliverLetters(g, letters);
}

}  // namespace

std::vector<std::string_view> CommandKeys(bool league) {
  std::vector<std::string_view> keys;
  for (const Command& c : kCommands) {
    if (!c.leagueOnly || league) keys.push_back(c.key);
  }
  return keys;
}

void CommandPrompt(GameContext& g) {
  for (;;) {
    BeforePrompt(g);
    DoorPrint(g.door, kPrompt);
    const std::string input = DoorInput(g.door, kCommandWidth);
    const Command* command = FindCommand(g, input);
    if (command != nullptr && command->run(g) == Ending::kStraightBack) continue;
    DoorNewLine(g.door, 1);
    if (input.empty()) {
      DoorPrint(g.door, kHelpHint);
      DoorNewLine(g.door, 1);
    }
  }
}
