// The sysop's status rows and the clock on them.
#include <string>

#include "door/door.h"
#include "tests/door_fixture.h"

namespace {

// Checks the two status rows character for character against strings a fake console records. The
// constructor fills the session with one known caller, and the tests change single fields before
// calling DoorStatusLine with a mode, pressing sysop keys through DoorGetKey, or moving the fake
// clock on for DoorUpdateClock. StatusShowsInfo links them: mode 0 sets it, modes 2 and 4 clear
// it, and the clock is expected to be redrawn while the caller information is up.
class StatusTest : public DoorTest {
 protected:
  StatusTest() {
    DoorSession& s = d.s;
    s.LocalMode = 0;
    s.Node = 1;
    s.CallerBaud = 2400;
    s.LogonTime = "13:55";
    s.LastCallDate = "12/01/26";
    s.TimesOn = 12;
    s.SecurityLevel = 10;
    s.Uploads = 0;
    s.Downloads = 3;
    s.City = "Springfield";
    s.HomePhone = "555-1234";
    s.BusinessPhone = "555-5678";
    s.Password = "SECRET";
    s.ExpiryDate = "12/31/99";
    s.PageLength = 23;
  }
};

// The node is right-aligned in two columns; node 100 takes three, so the rest of the row moves
// right by one and its last blank is lost. The name is cut to 30 characters. In TO = a minus sign
// takes the place of the blank before a positive number.
TEST_F(StatusTest, CallerInformation) {
  struct Case {
    const char* name;
    int16_t localMode, node, level;
    int32_t timesOn, uploads;
    std::string callerName, row24, row25;
  } cases[] = {
      {"remote", 0, 1, 10, 12, 0, "John Smith",
       " 1 ( 2400) John Smith                                              13:55  14:00 ",
       " 12/01/26  TO = 12    Level = 10    U = 0    D = 3      [End]=Keys              "},
      {"local, long name cut", 1, 12, 0, -1, 123456, "Bartholomew Fitzgerald-Wellington III",
       "12 (Local) Bartholomew Fitzgerald-Welling                          13:55  14:00 ",
       " 12/01/26  TO =-1    Level = 0    U = 123456    D = 3      [End]=Keys           "},
      {"wide node shown whole", 0, 100, 10, 12, 0, "John Smith",
       "100 ( 2400) John Smith                                              13:55  14:00",
       " 12/01/26  TO = 12    Level = 10    U = 0    D = 3      [End]=Keys              "},
  };
  for (const Case& c : cases) {
    d.s.LocalMode = c.localMode;
    d.s.Node = c.node;
    d.s.SecurityLevel = c.level;
    d.s.TimesOn = c.timesOn;
    d.s.Uploads = c.uploads;
    d.s.CallerName = c.callerName;
    // Cleared before the call so that the check for 1 below proves this call set it, not the case
    // before.
    d.s.StatusShowsInfo = 0;
    DoorStatusLine(d, 0);
    EXPECT_EQ(console.status24, c.row24) << c.name;
    EXPECT_EQ(console.status25, c.row25) << c.name;
    EXPECT_EQ(d.s.StatusShowsInfo, 1);
    EXPECT_TRUE(console.cursorVisible);
  }
  EXPECT_EQ(console.screen, "") << "nothing in the window";
}

// The city is cut to 29 characters, which keeps Home in its column. The mask is eight asterisks
// for a six-letter password, so it does not give away the length.
TEST_F(StatusTest, KeyHelpAndCallerDetails) {
  struct Case {
    int mode;
    std::string city, row24, row25;
  } cases[] = {
      {2, "Springfield",
       "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat         ",
       "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time         "},
      {4, "Springfield",
       " Springfield                     Home : 555-1234   Bus : 555-5678               ",
       " Pwrd : ********         Subscription : 12/31/99       Page : 23                "},
      {4, "Llanfairpwllgwyngyllgogerychwyrndrobwll",
       " Llanfairpwllgwyngyllgogerychw   Home : 555-1234   Bus : 555-5678               ",
       " Pwrd : ********         Subscription : 12/31/99       Page : 23                "},
  };
  for (const Case& c : cases) {
    d.s.City = c.city;
    d.s.StatusShowsInfo = 1;
    DoorStatusLine(d, c.mode);
    EXPECT_EQ(console.status24, c.row24) << c.mode;
    EXPECT_EQ(console.status25, c.row25) << c.mode;
    EXPECT_EQ(console.status24.size(), 80u);
    EXPECT_EQ(d.s.StatusShowsInfo, 0);
    EXPECT_EQ((console.status24 + console.status25).find("SECRET"), std::string::npos);
  }
}

// End brings the rows of mode 2, PgDn those of mode 4, and Home, pressed last, brings the
// information back. Each returns -2, where an idle poll returns 0.
TEST_F(StatusTest, SysopKeysSwitchTheRows) {
  struct Case {
    int key;
    int16_t showsInfo;
    std::string start;
  } cases[] = {
      {key::kEnd, 0, "            [F5] = Dos Shell"},
      {key::kPgDn, 0, " Springfield   "},
      {key::kHome, 1, " 1 ( 2400) John Smith   "},
  };
  for (const Case& c : cases) {
    console.PressKey(c.key, 0);
    EXPECT_EQ(DoorGetKey(d), -2);
    EXPECT_EQ(console.status24.substr(0, c.start.size()), c.start);
    EXPECT_EQ(d.s.StatusShowsInfo, c.showsInfo);
  }
}

// The refresh goes by 60 elapsed seconds, not by the minute changing: noted at 14:00:30, the row
// still reads 14:00 at 14:01:29 and turns to 14:01 at 14:01:30.
TEST_F(StatusTest, ClockIsRefreshedAMinuteAfterItWasNoted) {
  DoorStatusLine(d, 0);
  clock.Advance(30000);
  DoorUpdateClock(d);  // notes 14:00:30
  clock.Advance(59000);
  DoorUpdateClock(d);  // 14:01:29: not yet
  EXPECT_EQ(console.status24.substr(74, 5), "14:00");
  clock.Advance(1000);
  DoorUpdateClock(d);
  EXPECT_EQ(console.status24.substr(74, 5), "14:01");
  EXPECT_EQ(console.status24.substr(0, 74),
            " 1 ( 2400) John Smith                                              13:55  ");

  // The clock is not written over the other rows.
  DoorStatusLine(d, 2);
  const std::string help = console.status24;
  clock.Advance(120000);
  DoorUpdateClock(d);
  EXPECT_EQ(console.status24, help);

  // Key polls keep it going once the information is back.
  DoorStatusLine(d, 0);
  // The clock stood at 14:03:30 here, so one more minute gives 14:04.
  clock.Advance(60000);
  EXPECT_EQ(DoorGetKey(d), 0);
  EXPECT_EQ(console.status24.substr(74, 5), "14:04");
}

}  // namespace
