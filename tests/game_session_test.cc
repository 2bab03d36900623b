// Whole sessions of the game, scripted: log-on, player entry, the command
// prompt and the ways a session ends.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "game/game.h"
#include "tests/session_harness.h"

namespace {

// ESC[2J erases the screen and ESC[H moves the cursor to the top left corner, so the text expected
// after it starts on an empty screen.
const std::string kClear = "\x1b[2J\x1b[H";
const std::string kInput = "\x1b[0;1;37m";  // every line input starts white
const std::string kAnyKey =
    "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
// Takes the pause text back: the cursor goes 28 columns left and the rest of the line is erased.
// The visible part of kAnyKey is 28 characters long, "Press [" 7, "Any Key" 7, "] To Continue" 13
// and the last blank 1, so a change to that text must change this number too.
const std::string kAnyKeyGone = "\x1b[28D\x1b[K\x1b[0;1;33m";
// Ends in kInput, as do the questions below, so the echo of the typed keys follows directly and an
// expectation for the answer can begin with the echo itself. These constants are built from one
// another at start-up in the order they stand, so kClear and kInput must stay above their users.
const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :" + kInput;
const std::string kHelpHint = "\x1b[0;1;34m(\x1b[0;37m? = Help\x1b[0;1;34m)";
const std::string kClanScreen =
    kClear + "\r\n" +
    "\x1b[0;1;31mWelcome Ninja Warrior.. \r\n\r\n"
    "\x1b[0;1;37mPlease choose Dojo you wish to die for! \r\n\r\n"
    "\x1b[0;1;34m1. The Takomo Klan\r\n"
    "\x1b[0;1;34m2. The Bushido Son\r\n"
    "\x1b[0;1;34m3. So JoHu Kwan\r\n\r\n"
    "\x1b[0;1;33m(1,2,3)? " + kInput;
const std::string kAliasQuestion = "\r\n\x1b[0;1;33mDo you wish to use an alias? " + kInput;
const std::string kGameError = "\x1b[0;1;31mAn error has accured,  exiting program...\r\n\a";

// The values are held as text because they are compared as they appear on the screen.
// NewcomerStats fills them by position, so the order of the fields matters there.
struct Stats {
  std::string name, street, mines, turns, rank, dojo, weapon, power, strength, money, ninjas;
};

// The stats screen from its clear to the line end after the last value.
std::string StatsScreen(const Stats& s) {
  // Pairs each label with a pointer into s, which outlives the array. The labels are padded on the
  // left to 17 characters so that the values line up in one column, and the order of the rows is
  // the order on the screen.
  const std::pair<const char*, const std::string*> lines[] = {
      {"           Name: ", &s.name},     {"         Street: ", &s.street},
      {"          Mines: ", &s.mines},    {"          Turns: ", &s.turns},
      {"           Rank: ", &s.rank},     {"           Dojo: ", &s.dojo},
      {"         Weapon: ", &s.weapon},   {"          Power: ", &s.power},
      {"       Strength: ", &s.strength}, {"          Money: ", &s.money},
      {" No. of Ninja's: ", &s.ninjas}};
  std::string out = kClear + "\r\n\x1b[0;1;33m              Your Stats\r\n\r\n";
  for (const auto& [label, value] : lines) {
    out += std::string("\x1b[0;1;32m") + label + "\x1b[0;1;37m" + *value + "\r\n";
  }
  return out + "\r\n";
}

Stats NewcomerStats(const std::string& name, const std::string& dojo) {
  // The values a new record starts with. The log-on test checks the same money in player.dat,
  // where 50000 is stored as the bytes 50 C3 00 00.
  return {name, "1", "0", "50", "Level 1 Ninja Master", dojo, "KNIFE", "2000", "1", "50000", "200"};
}

// Keys from the title to the prompt for a newcomer without alias.
void EnrolWithoutAlias(SessionHarness& h, const std::string& clan = "1") {
  h.Keys("\r");       // title
  // The clan is sent as given, so a value other than 1, 2 or 3 brings the clan screen back and the
  // keys that follow would answer the wrong question.
  h.Keys(clan + "\r");
  h.Keys("N\r");
  h.Keys(" ");        // stats
}

// Keys from the title to the prompt for a returning player, who sees his
// stats (expected, from their clear on) straight after the title.
void LogOnReturning(SessionHarness& h, const std::string& expected = "") {
  h.Keys("\r");  // title
  // The title's pause clears the screen and StatsScreen begins with a clear of its own, so two
  // clears stand in a row here. With no expected text the keys are sent unchecked.
  if (!expected.empty()) h.Expect(kAnyKeyGone + kClear + "\r\n" + expected);
  h.Keys(" ");   // stats
}

std::string Farewell(const SessionHarness& h) {
  return "\x1b[0;1;33m\r\n\r\nReturning to " + h.bbsName + ".\r\n";
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count as well: "aa" is
  // found twice in "aaa", at 0 and at 1.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::string Le32(int32_t v) {
  std::string b;
  for (int shift = 0; shift < 32; shift += 8) {
    // The lowest byte comes first, so 2 gives 02 00 00 00. The cast to unsigned keeps the shift
    // well defined for negative values.
    b += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xFF);
  }
  return b;
}

TEST_F(SessionTest, NewCallerLogsOnQuitsAndIsFoundAgain) {
  Expect(kClear + "\r\n\r\n"
         "\x1b[0;1;34m                            Nightfang ][\r\n"
         "\x1b[0;1;31m                        Kurogane\r\n"
         "\r\n"
         "\x1b[0;1;32m                              Version 1.0\r\n"
         "\x1b[0;1;37m");
  Expect("\r\n\r\n\r\n\r\n\r\n" + kAnyKey);
  Keys("\r");
  Expect(kAnyKeyGone + kClear + "\r\n" + kClanScreen);
  Keys("2\r");
  Expect("2\r\n" + kAliasQuestion);
  Keys("n\r");
  // Answers are echoed in upper case: the "n" sent above comes back as "N". The newcomer goes from
  // the alias question straight to his stats, under the name he logged on with.
  Expect("N\r\n\r\n\r\n" + StatsScreen(NewcomerStats("JOHN DOE", "2")) + kAnyKey);
  Keys(" ");
  Expect(kAnyKeyGone + kClear + "\r\n\x1b[0;1;34mStreet #\x1b[0;1;33m1\r\n");
  Expect("\x1b[0;1;34mStreets Lead to: \r\n\r\n\r\n" + kPrompt);
  Keys("Q\r");
  Expect("Q\r\n\r\n\x1b[0;1;34mAre you sure [\x1b[0;1;37my\x1b[0;1;31m/\x1b[0;1;37mn"
         "\x1b[0;1;34m] :" + kInput);
  Keys("y\r");
  Expect("Y\r\n" + Farewell(*this));
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_TRUE(Output().ends_with(Farewell(*this)));

  // Exactly one record was written, which makes the fixed offsets below meaningful. They follow
  // from the field widths: 10 for the date, 16 and 16 for the BBS names, so the player's own first
  // name starts at 42.
  ASSERT_EQ(FileBytes("player.dat").size(), kPlayerRecordLength);
  const std::string record = PlayerBytes(1);
  EXPECT_EQ(record.substr(0, 10), "12-22-2026");            // LastPlayed
  EXPECT_EQ(record.substr(10, 16), PadOrCut("JOHN", 16));   // BbsFirstName
  EXPECT_EQ(record.substr(26, 16), PadOrCut("DOE", 16));    // BbsLastName
  EXPECT_EQ(record.substr(42, 26), PadOrCut("JOHN", 26));   // FirstName
  EXPECT_EQ(record.substr(94, 4), Le32(2));                 // Clan
  EXPECT_EQ(record.substr(163, 4), Le32(1));                // Street
  // The length is given because the value contains zero bytes; without it the string would end
  // after C3. Read lowest byte first, this is 0xC350, or 50000.
  EXPECT_EQ(record.substr(179, 4), std::string("\x50\xC3\x00\x00", 4));  // Money
  // Starting in street 1 also wrote that street's record, with the newcomer as its last master.
  const std::optional<StreetRecord> street = Street(1);
  ASSERT_TRUE(street.has_value());
  EXPECT_EQ(street->LastMaster, PadOrCut("JOHN DOE", 41));

  // The next call (blanks around the configuration path) finds him.
  LogOnReturning(*this, StatsScreen(NewcomerStats("JOHN DOE", "2")));
  Quit(*this);
  EXPECT_EQ(RunSession("  " + ConfigPath() + "  "), kExitNormal);
  // The output holds the latest session alone, so the clan screen of the first call does not count
  // here. Its absence shows that the caller was recognised and not enrolled a second time.
  EXPECT_EQ(Output().find("Welcome Ninja Warrior"), std::string::npos);
  EXPECT_EQ(Players().size(), 1u);
}

TEST(PlayerEntryTest, CallerNamesAreFoundAgainAsStored) {
  struct Case {
    const char* callerName;
    const char* bbsFirst;  // as stored, before padding
    const char* bbsLast;
    const char* shownName;
  };
  // The name is split at the first blank, and the rest, blanks included, is the last name. A
  // single word leaves the last name empty, but the blank between the two names is still shown,
  // hence "GANDALF ". The 19 letters of BARTHOLOMEWSMITHERS are cut to 16 in the BBS field while
  // the shown name keeps them whole, so the search on the next call must allow for the cut.
  const Case cases[] = {
      {"GANDALF", "GANDALF", "", "GANDALF "},
      {"MARY ANN SMITH", "MARY", "ANN SMITH", "MARY ANN SMITH"},
      {"BARTHOLOMEWSMITHERS JONES", "BARTHOLOMEWSMITH", "JONES", "BARTHOLOMEWSMITHERS JONES"},
      {"Jane Doe", "Jane", "Doe", "Jane Doe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callerName);
    // A new harness for each case, so that no record of an earlier caller is there to be found.
    SessionHarness h;
    h.doorSys.callerName = c.callerName;
    EnrolWithoutAlias(h);
    Quit(h);
    ASSERT_EQ(h.RunSession(), kExitNormal);
    // The second call proves the match: a caller who was not found would get the clan screen
    // instead of his stats.
    LogOnReturning(h, StatsScreen(NewcomerStats(c.shownName, "1")));
    Quit(h);
    ASSERT_EQ(h.RunSession(), kExitNormal);
    ASSERT_EQ(h.Players().size(), 1u);
    EXPECT_EQ(h.Player(1).BbsFirstName, PadOrCut(c.bbsFirst, 16));
    EXPECT_EQ(h.Player(1).BbsLastName, PadOrCut(c.bbsLast, 16));
  }
}

TEST(PlayerEntryTest, NewcomerTakesTheFirstFreeRecordOrAppends) {
  struct Case {
    int records;
    std::vector<int> free;
    int expected;
  };
  // With no free record the newcomer is appended, so 14 records give number 15. Otherwise the
  // lowest free number is taken, so 2 wins over 3, and a free record near the end, 18 of 20, is
  // still found.
  const Case cases[] = {
      {0, {}, 1},
      {14, {}, 15},
      {15, {7}, 7},
      {3, {2, 3}, 2},
      {20, {18}, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("records " + std::to_string(c.records) + ", expected " +
                 std::to_string(c.expected));
    SessionHarness h;
    for (int n = 1; n <= c.records; ++n) {
      // The occupied records get names that differ from the caller's, so he is treated as a
      // newcomer in every case.
      const bool isFree = std::find(c.free.begin(), c.free.end(), n) != c.free.end();
      h.WritePlayer(n, isFree ? SessionHarness::FreePlayer()
                              : SessionHarness::NewPlayer("P" + std::to_string(n), "X",
                                                          "P" + std::to_string(n), "X"));
    }
    EnrolWithoutAlias(h);
    Quit(h);
    ASSERT_EQ(h.RunSession(), kExitNormal);
    // Appending makes the file one record longer and reuse leaves its length alone: 14 records
    // become 15, while 15 records with number 7 free stay 15.
    ASSERT_EQ(h.Players().size(), static_cast<size_t>(std::max(c.records, c.expected)));
    EXPECT_EQ(Trim(h.Player(c.expected).BbsFirstName), "JOHN");
    EXPECT_EQ(Trim(h.Player(c.expected).FirstName), "JOHN");
  }
}

TEST_F(SessionTest, FullGameTurnsTheNewcomerAwayAndKeepsReturningPlayers) {
  for (int n = 1; n <= kPlayerLimit; ++n) {
    WritePlayer(n, NewPlayer("P" + std::to_string(n), "X", "P" + std::to_string(n), "X"));
  }
  const std::string before = FileBytes("player.dat");
  Keys("\r");
  // The newcomer is refused before the clan question, and one key then leads to the farewell
  // without passing the command prompt.
  Expect(kAnyKeyGone + kClear + "\r\n" + kClear + "\r\n\r\n"
         "\x1b[0;1;37m Sorry, there are too many players in the game \r\n"
         "\x1b[0;1;37m Try again in a few days, maybe there'll be an opening \r\n\a"
         "\r\n\r\n" + kAnyKey);
  Keys(" ");
  Expect(kAnyKeyGone + Farewell(*this));
  EXPECT_EQ(RunSession(), kExitNormal);
  // Comparing the whole file catches a change to any of the stored players, not just an added
  // record.
  EXPECT_EQ(FileBytes("player.dat"), before);
  EXPECT_FALSE(Street(1).has_value());

  // A player already in the game is found behind the limit.
  WritePlayer(kPlayerLimit + 1, NewPlayer("JOHN", "DOE", "Kage", "Maru", 3));
  LogOnReturning(*this, kClear + "\r\n\x1b[0;1;33m              Your Stats");
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Players().size(), static_cast<size_t>(kPlayerLimit + 1));
}

TEST_F(SessionTest, TakenAliasIsRefusedWhateverTheCase) {
  WritePlayer(1, NewPlayer("ALICE", "SMITH", "Shadow", "Fang", 2));
  Keys("\r");
  Keys("3\r");
  Keys("Y\r");
  Expect("Y\r\n\r\n\r\n\x1b[0;1;37mNinja's first name? " + kInput);
  Keys("shadow\r");
  // The typed name becomes SHADOW while the stored alias is "Shadow", so the refusal below depends
  // on a comparison that ignores case.
  Expect("SHADOW\r\n\x1b[0;1;37mCommanders last name?  " + kInput);
  Keys("fang\r");
  Expect("FANG\r\n\r\n\x1b[0;1;31m Somebody else is using that alias...use another\r\n\a\r\n" +
         kAnyKey);
  Keys(" ");
  // After the refusal the game asks for the alias again and not for the clan, so the 3 chosen
  // earlier must still be in force when the record is checked.
  Expect(kAnyKeyGone + kClear + "\r\n\r\n\x1b[0;1;37mNinja's first name? " + kInput);
  Keys("night\r");
  Keys("wolf\r");
  Expect("WOLF\r\n" + StatsScreen(NewcomerStats("NIGHT WOLF", "3")));
  Keys(" ");
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);

  ASSERT_EQ(Players().size(), 2u);
  const PlayerRecord r = Player(2);
  // The BBS name is stored beside the alias. It is what identifies the caller on his next call, so
  // the alias must not replace it.
  EXPECT_EQ(Trim(r.BbsFirstName), "JOHN");
  EXPECT_EQ(Trim(r.BbsLastName), "DOE");
  EXPECT_EQ(Trim(r.FirstName), "NIGHT");
  EXPECT_EQ(Trim(r.LastName), "WOLF");
  EXPECT_EQ(r.Clan, 3);
  EXPECT_EQ(Trim(Player(1).FirstName), "Shadow");
}

TEST_F(SessionTest, AnswersOutsideTheChoicesShowTheClanScreenAgain) {
  Keys("\r");
  // The empty answer stands for a bare Enter, which is refused like a wrong digit or letter.
  for (const char* answer : {"0", "4", "X", ""}) {
    Keys(std::string(answer) + "\r");
    Expect(std::string(answer) + "\r\n" + kClanScreen);
  }
  Keys("2\r");
  Keys("M\r");  // neither yes nor no to the alias: the clan again
  Expect("M\r\n" + kClanScreen);
  Keys("1\r");
  Keys("N\r");
  Keys(" ");
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  // The clan screen appears once at the start, once after each of the four wrong answers and once
  // after the "M", six in all. The alias question appears twice, for the "M" and for the "N".
  EXPECT_EQ(Count(Output(), "Welcome Ninja Warrior"), 6u);
  EXPECT_EQ(Count(Output(), "Do you wish to use an alias?"), 2u);
  ASSERT_EQ(Players().size(), 1u);
  EXPECT_EQ(Player(1).Clan, 1);
}

TEST_F(SessionTest, RetiringFreesTheRecordForTheNextNewcomer) {
  WritePlayer(1, NewPlayer("ALICE", "SMITH", "ALICE", "SMITH"));
  PlayerRecord john = NewPlayer("JOHN", "DOE", "Kage", "Maru", 3);
  // These differ from a newcomer's values and from zero, so the checks after the retirement show
  // that the fields were really reset.
  john.Mines = 4;
  john.Strength = 700;
  john.Turns = 12;
  WritePlayer(2, john);
  LogOnReturning(*this);
  Keys("K\r");
  Expect("K\r\n\r\n\x1b[0;1;37mAre you sure? \a" + kInput);
  // Answering no must lead back to the prompt with the player still in the game, or the second K
  // below would have nobody to retire.
  Keys("N\r");
  Expect("N\r\n\r\n" + kPrompt);
  Keys("K\r");
  Keys("Y\r");
  Expect("Y\r\n" + Farewell(*this));
  EXPECT_EQ(RunSession(), kExitNormal);

  const PlayerRecord freed = Player(2);
  EXPECT_TRUE(IsFreePlayer(freed));
  EXPECT_EQ(Trim(freed.FirstName), "@");
  EXPECT_EQ(Trim(freed.LastName), "@");
  EXPECT_EQ(Trim(freed.Rank), "DEAD");
  EXPECT_EQ(Trim(freed.Weapon), "#");
  for (int32_t value : {freed.Mines, freed.Turns, freed.Clan, freed.Power, freed.Strength,
                        freed.Money, freed.Ninjas}) {
    EXPECT_EQ(value, 0);
  }
  ASSERT_TRUE(Street(1).has_value());
  // The street takes its last master from the player's first and last name joined by a blank, so
  // the freed record's two "@" show up here as well.
  EXPECT_EQ(Trim(Street(1)->LastMaster), "@ @");

  doorSys.callerName = "BOB JONES";
  EnrolWithoutAlias(*this);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  // Still two records: BOB took over number 2 and was not appended as number 3.
  ASSERT_EQ(Players().size(), 2u);
  EXPECT_EQ(Trim(Player(2).BbsFirstName), "BOB");
  EXPECT_EQ(Trim(Player(1).BbsFirstName), "ALICE");
}

TEST_F(SessionTest, CommandPromptRunsWholeInputsOnly) {
  InstallDataFiles();
  const std::string menu = FileBytes("menu1G");
  WritePlayer(1, NewPlayer("JOHN", "DOE", "JOHN", "DOE"));
  struct Row {
    std::vector<std::string> keys;
    std::vector<std::string> responses;  // after each run of keys
  };
  // An unknown input is echoed and answered with the prompt alone, while an empty or blank one
  // also gets the help hint. "SEARCH" and " I" show that a longer word or a leading blank does not
  // run a one-letter command. In the last row an answer other than yes takes back the Q. Each row
  // must end at the prompt, because the next one starts there in the same session.
  const Row rows[] = {
      {{"x\r"}, {"X\r\n\r\n" + kPrompt}},
      {{"\r"}, {"\r\n\r\n" + kHelpHint + "\r\n" + kPrompt}},
      {{" \r"}, {" \r\n\r\n" + kHelpHint + "\r\n" + kPrompt}},
      {{"SEARCH\r"}, {"SEARCH\r\n\r\n" + kPrompt}},
      {{" I\r"}, {" I\r\n\r\n" + kPrompt}},
      {{"i\r"}, {"I\r\n" + StatsScreen(NewcomerStats("JOHN DOE", "1")) + "\r\n" + kPrompt}},
      {{"?\r", " "}, {"?\r\n\r\n\x1b[0;1;33m" + menu + "\r\n" + kAnyKey, kAnyKeyGone + kPrompt}},
      {{"q\r", "x\r"}, {"Q\r\n\r\n", "X\r\n\r\n" + kPrompt}},
  };
  LogOnReturning(*this);
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.keys.size(); ++i) {
      Keys(row.keys[i]);
      // Keys and responses are paired by position, so a row needs as many responses as runs of
      // keys.
      Expect(row.responses[i]);
    }
  }
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
}

TEST_F(SessionTest, HelpIsShownAgainOnYes) {
  InstallDataFiles();
  WritePlayer(1, NewPlayer("JOHN", "DOE", "JOHN", "DOE"));
  // The help text is read from the installed file, so the test follows changes to its wording. The
  // files must be installed before this line.
  const std::string shown = "\r\n\x1b[0;1;33m" + FileBytes("HELPG") + "\r\n" +
                            "\x1b[0;1;31mView it again? " + kInput;
  LogOnReturning(*this);
  Keys("H\r");
  Expect("H\r\n\r\n" + shown);
  Keys("y\r");
  Expect("Y\r\n\r\n" + shown);
  Keys("N\r");
  Expect("N\r\n\r\n\r\n" + kPrompt);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Count(Output(), "View it again? "), 2u);

  // A caller without ANSI gets the plain text, without colours.
  doorSys.graphics = "NG";
  LogOnReturning(*this);
  Keys("H\r");
  Expect(FileBytes("HELP") + "\r\nView it again? ");
  // A bare Enter counts as no, so the session is back at the prompt for Quit.
  Keys("\r");
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  // The byte 0xCD must not occur anywhere in this second session, whose output is kept apart from
  // that of the first.
  EXPECT_EQ(Output().find("\xCD"), std::string::npos);
}

TEST(LogOnTest, SavesTheRankAndTheStreetStartedIn) {
  struct Case {
    int32_t strength;
    const char* storedRank;
    int32_t street;
    const char* rank;  // shown and saved
    int32_t startsIn;
  };
  // The rank follows from the strength and replaces the stored one: 3000 gives level 6, 2499 level
  // 4, 25000 level 10, and a negative strength DEAD. The street is kept within 1 to 200 and falls
  // back to 1 outside it, so 0 and 250 start in street 1 while 7 and 200 stay.
  const Case cases[] = {
      {3000, "DEAD", 0, "Level 6 Ninja Master", 1},
      {2499, "Level 1 Ninja Master", 7, "Level 4 Ninja Master", 7},
      {25000, "Level 1 Ninja Master", 250, "Level 10 Ninja Master", 1},
      {-5, "DEAD", 200, "DEAD", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rank);
    SessionHarness h;
    {
      // The inner block closes the stream, so the 200 empty streets are on disk before the file is
      // read back for comparison.
      std::ofstream map(h.GameFile("map.dat"), std::ios::binary);
      for (int n = 0; n < 200; ++n) map << EncodeStreet({});
    }
    const std::string city = h.FileBytes("map.dat");
    PlayerRecord r = SessionHarness::NewPlayer("JOHN", "DOE", "Kage", "Maru", 3);
    r.Strength = c.strength;
    r.Rank = c.storedRank;
    r.Street = c.street;
    h.WritePlayer(1, r);
    h.Keys("\r");
    h.Expect("\x1b[0;1;32m         Street: \x1b[0;1;37m" + std::to_string(c.startsIn) + "\r\n");
    h.Expect(std::string("\x1b[0;1;32m           Rank: \x1b[0;1;37m") + c.rank + "\r\n");
    h.Keys(" ");
    // The Q leaves the game waiting at its "Are you sure" question, so the line drops after the
    // prompt was reached but without a confirmed quit.
    h.Keys("Q\r");
    h.HangUp();
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_NE(h.Screen().find("Lost Carrier!"), std::string::npos);
    // Saved by the log-on and, with the street started in, at the prompt;
    // the street itself was not changed, so it is not written.
    const PlayerRecord saved = h.Player(1);
    EXPECT_EQ(saved.Rank, PadOrCut(c.rank, 24));
    EXPECT_EQ(saved.LastPlayed, "12-22-2026");
    EXPECT_EQ(saved.Street, c.startsIn);
    EXPECT_EQ(h.FileBytes("map.dat"), city);
  }
}

TEST(LogOnTest, TheRecordIsSavedBeforeTheStatsScreenWhenTheLogOnChangedIt) {
  // A line dropped at the stats screen ends the session with no save of
  // its own: what player.dat holds then is the log-on's save.
  struct Case {
    const char* storedRank;
    const char* lastPlayed;
    const char* savedRank;  // "" when the record is to be left as it was
  };
  // The first row changes the rank and the second only the date, and either is enough for a save.
  // In the third both are already right, and the move from street 0 to street 1 alone does not
  // cause one.
  const Case cases[] = {
      {"DEAD", "12-22-2026", "Level 6 Ninja Master"},
      {"Level 6 Ninja Master", "12-01-2026", "Level 6 Ninja Master"},
      {"Level 6 Ninja Master", "12-22-2026", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.storedRank) + " " + c.lastPlayed);
    SessionHarness h;
    PlayerRecord r = SessionHarness::NewPlayer("JOHN", "DOE", "Kage", "Maru", 3);
    r.Strength = 3000;
    r.Rank = c.storedRank;
    r.LastPlayed = c.lastPlayed;
    r.Street = 0;
    h.WritePlayer(1, r);
    const std::string stored = h.FileBytes("player.dat");
    h.Keys("\r");
    h.Expect("\x1b[0;1;32m         Street: \x1b[0;1;37m1\r\n");
    h.HangUp();
    EXPECT_EQ(h.RunSession(), kExitNormal);
    if (*c.savedRank == '\0') {
      // The file is compared byte for byte, so a save that altered any field would be noticed.
      EXPECT_EQ(h.FileBytes("player.dat"), stored);
      continue;
    }
    const PlayerRecord saved = h.Player(1);
    EXPECT_EQ(saved.Rank, PadOrCut(c.savedRank, 24));
    EXPECT_EQ(saved.LastPlayed, "12-22-2026");
    EXPECT_EQ(saved.Street, 0) << "the street started in is saved at the prompt";
  }
}

TEST_F(SessionTest, LineDropDuringEnrolmentWritesNoRecord) {
  Keys("\r");
  Keys("1\r");
  Keys("Y\r");
  // No Enter follows, so the line drops in the middle of an input, before the newcomer has a
  // complete name.
  Keys("NIN");
  HangUp();
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_NE(Screen().find("Lost Carrier!"), std::string::npos);
  EXPECT_EQ(FileBytes("player.dat"), "");
}

TEST_F(SessionTest, FailedWriteEndsWithTheGameErrorMessage) {
  // A first call that hangs up at once leaves the drop files in place, so
  // that the full disk meets only the configuration file (written at each
  // call, and shorter than a record) and the game's own writes.
  HangUp();
  ASSERT_EQ(RunSession(), 0);
  ASSERT_EQ(FileBytes("player.dat"), "");
  writeDropFiles = false;
  // Guards the set-up: if the configuration file grew to the size of a record, the limit below
  // would strike it first and the test would no longer reach the player's write.
  ASSERT_LT(std::filesystem::file_size(ConfigPath()), kPlayerRecordLength);
  // One byte less than a record, so the newcomer's record cannot be written whole.
  FullDisk full(kPlayerRecordLength - 1);
  Keys("\r");
  Keys("1\r");
  Keys("N\r");
  // The error comes where the stats screen would otherwise start, which shows that a newcomer is
  // saved before he sees his stats.
  Expect("N\r\n\r\n\r\n" + kGameError);
  // The newcomer's half-written record is taken back, and he leaves as
  // after any failed write: the return to the BBS, and status 1.
  EXPECT_EQ(RunSession(), kExitGameError);
  EXPECT_TRUE(Output().ends_with(kGameError + Farewell(*this))) << Printable(Output());
  EXPECT_EQ(FileBytes("player.dat"), "");
  EXPECT_TRUE(Channel().closed);
}

TEST_F(SessionTest, StartWithoutConfigOrRecordFilesEndsLocally) {
  // A path made of blanks alone counts as no path, in contrast to the blanks around a real path in
  // the log-on test.
  EXPECT_EQ(RunSession("   "), kExitMissingFile);
  EXPECT_EQ(Screen(), "You must state a .CNF file!\r\n\r\n");
  EXPECT_EQ(Notices(), std::vector<std::string>{"You must state a .CNF file!"});

  std::filesystem::remove(GameFile("camps.dat"));
  // A directory under the name of the record file makes it unusable as a file. The old file must
  // be removed first, since the name would otherwise be taken.
  std::filesystem::create_directory(GameFile("camps.dat"));
  EXPECT_EQ(RunSession(), kExitMissingFile);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_NE(Notices()[0].find("camps.dat"), std::string::npos);
  // The failure is reported as a local notice naming the file, and the caller is sent nothing.
  EXPECT_EQ(Output(), "");
}

TEST(WorkingCopyTest, NumbersAreStoredRoundedHalfToEven) {
  Player p;
  // Halves go to the even neighbour: 2.5 becomes 2, 3.5 becomes 4 and -2.5 becomes -2, whereas
  // 10.6 and 10.4 go to the nearest whole number. The halves are exact in a float, so these really
  // are ties.
  p.Money = 2.5f;
  p.Power = 3.5f;
  p.Turns = 10.6f;
  p.Ninjas = 10.4f;
  p.Mines = -2.5f;
  const PlayerRecord r = RecordFromPlayer(p);
  EXPECT_EQ(r.Money, 2);
  EXPECT_EQ(r.Power, 4);
  EXPECT_EQ(r.Turns, 11);
  EXPECT_EQ(r.Ninjas, 10);
  EXPECT_EQ(r.Mines, -2);

  StreetRecord s;
  s.Dojo = 0x10003;  // only the low 16 bits count
  const Street w = StreetFromRecord(s);
  EXPECT_EQ(w.Dojo, 3);
  // 0x10003 without its upper half is 3, and writing the street back keeps the 3: the bits dropped
  // on reading do not return.
  EXPECT_EQ(RecordFromStreet(w).Dojo, 3);
}

}  // namespace
