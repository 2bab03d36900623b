// Whole sessions in the city: the street view, moving along the links,
// mines set off on arrival, searching for money and laying mines.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/random.h"
#include "common/text.h"
#include "game/game.h"
#include "records/record_file.h"
#include "tests/session_harness.h"

namespace {

const std::string kClear = "\x1b[2J\x1b[H";
const std::string kInput = "\x1b[0;1;37m";
const std::string kAnyKeyGone = "\x1b[28D\x1b[K\x1b[0;1;33m";
// Ends in kInput, which is defined above it: namespace-scope strings of one file are built in the
// order they are written, so moving kInput below this line would append a string not yet
// constructed. Since the prompt already ends in the typing colour, an Expect for what is typed
// next starts at the echoed characters.
const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :" + kInput;
const std::string kNoSuchStreet = "\r\n\x1b[0;1;31mThere is no such street Ninja Warrior!\r\n\a\r\n";

// --- Fixtures ----------------------------------------------------------------

void WriteRecord(SessionHarness& h, const std::string& name, size_t length, int n,
                 const std::string& bytes) {
  // The ASSERT leaves only this helper when the file can't be opened. The write is skipped and the
  // test is marked as failed, but the caller goes on, so a run of later mismatches may have its
  // cause here.
  RecordFile file;
  std::string err;
  ASSERT_TRUE(file.Open(h.GameFile(name), length, &err)) << err;
  file.Write(n, bytes);
}

void WriteStreet(SessionHarness& h, int n, const StreetRecord& r) {
  WriteRecord(h, "map.dat", kStreetRecordLength, n, EncodeStreet(r));
}

// A link of 0 is an unused slot that the screens pass over: {12, 0, 57, 0, 0, 3} is shown as 12,
// 57, 3. The slots keep their places in the record, so the tests can place the gaps anywhere.
StreetRecord Linked(std::array<int32_t, 6> links, const std::string& lastMaster = "",
                    int32_t mines = 0) {
  StreetRecord r;
  r.Links = links;
  r.LastMaster = lastMaster;
  r.StreetMines = mines;
  return r;
}

// The player of every session here: a returning caller (JOHN DOE) playing
// Kage Maru, standing in the given street.
PlayerRecord Caller(int32_t street) {
  // Later expectations rest on what NewPlayer fills in: 50 turns (the first move leaves 49), 50000
  // money, 2000 power and 200 Ninjas. The closing 2 is his clan, the number that streets with
  // guards carry in GuardClan to avoid a battle at log-on.
  PlayerRecord r = SessionHarness::NewPlayer("JOHN", "DOE", "Kage", "Maru", 2);
  r.Street = street;
  return r;
}

// The draws a session with the harness's seed makes, in order.
Random SessionDraws(const SessionHarness& h) {
  // A second generator given the same seed as the session, advanced by the test itself. The
  // prediction holds only while the test repeats the game's draws in the same order with the same
  // bounds, including those whose result goes unused. One more draw anywhere earlier in the
  // session shifts all that follow.
  Random r;
  r.engine.seed(static_cast<uint32_t>(std::stoul(h.env.at("NIGHTFANG_SEED"))));
  return r;
}

// --- Expected screens ----------------------------------------------------------

struct ViewText {
  // The defaults describe a bare street 1, so a test names only what differs. Designated
  // initializers must follow the order of these fields. The guards text brings its own colours
  // because the count is white and the rest yellow, while View supplies the colour for store, dojo
  // and last master.
  int street = 1;
  std::string store = "None";
  std::string dojo = "None";
  std::string guards = "\x1b[0;1;33mNone";  // after "Ninja Warriors in this quadrant: "
  std::string lastMaster = "";
  int mines = 0;
  std::string others = "\r\n\r\n";  // after "Other Ninja Masters: " (the caller alone)
  std::vector<int> links = {};
};

// Builds the whole street screen from the given values without reading any record. Each link is
// followed by a comma, the last one too, so {12, 57, 3} ends in "3," and a street without links
// shows only the heading and a line end.
std::string View(const ViewText& v) {
  std::string out = "\r\n\x1b[0;1;34mStreet #\x1b[0;1;33m" + std::to_string(v.street) + "\r\n" +
                    "\x1b[0;1;34mStores: \x1b[0;1;33m" + v.store + "\r\n" +
                    "\x1b[0;1;34mDojo's: \x1b[0;1;33m" + v.dojo + "\r\n" +
                    "\x1b[0;1;34mNinja Warriors in this quadrant: " + v.guards + "\r\n" +
                    "\x1b[0;1;34mLast Ninja Master here was: \x1b[0;1;33m" + v.lastMaster +
                    "\r\n" + "\x1b[0;1;34mMines in Street: \x1b[0;1;33m" +
                    std::to_string(v.mines) + "\r\n" + "\x1b[0;1;34mOther Ninja Masters: " +
                    v.others + "\x1b[0;1;34mStreets Lead to: ";
  for (int link : v.links) out += "\x1b[0;1;31m" + std::to_string(link) + "\x1b[0;1;35m,";
  return out + "\r\n";
}

// From the stats' key to the first prompt: the view, the guard check's line
// end and the prompt's.
std::string LogOnView(const std::string& view) {
  return kAnyKeyGone + kClear + view + "\r\n\r\n" + kPrompt;
}

// The links arrive already coloured, because their commas are green here (32) and magenta in the
// street view (35). The text built for View can't be reused.
std::string MoveQuestion(const std::string& links) {
  return "\r\n\x1b[0;1;35mStreets lead to quadrants: " + links +
         "\r\n\r\n\x1b[0;1;34mTo which Street? " + kInput;
}

// What a move shows from the answer's line end to the mine check.
std::string Arrival(int turnsLeft, const std::string& view) {
  // The view comes before the mine check, so it must still show the mines that are about to go
  // off. Tests append MineHit, or nothing, and then the line ends before the prompt. turnsLeft is
  // the count after this move has been paid for.
  return "\r\n\r\n\x1b[0;1;35mDeducting Turn...\r\n\x1b[0;35mYou have " +
         std::to_string(turnsLeft) + " turns left... \r\n" + view + "\r\n";
}

// For a hit the player survives, with two exclamation marks. The fatal hit has four and no loss
// line, so MineKillsAPlayerWithoutPower spells its text out.
std::string MineHit(int64_t loss) {
  return "\r\n\x1b[0;1;31mYour Ninjas hit a mine!!\r\n\a\x1b[0;31m You Lost " +
         std::to_string(loss) + " Power!!\r\n\r\n";
}

// The loss a mine deals to power, from the next draw.
int64_t MineLoss(Random& draws, int64_t power) {
  // The bounds reach past the power, and the cut below brings the result back to it. With power 1
  // the bounds are 1 and 2, and anything above 1 becomes 1. With power -50 the cut gives -50, so
  // subtracting the loss leaves exactly 0. Working in int64_t keeps power + 1 from overflowing for
  // the largest stored power.
  int64_t loss = DrawRange(draws, 1, power + 1);
  return loss > power ? power : loss;
}

// --- The street view ------------------------------------------------------------

TEST_F(SessionTest, StreetViewShowsBareAndBusyStreets) {
  // Street 1 is missing from map.dat: it reads blank.
  WritePlayer(1, Caller(1));
  // Keys and Expect calls before RunSession form a script in the order the caller would live
  // through it, and nothing is played until RunSession. Records must therefore be written before
  // that call, and results read back from them after it.
  LogOn(*this);
  // Written out in full although it equals LogOnView(View({})): it checks the layout without help
  // from View, on which most later expectations depend.
  Expect(kAnyKeyGone + kClear +
         "\r\n"
         "\x1b[0;1;34mStreet #\x1b[0;1;33m1\r\n"
         "\x1b[0;1;34mStores: \x1b[0;1;33mNone\r\n"
         "\x1b[0;1;34mDojo's: \x1b[0;1;33mNone\r\n"
         "\x1b[0;1;34mNinja Warriors in this quadrant: \x1b[0;1;33mNone\r\n"
         "\x1b[0;1;34mLast Ninja Master here was: \x1b[0;1;33m\r\n"
         "\x1b[0;1;34mMines in Street: \x1b[0;1;33m0\r\n"
         "\x1b[0;1;34mOther Ninja Masters: \r\n\r\n"
         "\x1b[0;1;34mStreets Lead to: \r\n"
         "\r\n\r\n" + kPrompt);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);

  // Street 7: a store, a dojo, guards of a retired master, a mine (which
  // does nothing at log-on), masters in this street and elsewhere.
  WriteRecord(*this, "shops.dat", kStoreRecordLength, 3, EncodeStore({"  KATANA KINGS"}));
  DojoRecord dojo;
  dojo.Name = "IRON LOTUS";
  WriteRecord(*this, "camps.dat", kDojoRecordLength, 2, EncodeDojo(dojo));
  // The blank before "Old Timer" is dropped on the screen, as are the leading blanks of the
  // store's name and of Alice's. The zeros between the links test that gaps are skipped.
  StreetRecord busy = Linked({12, 0, 57, 0, 0, 3}, " Old Timer", 1);
  busy.Store = 3;
  busy.Dojo = 2;
  busy.Guards = 40;
  // Record 3 is written as a free player below, so the guards' owner exists as a record but has no
  // holder. The screen then shows "@ @" and dojo 0. An owner number beyond the file gives blanks
  // instead, as the next test shows.
  busy.GuardOwner = 3;
  busy.GuardClan = 2;  // the caller's clan: no battle at log-on
  WriteStreet(*this, 7, busy);
  PlayerRecord alice = NewPlayer("ALICE", "SMITH", " Alice", "Smith");
  alice.Street = 7;
  alice.Power = 1500;
  // Standing in street 8, Bob adds nothing to the list, not even line ends. Free records and the
  // caller's own do add two each, which is why the expected text passes from record 1 straight to
  // record 3.
  PlayerRecord bob = NewPlayer("BOB", "JONES", "Bob", "Jones");
  bob.Street = 8;
  PlayerRecord carol = NewPlayer("CAROL", "KING", "Carol", "King");
  carol.Street = 7;
  carol.Power = -20;
  WritePlayer(1, alice);
  WritePlayer(2, bob);
  WritePlayer(3, FreePlayer());
  // The caller was record 1 in the first session and is record 4 now, with Alice written over his
  // old place. The log-on has to find him by his name, not by a fixed number.
  WritePlayer(4, Caller(7));
  WritePlayer(5, carol);
  const std::string busyView =
      "\r\n"
      "\x1b[0;1;34mStreet #\x1b[0;1;33m7\r\n"
      "\x1b[0;1;34mStores: \x1b[0;1;33mKATANA KINGS\r\n"
      "\x1b[0;1;34mDojo's: \x1b[0;1;33mIRON LOTUS\r\n"
      "\x1b[0;1;34mNinja Warriors in this quadrant: "
      "\x1b[0;1;37m40\x1b[0;1;33m belong to @ @ of Dojo #\x1b[0;1;37m0\r\n"
      "\x1b[0;1;34mLast Ninja Master here was: \x1b[0;1;33mOld Timer\r\n"
      "\x1b[0;1;34mMines in Street: \x1b[0;1;33m1\r\n"
      "\x1b[0;1;34mOther Ninja Masters: "
      "\x1b[0;1;31m    Alice Smith with 1500 power.\r\n\r\n\r\n"  // record 1
      "\r\n\r\n"                                                   // 3: free
      "\r\n\r\n"                                                   // 4: the caller
      "\x1b[0;1;31m    Carol King with -20 power.\r\n\r\n\r\n"    // 5
      "\x1b[0;1;34mStreets Lead to: "
      "\x1b[0;1;31m12\x1b[0;1;35m,\x1b[0;1;31m57\x1b[0;1;35m,\x1b[0;1;31m3\x1b[0;1;35m,\r\n";
  LogOn(*this);
  Expect(LogOnView(busyView));
  Keys("r\r");
  // One line end comes before the prompt here, against two at log-on, because the guard check that
  // adds the other belongs to arriving and not to looking again.
  Expect("R\r\n" + busyView + "\r\n" + kPrompt);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Output().find("hit a mine"), std::string::npos);
}

TEST(StreetViewTest, NumbersBeyondTheFilesShowNoRecord) {
  struct Case {
    const char* what;
    int32_t store, dojo, guards, guardOwner;
    const char* storeShown;
    const char* dojoShown;
    const char* guardsShown;
  };
  // Both names are empty, but the blank between them stays, hence three spaces before "of". The
  // cases below keep pointers into this string, so it must outlive them and stay unchanged.
  const std::string blankOwner = "\x1b[0;1;37m5\x1b[0;1;33m belong to   of Dojo #\x1b[0;1;37m0";
  // The files hold two stores, one dojo and two players, so 2, 1 and 2 are the last valid numbers.
  // Only the low 16 bits of the dojo number count: 0x10001 gives 1 and finds the dojo, 0x10002
  // gives 2 and finds none. In that fourth row the owner 7 has no effect, since there are no
  // guards to name.
  const Case cases[] = {
      {"last records", 2, 1, 5, 2, "SUPPLY", "IRON LOTUS",
       "\x1b[0;1;37m5\x1b[0;1;33m belong to Kage Maru of Dojo #\x1b[0;1;37m2"},
      {"beyond the ends", 3, 2, 5, 3, "None", "None", blankOwner.c_str()},
      {"dojo's low 16 bits", 0, 0x10001, 0, 0, "None", "IRON LOTUS", "\x1b[0;1;33mNone"},
      {"dojo beyond in low bits", -1, 0x10002, 0, 7, "None", "None", "\x1b[0;1;33mNone"},
      {"guards owned by nobody", 0, 0, 5, 0, "None", "None", blankOwner.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionHarness h;
    WriteRecord(h, "shops.dat", kStoreRecordLength, 1, EncodeStore({"JUNK"}));
    WriteRecord(h, "shops.dat", kStoreRecordLength, 2, EncodeStore({"SUPPLY"}));
    DojoRecord dojo;
    dojo.Name = "IRON LOTUS";
    WriteRecord(h, "camps.dat", kDojoRecordLength, 1, EncodeDojo(dojo));
    StreetRecord s;
    s.Store = c.store;
    s.Dojo = c.dojo;
    s.Guards = c.guards;
    s.GuardOwner = c.guardOwner;
    s.GuardClan = 2;  // the caller's clan: no battle at log-on
    WriteStreet(h, 9, s);
    h.WritePlayer(1, SessionHarness::NewPlayer("ANN", "LEE", "Ann", "Lee", 1));
    h.WritePlayer(2, Caller(9));
    LogOn(h);
    // Ann stands in street 1: only the caller's own record adds line ends.
    h.Expect(LogOnView(
        View({.street = 9, .store = c.storeShown, .dojo = c.dojoShown, .guards = c.guardsShown})));
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
  }
}

TEST(StreetViewTest, StreetOutsideTheCityStartsInStreetOne) {
  // Values on both sides of the valid range, 1 to 200. The master and the link 200 written to
  // street 1 show that its record is really loaded, not merely its number displayed.
  for (int32_t stored : {0, -3, 201, 250}) {
    SCOPED_TRACE(stored);
    SessionHarness h;
    WriteStreet(h, 1, Linked({200, 0, 0, 0, 0, 0}, "Old Timer"));
    h.WritePlayer(1, Caller(stored));
    LogOn(h);
    h.Expect(LogOnView(View({.street = 1, .lastMaster = "Old Timer", .links = {200}})));
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    // The corrected street is stored with the player, so the bad number is gone after one call.
    EXPECT_EQ(h.Player(1).Street, 1);
  }
}

// --- Moving ------------------------------------------------------------------

TEST_F(SessionTest, MoveFollowsLinksOnlyAndRefusesOtherAnswers) {
  WriteStreet(*this, 5, Linked({12, 0, 57, 0, 0, 3}, "Old Timer"));
  WriteStreet(*this, 57, Linked({5, 0, 0, 0, 0, 0}, "Night Wolf"));
  WritePlayer(1, Caller(5));
  const std::string view5 = View({.street = 5, .lastMaster = "Old Timer", .links = {12, 57, 3}});
  const std::string question = MoveQuestion(
      "\x1b[0;1;31m12\x1b[0;1;32m,\x1b[0;1;31m57\x1b[0;1;32m,\x1b[0;1;31m3\x1b[0;1;32m,");
  // noSuchStreet marks answers that round to a street within 1 to 200 that isn't linked from here,
  // such as 58, or 2.5 which becomes 2. Answers outside that range or without a number (0.4 rounds
  // to 0) get no message. The echo is kept apart from the keys because letters come back in
  // capitals.
  struct Row {
    const char* keys;
    const char* echo;
    bool noSuchStreet;
  };
  // Refused answers show the street again and go straight back to the prompt.
  const Row refused[] = {
      {"58", "58", true},   {"2.5", "2.5", true},  // a half goes to the even 2
      {"0", "0", false},    {"201", "201", false}, {"ab", "AB", false},
      {"", "", false},      {" ", " ", false},     {"0.4", "0.4", false},
      {"-57", "-57", false},
  };
  LogOn(*this);
  Expect(LogOnView(view5));
  for (const Row& row : refused) {
    Keys("m\r");
    Expect("M\r\n" + question);
    Keys(std::string(row.keys) + "\r");
    // Either way the view is shown again, but only the refusal with a message puts a line end
    // before the prompt. No turn is taken: after all nine refusals the first real move still
    // leaves 49.
    Expect(std::string(row.echo) + "\r\n" + (row.noSuchStreet ? kNoSuchStreet : "") + view5 +
           (row.noSuchStreet ? "\r\n" : "") + kPrompt);
  }
  Keys("M\r");
  Keys("57\r");
  Expect("57" + Arrival(49, View({.street = 57, .lastMaster = "Night Wolf", .links = {5}})) +
         "\r\n\r\n" + kPrompt);
  Keys("M\r");
  Expect("M\r\n" + MoveQuestion("\x1b[0;1;31m5\x1b[0;1;32m,"));
  Keys("4.6\r");  // rounds to 5
  // Street 5 now names the caller where it named Old Timer, because leaving it for 57 stored his
  // name. On arrival a street still shows whoever was there before, as Night Wolf did in 57.
  Expect("4.6" + Arrival(48, View({.street = 5, .lastMaster = "Kage Maru",
                                   .links = {12, 57, 3}})));
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);

  const PlayerRecord saved = Player(1);
  EXPECT_EQ(saved.Turns, 48);
  EXPECT_EQ(saved.Street, 5);
  EXPECT_EQ(saved.LastStreet, 57);
  ASSERT_TRUE(Street(57).has_value());
  // Names are stored at a fixed width, so the expected text is padded to 41 characters before
  // comparing. The links are checked next because saving the name rewrites the whole record.
  EXPECT_EQ(Street(57)->LastMaster, PadOrCut("Kage Maru", 41));
  EXPECT_EQ(Street(57)->Links, (std::array<int32_t, 6>{5, 0, 0, 0, 0, 0}));
}

TEST_F(SessionTest, LastTurnMovesAndThenMovesAndSearchesAreRefused) {
  WriteStreet(*this, 5, Linked({57, 0, 0, 0, 0, 0}));
  WriteStreet(*this, 57, Linked({5, 0, 0, 0, 0, 0}));
  PlayerRecord caller = Caller(5);
  // One turn is still enough for a move: it is spent first and the move then goes through with 0
  // left. Only the commands after that are refused.
  caller.Turns = 1;
  WritePlayer(1, caller);
  LogOn(*this);
  Keys("M\r");
  Keys("57\r");
  Expect("57\r\n\r\n\x1b[0;1;35mDeducting Turn...\r\n\x1b[0;35mYou have 0 turns left... \r\n");
  Keys("M\r");
  Expect("M\r\n\r\n\x1b[0;1;31mYour outta turns!!\r\n\a\r\n\r\n" + kPrompt);
  Keys("S\r");
  Expect("S\r\n\r\n\r\n\x1b[0;1;31mNo more turns left my Ninja Friend..\a\r\n" + kPrompt);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Player(1).Turns, 0);
  EXPECT_EQ(Player(1).Street, 57);
  EXPECT_EQ(Player(1).Money, 50000);

  // A damaged record's negative turns count as none.
  caller = Player(1);
  caller.Turns = -3;
  WritePlayer(1, caller);
  LogOn(*this);
  Keys("M\r");
  Expect("M\r\n\r\n\x1b[0;1;31mYour outta turns!!\r\n\a\r\n\r\n" + kPrompt);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Player(1).Street, 57);
}

// --- Mines --------------------------------------------------------------------

TEST(MineTest, ArrivalInAMinedStreetCostsPowerAndClearsTheMines) {
  struct Case {
    int32_t power;
    int64_t fixedLoss;  // 0: whatever was drawn, from 1 to the power
  };
  // With power 1 the loss is always 1; a negative power loses itself
  // (every draw lies above it) and ends at 0.
  const Case cases[] = {{2000, 0}, {1, 1}, {-50, -50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    SessionHarness h;
    WriteStreet(h, 5, Linked({57, 0, 0, 0, 0, 0}));
    WriteStreet(h, 57, Linked({5, 0, 0, 0, 0, 0}, "Old Timer", 3));
    PlayerRecord caller = Caller(5);
    caller.Power = c.power;
    h.WritePlayer(1, caller);
    // The mine's draw is taken as the first of the session, so neither the log-on nor the move may
    // draw anything before it.
    Random draws = SessionDraws(h);
    const int64_t loss = MineLoss(draws, c.power);
    if (c.fixedLoss != 0) {
      EXPECT_EQ(loss, c.fixedLoss);
    } else {
      EXPECT_GE(loss, 1);
      EXPECT_LE(loss, c.power);
    }
    LogOn(h);
    h.Keys("M\r");
    h.Keys("57\r");
    h.Expect(Arrival(49, View({.street = 57, .lastMaster = "Old Timer", .mines = 3,
                               .links = {5}})) +
             MineHit(loss) + "\r\n\r\n" + kPrompt);
    // Looking again within the same session shows 0 mines, so the clearing takes effect at once
    // and not only in the saved record.
    h.Keys("R\r");
    h.Expect("\x1b[0;1;34mMines in Street: \x1b[0;1;33m0\r\n");
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_EQ(h.Player(1).Power, c.power - loss);
    ASSERT_TRUE(h.Street(57).has_value());
    EXPECT_EQ(h.Street(57)->StreetMines, 0);
  }
}

TEST_F(SessionTest, MineKillsAPlayerWithoutPower) {
  WriteStreet(*this, 1, StreetRecord{});
  WriteStreet(*this, 5, Linked({57, 0, 0, 0, 0, 0}));
  WriteStreet(*this, 57, Linked({5, 0, 0, 0, 0, 0}, "Old Timer", 1));
  PlayerRecord caller = Caller(5);
  caller.Power = 0;
  caller.Strength = 500;
  WritePlayer(1, caller);
  LogOn(*this);
  Keys("M\r");
  Keys("57\r");
  Expect(Arrival(49, View({.street = 57, .lastMaster = "Old Timer", .mines = 1, .links = {5}})) +
         "\r\n\x1b[0;1;31mYour Ninjas hit a mine!!!!\r\n\a\r\n"
         "\x1b[0;1;33m\r\n\r\nReturning to " + bbsName + ".\r\n");
  Keys("Q\r");  // never read: the session is over
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_TRUE(Output().ends_with("Returning to " + bbsName + ".\r\n"));

  const PlayerRecord dead = Player(1);
  // Street 0 lies outside the city, which is why the next log-on puts him in street 1. The turn
  // for the fatal move stays spent, and the 5 power lets him start again above the zero that
  // killed him.
  EXPECT_EQ(dead.Street, 0);
  EXPECT_EQ(dead.Power, 5);
  EXPECT_EQ(dead.Turns, 49);
  EXPECT_EQ(dead.Rank, PadOrCut("DEAD", 24));
  // The street left was written on the way out of it; the mined street was
  // not written again, so its mine and last master stay.
  EXPECT_EQ(Street(5)->LastMaster, PadOrCut("Kage Maru", 41));
  EXPECT_EQ(Street(57)->StreetMines, 1);
  EXPECT_EQ(Street(57)->LastMaster, PadOrCut("Old Timer", 41));

  // The next call starts in street 1 with a rank earned again.
  Keys("\r");
  // The log-on keys are given one by one here instead of through LogOn, because the rank appears
  // on the stats screen between the two key presses.
  Expect("\x1b[0;1;32m           Rank: \x1b[0;1;37mLevel 3 Ninja Master\r\n");
  Keys(" ");
  Expect(LogOnView(View({.street = 1})));
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Player(1).Street, 1);
}

// --- Searching ------------------------------------------------------------------

std::string SearchStart(int turnsLeft) {
  return "S\r\n\r\n\x1b[0;1;32mDeducting Turn....\r\n\r\n\x1b[0;1;34mYou have " +
         std::to_string(turnsLeft) + " turns left!\r\n";
}

TEST(SearchTest, SearchesFindMoneyByTheDraws) {
  // Street 200 always pays, up to 5000 (the first draw is made and not
  // used); elsewhere draws 0 and 1 find nothing and the rest up to 1500.
  for (int32_t street : {200, 5}) {
    SCOPED_TRACE(street);
    SessionHarness h;
    PlayerRecord caller = Caller(street);
    caller.Turns = 40;
    h.WritePlayer(1, caller);
    WriteStreet(h, street, StreetRecord{});
    Random draws = SessionDraws(h);
    int64_t money = caller.Money;
    bool foundNothing = false, foundMoney = false;
    LogOn(h);
    int turns = caller.Turns;
    // Street 200 pays on each search, so three are enough: from 40 turns the loop runs at 40, 39
    // and 38 and stops at 37. Elsewhere it goes on until both outcomes have come up, or the turns
    // run out. The lambda captures by reference and so sees the counters change.
    auto searchOn = [&] {
      if (street == 200) return turns > caller.Turns - 3;
      return turns > 0 && !(foundNothing && foundMoney);
    };
    while (searchOn()) {
      --turns;
      // This draw is made in both streets and before the one for the amount. Skipping it for
      // street 200, where its result is unused, would put the following amounts out of step with
      // the game.
      const int64_t r = DrawRange(draws, 0, 10);
      std::string result;
      if (street == 200) {
        const int64_t a = DrawRange(draws, 0, 5000);
        result = "\r\n\x1b[0;37mYour Ninja's found $" + std::to_string(a) + "\r\n";
        money += a;
      } else if (r <= 1) {
        result = "\r\n\x1b[0;1;32mYour Ninja's found nothing! \r\n";
        foundNothing = true;
      } else {
        const int64_t a = DrawRange(draws, 0, 1500);
        result = "\x1b[0;1;32mYou Ninja's found $" + std::to_string(a) + "\r\n";
        money += a;
        foundMoney = true;
      }
      h.Keys("s\r");
      h.Expect(SearchStart(turns) + result + "\r\n" + kPrompt);
    }
    if (street != 200) {
      // Guards against a seed that shows only one outcome in 40 searches, which would leave a
      // branch untested while everything still matched.
      ASSERT_TRUE(foundNothing && foundMoney) << "the seed never found nothing";
    }
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_EQ(h.Player(1).Money, money);
    EXPECT_EQ(h.Player(1).Turns, turns);
  }
}

TEST_F(SessionTest, SearchWithTheLastTurn) {
  PlayerRecord caller = Caller(200);
  caller.Turns = 1;
  WritePlayer(1, caller);
  WriteStreet(*this, 200, StreetRecord{});
  Random draws = SessionDraws(*this);
  // The result is thrown away on purpose: in street 200 the game makes this draw before the one
  // that sets the amount.
  DrawRange(draws, 0, 10);
  const int64_t found = DrawRange(draws, 0, 5000);
  LogOn(*this);
  Keys("S\r");
  Expect(SearchStart(0) + "\r\n\x1b[0;37mYour Ninja's found $" + std::to_string(found) +
         "\r\n\r\n" + kPrompt);
  Keys("S\r");
  Expect("S\r\n\r\n\r\n\x1b[0;1;31mNo more turns left my Ninja Friend..\a\r\n" + kPrompt);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Player(1).Money, 50000 + found);
  EXPECT_EQ(Player(1).Turns, 0);
}

// --- Laying mines -----------------------------------------------------------------

TEST(DropMineTest, MinedStreetOrNoMinesRefuse) {
  struct Case {
    int32_t streetMines, carried;
    std::string message;
  };
  const Case cases[] = {
      // The street is checked first.
      {1, 0, "\x1b[0;1;34mThis street is already mined!!\r\n\a"},
      {1, 4, "\x1b[0;1;34mThis street is already mined!!\r\n\a"},
      {0, 0, "\x1b[0;1;31mYou don't have any mines!\r\n\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SessionHarness h;
    WriteStreet(h, 5, Linked({57, 0, 0, 0, 0, 0}, "", c.streetMines));
    PlayerRecord caller = Caller(5);
    caller.Mines = c.carried;
    h.WritePlayer(1, caller);
    LogOn(h);
    h.Keys("D\r");
    h.Expect("D\r\n\r\n" + c.message + "\r\n\r\n" + kPrompt);
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    // A refusal must cost nothing, so both the carried mines and those in the street are compared
    // with what was written at the start.
    EXPECT_EQ(h.Player(1).Mines, c.carried);
    EXPECT_EQ(h.Street(5)->StreetMines, c.streetMines);
  }
}

TEST(DropMineTest, AnyAnswerButNoOrBlankLaysTheMine) {
  struct Case {
    const char* keys;
    const char* echo;
    bool lays;
  };
  const Case cases[] = {
      {"N", "N", false}, {"n", "N", false}, {"", "", false}, {" ", " ", false},
      {"Y", "Y", true},  {"X", "X", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer '") + c.keys + "'");
    SessionHarness h;
    WriteStreet(h, 5, Linked({57, 0, 0, 0, 0, 0}));
    WriteStreet(h, 57, Linked({5, 0, 0, 0, 0, 0}));
    PlayerRecord caller = Caller(5);
    caller.Mines = 2;
    h.WritePlayer(1, caller);
    Random draws = SessionDraws(h);
    LogOn(h);
    h.Keys("D\r");
    h.Expect("D\r\n\r\n\x1b[0;1;32mYou have 2 mines! Drop one here? " + kInput);
    h.Keys(std::string(c.keys) + "\r");
    // Laying the mine shows one more line end than declining. Any text but "N" or blank counts as
    // consent, so "X" lays it just as "Y" does.
    h.Expect(std::string(c.echo) + "\r\n" + (c.lays ? "\r\n" : "") + "\r\n" + kPrompt);
    h.Keys("R\r");
    h.Expect(std::string("\x1b[0;1;34mMines in Street: \x1b[0;1;33m") + (c.lays ? "1" : "0"));
    // Away and back: the one who laid the mine is hit by it.
    h.Keys("M\r");
    h.Keys("57\r");
    h.Keys("M\r");
    h.Keys("5\r");
    // Two moves bring 50 turns down to 48. The loss is drawn only if a mine was laid, matching the
    // session, which makes no draw in a street without mines. The power is still the starting
    // 2000, as nothing has lowered it before this.
    h.Expect(Arrival(48, View({.street = 5, .lastMaster = "Kage Maru", .mines = c.lays ? 1 : 0,
                               .links = {57}})) +
             (c.lays ? MineHit(MineLoss(draws, 2000)) : "") + "\r\n\r\n" + kPrompt);
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_EQ(h.Player(1).Mines, c.lays ? 1 : 2);
    // Zero in every case, for two reasons: the mine was not laid, or it went off on his return.
    // The carried count above tells the two apart.
    EXPECT_EQ(h.Street(5)->StreetMines, 0);
  }
}

// What a finished command did to the street is in map.dat by the next
// prompt; a command that changed nothing writes nothing (the street's
// last master would become the caller).
TEST(StreetSaveTest, AHangUpKeepsTheStreetAsTheLastCommandLeftIt) {
  struct Case {
    std::vector<std::string> keys;  // each run answers one question
    int32_t mines;
    int32_t guards;
  };
  const Case cases[] = {{{"R\r", "I\r"}, 0, 0},
                        {{"D\r", "Y\r"}, 1, 0},
                        {{"F\r", "20\r"}, 0, 20},
                        {{"D\r", "Y\r", "F\r", "20\r"}, 1, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.front() + c.keys.back());
    SessionHarness h;
    WriteStreet(h, 5, Linked({57, 0, 0, 0, 0, 0}, "Old Timer"));
    PlayerRecord caller = Caller(5);
    caller.Mines = 2;
    h.WritePlayer(1, caller);
    LogOn(h);
    for (const std::string& run : c.keys) h.Keys(run);
    // There is no Quit in the script, so whatever is found afterwards doesn't depend on an orderly
    // leave. The hang-up comes after the last command has been answered.
    h.HangUp();
    EXPECT_EQ(h.RunSession(), kExitNormal);
    const StreetRecord street = *h.Street(5);
    EXPECT_EQ(street.StreetMines, c.mines);
    EXPECT_EQ(street.Guards, c.guards);
    const bool changed = c.mines != 0 || c.guards != 0;
    EXPECT_EQ(Trim(street.LastMaster), changed ? "Kage Maru" : "Old Timer");
    EXPECT_EQ(h.Player(1).Mines, 2 - c.mines);
    // Guards are taken from the player's own 200 Ninjas: posting 20 leaves 180. Street and player
    // must agree after the hang-up, or Ninjas would be doubled or lost.
    EXPECT_EQ(h.Player(1).Ninjas, 200 - c.guards);
  }
}

}  // namespace
