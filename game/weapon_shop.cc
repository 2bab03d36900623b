// Command V: the store of the street. Store 1 is the supply store; every
// higher store number is a weapon shop selling from the one catalogue,
// weapons.dat, which is open only while a sale or a purchase runs.
#include <cmath>
#include <string>

#include "common/numbers.h"
#include "common/text.h"
#include "game/trade.h"
#include "records/layouts.h"

namespace {

constexpr const char* kNoStores = "\x1b[0;1;31m" " There are no stores here! ";
constexpr const char* kWhatFirst = "\x1b[0;1;31m" "What are you gonna do first.... ";
constexpr const char* kSellChoice = "\x1b[0;1;34m" " 1. Sell current weapons ";
constexpr const char* kBuyChoice = "\x1b[0;1;34m" " 2. Buy better weapons  ";
constexpr const char* kChoicePrompt = "\x1b[0;1;33m" "(1,2)? ";
constexpr const char* kNothingToSell = "\x1b[0;1;31m" " You have nothing to sell!! ";
constexpr const char* kAccept = "\x1b[0;1;33m" " Accept? ";
constexpr const char* kDeal = "\x1b[0;1;37m" "Deal... ";
constexpr const char* kListHeader = "\x1b[0;1;31m" "#      Weapon       Cost";
constexpr const char* kListRule = "\x1b[0;1;33m" "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";
constexpr const char* kListColour = "\x1b[0;1;34m";
constexpr const char* kWhichWeapon = "\x1b[0;1;33m" "Which Weapon? ";
constexpr const char* kCostColour = "\x1b[0;1;36m";
constexpr const char* kNotEnough =
    "\x1b[0;1;31m" "   You just don't have enough $$$ to buy that, so save up!";
constexpr const char* kBuyIt = "\x1b[0;1;37m" "Buy it? ";

constexpr const char* kWeaponsFile = "weapons.dat";
constexpr const char* kNoWeapon = "NONE";
constexpr int kEntryWidth = 2;
constexpr int kLastEntry = 50;        // the most a shop offers for sale
constexpr size_t kNumberColumn = 7;   // list: entry number, then the name
constexpr size_t kNameColumn = 25;

// The catalogue for the length of one sale or purchase. A missing file is
// created empty, so the shop then has nothing on its list.
class Catalogue {
 public:
  explicit Catalogue(const GameContext& g) {
    std::string err;
    if (!file_.Open(GamePath(g, kWeaponsFile), kWeaponRecordLength, &err)) {
      throw RecordError(err);
    }
  }
  int Count() const { return file_.Count(); }
  WeaponRecord Entry(int n) const { return DecodeWeapon(file_.Read(n)); }

 private:
  RecordFile file_;
};


std::string ListLine(int number, const WeaponRecord& entry) {
  return kListColour + PadRight(std::to_string(number), kNumberColumn) +
         PadRight(TrimRight(entry.Name), kNameColumn) + FormatNumber(entry.Price);
}

}  // namespace

void VisitStore(GameContext& g) {
  DoorContext& d = g.door;
  const float store = g.street.Store;
  if (store == 1) {
    VisitSupplyStore(g);
    return;
  }
  // A negative store number (a damaged street) is no store either, as the
  // street view shows it.
  if (store < 1) {
    DoorNewLine(d, 1);
    DoorPrint(d, kNoStores, 1, 1);
    DoorNewLine(d, 1);
    return;
  }
  DoorNewLine(d, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kWhatFirst, 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kSellChoice, 0, 1);
  DoorPrint(d, kBuyChoice, 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kChoicePrompt);
  const std::string choice = DoorInput(d, 1);
  if (choice == "1") {
    SellWeapon(g);
  } else if (choice == "2") {
    BuyWeapon(g);
  }
}

void SellWeapon(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;
  if (ToUpper(TrimRight(p.Weapon)) == kNoWeapon) {
    DoorNewLine(d, 1);
    DoorPrint(d, kNothingToSell, 1, 1);
    DoorNewLine(d, 1);
    DoorPressAnyKey(d);
    return;
  }
  DoorNewLine(d, 1);

  // The weapon is known by its strength: the first entry that has it.
  double offer = 0;
  {
    const Catalogue catalogue(g);
    const int count = catalogue.Count();
    int found = 0;
    for (int n = 1; n <= count && found == 0; ++n) {
      const WeaponRecord entry = catalogue.Entry(n);
      if (static_cast<float>(entry.Strength) == p.Strength) {
        found = n;
        offer = std::floor(static_cast<double>(entry.Price) / 2);
      }
    }
    if (found == 0) return;
  }

  DoorPrint(d,
            "\x1b[0;1;34m" " We'll give ya' $" "\x1b[0;1;37m" + FormatSigned(offer) +
                "\x1b[0;1;34m" " for the " + p.Weapon,
            0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kAccept);
  if (DoorInput(d, 1) != "Y") return;
  DoorNewLine(d, 1);
  DoorPrint(d, kDeal, 1, 1);
  p.Money += static_cast<float>(offer);
  p.Weapon = kNoWeapon;
  p.Strength = 0;
  UpdateRankTitle(g);
  DoorNewLine(d, 1);
  DoorPressAnyKey(d);
}

void BuyWeapon(GameContext& g) {
  DoorContext& d = g.door;
  Player& p = g.player;
  WeaponRecord entry;
  {
    const Catalogue catalogue(g);
    const int count = catalogue.Count();
    DoorClearScreen(d);
    DoorPrint(d, kListHeader, 0, 1);
    DoorPrint(d, kListRule, 0, 1);
    for (int n = 1; n <= count; ++n) DoorPrint(d, ListLine(n, catalogue.Entry(n)), 0, 1);
    DoorNewLine(d, 1);
    DoorPrint(d, kWhichWeapon);
    const double k = RoundHalfEven(ParseNumber(DoorInput(d, kEntryWidth)));
    // Beyond the catalogue's end there is no weapon to offer.
    if (k < 1 || k > kLastEntry || k > count) return;
    entry = catalogue.Entry(static_cast<int>(k));
  }

  const std::string name = TrimRight(entry.Name);
  const std::string price = FormatNumber(entry.Price);
  DoorNewLine(d, 1);
  DoorPrint(d, kCostColour + std::string(" That ") + name + " costs $" + price, 0, 1);
  DoorNewLine(d, 1);
  DoorPrint(d, kCostColour + std::string("  You have $") + "\x1b[0;1;31m" + FormatNumber(p.Money),
            0, 1);
  DoorNewLine(d, 1);
  if (static_cast<double>(p.Money) < static_cast<double>(entry.Price)) {
    DoorPrint(d, kNotEnough, 1, 1);
    DoorNewLine(d, 1);
    return;
  }
  DoorNewLine(d, 1);
  DoorPrint(d, kBuyIt);
  if (DoorInput(d, 1) != "Y") return;
  DoorNewLine(d, 1);
  DoorPrint(d, "\x1b[0;1;33m" " You purchase the " + name + " for $" + price, 0, 1);
  p.Money -= static_cast<float>(entry.Price);
  p.Weapon = name;
  p.Strength = static_cast<float>(entry.Strength);
  UpdateRankTitle(g);
  DoorNewLine(d, 1);
}
