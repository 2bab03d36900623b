// Scripted sessions of commands B (dojos), V (supply store and weapon
// shops), Z (doctor), G (casino) and the hidden =GUN menu.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "door/door.h"
#include "records/layouts.h"
#include "records/record_file.h"
#include "tests/session_harness.h"

namespace {

// Plays whole calls against the trading commands and checks both the text sent and the records
// left in the game directory. A test first writes player, street, dojo and weapon records, then
// builds a script in which Keys is the caller's typing and Expect the text due in answer, and
// RunCall plays it to the end of the session. The record helpers take a SessionHarness, so tests
// on the SessionTest fixture and tests that make a harness for each case share them. Results are
// read back from the files after the call, and a second script on the same harness carries on from
// those files.
const std::string kClear = "\x1b[2J\x1b[H";
const std::string kInput = "\x1b[0;1;37m";  // every line input starts white
// Ends with the white of the line input, because the prompt itself waits for a command.
const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :" + kInput;
const std::string kAnyKey =
    "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
// Sent once a key is pressed: back over the 28 columns of the prompt, its closing blank included,
// clear the rest of the line and return to yellow.
const std::string kAnyKeyGone = "\x1b[28D\x1b[K\x1b[0;1;33m";

// --- Fixtures written straight into the game directory -----------------

void WriteRecord(const SessionHarness& h, const std::string& file, size_t length, int n,
                 const std::string& bytes) {
  RecordFile f;
  std::string err;
  // A failed ASSERT leaves this helper but not the test that called it: the record is then not
  // written, and the test runs on with the failure noted.
  ASSERT_TRUE(f.Open(h.GameFile(file), length, &err)) << err;
  f.Write(n, bytes);
}

// Street 1 as given; with all, streets 2 to 200 too (no links, nothing in them).
void WriteStreet1(const SessionHarness& h, const StreetRecord& street, bool all = false) {
  WriteRecord(h, "map.dat", kStreetRecordLength, 1, EncodeStreet(street));
  // Since all is part of the loop condition, nothing is written here without it. Tests that take
  // the caller out of street 1 need these records.
  for (int n = 2; all && n <= kStreetCount; ++n) {
    WriteRecord(h, "map.dat", kStreetRecordLength, n, EncodeStreet(StreetRecord{}));
  }
}

// Store 0 is a street without a shop, 1 the supply store, and the weapon shop tests use 2 and 5.
// Dojo is a record number in camps.dat, counted from 1, with 0 for none.
StreetRecord StreetWith(int32_t store, int32_t dojo) {
  StreetRecord s;
  s.Store = store;
  s.Dojo = dojo;
  return s;
}

void WriteDojo(const SessionHarness& h, int n, const DojoRecord& r) {
  WriteRecord(h, "camps.dat", kDojoRecordLength, n, EncodeDojo(r));
}

// Fifty for the three rates and the three stocks, the same values a dojo has right after it is
// built.
DojoRecord NewDojo(const std::string& name) {
  return {name, 50, 50, 50, 50, 50, 50};
}

// The position in the list becomes the record number, counted from 1, and that is also the number
// the caller types in the shop.
void WriteWeapons(const SessionHarness& h, const std::vector<WeaponRecord>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    WriteRecord(h, "weapons.dat", kWeaponRecordLength, static_cast<int>(i + 1),
                EncodeWeapon(entries[i]));
  }
}

// JOHN DOE, the harness's caller, in street 1, changed by edit.
void WriteJohn(SessionHarness& h, const std::function<void(PlayerRecord&)>& edit = {}) {
  // Without an edit he has $50,000, 50 turns, 2000 power, 200 ninjas and a KNIFE of strength 1,
  // and the results expected below are worked out from these. The whole record is replaced, so a
  // second use within a test also gives him his money back.
  PlayerRecord r = SessionHarness::NewPlayer("JOHN", "DOE", "JOHN", "DOE");
  // Calling an empty std::function throws, and the default argument is an empty one.
  if (edit) edit(r);
  h.WritePlayer(1, r);
}

// Runs the script; the session must end the ordinary way.
void RunCall(SessionHarness& h) { ASSERT_EQ(h.RunSession(), kExitNormal); }

// Reads the record from the bytes on disk, so a test sees what was saved and not what the session
// held in memory.
DojoRecord Dojo(const SessionHarness& h, int n) {
  const std::string bytes = h.FileBytes("camps.dat");
  // Record n starts after n - 1 whole records.
  const size_t at = static_cast<size_t>(n - 1) * kDojoRecordLength;
  if (at + kDojoRecordLength > bytes.size()) {
    // ADD_FAILURE notes the failure and goes on, so an empty record is returned by hand. ASSERT
    // can't be used here because the function returns a value.
    ADD_FAILURE() << "camps.dat has no record " << n;
    return {};
  }
  return DecodeDojo(std::string_view(bytes).substr(at, kDojoRecordLength));
}

// --- Dojos -------------------------------------------------------------

const std::string kBuildOffer =
    "\r\n\x1b[0;1;34mThere isn't a Dojo in this street! \r\n"
    "\r\n\x1b[0;1;31mDojo's cost $50,000 to build! \r\n\r\n";
const std::string kBuildQuestion =
    "\x1b[0;1;37mWould you like to build one [\x1b[0;1;31my\x1b[0;1;37m/\x1b[0;1;31mn"
    "\x1b[0;1;37m] " + kInput;
const std::string kNameQuestion =
    "\r\n\x1b[0;1;33mWhat would you like to name this Dojo (41 Chars Max)? " + kInput;

// A row of the dojo menu: rate, blanks, stock.
std::string Row(const std::string& rate, size_t blanks, const std::string& stock) {
  // Rate and blanks together fill 16 columns: 50 takes 14 blanks and 100 takes 13.
  return rate + std::string(blanks, ' ') + stock;
}
const std::string kNewRow = Row("50", 14, "50");

// The rows come from Row, in the order of the screen: power, money, recruits. That differs from
// the order of the stocks in DojoRecord, where money comes before power.
std::string DojoMenu(const std::string& power, const std::string& money,
                     const std::string& recruits) {
  return "\r\n\x1b[0;1;35m       This Dojo is Producing\r\n"
         "\x1b[0;1;32m-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
         "\x1b[0;1;37mPower...........: " + power + "\r\n"
         "\x1b[0;1;37m$$$Money$$$.....: " + money + "\r\n"
         "\x1b[0;1;37mNinja Recruits..: " + recruits + "\r\n\r\n"
         "\x1b[0;1;32mCommand (? = Help)? " + kInput;
}

TEST_F(SessionTest, BuildingWithExactly50000MakesDojoOneAndOpensItsMenu) {
  WriteJohn(*this);
  WriteStreet1(*this, StreetWith(0, 0));
  LogOn(*this);
  Keys("B\r");
  Expect("B\r\n" + kBuildOffer + kBuildQuestion);
  Keys("y\r");
  Expect("Y\r\n" + kNameQuestion);
  // 44 characters typed; the field takes 41.
  Keys("the hall of the silent crane in the moon!xyz\r");
  // The first 41 of the characters typed, in upper case. The Expect below goes from the name
  // straight to the line end, so xyz must not be echoed either.
  const std::string name = "THE HALL OF THE SILENT CRANE IN THE MOON!";
  Expect(name + "\r\n\r\n\x1b[0;1;31m" + name + " Is this correct? " + kInput);
  Keys("Y\r");
  Expect("Y\r\n" + DojoMenu(kNewRow, kNewRow, kNewRow));
  Keys("L\r");
  Expect("L\r\n\r\n" + kPrompt);
  Quit(*this);
  RunCall(*this);

  EXPECT_EQ(Player(1).Money, 0);
  // One record's length: building in a game without dojos starts the file with record 1, the
  // number street 1 then holds.
  ASSERT_EQ(FileBytes("camps.dat").size(), kDojoRecordLength);
  const DojoRecord built = Dojo(*this, 1);
  EXPECT_EQ(built.Name, name);
  for (int32_t v : {built.MoneyRate, built.PowerRate, built.RecruitRate, built.MoneyStock,
                    built.PowerStock, built.RecruitStock}) {
    EXPECT_EQ(v, 50);
  }
  EXPECT_EQ(Street(1)->Dojo, 1);
}

// 49999 is one dollar short and is refused before the question is put. The other cases have the
// exact price and stop at a later answer, so they show that the money isn't taken until the name
// has been confirmed.
TEST(DojoTest, DeclinesAndTooLittleMoneySpendAndWriteNothing) {
  struct Case {
    const char* what;
    int32_t money;
    std::vector<std::string> keys;  // after B
    std::string last;               // what ends the visit, up to the prompt
  };
  const Case cases[] = {
      {"too little money", 49999, {},
       kBuildOffer + "\x1b[0;1;31mSave up.. you don't have enough! \r\n\r\n\r\n" + kPrompt},
      {"no to building", 50000, {"N\r"}, "N\r\n\r\n" + kPrompt},
      {"empty name", 50000, {"Y\r", "\r"}, "\r\n\r\n" + kPrompt},
      {"blank name", 50000, {"Y\r", " \r"}, " \r\n\r\n" + kPrompt},
      {"name not correct", 50000, {"Y\r", "hall\r", "X\r"}, "X\r\n\r\n" + kPrompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A harness for each case brings its own game directory, so no dojo and no spending is carried
    // over.
    SessionHarness h;
    WriteJohn(h, [&](PlayerRecord& r) { r.Money = c.money; });
    WriteStreet1(h, StreetWith(0, 0));
    LogOn(h);
    h.Keys("B\r");
    for (const std::string& k : c.keys) h.Keys(k);
    // Just the last answer is compared; the questions on the way are covered by the building test
    // above.
    h.Expect(c.last);
    Quit(h);
    RunCall(h);
    EXPECT_EQ(h.FileBytes("camps.dat"), "");
    EXPECT_EQ(h.Player(1).Money, c.money);
    EXPECT_EQ(h.Street(1)->Dojo, 0);
  }
}

// The name !@#$%^&*() marks a record as free. With records 2 and 3 free the new dojo takes 2, and
// with two records in use it becomes number 3.
TEST(DojoTest, NewDojoTakesTheLowestFreeRecordOrIsAppended) {
  struct Case {
    std::vector<std::string> names;  // camps.dat before
    int32_t streetDojo;              // street 1's Dojo before
    int expected;
  };
  const Case cases[] = {
      {{"OLD DOJO", "!@#$%^&*()", "!@#$%^&*()"}, 0, 2},
      {{"OLD DOJO", "SECOND"}, 0, 3},
      // A number beyond the end of camps.dat is no dojo: B offers one.
      {{"OLD DOJO"}, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SessionHarness h;
    WriteJohn(h);
    WriteStreet1(h, StreetWith(0, c.streetDojo));
    for (size_t i = 0; i < c.names.size(); ++i) {
      WriteDojo(h, static_cast<int>(i + 1), NewDojo(c.names[i]));
    }
    LogOn(h);
    h.Keys("B\r");
    h.Expect(kBuildOffer + kBuildQuestion);
    h.Keys("Y\r");
    h.Keys("new\r");
    h.Keys("Y\r");
    h.Keys("L\r");
    Quit(h);
    RunCall(h);
    EXPECT_EQ(h.Street(1)->Dojo, c.expected);
    EXPECT_EQ(Trim(Dojo(h, c.expected).Name), "NEW");
    EXPECT_EQ(Trim(Dojo(h, 1).Name), "OLD DOJO");
    // A reused record leaves the length alone and an appended one adds to it: max(3, 2) = 3
    // records, max(2, 3) = 3 and max(1, 2) = 2.
    EXPECT_EQ(h.FileBytes("camps.dat").size(),
              std::max(c.names.size(), static_cast<size_t>(c.expected)) * kDojoRecordLength);
  }
}

// A record counts as free by its name alone, so a dojo given the marker as its name is up for
// reuse although street 1 refers to it. After the second building both streets hold number 1, and
// the file is still one record long.
TEST_F(SessionTest, DojoNamedLikeTheFreeMarkerIsReusedFromAnotherStreet) {
  WriteJohn(*this);
  // Street 2 needs a record as well, because the second call starts there.
  WriteStreet1(*this, StreetWith(0, 0), true);
  LogOn(*this);
  Keys("B\r");
  Keys("Y\r");
  Keys("!@#$%^&*()\r");
  Keys("Y\r");
  Keys("L\r");
  Quit(*this);
  RunCall(*this);
  ASSERT_EQ(Street(1)->Dojo, 1);

  // Writing the player anew also restores the $50,000 that the first dojo used up.
  WriteJohn(*this, [](PlayerRecord& r) { r.Street = 2; });
  LogOn(*this);
  Keys("B\r");
  Expect(kBuildOffer);
  Keys("Y\r");
  Keys("second\r");
  Keys("Y\r");
  Keys("L\r");
  Quit(*this);
  RunCall(*this);
  EXPECT_EQ(Street(2)->Dojo, 1);
  EXPECT_EQ(Street(1)->Dojo, 1);
  EXPECT_EQ(FileBytes("camps.dat").size(), kDojoRecordLength);
  EXPECT_EQ(Trim(Dojo(*this, 1).Name), "SECOND");
}

TEST_F(SessionTest, TakingGoodsFromTheDojoStocks) {
  WriteJohn(*this);
  WriteStreet1(*this, StreetWith(0, 1));
  // The stocks are given as money, power, recruits, so 1000, 300 and 40 appear in the menu as 300,
  // 1000 and 40.
  WriteDojo(*this, 1, {"IRON GATE", 50, 50, 50, 1000, 300, 40});
  const std::string power = "\r\n\x1b[0;1;37mHow much power would you like? " + kInput;
  const std::string money = "\r\n\x1b[0;1;31mHow much $$$ do you wish to take? " + kInput;
  const std::string recruits =
      "\r\n\x1b[0;1;37mHow many  Ninja recruits do you wish to take? " + kInput;
  const std::string done = "\r\n\x1b[0;1;37mDone.\r\n\r\n";
  const std::string full = DojoMenu(Row("50", 14, "300"), Row("50", 14, "1000"), Row("50", 14, "40"));
  LogOn(*this);
  Keys("B\r");
  Expect("B\r\n" + full);
  Keys("3\r");
  Expect("3\r\n" + recruits);
  // One more than the stock, as is 1001 below: refused with a message and a bell, after which the
  // menu comes again with nothing changed.
  Keys("41\r");
  Expect("41\r\n\r\n\x1b[0;1;31mThe Dojo doesn't have that many!\r\n\a\r\n" + full);
  Keys("2\r");
  Expect("2\r\n" + money);
  Keys("1001\r");
  Expect("1001\r\n\r\n\x1b[0;1;31mThe Dojo doesn't have that much!\r\n\a\r\n" + full);
  // Amounts outside 0 to 999,999 and empty answers: the menu, silently.
  for (const char* amount : {"1000000", "-1", ""}) {
    Keys("1\r");
    Keys(std::string(amount) + "\r");
    Expect(std::string(amount) + "\r\n" + full);
  }
  // Zero is an amount like any other and is confirmed with Done, unlike the empty answer above.
  Keys("2\r");
  Keys("0\r");
  Expect("0\r\n" + done + full);
  Keys("1\r");
  Expect("1\r\n" + power);
  Keys("300\r");
  Expect("300\r\n" + done +
         DojoMenu(Row("50", 14, "0"), Row("50", 14, "1000"), Row("50", 14, "40")));
  Keys("3\r");
  Keys("40\r");
  // Z is no command and just brings the menu again, which here shows the stocks after both takes.
  Keys("Z\r");
  Expect("Z\r\n" + DojoMenu(Row("50", 14, "0"), Row("50", 14, "1000"), Row("50", 14, "0")));
  Keys("?\r");
  Expect("?\r\n\r\n\x1b[0;1;34m1 - Take Power\r\n\x1b[0;1;34m2 - Take Money\r\n"
         "\x1b[0;1;34m3 - Take Ninjas\r\n\x1b[0;1;34mI - Increase Production\r\n"
         "\x1b[0;1;34mL - Leave Dojo\r\n\r\n\r\n\x1b[0;1;35m");
  Keys("L\r");
  Quit(*this);
  RunCall(*this);

  const DojoRecord after = Dojo(*this, 1);
  EXPECT_EQ(after.PowerStock, 0);
  EXPECT_EQ(after.MoneyStock, 1000);
  EXPECT_EQ(after.RecruitStock, 0);
  const PlayerRecord john = Player(1);
  // 2000 and the 300 taken; the ninjas go from 200 to 240 in the same way, while the money has had
  // nothing but a take of zero.
  EXPECT_EQ(john.Power, 2300);
  EXPECT_EQ(john.Money, 50000);
  EXPECT_EQ(john.Ninjas, 240);

  // A take saves the dojo and the taker in one step: a call that drops
  // inside the menu keeps what was taken on both sides.
  LogOn(*this);
  Keys("B\r");
  Keys("2\r");
  Keys("500\r");
  // Waiting for the confirmation puts the hang-up after the take and inside the dojo menu, before
  // the caller has left it.
  Expect("500\r\n" + done);
  HangUp();
  RunCall(*this);
  EXPECT_EQ(Dojo(*this, 1).MoneyStock, 500);
  EXPECT_EQ(Player(1).Money, 50500);
}

TEST_F(SessionTest, RaisingProductionUpTo50AtATimeAndWithinTheMoney) {
  WriteJohn(*this);
  WriteStreet1(*this, StreetWith(0, 1));
  WriteDojo(*this, 1, NewDojo("IRON GATE"));
  const std::string prices =
      "\r\n\x1b[0;1;34m1. Power costs $500 Each\r\n"
      "\x1b[0;1;34m2. $$$Money$$$ Costs $1000 Each\r\n"
      "\x1b[0;1;34m3. Recruits Cost $500 Each\r\n\r\n"
      "\x1b[0;1;33mCommand (1,2,3): " + kInput;
  // The same question serves the three products, while the refusals below are worded differently
  // for each.
  const std::string howMany = "\r\n\x1b[0;1;37mHow many should i raise it? " + kInput;
  const std::string raised = DojoMenu(kNewRow, Row("100", 13, "50"), kNewRow);
  LogOn(*this);
  Keys("B\r");
  Keys("I\r");
  Expect("I\r\n" + prices);
  Keys("2\r");
  Expect("2\r\n" + howMany);
  Keys("50\r");  // $50,000: all the money there is
  Expect("50\r\n" + raised);

  // The money is gone by now, so the first three cases also show that the limit of 50 is tested
  // ahead of the price: 51 is answered with the limit and not with the lack of money. A negative
  // count gets the limit's message too. The last two cases are within the limit and fail on the
  // price.
  struct Refusal {
    const char* which;
    const char* amount;
    std::string message;
  };
  const Refusal refusals[] = {
      {"1", "51", "\x1b[0;1;31mYou can't increase it more than 50 each time..\r\n"},
      {"2", "51", "\x1b[0;1;31mYou may not raise it more than 50 at a time\r\n\a"},
      {"3", "-1", "\x1b[0;1;31mYou may not raise it more than 50 at a time! \r\n\a"},
      {"1", "1", "\x1b[0;1;31mYou can't afford to raise it by that much!\r\n\a"},
      {"3", "1", "\x1b[0;1;31mYou can't afford to raise it by that much! \r\n\a"},
  };
  for (const Refusal& r : refusals) {
    Keys("I\r");
    Keys(std::string(r.which) + "\r");
    Keys(std::string(r.amount) + "\r");
    Expect(std::string(r.amount) + "\r\n\r\n" + r.message + "\r\n" + raised);
  }
  // A choice outside 1 to 3 and, below, an empty count lead back to the menu without a message.
  Keys("I\r");
  Keys("4\r");
  Expect("4\r\n" + raised);
  Keys("I\r");
  Keys("1\r");
  Keys("\r");
  Expect("\r\n" + raised);
  Keys("L\r");
  Quit(*this);
  RunCall(*this);

  const DojoRecord after = Dojo(*this, 1);
  // 50 to start with and 50 bought. The refused raises must leave the other two rates at 50.
  EXPECT_EQ(after.MoneyRate, 100);
  EXPECT_EQ(after.PowerRate, 50);
  EXPECT_EQ(after.RecruitRate, 50);
  EXPECT_EQ(Player(1).Money, 0);
}

// --- Supply store ------------------------------------------------------

const std::string kPriceList =
    "\r\n\x1b[0;1;31m-=-=-=-=-=-=-=-=-=\r\n\x1b[0;1;34mMines $80,000 Each\r\n"
    "\x1b[0;1;31m-=-=-=-=-=-=-=-=-=\r\n\x1b[0;1;34m Turns $250 Each   \r\n"
    "\x1b[0;1;31m-=-=-=-=-=-=-=-=-=\r\n\r\n"
    "\x1b[0;1;37mHow many mines do you wish to purchase? " + kInput;
const std::string kTurnsQuestion =
    "\r\n\x1b[0;1;37mHow many turns do you wish to purchase? " + kInput;
// The same refusal for mines and turns; the question that comes after it tells them apart.
const std::string kCantAfford = "\r\n\x1b[0;1;31mYou can't afford that many! \r\n\a\r\n";

// Mines and turns are asked for one after the other, and a refused count repeats its own question.
// The money left after the mines is what counts for the turns.
TEST_F(SessionTest, SupplyStoreAsksAgainUntilTheCountIsAffordableOrSkipped) {
  WriteJohn(*this);
  WriteStreet1(*this, StreetWith(1, 0));
  LogOn(*this);
  Keys("V\r");
  Expect("V\r\n" + kPriceList);
  Keys("1\r");  // $80,000: the whole price list again
  Expect("1\r\n" + kCantAfford + kPriceList);
  Keys("\r");   // no mines; the turns are still offered
  Expect("\r\n" + kTurnsQuestion);
  // 201 * 250 = 50,250, one turn more than $50,000 pays for.
  Keys("201\r");  // only the turns question again
  Expect("201\r\n" + kCantAfford + kTurnsQuestion);
  Keys("200\r");  // $50,000
  Expect("200\r\n\r\n" + kPrompt);
  Quit(*this);
  RunCall(*this);
  PlayerRecord john = Player(1);
  EXPECT_EQ(john.Money, 0);
  // The 50 he started with and the 200 bought.
  EXPECT_EQ(john.Turns, 250);
  EXPECT_EQ(john.Mines, 0);

  // A mine for all the money; a count that is no number skips the turns.
  WriteJohn(*this, [](PlayerRecord& r) { r.Money = 80000; });
  LogOn(*this);
  Keys("V\r");
  Keys("1\r");
  Expect("1\r\n" + kTurnsQuestion);
  Keys("AB\r");
  Expect("AB\r\n\r\n" + kPrompt);
  Quit(*this);
  RunCall(*this);
  // The first call's figures have been checked by now, so the variable is used again for the
  // second.
  john = Player(1);
  EXPECT_EQ(john.Money, 0);
  EXPECT_EQ(john.Mines, 1);
  EXPECT_EQ(john.Turns, 50);
}

// --- Weapon shops --------------------------------------------------------

const std::vector<WeaponRecord> kWeapons = {
    {"STICK", 100, 5},
    {"GREAT AXE", 20001, 2500},
    {"THE EXCEPTIONALLY LONG HALBERD", 999999, 30000},
};
const std::string kShopMenu =
    "V\r\n\r\n\r\n\x1b[0;1;31mWhat are you gonna do first.... \r\n\r\n"
    "\x1b[0;1;34m 1. Sell current weapons \r\n\x1b[0;1;34m 2. Buy better weapons  \r\n\r\n"
    "\x1b[0;1;33m(1,2)? " + kInput;
// Prices start in a fixed column as long as the name is short enough. The 30 characters of the
// third name reach beyond it, so its price follows without a blank.
const std::string kWeaponList =
    kClear + "\x1b[0;1;31m#      Weapon       Cost\r\n"
    "\x1b[0;1;33m-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n"
    "\x1b[0;1;34m1      STICK                    100\r\n"
    "\x1b[0;1;34m2      GREAT AXE                20001\r\n"
    "\x1b[0;1;34m3      THE EXCEPTIONALLY LONG HALBERD999999\r\n"
    "\r\n\x1b[0;1;33mWhich Weapon? " + kInput;

// The entry is found by the weapon's strength and not by its name: an AXE of strength 2500 is
// priced as the GREAT AXE, and half of 20001 is 10000. The name NONE, in upper or lower case,
// means there is nothing to sell.
TEST(WeaponShopTest, SellingBackForHalfThePriceRoundedDown) {
  struct Case {
    const char* weapon;
    int32_t strength;
    std::vector<std::string> keys;  // after "1"
    // Holds one text more than keys has runs: the first answers the 1 that chooses selling, and
    // text i + 1 answers run i.
    std::vector<std::string> expected;  // after each run of keys, from "1" on
    int32_t money;
    const char* weaponAfter;
    const char* rankAfter;
  };
  const std::string nothing =
      "1\r\n\r\n\x1b[0;1;31m You have nothing to sell!! \r\n\a\r\n" + kAnyKey;
  // The weapon as the player record holds it, blanks and all.
  const std::string offer = "1\r\n\r\n\x1b[0;1;34m We'll give ya' $\x1b[0;1;37m 10000"
                            "\x1b[0;1;34m for the " + PadOrCut("AXE", 29) + "\r\n"
                            "\r\n\x1b[0;1;33m Accept? " + kInput;
  const Case cases[] = {
      {"NONE", 0, {" "}, {nothing, kAnyKeyGone + "\r\n" + kPrompt}, 50000, "NONE",
       "Level 1 Ninja Master"},
      {"none", 0, {" "}, {nothing, kAnyKeyGone + "\r\n" + kPrompt}, 50000, "none",
       "Level 1 Ninja Master"},
      // No entry has strength 1: the sale ends after one empty line.
      {"KNIFE", 1, {}, {"1\r\n\r\n\r\n" + kPrompt}, 50000, "KNIFE", "Level 1 Ninja Master"},
      {"AXE", 2500, {"N\r"}, {offer, "N\r\n\r\n" + kPrompt}, 50000, "AXE",
       "Level 5 Ninja Master"},
      {"AXE", 2500, {"Y\r", " "},
       {offer, "Y\r\n\r\n\x1b[0;1;37mDeal... \r\n\a\r\n" + kAnyKey,
        kAnyKeyGone + "\r\n" + kPrompt},
       60000, "NONE", "Level 1 Ninja Master"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.weapon) + " " + (c.keys.empty() ? "" : c.keys[0]));
    SessionHarness h;
    // The edit sets no rank, yet the unsold AXE comes back with Level 5 and the sold one with
    // Level 1. The rank is worked out during the call and has to follow a change of weapon.
    WriteJohn(h, [&](PlayerRecord& r) {
      r.Weapon = c.weapon;
      r.Strength = c.strength;
    });
    WriteStreet1(h, StreetWith(2, 0));
    WriteWeapons(h, kWeapons);
    LogOn(h);
    h.Keys("V\r");
    h.Expect(kShopMenu);
    h.Keys("1\r");
    h.Expect(c.expected[0]);
    for (size_t i = 0; i < c.keys.size(); ++i) {
      h.Keys(c.keys[i]);
      h.Expect(c.expected[i + 1]);
    }
    // No Quit here: the line drops right after the last answer, so whatever is found in the file
    // was written before the call ended.
    h.HangUp();  // a sale is saved at once
    RunCall(h);
    const PlayerRecord john = h.Player(1);
    EXPECT_EQ(john.Money, c.money);
    EXPECT_EQ(Trim(john.Weapon), c.weaponAfter);
    EXPECT_EQ(Trim(john.Rank), c.rankAfter);
  }
}

// A purchase replaces the weapon and its strength and gives nothing for the old one: strength goes
// from 1 to 2500, not 2501, and $20,001 goes to 0.
TEST(WeaponShopTest, BuyingFromTheList) {
  struct Case {
    // 20000 and 20001 lie on either side of the GREAT AXE's price, so having exactly the price
    // must be enough.
    int32_t money;
    std::vector<std::string> keys;      // after "2"
    std::vector<std::string> expected;  // after each run of keys
    int32_t moneyAfter;
    const char* weaponAfter;
    int32_t strengthAfter;
    const char* rankAfter;
  };
  // Stops before the amount of money, which each case adds for itself.
  const std::string axe =
      "2\r\n\r\n\x1b[0;1;36m That GREAT AXE costs $20001\r\n\r\n"
      "\x1b[0;1;36m  You have $\x1b[0;1;31m";
  // Follows a number or word that picks no weapon: one empty line and the prompt, without a
  // message.
  const std::string unchanged = "\r\n" + kPrompt;
  const Case cases[] = {
      {50000, {"0\r"}, {"0\r\n" + unchanged}, 50000, "KNIFE", 1, "Level 1 Ninja Master"},
      {50000, {"51\r"}, {"51\r\n" + unchanged}, 50000, "KNIFE", 1, "Level 1 Ninja Master"},
      {50000, {"AB\r"}, {"AB\r\n" + unchanged}, 50000, "KNIFE", 1, "Level 1 Ninja Master"},
      // Beyond the catalogue's end, as over 50.
      {50000, {"4\r"}, {"4\r\n" + unchanged}, 50000, "KNIFE", 1, "Level 1 Ninja Master"},
      {20000, {"2\r"},
       {axe + "20000\r\n\r\n"
              "\x1b[0;1;31m   You just don't have enough $$$ to buy that, so save up!\r\n\a"
              "\r\n\r\n" + kPrompt},
       20000, "KNIFE", 1, "Level 1 Ninja Master"},
      {20001, {"2\r", "N\r"},
       {axe + "20001\r\n\r\n\r\n\x1b[0;1;37mBuy it? " + kInput, "N\r\n\r\n" + kPrompt},
       20001, "KNIFE", 1, "Level 1 Ninja Master"},
      {20001, {"2\r", "y\r"},
       {axe + "20001\r\n\r\n\r\n\x1b[0;1;37mBuy it? " + kInput,
        "Y\r\n\r\n\x1b[0;1;33m You purchase the GREAT AXE for $20001\r\n\r\n\r\n" + kPrompt},
       0, "GREAT AXE", 2500, "Level 5 Ninja Master"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.front() + " with " + std::to_string(c.money));
    SessionHarness h;
    WriteJohn(h, [&](PlayerRecord& r) { r.Money = c.money; });
    WriteStreet1(h, StreetWith(5, 0));
    WriteWeapons(h, kWeapons);
    LogOn(h);
    h.Keys("V\r");
    h.Keys("2\r");
    h.Expect("2\r\n" + kWeaponList);
    // Here text i answers run i, because the list itself has already been checked above.
    for (size_t i = 0; i < c.keys.size(); ++i) {
      h.Keys(c.keys[i]);
      h.Expect(c.expected[i]);
    }
    h.HangUp();  // a purchase is saved at once
    RunCall(h);
    const PlayerRecord john = h.Player(1);
    EXPECT_EQ(john.Money, c.moneyAfter);
    EXPECT_EQ(Trim(john.Weapon), c.weaponAfter);
    EXPECT_EQ(john.Strength, c.strengthAfter);
    EXPECT_EQ(Trim(john.Rank), c.rankAfter);
  }
}

// Two calls on one set of files: the first finds no shop in the street, the second a weapon shop
// with nothing to sell.
TEST_F(SessionTest, NoStoreInTheStreetAndNoCatalogueInTheShop) {
  WriteJohn(*this);
  WriteStreet1(*this, StreetWith(0, 0));
  LogOn(*this);
  Keys("V\r");
  Expect("V\r\n\r\n\x1b[0;1;31m There are no stores here! \r\n\a\r\n\r\n" + kPrompt);
  Quit(*this);
  RunCall(*this);

  // Without weapons.dat the shop has nothing on its list.
  WriteStreet1(*this, StreetWith(2, 0));
  LogOn(*this);
  Keys("V\r");
  Keys("2\r");
  Expect("2\r\n" + kClear + "\x1b[0;1;31m#      Weapon       Cost\r\n"
         "\x1b[0;1;33m-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n\r\n"
         "\x1b[0;1;33mWhich Weapon? " + kInput);
  // With an empty list even number 1 lies past the end, so it is answered like any other number
  // that picks nothing.
  Keys("1\r");
  Expect("1\r\n\r\n" + kPrompt);
  Quit(*this);
  RunCall(*this);
  EXPECT_EQ(Trim(Player(1).Weapon), "KNIFE");
  // The visit leaves the file behind with no bytes in it, so a missing catalogue has become an
  // empty one.
  EXPECT_TRUE(std::filesystem::exists(GameFile("weapons.dat")));
  EXPECT_EQ(FileBytes("weapons.dat"), "");
}

// --- Doctor ------------------------------------------------------------------

TEST(DoctorTest, PowerAt75DollarsAUnit) {
  struct Case {
    int32_t money;
    // Null for $0 and $74, which are both too little for one unit but have messages of their own.
    const char* most;    // the limit offered; none: refused before the question
    const char* answer;
    std::string tail;    // after the answer (or the office's lines), up to the prompt
    int32_t moneyAfter;  // as stored: rounded half to even
    int32_t powerAfter;
  };
  const std::string office =
      "Z\r\n\r\n\x1b[0;1;37mDoctors Office!\r\n\x1b[0;1;37m$75 Per each power unit...\r\n\r\n";
  const std::string back = "\r\n\r\n" + kPrompt;
  // The answer to a count above the limit and to a negative one. An empty answer or a word ends
  // the visit without it.
  const std::string cant = "\r\n\r\n\x1b[0;1;31mYou can't Heal that many!\r\n\a" + back;
  const Case cases[] = {
      {75, "1", "1", back, 0, 2001},
      {149, "1", "2", cant, 149, 2000},
      {1000, "13", "-1", cant, 1000, 2000},
      {1000, "13", "", back, 1000, 2000},
      {1000, "13", "HEAL", back, 1000, 2000},
      // 112.5 dollars for 1.5 power: 887.5 and 2001.5 are stored as 888, 2002.
      {1000, "13", "1.5", back, 888, 2002},
      {0, nullptr, "", "\r\n\x1b[0;1;31mYou are out of $$\r\n\a" + back, 0, 2000},
      {74, nullptr, "",
       "\r\n\x1b[0;1;31mYou need at least $75 to repair one.. \r\n\a" + back, 74, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.money) + " " + c.answer);
    SessionHarness h;
    WriteJohn(h, [&](PlayerRecord& r) { r.Money = c.money; });
    WriteStreet1(h, StreetWith(0, 0));
    LogOn(h);
    h.Keys("z\r");
    if (c.most == nullptr) {
      // No answer is sent in this branch: with no question waiting, the keys would go to the main
      // prompt.
      h.Expect(office + c.tail);
    } else {
      h.Expect(office + "\x1b[0;1;32mYou may buy up to [\x1b[0;1;31m" + c.most +
               "\x1b[0;1;32m] / How many? " + kInput);
      h.Keys(std::string(c.answer) + "\r");
      h.Expect(c.answer + c.tail);
    }
    Quit(h);
    RunCall(h);
    EXPECT_EQ(h.Player(1).Money, c.moneyAfter);
    EXPECT_EQ(h.Player(1).Power, c.powerAfter);
  }
}

// --- Casino ------------------------------------------------------------------

// The game's draw from 0 to n on the generator seeded like the harness.
int Draw(std::mt19937& engine, int n) {
  // The shift leaves the upper 24 of the generator's 32 bits, and 16777216 is 2 to the 24th, so u
  // is at least 0 and below 1. Multiplying by n + 1 and cutting the fraction gives 0 to n: with n
  // = 2, a u of 0.5 becomes 1.5 and then 1.
  const double u = static_cast<double>(engine() >> 8) / 16777216.0;
  return static_cast<int>(u * (n + 1));
}

// The test runs a second generator in step with the game's and so knows the outcome of a bet while
// the script is still being written. If the game drew a number for a refused bet, the two would
// part and later messages could fail to match.
TEST_F(SessionTest, CasinoTestsTheStakeBeforeTheAnswerAndDrawsOncePerBet) {
  std::mt19937 engine(12345);  // NIGHTFANG_SEED of the harness
  const std::string header =
      "G\r\n\r\n\x1b[0;1;37mSo, you want go to the casino eh? \r\n\r\n"
      "\x1b[0;1;31mMax bet is $1000...\r\n\x1b[0;1;34mHow much do you wanna bet? " + kInput;
  const std::string tooMuch = "\r\n\x1b[0;1;31m You don't have that much $$$$\r\n\a\r\n\r\n";
  // Kept along with the script, because the player's record can't be read until the call has been
  // played.
  double money = 700;
  WriteJohn(*this, [&](PlayerRecord& r) { r.Money = 700; });
  WriteStreet1(*this, StreetWith(0, 0));
  LogOn(*this);
  // Scripts one visit from the command to the next prompt. It takes no draw, so refused bets go
  // through it directly.
  auto bet = [&](const std::string& answer, const std::string& expected) {
    Keys("G\r");
    Expect(header);
    Keys(answer + "\r");
    Expect(answer + "\r\n" + expected + kPrompt);
  };
  // For bets the game accepts, used in the order of the script because each use takes one number.
  // A draw of 0 out of 0 to 2 wins and adds twice the stake; 1 and 2 lose the stake.
  auto play = [&](const std::string& answer, double stake) {
    if (Draw(engine, 2) == 0) {
      money += 2 * stake;
      bet(answer, "\r\n\x1b[0;1;31mYou Won!\r\n\a\r\n\r\n");
    } else {
      money -= stake;
      bet(answer, "\r\n\x1b[0;1;31mYou Lost!\r\n\r\n\r\n");
    }
  };
  // Refused without a word, and without a draw: over 1000 (even above the
  // money), beyond 16 bits, negative, blank.
  for (const char* silent : {"1001", "99999", "-5", "", " "}) bet(silent, "\r\n");
  // One dollar more than he has but under the maximum, so it gets a message. The 1001 above is
  // over both limits and gets none, which shows that the maximum is tested first.
  bet("701", tooMuch);
  play("700", 700);  // all the money
  // The stake is nothing, but the game draws for it all the same, so the test has to draw too.
  play("ABC", 0);    // letters: a bet of nothing
  // After the bet of 700 he has either 2100 or 0. The draw decides whether 1000 is a bet or a
  // refusal, and the script follows it.
  if (money >= 1000) {
    play("1000", 1000);
  } else {
    bet("1000", tooMuch);
  }
  Quit(*this);
  RunCall(*this);
  EXPECT_EQ(Player(1).Money, static_cast<int32_t>(money));
}

// Neither a hang-up nor a caller who stops answering undoes a bet: each one
// is in player.dat by the next prompt.
TEST(CasinoSaveTest, ALossStaysLostWhenTheCallEndsAtThePrompt) {
  // Each ending gets its own harness and a generator started again, so both play the same bets.
  for (bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp ? "hang-up" : "no response");
    SessionHarness h;
    std::mt19937 engine(12345);  // NIGHTFANG_SEED of the harness
    WriteJohn(h, [&](PlayerRecord& r) { r.Money = 700; });
    WriteStreet1(h, StreetWith(0, 0));
    LogOn(h);
    double money = 700;
    // Bets 100 at a time until the first loss. Up to then there are just wins of 200, so the money
    // can't run out, and the loss is the last thing to happen before the call ends.
    for (bool lost = false; !lost;) {
      lost = Draw(engine, 2) != 0;
      money += lost ? -100 : 200;
      h.Keys("G\r");
      h.Keys("100\r");
      h.Expect(lost ? "\r\n\x1b[0;1;31mYou Lost!\r\n\r\n\r\n" + kPrompt
                    : "\r\n\x1b[0;1;31mYou Won!\r\n\a\r\n\r\n" + kPrompt);
    }
    if (hangUp) h.HangUp();  // else nothing more comes
    RunCall(h);
    // The dropped line is reported on the sysop's screen, the missing answer in the text sent to
    // the caller, whose line is still up.
    EXPECT_NE(hangUp ? h.Screen().find("Lost Carrier!") : h.Output().find("No Response In 4"),
              std::string::npos);
    EXPECT_EQ(h.Player(1).Money, static_cast<int32_t>(money));
  }
}

// --- Author's menu -----------------------------------------------------------

const std::string kPassword = "{##==TEV*=&##}";
// The screen is cleared before the question, and the answer is echoed like any other line input.
const std::string kAskPassword = kClear + "Enter Password :" + kInput;
const std::string kAuthorsMenu =
    kClear + "Welcome Corvin, Authors Menu now active..\r\n\r\n\r\n"
             ":+: - Increase $$$\r\n:X: - Exit Authors Menu\r\n" + kInput;

// A finished choice leads back to the password question and not to the menu, so the password is
// typed three times here before X leaves. The first try is wrong and returns to the prompt, from
// where the command can be given again.
TEST_F(SessionTest, AuthorsMenuAddsMoneyBehindThePassword) {
  WriteJohn(*this);
  WriteStreet1(*this, StreetWith(0, 0));
  LogOn(*this);
  Keys("=gun\r");
  Expect("=GUN\r\n" + kAskPassword);
  Keys("letmein\r");  // wrong: straight back, no message
  Expect("LETMEIN\r\n" + kPrompt);
  Keys("=GUN\r");
  Keys(kPassword + "\r");
  Expect(kPassword + "\r\n" + kAuthorsMenu);
  Keys("+\r");
  Expect("+\r\nHow much? " + kInput);
  Keys("1000\r");
  Expect("1000\r\n" + kAskPassword);
  Keys(kPassword + "\r");
  Keys("?\r");  // no such choice: the password again
  Expect("?\r\n" + kAskPassword);
  Keys(kPassword + "\r");
  Keys("x\r");
  Expect("X\r\n\r\n" + kPrompt);
  Quit(*this);
  RunCall(*this);
  // The $50,000 he began with and the 1000 added.
  EXPECT_EQ(Player(1).Money, 51000);
}

// Three wrong passwords in a call and the right one is answered like a
// wrong one for the rest of it; the next call may try again.
TEST(AuthorsMenuTest, ThreeWrongPasswordsShutTheMenuForTheCall) {
  // 2 and 3 lie on either side of the limit. 5 shows that the question is still put after the menu
  // is shut, so the caller sees no difference.
  for (int wrong : {0, 2, 3, 5}) {
    SCOPED_TRACE(std::to_string(wrong) + " wrong");
    SessionHarness h;
    WriteJohn(h);
    WriteStreet1(h, StreetWith(0, 0));
    LogOn(h);
    for (int i = 0; i < wrong; ++i) {
      h.Keys("=GUN\r");
      h.Expect("=GUN\r\n" + kAskPassword);
      h.Keys("GUESS" + std::to_string(i) + "\r");
      h.Expect("GUESS" + std::to_string(i) + "\r\n" + kPrompt);
    }
    h.Keys("=GUN\r");
    h.Expect("=GUN\r\n" + kAskPassword);
    h.Keys(kPassword + "\r");
    if (wrong < 3) {
      h.Expect(kPassword + "\r\n" + kAuthorsMenu);
      h.Keys("X\r");
      h.Expect("X\r\n\r\n" + kPrompt);
    } else {
      h.Expect(kPassword + "\r\n" + kPrompt);
    }
    Quit(h);
    RunCall(h);

    // A second call on the same files, after which the menu must open whatever the count was in
    // the first.
    LogOn(h);
    h.Keys("=GUN\r");
    h.Keys(kPassword + "\r");
    h.Expect(kPassword + "\r\n" + kAuthorsMenu);
    h.Keys("X\r");
    Quit(h);
    RunCall(h);
  }
}

TEST_F(SessionTest, AuthorsMenuJumpsToAnyStreetOfTheCity) {
  StreetRecord first = StreetWith(0, 0);
  // The one link leads to street 2, so an arrival in street 150 can't come from an ordinary move.
  first.Links = {2, 0, 0, 0, 0, 0};
  // The other streets are written too, because the jump needs a record to arrive at.
  WriteStreet1(*this, first, true);
  WriteJohn(*this);
  // Outside 1 to 200 or no number: back to the prompt, nothing moves.
  for (const char* street : {"0", "201", "AB", ""}) {
    SCOPED_TRACE(street);
    // Each answer gets a call of its own. As a refused one changes neither street nor turns, the
    // same figures hold in every round.
    LogOn(*this);
    Keys("=GUN\r");
    Keys(kPassword + "\r");
    Keys("C\r");
    Expect("C\r\nWhich Street? " + kInput);
    Keys(std::string(street) + "\r");
    Expect(std::string(street) + "\r\n\r\n" + kPrompt);
    Quit(*this);
    RunCall(*this);
    EXPECT_EQ(Player(1).Street, 1);
    EXPECT_EQ(Player(1).Turns, 50);
  }

  // Street 150 is no link of street 1.
  LogOn(*this);
  Keys("=GUN\r");
  Keys(kPassword + "\r");
  Keys("C\r");
  Keys("150\r");
  Expect("150\r\n\r\n\x1b[0;1;35mDeducting Turn...\r\n");
  Quit(*this);
  RunCall(*this);
  // The jump is booked like a move: a turn is taken, 50 to 49, and the street he left becomes
  // LastStreet. The links of street 1 stay as they were written.
  const PlayerRecord john = Player(1);
  EXPECT_EQ(john.Street, 150);
  EXPECT_EQ(john.LastStreet, 1);
  EXPECT_EQ(john.Turns, 49);
  EXPECT_EQ(Street(1)->Links[0], 2);
}

TEST_F(SessionTest, AuthorsPasswordComesFromTheSetting) {
  WriteJohn(*this);
  WriteStreet1(*this, StreetWith(0, 0));

  // Set empty: =GUN is a key like any that is no command.
  env["NIGHTFANG_AUTHOR_PASSWORD"] = "";
  LogOn(*this);
  Keys("=GUN\r");
  Expect("=GUN\r\n\r\n" + kPrompt);
  Quit(*this);
  RunCall(*this);
  // The question must not have been put at all, which the prompt by itself would not prove.
  EXPECT_EQ(Output().find("Enter Password"), std::string::npos);

  // Another password replaces the built-in one; it is typed in any case.
  env["NIGHTFANG_AUTHOR_PASSWORD"] = "Open Sesame";
  // The setting was changed between two calls on one harness, and the new value holds for the call
  // that starts here.
  LogOn(*this);
  Keys("=GUN\r");
  // The built-in password now counts as a wrong one and leads back to the prompt.
  Keys(kPassword + "\r");
  Expect(kPassword + "\r\n" + kPrompt);
  Keys("=GUN\r");
  Keys("open sesame\r");
  Expect("OPEN SESAME\r\n" + kAuthorsMenu);
  Keys("X\r");
  Quit(*this);
  RunCall(*this);
}

}  // namespace
