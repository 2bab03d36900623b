// Session start, the door clock, the time limits, the no-response limit,
// the return to the BBS and the door error handler.
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/door_fixture.h"

namespace {

// Runs the door's timing, exit and start-up paths against a fake clock, console and line, so that
// elapsed milliseconds and output can be compared exactly. Paths that end the program run inside
// ExitStatus, which yields the exit status, or -1 when the call simply returns. Session fields
// such as SessionStart, MinutesAllowed and MinutesAdjust carry the time limits from one call to
// the next. The start-up tests write real configuration and drop files, read the configuration
// first and then start the door.
const std::string kWhite = "\x1b[0;1;37m";
const std::string kYellow = "\x1b[0;1;33m";
const std::string kRed = "\x1b[0;1;31m";
const std::string kWarning = "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n";
// Ends by switching to yellow, and the farewell begins with the same switch, so an expired remote
// call is expected to send that sequence twice in a row.
const std::string kExpiry = kRed + "\r\n\r\nYour Time Has Expired!\r\n" + kYellow;
const std::string kFarewell = kYellow + "\r\n\r\nReturning to Test BBS.\r\n";

// Time runs out when the rounded minutes left reach 0: after 150 s of a 3-minute call 0.5 is left,
// which rounds to 0. With 3 minutes the call is below the 5-minute mark from the start, so the
// remote pass is warned at once, while the local pass gets no warning and WarnState stays 0.
TEST_F(DoorTest, ThreeMinuteCallWarnsOnceRemotelyAndExpiresAfterTwoAndAHalf) {
  for (bool remote : {true, false}) {
    FakeClock fresh;
    d.platform.clock = &fresh;
    FakeConsole screen(fresh);
    d.platform.console = &screen;
    d.s.LocalMode = 1;
    d.s.WarnState = 0;
    FakeChannel* channel = nullptr;
    if (remote) {
      auto owned = std::make_unique<FakeChannel>(fresh);
      channel = owned.get();
      d.channel = std::move(owned);
      d.s.LocalMode = 0;
    }
    d.s.MinutesAllowed = 3;
    // Taken after the new clock is in place, because the time used is measured against this value.
    d.s.SessionStart = DoorClock(d);

    EXPECT_EQ(ExitStatus([&] { DoorInput(d, 5); }), kExitNormal);
    EXPECT_EQ(Count(screen.screen, "You Have Less Than"), remote ? 1 : 0);
    EXPECT_NE(screen.screen.find(kExpiry), std::string::npos);
    // Expired at 150 s, then one second of farewell.
    EXPECT_GE(fresh.ElapsedMs(), 150000);
    EXPECT_LE(fresh.ElapsedMs(), 152000);
    if (remote) {
      EXPECT_EQ(channel->output, kWhite + kWarning + kExpiry + kFarewell);
      EXPECT_EQ(d.s.WarnState, 2);
    } else {
      EXPECT_EQ(d.s.WarnState, 0);
    }
  }
}

// Minutes left are allowed plus adjust minus elapsed seconds / 60. With 10 allowed, 90 s leaves
// 8.5, giving 8, while 30 s leaves 9.5, giving 10; with 5 added, 600 s leaves 15 - 10 = 5.
TEST_F(DoorTest, MinutesLeftIsRoundedHalfToEven) {
  struct Case {
    int allowed, adjust, seconds, left;
  } cases[] = {
      {10, 0, 30, 10},   // 9.5
      {10, 0, 89, 9},    // 8.52
      {10, 0, 90, 8},    // 8.5
      {10, 0, 150, 8},   // 7.5
      {10, 0, 210, 6},   // 6.5
      {10, -2, 0, 8},
      {10, 5, 600, 5},
  };
  for (const Case& c : cases) {
    d.s.MinutesAllowed = static_cast<int16_t>(c.allowed);
    d.s.MinutesAdjust = static_cast<int16_t>(c.adjust);
    // Restarted for each case, since the clock is not reset and earlier seconds would otherwise
    // count again.
    d.s.SessionStart = DoorClock(d);
    clock.Advance(c.seconds * 1000LL);
    DoorCheckTime(d);
    EXPECT_EQ(d.s.MinutesLeft, c.left) << c.allowed << " " << c.adjust << " " << c.seconds;
  }
  EXPECT_EQ(console.screen, "") << "a local call is never warned";
}

// With no minutes allowed and an hour gone, the check would end the call outside a chat. The odd
// value 77 shows that MinutesLeft is not even recalculated.
TEST_F(DoorTest, NoTimePassesInAChat) {
  d.s.InChat = 1;
  d.s.MinutesAllowed = 0;
  d.s.MinutesLeft = 77;
  clock.Advance(3600000);
  EXPECT_EQ(ExitStatus([&] { DoorCheckTime(d); }), -1);
  EXPECT_EQ(d.s.MinutesLeft, 77);
}

// Up adds 5 minutes and Down takes 5 away: two Ups give 10, then three Downs give -5. With 5
// allowed that leaves 0, yet the third Down still returns normally; the call ends on the next
// poll.
TEST_F(DoorTest, ArrowKeysChangeTheTimeAndCanEndTheCall) {
  console.PressKey(key::kUp, 0);
  console.PressKey(key::kUp, 0);
  EXPECT_EQ(DoorGetKey(d), 0);
  EXPECT_EQ(DoorGetKey(d), 0);
  EXPECT_EQ(d.s.MinutesAdjust, 10);
  d.s.MinutesAllowed = 5;
  for (int i = 0; i < 3; ++i) console.PressKey(key::kDown, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DoorGetKey(d), 0);
  EXPECT_EQ(d.s.MinutesAdjust, -5);
  EXPECT_EQ(ExitStatus([&] { DoorGetKey(d); }), kExitNormal);
  EXPECT_NE(console.screen.find("Your Time Has Expired!"), std::string::npos);
}

// A call with 1 marks the start and a call with 0 adds the elapsed minutes to MinutesAdjust.
// Halves go to the even minute: 150 s is 2.5 and credits 2, 210 s is 3.5 and credits 4.
TEST_F(DoorTest, CreditedTimeIsRoundedHalfToEven) {
  struct Case {
    int seconds, minutes;
  } cases[] = {{600, 10}, {30, 0}, {89, 1}, {90, 2}, {150, 2}, {210, 4}};
  for (const Case& c : cases) {
    d.s.MinutesAdjust = 0;
    DoorCreditTime(d, 1);
    clock.Advance(c.seconds * 1000LL);
    DoorCreditTime(d, 0);
    EXPECT_EQ(d.s.MinutesAdjust, c.minutes) << c.seconds;
    d.s.SessionStart = DoorClock(d);
  }
}

// Each step is a day plus 1.234 s, so the time of day and the fraction of a second drift as well
// as the date. DoorClock must equal the elapsed time in whole seconds throughout, with no jump at
// midnight or at a month's or year's end.
TEST_F(DoorTest, ClockCountsOnAcrossDaysMonthsAndYears) {
  const int64_t start = DoorClock(d);
  int leapDays = 0;
  for (int step = 0; step < 800; ++step) {
    clock.Advance(86400000LL + 1234);
    const LocalTime t = clock.Now();
    if (t.month == 2 && t.day == 29) ++leapDays;
    ASSERT_EQ(DoorClock(d) - start, clock.ElapsedMs() / 1000)
        << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute;
  }
  // Guards the test itself: without a leap day in the range, the loop would not exercise that
  // case.
  EXPECT_EQ(leapDays, 1);  // 29 February 2028 was crossed
}

// The delay counts changes of the seconds clock, not time from the call. Started at 500 ms with 2
// seconds, it reads second 0 and ends at 2000 ms, after 1.5 s; started at 999 ms with 1 second, it
// lasts 1 ms.
TEST_F(DoorTest, DelayWaitsWholeClockSecondsWithoutSpinning) {
  struct Case {
    long long startMs;
    int seconds;
    long long endMs;
  } cases[] = {{0, 2, 2000}, {500, 2, 2000}, {999, 1, 1000}, {0, 0, 0}};
  for (const Case& c : cases) {
    FakeClock fresh;
    d.platform.clock = &fresh;
    fresh.Advance(c.startMs);
    DoorDelay(d, c.seconds);
    EXPECT_EQ(fresh.ElapsedMs(), c.endMs) << c.startMs << " " << c.seconds;
    EXPECT_LE(fresh.waits, c.seconds + 1);
  }
}

TEST_F(DoorTest, NoResponseEndsTheCallAfterMoreThan240Seconds) {
  FakeChannel& channel = Remote();
  EXPECT_EQ(ExitStatus([&] { DoorInput(d, 5); }), kExitNormal);
  EXPECT_EQ(channel.output, kWhite + kRed + "\r\n\r\nNo Response In 4 Minutes!\r\n\a" + kYellow +
                                kFarewell);
  // 241 s, 2 seconds' pause, 1 second of farewell; waiting, not spinning,
  // and waking at most once a minute before the limit.
  EXPECT_EQ(clock.ElapsedMs(), 244000);
  // The division is in integers, so the bound is 4 + 1 + 2 = 7 waits.
  EXPECT_LE(clock.waits, 241 / 60 + 1 + 2);
  EXPECT_TRUE(channel.closed);
}

// At 240,999 ms the seconds clock still reads 240, which is not more than 240. The answer is
// returned and echoed in capitals.
TEST_F(DoorTest, AnAnswerJustBefore241SecondsIsInTime) {
  FakeChannel& channel = Remote();
  channel.Arrive("ok\r", 240999);
  EXPECT_EQ(DoorInput(d, 5), "OK");
  EXPECT_EQ(channel.output, kWhite + "OK\r\n");
}

TEST_F(DoorTest, ReturnToBbsSaysGoodbyeAndClosesTheLine) {
  FakeChannel& channel = Remote();
  EXPECT_EQ(ExitStatus([&] { DoorReturnToBBS(d); }), kExitNormal);
  EXPECT_EQ(channel.output, kFarewell);
  // The local screen gets a second, longer colour sequence that is not sent down the line.
  EXPECT_EQ(console.screen, kYellow + "\x1b[0;1;33;40m\r\n\r\nReturning to Test BBS.\r\n");
  EXPECT_TRUE(channel.closed);
  EXPECT_FALSE(console.restored);
  EXPECT_EQ(clock.ElapsedMs(), 1000);
}

// The number is shown with a leading blank, or a minus sign when negative. The detail goes to the
// notices but not to the screen, and the caller is sent nothing.
TEST_F(DoorTest, ErrorHandlerShowsTheNumberLocallyOnly) {
  struct Case {
    int number;
    std::string detail, shown;
  } cases[] = {
      {kErrorInputPastEnd, "DOOR.SYS ends early", " 62"},
      {kErrorOverflow, "", " 6"},
      {-1, "", "-1"},
  };
  for (const Case& c : cases) {
    FakeChannel& channel = Remote();
    console.screen.clear();
    console.notices.clear();
    // The clock runs on through the cases, so the five-second pause is measured from here.
    const long long before = clock.ElapsedMs();
    EXPECT_EQ(ExitStatus([&] { DoorErrorHandler(d, DoorError{c.number, c.detail}); }),
              kExitDoorError);
    const std::string text = "Error in Module DOORMOD. Error # = " + c.shown;
    EXPECT_EQ(console.screen, "<clear window>\r\n\r\n" + text + "\r\n\r\n");
    std::vector<std::string> notices{text};
    if (!c.detail.empty()) notices.push_back(c.detail);
    EXPECT_EQ(console.notices, notices);
    EXPECT_EQ(channel.output, "");
    EXPECT_EQ(clock.ElapsedMs() - before, 5000);
  }
}

// With the carrier already gone, the timeout is the result of the hang-up, so the exit is normal
// and no error number is reported.
TEST_F(DoorTest, DeviceTimeoutWithoutCarrierIsALostCarrier) {
  FakeChannel& channel = Remote();
  channel.HangUpAt(0);
  EXPECT_EQ(ExitStatus([&] { DoorErrorHandler(d, DoorError{kErrorDeviceTimeout, ""}); }),
            kExitNormal);
  EXPECT_EQ(console.notices, std::vector<std::string>{"Lost Carrier!"});
}

class DoorStartTest : public DoorTest {
 protected:
  std::string Config() { return dir.Write("bbs.cfg", dir.path() + "\r\nTest BBS\r\n"); }
  // GAPBBS.CNF is 258 bytes, the sysop's name padded with blanks. DOOR.SYS has 31 lines, the port
  // first; they carry no labels, so their order must be kept.
  void WriteGapFiles(const std::string& port) {
    dir.Write("GAPBBS.CNF", "SYSOP" + std::string(253, ' '));
    const char* lines[] = {"2400", "8", "1", "N", "Y", "N", "N", "N", "John Smith",
                           "Springfield", "555-1234", "555-5678", "SECRET", "10", "12",
                           "12/01/26", "3600", "60", "GR", "23", "N", "1", "1", "12/31/99",
                           "5", "Z", "0", "3", "0", "1024"};
    std::string text = port + "\r\n";
    for (const char* l : lines) text += std::string(l) + "\r\n";
    dir.Write("DOOR.SYS", text);
  }
  // Gives -1 when start-up completes. The configuration has to be read first, as it supplies the
  // directory where the drop files are found.
  int Start() {
    return ExitStatus([&] {
      DoorReadBbsConfig(d, Config());
      DoorStart(d);
    });
  }
  TempDir dir;
};

TEST_F(DoorStartTest, MissingConfigurationFile) {
  const std::string path = dir.path() + "/none.cfg";
  EXPECT_EQ(ExitStatus([&] { DoorReadBbsConfig(d, path); }), kExitMissingFile);
  EXPECT_EQ(console.screen, "\r\n\r\nCould Not Read " + path);
  EXPECT_EQ(console.notices, std::vector<std::string>{"Could Not Read " + path});
  EXPECT_EQ(clock.ElapsedMs(), 5000);
}

// The file exists but lacks the second line, the BBS name, so it ends as a door error, not as a
// missing file.
TEST_F(DoorStartTest, ShortConfigurationFileIsADoorError) {
  const std::string path = dir.Write("short.cfg", "only one line\r\n");
  EXPECT_EQ(ExitStatus([&] { DoorReadBbsConfig(d, path); }), kExitDoorError);
  EXPECT_NE(console.screen.find("Error in Module DOORMOD. Error # = "), std::string::npos);
}

// Only the exact value PCB selects that mode; lower case or a trailing blank does not. The session
// is reused, so the case after PCB also proves that the flag is cleared again.
TEST_F(DoorStartTest, ConfigurationAndModeSelection) {
  struct Case {
    std::optional<std::string> doormod;
    int pcbMode;
  } cases[] = {{std::nullopt, 0}, {"PCB", 1}, {"pcb", 0}, {"PCB ", 0}};
  for (const Case& c : cases) {
    env.clear();
    if (c.doormod) env["DOORMOD"] = *c.doormod;
    DoorReadBbsConfig(d, Config());
    EXPECT_EQ(d.s.DropDir, dir.path());
    EXPECT_EQ(d.s.BbsName, "Test BBS");
    EXPECT_EQ(d.s.PcbMode, c.pcbMode) << c.doormod.value_or("(unset)");
  }
}

// GAPBBS.CNF is looked for before DOOR.SYS. A PCBOARD.DAT of the wrong version ends with the same
// status as a missing file.
TEST_F(DoorStartTest, MissingBbsFilesEndBeforeTheLineIsOpened) {
  struct Case {
    const char* doormod;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message, before;
  } cases[] = {
      {"", {}, "Could Not Read GAPBBS.CNF", "\r\n\r\n"},
      {"PCB", {}, "Could Not Read PCBOARD.DAT", "\r\n\r\n"},
      {"", {{"GAPBBS.CNF", std::string(258, ' ')}}, "Could Not Read DOOR.SYS", "\r\n\r\n"},
      {"PCB", {{"PCBOARD.DAT", "13\r\n"}}, "Wrong Version Of PCBOARD.DAT!", "\r\n"},
  };
  for (const Case& c : cases) {
    // A fresh directory per case, so that files written for one case cannot satisfy the next.
    TempDir files;
    for (const auto& [name, content] : c.files) files.Write(name, content);
    env["DOORMOD"] = c.doormod;
    const std::string cfg = files.Write("bbs.cfg", files.path() + "\r\nTest BBS\r\n");
    console.screen.clear();
    console.notices.clear();
    EXPECT_EQ(ExitStatus([&] {
                DoorReadBbsConfig(d, cfg);
                DoorStart(d);
              }),
              kExitMissingFile)
        << c.message;
    EXPECT_NE(console.screen.find(c.before + c.message + "\r\n"), std::string::npos) << c.message;
    EXPECT_EQ(console.notices, std::vector<std::string>{c.message});
    EXPECT_EQ(opens, 0);
  }
}

TEST_F(DoorStartTest, StartOpensTheLineForARemoteCallOnly) {
  struct Case {
    std::string port;
    int opens;
    std::string sent, status;
  } cases[] = {{"COM1:", 1, "\x1b[2J\x1b[H", " 0 ( 2400) John Smith "},
               {"COM0:", 0, "", " 0 (Local) John Smith "}};
  for (const Case& c : cases) {
    opens = 0;
    // Forgotten before the channel is destroyed; otherwise the local pass would look at the line
    // of the remote one.
    line = nullptr;
    d.channel.reset();
    console.screen.clear();
    console.screenClears = console.statusDraws = 0;
    WriteGapFiles(c.port);
    EXPECT_EQ(Start(), -1) << c.port;
    EXPECT_EQ(opens, c.opens);
    EXPECT_EQ(d.s.LocalMode, c.opens == 1 ? 0 : 1);
    if (line) {
      EXPECT_EQ(line->output, c.sent);
    }
    EXPECT_EQ(d.s.SysopName, "SYSOP");
    EXPECT_EQ(d.s.LogonTime, "14:00");
    EXPECT_EQ(d.s.SessionStart, DoorClock(d));
    EXPECT_EQ(d.s.WarnState, 0);
    EXPECT_EQ(console.screenClears, 1);
    EXPECT_EQ(console.statusDraws, 1);
    EXPECT_EQ(console.status24.substr(0, c.status.size()), c.status) << c.port;
    EXPECT_EQ(console.screen, "<clear screen>" + kYellow + "<clear window>");
  }
}

// The failed open is reported as error 68, with its detail as a second notice.
TEST_F(DoorStartTest, ALineThatCannotBeOpenedIsADoorError) {
  WriteGapFiles("COM2:");
  openFails = true;
  EXPECT_EQ(Start(), kExitDoorError);
  EXPECT_EQ(console.notices, (std::vector<std::string>{"Error in Module DOORMOD. Error # =  68",
                                                        "cannot open the line"}));
}

}  // namespace
