// Command B: building a dojo in the street, and the dojo menu where anyone
// standing in the street takes power, money and recruits from its stocks
// and pays to raise its production levels. A dojo has no owner.
#include <algorithm>
#include <functional>
#include <string>

#include "common/function_ref.h"
#include "common/numbers.h"
#include "common/text.h"
#include "game/news.h"
#include "game/shared_world.h"
#include "game/trade.h"
#include "records/layouts.h"

namespace {

constexpr const char* kNoDojo = "\x1b[0;1;34m" "There isn't a Dojo in this street! ";
constexpr const char* kDojoCost = "\x1b[0;1;31m" "Dojo's cost $50,000 to build! ";
constexpr const char* kSaveUp = "\x1b[0;1;31m" "Save up.. you don't have enough! ";
constexpr const char* kBuildQuestion =
    "\x1b[0;1;37m" "Would you like to build one ["
    "\x1b[0;1;31m" "y"
    "\x1b[0;1;37m" "/"
    "\x1b[0;1;31m" "n"
    "\x1b[0;1;37m" "] ";
constexpr const char* kNameQuestion =
    "\x1b[0;1;33m" "What would you like to name this Dojo (41 Chars Max)? ";
constexpr const char* kCityFull =
    "\x1b[0;1;31m" "The city has no ground left for another Dojo.. nothing was built! ";
constexpr const char* kBuiltMeanwhile =
    "\x1b[0;1;31m" "Another master just raised a Dojo in this street.. nothing was built! ";
constexpr const char* kNameCheckColour = "\x1b[0;1;31m";
constexpr const char* kNameCheck = " Is this correct? ";
constexpr const char* kProducing = "\x1b[0;1;35m" "       This Dojo is Producing";
constexpr const char* kMenuRule = "\x1b[0;1;32m" "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";
constexpr const char* kPowerRow = "\x1b[0;1;37m" "Power...........: ";
constexpr const char* kMoneyRow = "\x1b[0;1;37m" "$$$Money$$$.....: ";
constexpr const char* kRecruitRow = "\x1b[0;1;37m" "Ninja Recruits..: ";
constexpr const char* kMenuPrompt = "\x1b[0;1;32m" "Command (? = Help)? ";
constexpr const char* kTakePower = "\x1b[0;1;37m" "How much power would you like? ";
constexpr const char* kTakeMoney = "\x1b[0;1;31m" "How much $$$ do you wish to take? ";
constexpr const char* kTakeRecruits =
    "\x1b[0;1;37m" "How many  Ninja recruits do you wish to take? ";
constexpr const char* kNotThatMuch = "\x1b[0;1;31m" "The Dojo doesn't have that much!";
constexpr const char* kNotThatMany = "\x1b[0;1;31m" "The Dojo doesn't have that many!";
constexpr const char* kDone = "\x1b[0;1;37m" "Done.";
constexpr const char* kPowerPrice = "\x1b[0;1;34m" "1. Power costs $500 Each";
constexpr const char* kMoneyPrice = "\x1b[0;1;34m" "2. $$$Money$$$ Costs $1000 Each";
constexpr const char* kRecruitPrice = "\x1b[0;1;34m" "3. Recruits Cost $500 Each";
constexpr const char* kRaiseWhich = "\x1b[0;1;33m" "Command (1,2,3): ";
constexpr const char* kRaiseHowMuch = "\x1b[0;1;37m" "How many should i raise it? ";
constexpr const char* kPowerOver50 =
    "\x1b[0;1;31m" "You can't increase it more than 50 each time..";
constexpr const char* kMoneyOver50 = "\x1b[0;1;31m" "You may not raise it more than 50 at a time";
constexpr const char* kRecruitOver50 =
    "\x1b[0;1;31m" "You may not raise it more than 50 at a time! ";
constexpr const char* kTooDear = "\x1b[0;1;31m" "You can't afford to raise it by that much!";
constexpr const char* kRecruitTooDear =
    "\x1b[0;1;31m" "You can't afford to raise it by that much! ";
// Characters, not pointers, so that the table needs no relocation when
// the door is loaded.
constexpr char kHelpLines[][40] = {
    "\x1b[0;1;34m" "1 - Take Power",
    "\x1b[0;1;34m" "2 - Take Money",
    "\x1b[0;1;34m" "3 - Take Ninjas",
    "\x1b[0;1;34m" "I - Increase Production",
    "\x1b[0;1;34m" "L - Leave Dojo",
};

constexpr float kDojoPrice = 50000;
constexpr float kNewDojoValue = 50;  // every level and stock of a new dojo
constexpr size_t kDojoNameWidth = 41;
constexpr int kAmountWidth = 10;
constexpr double kMostTaken = 999999;
constexpr double kMostRaise = 50;
constexpr int kRowWidth = 17;  // the rate's column, with its sign position

// The dojo's working copies while the player is inside: the name with its
// blanks, the six numbers as the game's single-precision values.
struct Dojo {
  std::string Name;
  float MoneyRate = 0;
  float PowerRate = 0;
  float RecruitRate = 0;
  float MoneyStock = 0;
  float PowerStock = 0;
  float RecruitStock = 0;
};

int DojoNumber(const GameContext& g) { return g.street.Dojo; }

// A street's dojo number names a record only within camps.dat; a damaged
// number beyond its end (or below 1) counts as no dojo at all.
bool StreetHasDojo(const GameContext& g) {
  const int n = DojoNumber(g);
  return n >= 1 && n <= g.files.dojos.Count();
}

Dojo FromRecord(const DojoRecord& r) {
  Dojo dojo;
  dojo.Name = r.Name;
  dojo.MoneyRate = static_cast<float>(r.MoneyRate);
  dojo.PowerRate = static_cast<float>(r.PowerRate);
  dojo.RecruitRate = static_cast<float>(r.RecruitRate);
  dojo.MoneyStock = static_cast<float>(r.MoneyStock);
  dojo.PowerStock = static_cast<float>(r.PowerStock);
  dojo.RecruitStock = static_cast<float>(r.RecruitStock);
  return dojo;
}

DojoRecord ToRecord(const Dojo& dojo) {
  DojoRecord r;
  r.Name = dojo.Name;
  r.MoneyRate = RoundToInt32(dojo.MoneyRate);
  r.PowerRate = RoundToInt32(dojo.PowerRate);
  r.RecruitRate = RoundToInt32(dojo.RecruitRate);
  r.MoneyStock = RoundToInt32(dojo.MoneyStock);
  r.PowerStock = RoundToInt32(dojo.PowerStock);
  r.RecruitStock = RoundToInt32(dojo.RecruitStock);
  return r;
}

// The dojo as it is on disk now.
Dojo LoadDojo(GameContext& g) { return FromRecord(ReadDojo(g, DojoNumber(g))); }

// Runs change on the dojo as it is on disk now; when it returns true the
// dojo and the player are written in the same step.
bool ChangeDojo(GameContext& g, FunctionRef<bool(Dojo&)> change) {
  return ChangeDojoAndPlayer(g, DojoNumber(g), [&](DojoRecord& r) {
    Dojo dojo = FromRecord(r);
    if (!change(dojo)) return false;
    r = ToRecord(dojo);
    return true;
  });
}

// A typed amount: its leading number, rounded half to even.
double TypedAmount(const std::string& answer) { return RoundHalfEven(ParseNumber(answer)); }

// The rate, then blanks up to the stock's column (the rate's width counts
// its sign position), then the stock.
std::string Row(float rate, float stock) {
  const int width = static_cast<int>(FormatSigned(rate).size());
  return FormatNumber(rate) + std::string(static_cast<size_t>(std::max(0, kRowWidth - width)), ' ') +
         FormatNumber(stock);
}

void ShowMenu(GameContext& g, const Dojo& dojo) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  DoorPrint(d, kProducing, 0, 1);
  DoorPrint(d, kMenuRule, 0, 1);
  DoorPrint(d, kPowerRow + Row(dojo.PowerRate, dojo.PowerStock), 0, 1);
  DoorPrint(d, kMoneyRow + Row(dojo.MoneyRate, dojo.MoneyStock), 0, 1);
  DoorPrint(d, kRecruitRow + Row(dojo.RecruitRate, dojo.RecruitStock), 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kMenuPrompt);
}

// Which stock a take draws on, and what of the player's it feeds.
enum class Goods { kPower, kMoney, kRecruits };

float& Stock(Dojo& dojo, Goods goods) {
  switch (goods) {
    case Goods::kPower: return dojo.PowerStock;
    case Goods::kMoney: return dojo.MoneyStock;
    case Goods::kRecruits: break;
  }
  return dojo.RecruitStock;
}

float& Gain(Player& p, Goods goods) {
  switch (goods) {
    case Goods::kPower: return p.Power;
    case Goods::kMoney: return p.Money;
    case Goods::kRecruits: break;
  }
  return p.Ninjas;
}

// "1", "2", "3": goods from a stock to the player, checked against the
// stock as it is on disk at that moment, so that two masters in one dojo
// can never take the same goods.
void TakeGoods(GameContext& g, const char* prompt, Goods goods, const char* refusal) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  DoorPrint(d, prompt);
  const std::string answer = DoorInput(d, kAmountWidth);
  if (answer.empty()) return;
  const double amount = TypedAmount(answer);
  if (amount < 0 || amount > kMostTaken) return;
  const bool taken = ChangeDojo(g, [&](Dojo& dojo) {
    float& stock = Stock(dojo, goods);
    if (amount > static_cast<double>(stock)) return false;
    Gain(g.player, goods) += static_cast<float>(amount);
    stock -= static_cast<float>(amount);
    return true;
  });
  if (!taken) {
    DoorNewLine(d, 1);
    DoorPrint(d, refusal, 1, 1);
    DoorNewLine(d, 1);
    return;
  }
  DoorNewLine(d, 1);
  DoorPrint(d, kDone, 0, 1);
  DoorNewLine(d, 1);
}

// "I": pays for a higher production level. A negative raise is refused
// like one over 50: its negative price would pay the player.
void RaiseProduction(GameContext& g) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  DoorPrint(d, kPowerPrice, 0, 1);
  DoorPrint(d, kMoneyPrice, 0, 1);
  DoorPrint(d, kRecruitPrice, 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kRaiseWhich);
  const std::string which = DoorInput(d, 1);

  float Dojo::*level = nullptr;
  double unitPrice = 0;
  const char* over50 = nullptr;
  int over50Bell = 1;  // the power message alone comes without a bell
  const char* tooDear = nullptr;
  if (which == "1") {
    level = &Dojo::PowerRate;
    unitPrice = 500;
    over50 = kPowerOver50;
    over50Bell = 0;
    tooDear = kTooDear;
  } else if (which == "2") {
    level = &Dojo::MoneyRate;
    unitPrice = 1000;
    over50 = kMoneyOver50;
    tooDear = kTooDear;
  } else if (which == "3") {
    level = &Dojo::RecruitRate;
    unitPrice = 500;
    over50 = kRecruitOver50;
    tooDear = kRecruitTooDear;
  } else {
    return;
  }

  DoorNewLine(d, 1);
  DoorPrint(d, kRaiseHowMuch);
  const std::string answer = DoorInput(d, kAmountWidth);
  if (answer.empty()) return;
  const double n = TypedAmount(answer);
  if (n > kMostRaise || n < 0) {
    DoorNewLine(d, 1);
    DoorPrint(d, over50, over50Bell, 1);
    DoorNewLine(d, 1);
    return;
  }
  const double price = unitPrice * n;
  if (price > static_cast<double>(g.player.Money)) {
    DoorNewLine(d, 1);
    DoorPrint(d, tooDear, 1, 1);
    DoorNewLine(d, 1);
    return;
  }
  ChangeDojo(g, [&](Dojo& dojo) {
    dojo.*level += static_cast<float>(n);
    g.player.Money -= static_cast<float>(price);
    return true;
  });
}

void ShowDojoHelp(GameContext& g) {
  DoorNewLine(g.door, 1);
  for (const char* line : kHelpLines) DoorPrint(g.door, line, 0, 1);
  DoorNewLine(g.door, 1);
}

// The menu until "L". Every change is written as it is made; the menu
// shows the dojo as it is on disk each time. "L" writes the dojo once more
// as the menu holds it, in its working precision.
Ending DojoMenu(GameContext& g) {
  for (;;) {
    ShowMenu(g, LoadDojo(g));
    const std::string answer = DoorInput(g.door, 1);
    if (answer == "1") {
      TakeGoods(g, kTakePower, Goods::kPower, kNotThatMuch);
    } else if (answer == "2") {
      TakeGoods(g, kTakeMoney, Goods::kMoney, kNotThatMuch);
    } else if (answer == "3") {
      TakeGoods(g, kTakeRecruits, Goods::kRecruits, kNotThatMany);
    } else if (answer == "I") {
      RaiseProduction(g);
    } else if (answer == "?") {
      ShowDojoHelp(g);
    } else if (answer == "L") {
      ChangeDojo(g, [](Dojo&) { return true; });
      DoorNewLine(g.door, 1);
      return Ending::kStraightBack;
    }
  }
}

// The offer to build; runs the menu of the new dojo when the player builds.
Ending OfferDojo(GameContext& g) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  DoorPrint(d, kNoDojo, 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kDojoCost, 0, 1);
  DoorNewLine(d, 1);
  if (g.player.Money < kDojoPrice) {
    DoorPrint(d, kSaveUp, 0, 1);
    DoorNewLine(d, 1);
    return Ending::kReturns;
  }
  DoorPrint(d, kBuildQuestion);
  if (DoorInput(d, 1) != "Y") return Ending::kReturns;

  DoorNewLine(d, 1);
  DoorPrint(d, kNameQuestion);
  const std::string answer = DoorInput(d, static_cast<int>(kDojoNameWidth));
  if (answer.empty()) return Ending::kReturns;
  const std::string name = ToUpper(answer.substr(0, kDojoNameWidth));

  DoorNewLine(d, 1);
  DoorPrint(d, kNameCheckColour + TrimRight(name) + kNameCheck);
  if (DoorInput(d, 1) != "Y") return Ending::kReturns;

  Dojo dojo;
  dojo.Name = name;
  dojo.MoneyRate = dojo.PowerRate = dojo.RecruitRate = kNewDojoValue;
  dojo.MoneyStock = dojo.PowerStock = dojo.RecruitStock = kNewDojoValue;
  // One step: the dojo's record first; only once it is written are the
  // price taken and the street's dojo set, and both saved at once.
  const int built = BuildDojo(g, ToRecord(dojo), [&](int number) {
    g.player.Money -= kDojoPrice;
    g.street.Dojo = static_cast<int16_t>(number);
  });
  if (built <= 0) {
    DoorNewLine(d, 1);
    DoorPrint(d, built == 0 ? kCityFull : kBuiltMeanwhile, 1, 1);
    DoorNewLine(d, 1);
    return Ending::kReturns;
  }
  NewsDojoBuilt(g, dojo.Name);
  return DojoMenu(g);
}

}  // namespace

Ending VisitDojo(GameContext& g) {
  RefreshStreet(g);
  if (!StreetHasDojo(g)) return OfferDojo(g);
  return DojoMenu(g);
}
