// Whole sessions of the league's commands: C shows the cities and the
// league's best masters from the standings the poll wrote, X leaves a
// letter for a master of another city in the queue; without league.ini
// neither is a command and nothing of leagues is shown.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/league_files.h"
#include "records/league_raids.h"
#include "records/world_journal.h"
#include "tests/session_harness.h"

namespace {

namespace fs = std::filesystem;

// Colour set just before the caller types, so a command's echo follows it directly. kPrompt below
// ends with it, and the questions of X and J are expected to end with it too.
const std::string kInput = "\x1b[0;1;37m";
const std::string kAnyKey = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :" + kInput;

// The address and city match the first entry of Standings(), which makes that entry the caller's
// own city. The text has no sections and ends with a newline, because the raid test appends one
// more setting to it.
constexpr char kLeagueIni[] =
    "league = CRANES\naddress = 21:100/2\ncity = Moonlit Crane\nhub = 21:100/1\n"
    "outbox = out\ninbox = in\nkey_file = hub.key\n";

// Seconds since 1970 of a local time of the fake clock's day.
int64_t LocalSeconds(int day, int hour) {
  // The empty braces zero the minutes and seconds. tm_mon counts from 0, so 11 below is December,
  // and tm_isdst = -1 leaves it to mktime to find out whether summer time holds.
  struct tm tm {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// n is the master's record number in his own city, not his place in a list: Red Crow stands second
// among the Silver Heron's masters but has n 1, and the letter test expects that 1 in the letter.
LeagueMaster Master(int n, const std::string& first, const std::string& last, int clan,
                    int64_t strength, const std::string& rank) {
  return {n, first, last, clan, strength, rank};
}

// This city (the caller's Kage Maru), the Silver Heron heard from three
// days before the fake clock's day, and the silent Iron Gate.
LeagueStandings Standings() {
  LeagueStandings s;
  s.league = "CRANES";
  s.address = "21:100/2";
  s.generation = 4;
  // The three numbers are the streets held by clans 1, 2 and 3: {2, 0, 1} is shown by C as Takomo
  // 2, Bushido 0 and So JoHu 1. The time after the masters is when the city was last heard from,
  // the flag at the end whether it counts as silent.
  LeagueCity own{"21:100/2", {"Moonlit Crane", 1, {2, 0, 1}, {Master(1, "Kage", "Maru", 2, 25, "Novice")}},
                 LocalSeconds(22, 9), false};
  LeagueCity heron{"21:100/3",
                   {"Silver Heron", 2, {0, 3, 0},
                    {Master(2, "Silent", "Moon", 3, 70, "Warrior"), Master(1, "Red", "Crow", 1, 12, "Novice")}},
                   LocalSeconds(19, 9), false};
  // Heard on the 10th, twelve days before the 22nd. The raid test needs this to lie beyond its
  // limit of 5 days, and the Silver Heron's three days to lie within it.
  LeagueCity gate{"21:100/4", {"Iron Gate", 1, {0, 0, 0}, {Master(1, "Old", "Oak", 2, 40, "Fighter")}},
                  LocalSeconds(10, 9), true};
  // The order here gives the cities their numbers in C, X and J: 1 is the caller's own, 2 Silver
  // Heron, 3 Iron Gate. The tests type these numbers, so a city put in between would send them
  // elsewhere.
  s.cities = {own, heron, gate};
  return s;
}

// SetUp leaves a city without a league, so a test calls JoinLeague before its session. Each test
// then lays out its keys and expected texts, plays them with RunSession, and looks at the files
// only after that has returned.
class LeagueSession : public SessionTest {
 protected:
  void SetUp() override {
    InstallDataFiles();
    // Kage Maru gets record 1 and clan 2, as in Standings() and as the raid test expects in the
    // ledger.
    WritePlayer(1, NewPlayer("JOHN", "DOE", "Kage", "Maru", 2));
  }
  // Writes both files the commands need, the settings and the standings. The assertion leaves only
  // this method when it fails: the calling test is marked failed but runs on.
  void JoinLeague() {
    // The unnamed stream is closed at the end of the statement, so the settings are on disk before
    // anything reads them.
    std::ofstream(GameFile("league.ini")) << kLeagueIni;
    std::string err;
    ASSERT_TRUE(WriteStandings(GameDir(), Standings(), &err)) << err;
  }
  // Gives the bytes of each queued file, one string per file, so the size of the result is the
  // number of queued messages. The names from QueueNames carry no directory, hence the prefix.
  std::vector<std::string> Queue() {
    std::vector<std::string> out;
    for (const std::string& name : QueueNames(GameDir())) {
      out.push_back(FileBytes(std::string(kLeagueQueueDir) + "/" + name));
    }
    return out;
  }
};

// A session that types C, X and J, and one in a city of its own that types
// keys that were never commands: the caller receives the same bytes but
// for the keys' echoes.
TEST(LeagueCommands, WithoutALeagueCXAndJAreNoCommands) {
  std::string outputs[2];
  const char* keys[2][3] = {{"C", "X", "J"}, {"Y", "U", "O"}};
  for (int i = 0; i < 2; ++i) {
    // A new harness in each round gives each session a city of its own, neither with a league.ini,
    // so nothing the first session wrote can change the second one's output.
    SessionHarness h;
    h.InstallDataFiles();
    h.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Kage", "Maru", 2));
    LogOn(h);
    h.Keys(std::string(keys[i][0]) + "\r");
    h.Keys(std::string(keys[i][1]) + "\r");
    h.Keys(std::string(keys[i][2]) + "\r");
    // The menu and the help are opened as well, since these are the screens that name the league's
    // commands when there is a league. The blank answers the menu's any-key prompt, the N the
    // help's offer to show it again.
    h.Keys("?\r");
    h.Keys(" ");
    h.Keys("H\r");
    h.Keys("N\r");
    Quit(h);
    ASSERT_EQ(h.RunSession(), 0);
    outputs[i] = h.Output();
    for (const char* key : keys[i]) {
      // A typed key comes back right after the prompt's colon and colour. Each of the three echoes
      // is overwritten with the same "?", so that C and Y, X and U, J and O no longer differ and
      // the outputs can be compared whole.
      const std::string echo = std::string(":") + kInput + key + "\r\n";
      const size_t at = outputs[i].find(echo);
      ASSERT_NE(at, std::string::npos) << key;
      outputs[i].replace(at, echo.size(), ":" + kInput + "?\r\n");
    }
    // Typing X must not even create the queue's directory.
    EXPECT_FALSE(fs::exists(h.GameFile(kLeagueQueueDir)));
  }
  EXPECT_EQ(Printable(outputs[0]), Printable(outputs[1]));
  // One output is enough here, as the line above has just compared it with the other.
  EXPECT_EQ(outputs[0].find("league"), std::string::npos);
}

TEST_F(LeagueSession, CitiesAndTheLeaguesBestMasters) {
  JoinLeague();
  LogOn(*this);
  Keys("C\r");
  // The screen is matched as one piece from its heading to the next prompt, so a row too many or
  // in the wrong place fails. The masters of all cities are ranked together by strength, 70, 40,
  // 25 and 12, though the strength is not shown; a silent city's master keeps his place.
  Expect(
      "\r\n\x1b[0;1;33mThe cities of the league CRANES\r\n\r\n"
      "\x1b[0;1;31m#   City                            Masters  Streets held\r\n"
      "\x1b[0;1;33m-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
      "\x1b[0;1;34m1   \x1b[0;1;32mMoonlit Crane                   \x1b[0;1;37m1\r\n"
      "    \x1b[0;1;31mThe Takomo Klan \x1b[0;1;37m2  \x1b[0;1;31mThe Bushido Son \x1b[0;1;37m0  "
      "\x1b[0;1;31mSo JoHu Kwan \x1b[0;1;37m1  \x1b[0;1;36mthis city\r\n"
      "\x1b[0;1;34m2   \x1b[0;1;32mSilver Heron                    \x1b[0;1;37m2\r\n"
      "    \x1b[0;1;31mThe Takomo Klan \x1b[0;1;37m0  \x1b[0;1;31mThe Bushido Son \x1b[0;1;37m3  "
      "\x1b[0;1;31mSo JoHu Kwan \x1b[0;1;37m0  \x1b[0;1;36mlast heard 3 days ago\r\n"
      "\x1b[0;1;34m3   \x1b[0;1;32mIron Gate                       \x1b[0;1;37m1\r\n"
      "    \x1b[0;1;31mThe Takomo Klan \x1b[0;1;37m0  \x1b[0;1;31mThe Bushido Son \x1b[0;1;37m0  "
      "\x1b[0;1;31mSo JoHu Kwan \x1b[0;1;37m0  \x1b[0;1;36mlast heard 12 days ago\x1b[0;1;31m - silent\r\n"
      "\r\n\x1b[0;1;33mThe league's best twenty masters\r\n"
      "\x1b[0;1;31m#     Name               City                           Dojo   Rank\r\n"
      "\x1b[0;1;33m-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
      "\x1b[0;1;34m1     \x1b[0;1;32mSilent Moon        \x1b[0;1;32mSilver Heron                   "
      "\x1b[0;1;31m3      \x1b[0;1;37mWarrior\r\n"
      "\x1b[0;1;34m2     \x1b[0;1;32mOld Oak            \x1b[0;1;32mIron Gate                      "
      "\x1b[0;1;31m2      \x1b[0;1;37mFighter\r\n"
      "\x1b[0;1;34m3     \x1b[0;1;32mKage Maru          \x1b[0;1;32mMoonlit Crane                  "
      "\x1b[0;1;31m2      \x1b[0;1;37mNovice\r\n"
      "\x1b[0;1;34m4     \x1b[0;1;32mRed Crow           \x1b[0;1;32mSilver Heron                   "
      "\x1b[0;1;31m1      \x1b[0;1;37mNovice\r\n"
      "\r\n\r\n" + kPrompt);
  Quit(*this);
  ASSERT_EQ(RunSession(), 0);
}

// After a season has ended, C shows the best three of the last one (not of
// an earlier season) from league-fame.txt under the standings.
TEST_F(LeagueSession, CShowsTheLastSeasonsWinnersUnderTheStandings) {
  JoinLeague();
  // A good line has eight fields: season, date, place, name, city, clan, rank, strength. Season 1
  // must be left out despite its 900, and so must the line of another form, the one whose name is
  // split into a ninth field, and the fourth place.
  std::ofstream(GameFile(kLeagueFameName))
      << "1 | 11-30-2026 | 1 | Old Oak | Iron Gate | The Bushido Son | Fighter | 900\n"
         "2 | 12-20-2026 | 1 | Silent Moon | Silver Heron | So JoHu Kwan | Warrior | 300\n"
         "2 | 12-20-2026 | 2 | Kage Maru | Moonlit Crane | The Bushido Son | Novice | 120\n"
         "a line of another form\n"
         "2 | 12-20-2026 | 3 | Red | Crow | Silver Heron | The Takomo Klan | Novice | 80\n"
         "2 | 12-20-2026 | 3 | Red Crow | Silver Heron | The Takomo Klan | Novice | 80\n"
         "2 | 12-20-2026 | 4 | Old Oak | Iron Gate | The Bushido Son | Fighter | 40\n";
  LogOn(*this);
  Keys("C\r");
  // The match begins with the end of the last row of the masters' table, which pins the winners
  // directly beneath it, and ends with the prompt, so no fourth row can slip in.
  Expect("\x1b[0;1;31m1      \x1b[0;1;37mNovice\r\n\r\n"
         "\x1b[0;1;33mThe winners of the league's season 2\r\n"
         "\x1b[0;1;31m#     Name               City                           Strength\r\n"
         "\x1b[0;1;33m-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n"
         "\x1b[0;1;34m1     \x1b[0;1;32mSilent Moon        \x1b[0;1;32mSilver Heron                   "
         "\x1b[0;1;37m300\r\n"
         "\x1b[0;1;34m2     \x1b[0;1;32mKage Maru          \x1b[0;1;32mMoonlit Crane                  "
         "\x1b[0;1;37m120\r\n"
         "\x1b[0;1;34m3     \x1b[0;1;32mRed Crow           \x1b[0;1;32mSilver Heron                   "
         "\x1b[0;1;37m80\r\n"
         "\r\n\r\n" + kPrompt);
  Quit(*this);
  ASSERT_EQ(RunSession(), 0);
}

TEST_F(LeagueSession, LetterToAnotherCityGoesIntoTheQueue) {
  JoinLeague();
  LogOn(*this);
  Keys("X\r");
  Expect("\x1b[0;1;32mA letter to a master of another city!\r\n\r\n\r\n"
         "\x1b[0;1;34mCity to send it to (its number in C)? " + kInput);
  // A refused number does not end X: after a key the next number is typed without a new X.
  Keys("1\r");
  Expect(" That is your own city: E carries letters within it.");
  Keys(" ");
  Keys("9\r");
  Expect(" That city is not in the league!!");
  Keys(" ");
  Keys("2\r");
  Expect("\x1b[0;1;33mThe masters of Silver Heron\r\n");
  Expect("\x1b[0;1;34m1     \x1b[0;1;32mSilent Moon        \x1b[0;1;31m3      \x1b[0;1;37mWarrior\r\n"
         "\x1b[0;1;34m2     \x1b[0;1;32mRed Crow           \x1b[0;1;31m1      \x1b[0;1;37mNovice\r\n"
         "\r\n\x1b[0;1;34mMaster to send it to? " + kInput);
  // This 2 is the place in the list just shown. Red Crow's record number is 1, so the check of
  // toRecord below would catch a letter that carried the place instead.
  Keys("2\r");
  Expect("\x1b[0;1;32m From: \x1b[0;1;36mKage Maru\r\n\r\n"
         "\x1b[0;1;32m   To: \x1b[0;1;36mRed Crow of Silver Heron\r\n");
  Keys("We ride at dawn\r");
  Keys("bring rice\r");
  // An empty line ends the letter after two of its five lines.
  Keys("\r");
  Expect("\x1b[0;1;31m Send this message? " + kInput);
  Keys("Y\r");
  Expect("\x1b[0;1;35m A runner leaves for Silver Heron with your letter.\r\n\r\n");
  // A second letter, not sent: nothing more is queued.
  Keys("X\r");
  // City 3 is Iron Gate with its one master; the N further down answers the question whether to
  // send.
  Keys("3\r");
  Keys("1\r");
  Keys("never mind\r");
  Keys("\r");
  Keys("N\r");
  Quit(*this);
  ASSERT_EQ(RunSession(), 0);

  const std::vector<std::string> queued = Queue();
  // Exactly one file: the letter answered with N must have left none. This also makes the [0]
  // below valid.
  ASSERT_EQ(queued.size(), 1u);
  LeagueQueued q;
  std::string err;
  ASSERT_TRUE(ReadQueued(GameDir(), QueueNames(GameDir())[0], &q, &err)) << err;
  EXPECT_EQ(q.kind, "letter");
  // The message goes by the city's address, not by the name shown to the caller.
  EXPECT_EQ(q.to, "21:100/3");
  LeagueLetter l;
  ASSERT_TRUE(LetterFromJson(q.body, &l, &err)) << err;
  EXPECT_EQ(l.toRecord, 1);
  EXPECT_EQ(l.toFirst + " " + l.toLast, "Red Crow");
  EXPECT_EQ(l.fromFirst + " " + l.fromLast, "Kage Maru");
  EXPECT_EQ(l.fromCity, "Moonlit Crane");
  // The fake clock's day, the same 22nd that the days in Standings() are counted from.
  EXPECT_EQ(l.date, "12-22-2026");
  // The text is kept in capitals whatever was typed, and the unused lines of the five stay empty.
  EXPECT_EQ(l.lines, (std::array<std::string, 5>{"WE RIDE AT DAWN", "BRING RICE", "", "", ""}));
}

TEST_F(LeagueSession, HelpAndMenuNameTheLeaguesCommands) {
  JoinLeague();
  LogOn(*this);
  Keys("?\r");
  Expect("\x1b[0;1;37mC\x1b[0;1;32m] \x1b[0;37mCities of the league  "
         "\x1b[0;1;32m[\x1b[0;1;37mJ\x1b[0;1;32m] \x1b[0;37mRaid another city");
  Expect(kAnyKey);
  Keys(" ");
  Keys("H\r");
  Expect("\x1b[0;1;37mX\x1b[0;1;32m] \x1b[0;1;36m\xfa \x1b[0;37mSend a letter to a master of another city"
         " (its number in C)\r\n");
  Expect("\x1b[0;1;37mJ\x1b[0;1;32m] \x1b[0;1;36m\xfa \x1b[0;37mRaid a street of another city");
  Expect("The survivors come home when the word comes back.\x1b[0m\r\n");
  // The help waits for an answer here, so the N must come before Quit.
  Expect("View it again? ");
  Keys("N\r");
  Quit(*this);
  ASSERT_EQ(RunSession(), 0);
}

// J: the city, the street and the band are asked in turn; a refusal or a
// "no" changes nothing; a band that leaves is gone from his record and
// under way in the ledger together, and a second raid waits for it.
TEST_F(LeagueSession, RaidLeavesHisBandAndEntersTheLedger) {
  JoinLeague();
  // Must follow JoinLeague, which writes the file anew. With a limit of 5 days the Silver Heron,
  // heard from 3 days ago, can be raided, and Iron Gate with its 12 cannot.
  std::ofstream(GameFile("league.ini"), std::ios::app) << "raid_silent_days = 5\n";
  const int before = Player(1).Ninjas;
  LogOn(*this);
  Keys("J\r");
  Expect("\x1b[0;1;32mA raid on a street of another city!\r\n\r\n"
         "\x1b[0;1;34mCity to raid (its number in C)? " + kInput);
  Keys("1\r");
  Expect(" That is your own city: its streets are fought in with A and M.");
  Keys(" ");
  Keys("3\r");  // Iron Gate, heard from twelve days ago
  Expect(" No word has come from that city for days: no band marches into silence.");
  Keys(" ");
  // Silence ends the command, so J is typed again, whereas the caller's own city above merely
  // brought the question back.
  Keys("J\r");
  Keys("2\r");
  Expect("\x1b[0;1;34mStreet to raid (1-200)? " + kInput);
  Keys("201\r");
  Expect(" The city has streets 1 to 200 only!");
  Keys(" ");
  // A street out of range is asked for again, but too many ninjas, as with the 9999 below, end the
  // raid.
  Keys("7\r");
  Expect("\x1b[0;1;31mYou have " + std::to_string(before) + " free ninjas.\r\n"
         "\x1b[0;1;32mHow many will you send? " + kInput);
  Keys("9999\r");
  Expect(" You don't have that many ninjas!");
  Keys(" ");
  Keys("J\r");
  Keys("2\r");
  Keys("7\r");
  // The new player must have at least 40 free ninjas for this to be accepted.
  Keys("40\r");
  Expect("\x1b[0;1;34mSend 40 ninjas against street 7 of Silver Heron [\x1b[0;1;37my"
         "\x1b[0;1;34m/\x1b[0;1;37mn\x1b[0;1;34m]? " + kInput);
  Keys("N\r");
  Keys("J\r");
  Keys("2\r");
  Keys("7\r");
  Keys("40\r");
  Keys("Y\r");
  Expect("\x1b[0;1;35m Your band of 40 ninjas sets out for street 7 of Silver Heron. "
         "The raid is under way!\r\n");
  // Refused at once, before a city is asked for.
  Keys("J\r");
  Expect(" Your bands are on the road already: wait until they come home.");
  Keys(" ");
  Quit(*this);
  ASSERT_EQ(RunSession(), 0);

  // Only the raid answered with Y costs ninjas; had the one answered with N taken its 40 too, 80
  // would be gone.
  EXPECT_EQ(Player(1).Ninjas, before - 40);
  RaidLedger ledger;
  std::string err;
  ASSERT_TRUE(ReadRaidLedger(GameDir(), &ledger, &err)) << err;
  ASSERT_EQ(ledger.underWay.size(), 1u);
  const LeagueRaid& r = ledger.underWay[0];
  // The id is the sending city's address and a running number. It is still r1, so the refused and
  // declined raids used up no number.
  EXPECT_EQ(r.id, "21:100/2#r1");
  EXPECT_EQ(r.record, 1);
  EXPECT_EQ(r.first + " " + r.last, "Kage Maru");
  EXPECT_EQ(r.city, "Moonlit Crane");
  EXPECT_EQ(r.clan, 2);
  EXPECT_EQ(r.strength, Player(1).Strength);
  EXPECT_EQ(r.ninjas, 40);
  EXPECT_EQ(r.target, "21:100/3");
  EXPECT_EQ(r.targetCity, "Silver Heron");
  EXPECT_EQ(r.street, 7);
  EXPECT_EQ(ledger.sentNinjas, 40);
  EXPECT_FALSE(fs::exists(GameFile(kWorldJournalName)));
}

// A band back home joins its master at his first prompt, once; another
// master's band stays in the ledger for him.
TEST_F(LeagueSession, BandsHomeJoinTheirMasterAtHisNextPrompt) {
  JoinLeague();
  WritePlayer(2, NewPlayer("ANN", "LEE", "Iron", "Fist", 1));
  RaidLedger ledger;
  // r1 and r2 are taken, so the next raid is number 3. The totals agree with the bands: 25 + 7 =
  // 32 returned, and with 18 killed that makes the 50 sent.
  ledger.next = 3;
  ledger.home = {{"21:100/2#r1", 1, "Kage", "Maru", 25}, {"21:100/2#r2", 2, "Iron", "Fist", 7}};
  ledger.sentNinjas = 50;
  ledger.returnedNinjas = 32;
  ledger.killedNinjas = 18;
  std::string err;
  ASSERT_TRUE(ReplaceFile(GameDir(), kLeagueRaidsName, RaidLedgerBytes(ledger), 0644, &err)) << err;
  const int before = Player(1).Ninjas;
  LogOn(*this);
  Expect("\x1b[0;1;35mYour raiders are home: 25 ninjas join your band again.\r\n");
  Keys("I\r");
  Expect("\x1b[0;1;37m" + std::to_string(before + 25) + "\r\n");
  Keys(" ");
  Quit(*this);
  ASSERT_EQ(RunSession(), 0);
  // First and last place are the same, so the message came once; the Expect above has made sure
  // that it came at all.
  EXPECT_EQ(Output().find("Your raiders are home"), Output().rfind("Your raiders are home"));
  EXPECT_EQ(Player(1).Ninjas, before + 25);
  ASSERT_TRUE(ReadRaidLedger(GameDir(), &ledger, &err)) << err;
  // Kage Maru's band has left the ledger as it joined his record, so a later session cannot add it
  // again.
  ASSERT_EQ(ledger.home.size(), 1u);
  EXPECT_EQ(ledger.home[0].id, "21:100/2#r2");
}

}  // namespace
