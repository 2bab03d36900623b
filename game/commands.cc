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

// What a command does, named in the table below and run by RunCommand.
enum class Action {
  kAttack, kDojo, kCities, kDropMine, kSendMail, kStation, kCasino, kHelp, kStats,
  kRetire, kListPlayers, kMove, kNews, kPage, kQuit, kStreetView, kSearch, kStore,
  kOnline, kLetterAbroad, kDoctor, kMenu, kAuthors, kRaid,
};

// The key is held in the table itself and the action is a number, not a
// pointer: the table holds no address, so the loader has nothing in it to
// relocate, and it stays in the program's shared read-only pages instead of
// dirtying a private page of every running door.
struct Command {
  char key[5];
  Action action;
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
constexpr std::array<Command, 24> kCommands{{
    {"A", Action::kAttack},
    {"B", Action::kDojo},
    {"C", Action::kCities, true},
    {"D", Action::kDropMine},
    {"E", Action::kSendMail},
    {"F", Action::kStation},
    {"G", Action::kCasino},
    {"H", Action::kHelp},
    {"I", Action::kStats},
    {"J", Action::kRaid, true},
    {"K", Action::kRetire},
    {"L", Action::kListPlayers},
    {"M", Action::kMove},
    {"N", Action::kNews},
    {"P", Action::kPage},
    {"Q", Action::kQuit},
    {"R", Action::kStreetView},
    {"S", Action::kSearch},
    {"V", Action::kStore},
    {"W", Action::kOnline},
    {"X", Action::kLetterAbroad, true},
    {"Z", Action::kDoctor},
    {"?", Action::kMenu},
    {"=GUN", Action::kAuthors},
}};

Ending RunCommand(const Command& c, GameContext& g) {
  switch (c.action) {
    case Action::kAttack: return Returns<AttackMasters>(g);
    case Action::kDojo: return VisitDojo(g);
    case Action::kCities: return Returns<ShowCities>(g);
    case Action::kDropMine: return Returns<DropMine>(g);
    case Action::kSendMail: return Returns<SendMail>(g);
    case Action::kStation: return Returns<StationNinjas>(g);
    case Action::kCasino: return Returns<VisitCasino>(g);
    case Action::kHelp: return Returns<ShowHelp>(g);
    case Action::kStats: return Returns<ShowStats>(g);
    case Action::kRetire: return Returns<RetirePlayer>(g);
    case Action::kListPlayers: return Returns<ListPlayers>(g);
    case Action::kMove: return MoveCommand(g);
    case Action::kNews: return Returns<ShowNews>(g);
    case Action::kPage: return Returns<PageSysop>(g);
    case Action::kQuit: return Returns<Quit>(g);
    case Action::kStreetView: return Returns<StreetView>(g);
    case Action::kSearch: return Returns<SearchStreet>(g);
    case Action::kStore: return Returns<VisitStore>(g);
    case Action::kOnline: return Returns<ListOnline>(g);
    case Action::kLetterAbroad: return Returns<SendLetterAbroad>(g);
    case Action::kDoctor: return Returns<VisitDoctor>(g);
    case Action::kMenu: return Menu(g);
    case Action::kAuthors: return AuthorsMenu(g);
    case Action::kRaid: return Returns<RaidAnotherCity>(g);
  }
  return Ending::kReturns;
}

const Command* FindCommand(const GameContext& g, const std::string& input) {
  for (const Command& c : kCommands) {
    if (c.key == input && (!c.leagueOnly || g.league)) return &c;
  }
  return nullptr;
}

// Before every prompt: this session's changes are saved (in a world
// section of their own when there is anything to save), and the letters
// that came for him are looked for: the search the command made ahead,
// when it still stands, else a read of mess.dat that needs no lock while
// no writer is in his section. Nothing of the search is done with the
// world lock held.
void BeforePrompt(GameContext& g) {
  TakeBandsHome(g);
  FoundLetters letters;
  const bool ahead = TakeLettersAhead(g, &letters);
  SaveChangedCopies(g);
  if (!ahead) letters = FindArrivedLetters(g);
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
    NoteLoggedOn(g);
    DoorPrint(g.door, kPrompt);
    const std::string input = DoorInput(g.door, kCommandWidth);
    const Command* command = FindCommand(g, input);
    if (command != nullptr && RunCommand(*command, g) == Ending::kStraightBack) continue;
    DoorNewLine(g.door, 1);
    if (input.empty()) {
      DoorPrint(g.door, kHelpHint);
      DoorNewLine(g.door, 1);
    }
  }
}
