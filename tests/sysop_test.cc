// The sysop's facilities: the chat with its word wrap, the shell, the time
// keys and the twit, and the caller's page.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/sysop.h"
#include "tests/door_fixture.h"
#include "tests/session_harness.h"

namespace {

// Drives the door's sysop functions with a simulated clock, caller's line and console, and
// compares what both sides were sent byte for byte. A test schedules input beforehand, Arrive for
// the caller and PressKey for the sysop, at times in milliseconds, and then calls DoorChat,
// DoorInput or DoorPageSysop, which takes it in as the simulated time moves on. The key that ends
// such a call therefore has to be queued before it starts. Small helpers build the expected text,
// which differs between the two screens in the bells and the page notice. The last test pages from
// within a whole scripted session.
const std::string kWhite = "\x1b[0;1;37m";
const std::string kYellow = "\x1b[0;1;33m";
const std::string kGreen = "\x1b[0;1;32m";
const std::string kCyan = "\x1b[0;1;36m";
const std::string kRed = "\x1b[0;1;31m";

// What both screens get when the chat opens; only the caller hears the bell.
const std::string kChatOpens = kCyan + "\r\n\r\nHi, This is Jim Sysop\r\n\r\n";

// Steps back, overwrites with a blank and steps back again, n times, since a backspace by itself
// moves the cursor and leaves the character standing. Erase(2) is six bytes.
std::string Erase(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\b \b";
  return out;
}

// Turns the text expected on the caller's line into the one for the sysop's screen, which holds no
// bell characters. The parameter is a copy, so the original stays whole for the comparison with
// the line.
std::string WithoutBells(std::string text) {
  std::erase(text, '\a');
  return text;
}

class SysopTest : public DoorTest {
 protected:
  // The name turns up in the chat opening, the shell message and the page texts, the speed as (
  // 2400) in the status row.
  SysopTest() {
    d.s.SysopName = "Jim Sysop";
    d.s.CallerBaud = 2400;
    Remote();
  }

  // Reads until ReadByte gives a negative value, so that input left over from one round of a loop
  // can't answer a prompt in the next.
  void DrainCaller() {
    while (line->ReadByte() >= 0) {
    }
  }
};

// --- Chat ------------------------------------------------------------------

TEST_F(SysopTest, ChatWrapsAtColumn76OnBothScreens) {
  // In the first case 66 letters and a blank take 67 columns and abcdefghi reaches column 76. The
  // j would be the 77th, so nine letters and the blank are erased, ten in all, and the word starts
  // the next line. In the second case the ten moved letters count as eleven: 64 more make 75, the
  // blank 76, and q wraps although it would really stand in column 76.
  struct Case {
    const char* name;
    std::vector<std::string> runs;    // typed by the caller, a second apart
    // Keys that arrive together share one colour code and a later run gets a new one, so there has
    // to be one echo for each run.
    std::vector<std::string> echoes;  // shown for each run
  } cases[] = {
      {"a word crossing column 76 moves to the next line",
       {std::string(66, 'x') + " abcdefghij", " k"},
       {std::string(66, 'x') + " abcdefghi" + Erase(10) + "\r\nabcdefghij", " k"}},
      {"the moved word counts one column more on its new line",
       {std::string(66, 'x') + " abcdefghij", std::string(64, 'x') + " q"},
       {std::string(66, 'x') + " abcdefghi" + Erase(10) + "\r\nabcdefghij",
        std::string(64, 'x') + " " + Erase(1) + "\r\nq"}},
      {"a blank at column 76 ends the line",
       {std::string(76, 'y') + " ", "z"},
       {std::string(76, 'y') + "\r\n", "z"}},
      {"a blank at column 75 stays until the next letter",
       {std::string(75, 'y') + " ab"},
       {std::string(75, 'y') + " " + Erase(1) + "\r\nab"}},
      {"backspace and DEL erase, not past the start of the line",
       {"ab\b\x7f\bc"},
       {"ab" + Erase(2) + "c"}},
      {"enter", {"hi\r", "yo"}, {"hi\r\n", "yo"}},
      {"control characters are not shown", {"\x01\x0b\xe1\x04"}, {"\xe1"}},
  };
  for (const Case& c : cases) {
    line->output.clear();
    console.screen.clear();
    // The clock runs on from case to case, so the times are counted from its present value.
    const long long start = clock.ElapsedMs();
    for (size_t i = 0; i < c.runs.size(); ++i) {
      line->Arrive(c.runs[i], start + 1000 * static_cast<long long>(i + 1));
    }
    console.PressKey(key::kEsc, start + 1000 * static_cast<long long>(c.runs.size() + 1));
    DoorChat(d);

    std::string expected = kChatOpens + "\a";
    for (const std::string& echo : c.echoes) expected += kWhite + echo;
    // The sysop's Esc counts as a run of his own: it brings his green although no character
    // follows, and yellow comes as the chat closes.
    expected += kGreen + kYellow;
    EXPECT_EQ(line->output, expected) << c.name;
    EXPECT_EQ(console.screen, WithoutBells(expected)) << c.name;
    EXPECT_EQ(d.s.InChat, 0);
  }
}

TEST_F(SysopTest, EitherSideEndsTheChatWithEscOrCtrlX) {
  struct Case {
    const char* name;
    bool sysop;
    // 27 is Esc and 24 is Ctrl+X. The keys of a case get the same time, so a single colour code
    // stands before the text.
    std::vector<int> keys;  // the last one ends the chat
    std::string typed;      // what the others show, after the colour
  } cases[] = {
      {"sysop Esc", true, {'o', 'k', 27}, "ok"},  // no upper case in a chat
      {"sysop Ctrl+X", true, {24}, ""},
      {"caller Esc", false, {'o', 'k', 27}, "ok"},
      {"caller Ctrl+X", false, {24}, ""},
  };
  for (const Case& c : cases) {
    line->output.clear();
    const long long at = clock.ElapsedMs() + 1000;
    std::string typed;
    for (int k : c.keys) {
      if (c.sysop) {
        console.PressKey(k, at);
      } else {
        typed += static_cast<char>(k);
      }
    }
    if (!c.sysop) line->Arrive(typed, at);
    DoorChat(d);
    EXPECT_EQ(line->output, kChatOpens + "\a" + (c.sysop ? kGreen : kWhite) + c.typed + kYellow)
        << c.name;
  }
}

TEST_F(SysopTest, F10ChatCompletesThePendingInputAndCreditsItsTime) {
  // Six minutes left: without the credit the ten minutes of chat would end
  // the call; while chatting neither the time limit nor the 4-minute limit
  // applies.
  d.s.MinutesAllowed = 6;
  // Set so that the status row brought up by PgDn can be checked for showing asterisks instead of
  // the password.
  d.s.Password = "SECRET";
  line->Arrive("ab", 0);
  console.PressKey(key::kF10, 1000);
  line->Arrive("hi", 2000);
  console.PressKey(key::kF10, 3000);  // a second F10 does nothing
  console.PressKey(key::kPgDn, 4000);  // the status rows still switch
  // From the F10 at 1 second to this Esc at 601 seconds the chat lasts 600 seconds, the ten
  // minutes credited below.
  console.PressKey(key::kEsc, 601000);

  // No Enter was typed: the chat finishes the field with the two letters it had.
  EXPECT_EQ(DoorInput(d, 10), "AB");
  // The three greens in a row belong to the second F10, PgDn and Esc, which show no character.
  EXPECT_EQ(line->output, kWhite + "AB" + kChatOpens + "\a" + kWhite + "hi" + kGreen + kGreen +
                              kGreen + kYellow + "\r\n");
  EXPECT_EQ(d.s.MinutesAdjust, 10);
  // 6 minutes allowed plus 10 credited less 10 gone by.
  EXPECT_EQ(d.s.MinutesLeft, 6);
  EXPECT_EQ(d.s.InChat, 0);
  // The idle time starts afresh when the chat ends; counted from the last letter of the input it
  // would be ten minutes.
  EXPECT_EQ(d.s.LastActivity, DoorClock(d));
  EXPECT_EQ(console.status25.substr(0, 20), " Pwrd : ********    ");
  EXPECT_EQ(console.status25.find("SECRET"), std::string::npos);
  // The chat slept while nobody typed: a wait for each key and at most one
  // a minute besides.
  EXPECT_LE(clock.waits, 6 + 601 / 60 + 1);
}

// --- Shell, time keys and twit -----------------------------------------------

TEST_F(SysopTest, ShellGivesTheMinutesBackAndRestoresTheDirectory) {
  d.s.MinutesAllowed = 8;  // 5 minutes left without the credit: a warning
  const std::string start = SaveCurrentDir();
  ASSERT_FALSE(start.empty());
  TempDir elsewhere;
  // Plays the sysop's stay in the shell: 180000 ms pass, the three minutes credited below, and the
  // process is left in another directory. It runs inside DoorInput, while the locals it captures
  // by reference still exist.
  console.shell = [&] {
    clock.Advance(180000);
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  };
  line->Arrive("ab", 0);
  console.PressKey(key::kF5, 1000);

  EXPECT_EQ(DoorInput(d, 10), "AB");
  const std::string left = "\r\n\r\nJim Sysop Has Exited To Dos, Please Wait ...\r\n";
  const std::string back = "\r\nI'm Back!\r\n";
  EXPECT_EQ(line->output, kWhite + "AB" + left + "\a" + back + "\a" + "\r\n");
  EXPECT_EQ(console.screen, kWhite + "AB" + left + "<clear screen>" + back + "\r\n");
  EXPECT_EQ(console.shells, 1);
  EXPECT_EQ(d.s.MinutesAdjust, 3);
  EXPECT_EQ(d.s.StatusShowsInfo, 1);
  EXPECT_EQ(console.status24.substr(0, 21), " 0 ( 2400) John Smith");
  EXPECT_EQ(SaveCurrentDir(), start);
}

TEST_F(SysopTest, CurrentDirectoryThatCannotBeReadIsKeptAsEmpty) {
  const std::string start = SaveCurrentDir();
  {
    // The directory goes away at the end of this block while the process is still in it, which
    // leaves a current directory without a readable path.
    TempDir gone;
    ASSERT_EQ(chdir(gone.path().c_str()), 0);
  }
  EXPECT_EQ(SaveCurrentDir(), "");
  // An empty path means there is nothing to go back to, so the process stays where it is.
  RestoreCurrentDir("");
  EXPECT_EQ(SaveCurrentDir(), "");
  // The working directory belongs to the whole process, so later tests depend on this return.
  RestoreCurrentDir(start);
  EXPECT_EQ(SaveCurrentDir(), start);
}

TEST_F(SysopTest, TimeKeysLeaveTheInputAloneAndF8EndsTheCall) {
  line->Arrive("a", 0);
  console.PressKey(key::kUp, 1000);
  console.PressKey(key::kUp, 1000);
  console.PressKey(key::kDown, 2000);
  line->Arrive("b\r", 3000);
  EXPECT_EQ(DoorInput(d, 10), "AB");
  EXPECT_EQ(d.s.MinutesAdjust, 5);
  EXPECT_EQ(d.s.MinutesLeft, 65);

  line->output.clear();
  line->Arrive("c", clock.ElapsedMs() + 1000);
  console.PressKey(key::kF8, clock.ElapsedMs() + 2000);
  // Scheduling doesn't move the clock, so F8 comes 2000 ms after this value. The other 2000 ms in
  // the check below are the least that the farewell takes up to the exit.
  const long long before = clock.ElapsedMs();
  EXPECT_EQ(ExitStatus([&] { DoorInput(d, 10); }), kExitNormal);
  EXPECT_EQ(line->output, kWhite + "C" + kRed + "\r\n\r\nReturning You To The BBS\r\n\a" + kYellow +
                              "\r\n\r\nReturning to Test BBS.\r\n");
  EXPECT_GE(clock.ElapsedMs() - before, 2000 + 2000);
  EXPECT_TRUE(line->closed);
}

// --- The page ----------------------------------------------------------------

const std::string kPageNoticeAnsi =
    kWhite + "Jim Sysop\x1b[1;33;40m, Press [\x1b[31mCtrl F10\x1b[33m] To Answer Page\r\n";
const std::string kPageNoticePlain = "Jim Sysop, Press [Ctrl F10] To Answer Page\r\n";
// The prompt with its closing blank is 28 columns wide, so the cursor goes back 28 and the line is
// cleared from there.
const std::string kAnyKeyAnsi =
    "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m \x1b[28D\x1b[K" + kYellow;

// The start of the page as the caller sees it; the sysop's screen has the
// notice of how to answer after the first line end.
std::string PageHead(bool ansi) {
  // The text ends with a dot of its own, to which the rounds add theirs: a full page shows 31.
  return "\r\n" + (ansi ? kGreen : "") + "\r\n\r\nPage Ends In 30 Seconds.  [CTRL K] To Abort\r\n" +
         (ansi ? kYellow : "") + "Paging Sysop .";
}

std::string LocalPageHead(bool ansi) {
  // The notice goes in after the first line end, so the two characters of that line end are cut
  // from the caller's version.
  return "\r\n" + (ansi ? kPageNoticeAnsi : kPageNoticePlain) + PageHead(ansi).substr(2);
}

std::string Dots(int n, bool bells) {
  std::string out;
  for (int i = 0; i < n; ++i) out += bells ? ".\a" : ".";
  return out;
}

const std::string kNotIn =
    "\r\n\r\n" + kGreen + "Jim Sysop is not in at the moment.\r\n" + kYellow + "\r\n";

TEST_F(SysopTest, UnansweredPageLastsThirtyRounds) {
  struct Case {
    int pageBell;
    bool speaker;
    // Round 30 starts at 29000 ms. Its 15 pairs of tones take 15 * 110 = 1650 ms and carry the
    // page to 30650; without tones it ends after its second, at 30000.
    long long endsAtMs;
  } cases[] = {{0, true, 30000}, {1, true, 30650}, {1, false, 30650}};
  d.s.Expert = 1;  // no any-key prompt afterwards
  for (const Case& c : cases) {
    // A clock starting at zero lets the times of tones and bells be compared as they are.
    FakeClock fresh;
    FakeConsole screen(fresh);
    auto owned = std::make_unique<FakeChannel>(fresh);
    // Taken before the move below, after which owned is empty.
    FakeChannel& caller = *owned;
    d.channel = std::move(owned);
    d.platform.clock = &fresh;
    d.platform.console = &screen;
    d.s.PageBell = static_cast<int16_t>(c.pageBell);
    screen.speaker = c.speaker;

    DoorPageSysop(d);
    EXPECT_EQ(fresh.ElapsedMs(), c.endsAtMs) << c.pageBell;
    EXPECT_EQ(caller.output, PageHead(true) + Dots(30, true) + kNotIn) << c.pageBell;
    EXPECT_EQ(screen.screen, LocalPageHead(true) + Dots(30, false) + kNotIn);

    // With the page bell, 15 rising pairs of one-tick tones on each even
    // round; a console without a speaker rings its bell once a pair.
    std::vector<FakeConsole::ToneCall> tones;
    std::vector<long long> bells;
    if (c.pageBell == 1) {
      for (int round = 2; round <= 30; round += 2) {
        for (int pair = 0; pair < 15; ++pair) {
          // The tones overrun their second by 650 ms and the odd round that follows makes up for
          // it: round 2 starts at 1000 ms and round 4 at 3000.
          const long long at = (round - 1) * 1000LL + pair * 110LL;
          tones.push_back({523, 55, at});
          tones.push_back({659, 55, at + 55});
          if (!c.speaker) bells.push_back(at);
        }
      }
    }
    // The loop below uses one index for both lists, so a difference in length has to stop the test
    // here.
    ASSERT_EQ(screen.tones.size(), tones.size());
    for (size_t i = 0; i < tones.size(); ++i) {
      EXPECT_EQ(screen.tones[i].hz, tones[i].hz) << i;
      EXPECT_EQ(screen.tones[i].ms, tones[i].ms) << i;
      EXPECT_EQ(screen.tones[i].atMs, tones[i].atMs) << i;
    }
    EXPECT_EQ(screen.bellsAtMs, bells);
    EXPECT_LT(fresh.waits, 500) << "every wait sleeps";
  }
}

TEST_F(SysopTest, OnlyAnExpertGoesWithoutTheAnyKeyPrompt) {
  for (int expert : {0, 1}) {
    line->output.clear();
    d.s.Expert = static_cast<int16_t>(expert);
    const long long start = clock.ElapsedMs();
    line->Arrive(" ", start + 31000);
    // ExitStatus gives -1 when the function returns instead of ending the program.
    EXPECT_EQ(ExitStatus([&] { DoorPageSysop(d); }), -1);
    EXPECT_EQ(line->output, PageHead(true) + Dots(30, true) + kNotIn + (expert ? "" : kAnyKeyAnsi));
    EXPECT_EQ(clock.ElapsedMs() - start, expert ? 30000 : 31000);
    // For the expert the page is over at 30000 ms, before the blank arrives at 31000. The clock
    // has to reach that time before the blank can be drained.
    clock.Advance(1000);
    DrainCaller();
  }
}

TEST_F(SysopTest, CtrlKFromEitherSideEndsThePageAtOnce) {
  struct Case {
    const char* name;
    bool sysop;
    int ansi;
  } cases[] = {{"caller", false, 1}, {"sysop", true, 0}};
  for (const Case& c : cases) {
    line->output.clear();
    console.screen.clear();
    d.s.Ansi = static_cast<int16_t>(c.ansi);
    const long long start = clock.ElapsedMs();
    if (c.sysop) {
      console.PressKey(11, start + 5500);
    } else {
      line->Arrive("\x0b", start + 5500);
    }
    DoorPageSysop(d);
    const bool ansi = c.ansi == 1;
    EXPECT_EQ(line->output, PageHead(ansi) + Dots(6, true) + "\r\n\r\n") << c.name;
    EXPECT_EQ(console.screen, LocalPageHead(ansi) + Dots(6, false) + "\r\n\r\n") << c.name;
    // Dots come at 0, 1000 and so on up to 5000 ms, six in all. A key at 5500 takes effect when
    // that round ends.
    EXPECT_EQ(clock.ElapsedMs() - start, 6000) << c.name;
  }
}

TEST_F(SysopTest, CtrlF10AnswersThePageWithAChat) {
  // 2500 ms lies in the third round, hence three dots before the chat opens.
  console.PressKey(key::kCtrlF10, 2500);
  line->Arrive("hello", 4000);
  console.PressKey(key::kEsc, 5000);
  DoorPageSysop(d);
  EXPECT_EQ(line->output, PageHead(true) + Dots(3, true) + "\r\n" + kChatOpens + "\a" + kWhite +
                              "hello" + kGreen + kYellow + "\r\n\r\n");
  EXPECT_EQ(d.s.InChat, 0);
}

// The game's page command turns the page sound on.
TEST_F(SessionTest, PageCommandPagesWithTheSound) {
  WritePlayer(1, NewPlayer("JOHN", "DOE", "JOHN", "DOE"));
  Keys("\r");  // title
  Keys(" ");   // stats
  Keys("p\r");
  Expect("P\r\n\r\n" + kGreen + "\r\n\r\nPage Ends In 30 Seconds.  [CTRL K] To Abort\r\n" +
         kYellow + "Paging Sysop ." + Dots(30, true) + "\r\n\r\n" + kGreen + "SYSOP is not in");
  // Lets the page run out before the blank that answers the any-key prompt.
  Advance(40);
  Keys(" ");
  Keys("Q\r");
  Keys("Y\r");
  EXPECT_EQ(RunSession(), kExitNormal);
  // 15 even rounds of 15 pairs make 450 tones.
  EXPECT_EQ(Console().tones.size(), 450u);
  EXPECT_NE(Screen().find("SYSOP\x1b[1;33;40m, Press [\x1b[31mCtrl F10"), std::string::npos);
}

}  // namespace
