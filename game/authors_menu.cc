// Command =GUN, listed nowhere: behind a password, money for the current
// player and a jump to any street. The password comes from the setting
// NIGHTFANG_AUTHOR_PASSWORD; unset, the built-in one holds, and set empty
// the command does nothing at all, like a key that is no command. After
// three wrong passwords no answer is accepted for the rest of the session.
#include <optional>
#include <string>

#include "common/numbers.h"
#include "common/text.h"
#include "game/city.h"
#include "game/trade.h"
#include "records/layouts.h"

namespace {

constexpr const char* kPasswordSetting = "NIGHTFANG_AUTHOR_PASSWORD";
constexpr const char* kDefaultPassword = "{##==TEV*=&##}";

constexpr const char* kEnterPassword = "Enter Password :";
constexpr const char* kWelcome = "Welcome Corvin, Authors Menu now active..";
constexpr const char* kIncreaseLine = ":+: - Increase $$$";
constexpr const char* kExitLine = ":X: - Exit Authors Menu";
constexpr const char* kHowMuch = "How much? ";
constexpr const char* kWhichStreet = "Which Street? ";

constexpr int kPasswordWidth = 30;
// Wrong passwords a session may give; after that every answer is wrong,
// with the same bytes as any wrong answer, so a guesser learns nothing.
constexpr int kMostWrongPasswords = 3;
constexpr int kChoiceWidth = 3;
constexpr int kAmountWidth = 10;
constexpr int kStreetWidth = 3;

// The password as a typed answer arrives (letters in upper case, trailing
// blanks gone), so that the setting can be typed at all. Empty: the menu is
// switched off.
std::string AuthorPassword(const GameContext& g) {
  std::optional<std::string> setting;
  if (g.door.platform.env) setting = g.door.platform.env(kPasswordSetting);
  return ToUpper(TrimRight(setting ? *setting : kDefaultPassword));
}

}  // namespace

Ending AuthorsMenu(GameContext& g) {
  DoorContext& d = g.door;
  const std::string password = AuthorPassword(g);
  if (password.empty()) return Ending::kReturns;
  for (;;) {
    DoorClearScreen(d);
    DoorPrint(d, kEnterPassword);
    const std::string typed = DoorInput(d, kPasswordWidth);
    if (g.WrongPasswords >= kMostWrongPasswords || typed != password) {
      if (g.WrongPasswords < kMostWrongPasswords) ++g.WrongPasswords;
      return Ending::kStraightBack;
    }

    DoorClearScreen(d);
    DoorPrint(d, kWelcome, 0, 1);
    DoorNewLine(d, 2);
    DoorPrint(d, kIncreaseLine, 0, 1);
    DoorPrint(d, kExitLine, 0, 1);
    const std::string choice = DoorInput(d, kChoiceWidth);
    if (choice == "+") {
      DoorPrint(d, kHowMuch);
      g.player.Money += static_cast<float>(RoundHalfEven(ParseNumber(DoorInput(d, kAmountWidth))));
    } else if (choice == "X") {
      return Ending::kReturns;
    } else if (choice == "C") {
      DoorPrint(d, kWhichStreet);
      const std::string answer = DoorInput(d, kStreetWidth);
      // map.dat holds streets 1 to 200 only: anything else stays put.
      const double street = RoundHalfEven(ParseNumber(answer));
      if (street >= 1 && street <= kStreetCount) MoveToStreet(g, static_cast<int>(street));
      return Ending::kReturns;
    }
  }
}
