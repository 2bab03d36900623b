// The two-sided terminal: output on both screens, line input, the page
// pause, the any-key prompt, text files, the carrier and stop signals.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/door_fixture.h"

namespace {

// Runs the terminal functions over the fakes and compares, byte for byte, what the caller's
// channel receives with what the local console shows. Keys and arrivals carry a time on the shared
// FakeClock, which fixes the order of events from both sides. Remote() replaces the channel, so
// its output starts empty, but the console, clock and session live through the whole test; loops
// therefore clear the screen and set fields again for each case. The constants and helpers below
// build the expected output, down to the colour codes around prompts and input.
const std::string kWhite = "\x1b[0;1;37m";
const std::string kYellow = "\x1b[0;1;33m";
// 45 columns wide with the closing blank, the width used by Erase(45) and "\x1b[45D" below. It is
// compared byte for byte, spelling included, so it must change together with the program's text.
const std::string kMorePlain = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";
const std::string kMoreAnsi =
    "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, "
    "[\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR\x1b[33m]edisplay\x1b[0m ";
// 28 columns with the closing blank: 6 for "Press ", 9 for "[Any Key]" and 13 for the rest. The
// tests remove the prompt by that width.
const std::string kAnyKeyPlain = "Press [Any Key] To Continue ";
const std::string kAnyKeyAnsi = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";

// Each column takes a backspace, a blank over the character and another backspace, so Erase(2) is
// "\b \b\b \b".
std::string Erase(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\b \b";
  return out;
}

std::string Line(int i) { return "Line " + std::to_string(i) + "\r\n"; }

std::string SevenLines(std::string first = "") {
  std::string text = first;
  for (int i = 1; i <= 7; ++i) text += Line(i);
  return text;
}

TEST_F(DoorTest, PrintSendsTextLineEndThenBell) {
  // The bell follows the line end and goes to the caller alone. A count of 2 for either is
  // ignored, not rounded down to 1.
  struct Case {
    std::string text;
    int bell, newLine;
    std::string caller, local;
  } cases[] = {
      {"", 0, 1, "\r\n", "\r\n"},
      {"Hi", 1, 1, "Hi\r\n\a", "Hi\r\n"},
      {"Hi", 1, 0, "Hi\a", "Hi"},
      {"Hi", 2, 2, "Hi", "Hi"},  // only 1 counts
  };
  for (const Case& c : cases) {
    FakeChannel& channel = Remote();
    console.screen.clear();
    DoorPrint(d, c.text, c.bell, c.newLine);
    EXPECT_EQ(channel.output, c.caller) << c.text << c.bell << c.newLine;
    EXPECT_EQ(console.screen, c.local) << c.text << c.bell << c.newLine;
  }
}

TEST_F(DoorTest, NewLineEndsAtLeastOneLine) {
  // 0 and negative counts still end one line.
  for (int count : {0, -3, 1, 2}) {
    FakeChannel& channel = Remote();
    DoorNewLine(d, count);
    EXPECT_EQ(channel.output, count == 2 ? "\r\n\r\n" : "\r\n") << count;
  }
}

TEST_F(DoorTest, SysopKeysActAtEveryLineEnd) {
  // A page length of 0 would make the output continuous, where a waiting key has another meaning.
  d.s.PageLength = 23;
  console.PressKey(key::kEnd, 0);
  DoorNewLine(d, 1);
  EXPECT_EQ(console.statusDraws, 1);
  // The key was used up: End acted on the status line and is not left for the next read.
  EXPECT_EQ(console.PeekKey(), 0);
  // Keys that are not for the status line wait for the next read.
  console.PressKey(key::kUp, 0);
  DoorNewLine(d, 1);
  // Up stays in the queue and does not change the minutes, so a line end must look at a key before
  // deciding to take it.
  EXPECT_EQ(console.PeekKey(), key::kUp);
  EXPECT_EQ(d.s.MinutesAdjust, 0);
}

// Continuous output asks the line for a key at a line end once in a
// while, not at every line: a key that arrives meanwhile stops the output
// at the first look after the pause, and a wait always asks again.
TEST_F(DoorTest, ContinuousOutputLooksAtTheLineOnceInAWhile) {
  FakeChannel& channel = Remote();
  d.s.PageLength = 0;  // continuous from the first line
  // Not one of these 200 line ends moves the clock, so they all fall within the pause after the
  // first look.
  for (int i = 0; i < 200; ++i) DoorNewLine(d, 1);
  EXPECT_EQ(channel.emptyLooks, 1) << "the clock stood still: one look";
  EXPECT_EQ(d.s.Continuous, 1);

  channel.Arrive("x", clock.ElapsedMs());
  DoorNewLine(d, 1);
  EXPECT_EQ(d.s.Continuous, 1) << "the look a moment ago still stands";
  // 10 ms is enough to end the pause between two looks.
  clock.Advance(10);
  DoorNewLine(d, 1);
  EXPECT_EQ(d.s.Continuous, 0) << "the key stops the output";
  EXPECT_EQ(channel.Available(), 0) << "and is thrown away";

  // After a wait the first line end asks the line at once.
  d.s.Continuous = 1;
  // Uses up the look for this moment, so that without the wait below the next line end could still
  // be relying on it.
  for (int i = 0; i < 3; ++i) DoorNewLine(d, 1);
  // The key comes 1 ms from now, so it is DoorWaitForInput that lets the clock reach it.
  channel.Arrive("y", clock.ElapsedMs() + 1);
  DoorWaitForInput(d);
  DoorNewLine(d, 1);
  EXPECT_EQ(d.s.Continuous, 0);
}

TEST_F(DoorTest, ClearScreenAndBackspace) {
  for (int ansi : {1, 0}) {
    FakeChannel& channel = Remote();
    d.s.Ansi = static_cast<int16_t>(ansi);
    console.screen.clear();
    DoorClearScreen(d);
    DoorBackspace(d, 2);
    // Without ANSI the caller gets a form feed instead of the clear and home sequences. The
    // console clears its own window in both modes.
    EXPECT_EQ(channel.output, (ansi == 1 ? "\x1b[2J\x1b[H" : "\f") + Erase(2));
    EXPECT_EQ(console.screen, "<clear window>" + Erase(2));
  }
}

TEST_F(DoorTest, CallerWithoutAnsiGetsNoEscapeSequences) {
  // The texts' own colours, with a sequence cut between two prints.
  const std::string first = "\x1b[0;1;33mNight\x1b[0;";
  // The rest of the sequence that the first text left open at "\x1b[0;". The filter must remember
  // between two prints that it is inside a sequence, or the caller would see "1;31m" before
  // "fang".
  const std::string second = "1;31mfang\x1b[0m";
  for (int ansi : {0, 1}) {
    SCOPED_TRACE("Ansi " + std::to_string(ansi));
    FakeChannel& channel = Remote();
    d.s.Ansi = static_cast<int16_t>(ansi);
    console.screen.clear();
    DoorPrint(d, first);
    DoorPrint(d, second, 0, 1);
    EXPECT_EQ(channel.output, ansi == 1 ? first + second + "\r\n" : "Nightfang\r\n");
    EXPECT_EQ(console.screen, first + second + "\r\n") << "the local screen keeps them";
  }
}

TEST_F(DoorTest, LocalCallSendsNothingAndTestsNoCarrier) {
  FakeChannel& channel = Remote();
  // The line is dead from the start, so any carrier test during this local call would end the
  // session and fail the test.
  channel.HangUpAt(0);
  // Overrides what Remote() set: a channel exists, but the call counts as local.
  d.s.LocalMode = 1;
  console.PressKey('\r', 1000);
  DoorPrint(d, "Hello", 1, 1);
  EXPECT_EQ(DoorInput(d, 5), "");
  EXPECT_EQ(channel.writes, 0);
  // The bell given to DoorPrint leaves no trace on the local screen.
  EXPECT_EQ(console.screen, "Hello\r\n" + kWhite + "\r\n");
}

TEST_F(DoorTest, InputEditsAndEchoes) {
  struct Case {
    const char* name;
    int width;
    // Letters come back in upper case, trailing blanks are cut from the result though they were
    // echoed, and keys beyond the width are dropped without echo. With width 1, "yz\bn\r" echoes
    // Y, ignores z, erases Y and takes N. A backspace on an empty line echoes nothing.
    std::string typed, result, echo;
  } cases[] = {
      {"lower case y", 1, "y\r", "Y", "Y"},
      {"full line ignores more", 1, "yz\r", "Y", "Y"},
      {"backspace frees the place", 1, "yz\bn\r", "N", "Y" + Erase(1) + "N"},
      {"enter alone", 1, "\r", "", ""},
      {"leading blanks kept", 10, "  ab  \r", "  AB", "  AB  "},
      {"backspace at the start", 3, "\b\bq\r", "Q", "Q"},
      {"control bytes ignored", 5, std::string("\x01" "a\x7f\x1b\xe1\0b\r", 8), "AB", "AB"},
  };
  for (const Case& c : cases) {
    FakeChannel& channel = Remote();
    console.screen.clear();
    channel.Arrive(c.typed, 0);
    EXPECT_EQ(DoorInput(d, c.width), c.result) << c.name;
    // White is sent before the first key, and Enter adds the line end on both screens.
    EXPECT_EQ(channel.output, kWhite + c.echo + "\r\n") << c.name;
    EXPECT_EQ(console.screen, kWhite + c.echo + "\r\n") << c.name;
  }
}

TEST_F(DoorTest, InputTakesKeysFromBothSides) {
  FakeChannel& channel = Remote();
  // The rising times make the keys alternate between the two sides; one input line collects them
  // all.
  console.PressKey('x', 1000);
  channel.Arrive("y", 2000);
  console.PressKey(key::kHome, 3000);  // status line switched: colour again
  console.PressKey(13, 4000);
  EXPECT_EQ(DoorInput(d, 5), "XY");
  EXPECT_EQ(channel.output, kWhite + "XY" + kWhite + "\r\n");
  // The input lets time pass through the clock's wait while no key is there.
  EXPECT_GT(clock.waits, 0);
}

class ShowFileTest : public DoorTest {
 protected:
  // Needs Remote() first, because it reads the output of the current line. It returns all output
  // since that line was made or last cleared, not just this file's.
  std::string ShowFile(const std::string& content) {
    const std::string path = dir.Write("text", content);
    DoorShowFile(d, path);
    return line->output;
  }
  TempDir dir;
};

TEST_F(ShowFileTest, MorePromptAnswers) {
  struct Case {
    const char* name;
    int ansi;
    std::vector<std::string> answers;
    std::string shown;  // digits: lines; P: prompt and removal; n: a line end
  } cases[] = {
      {"yes", 0, {"Y", "Y"}, "123P456P7"},
      {"lower case, blank", 0, {"y", " "}, "123P456P7"},
      {"enter", 0, {"\r", "\r"}, "123P456P7"},
      {"other keys wait", 0, {"X", "Y", "Y"}, "123P456P7"},
      {"no stops", 0, {"N"}, "123Pn"},
      {"continuous", 0, {"C"}, "123P4567"},
      {"redisplay", 0, {"R", "Y", "Y"}, "123P123P456P7"},
      {"ansi prompt", 1, {"Y", "Y"}, "123P456P7"},
  };
  for (const Case& c : cases) {
    FakeChannel& channel = Remote();
    console.screen.clear();
    d.s.Ansi = static_cast<int16_t>(c.ansi);
    d.s.PageLength = 3;
    // The clock keeps running from case to case, so the answers are timed from now, one second
    // apart.
    long long at = clock.ElapsedMs();
    for (const std::string& answer : c.answers) channel.Arrive(answer, at += 1000);

    const std::string yellow = c.ansi == 1 ? kYellow : "";
    // The file starts on a new line, and the yellow follows only in ANSI mode.
    std::string expected = "\r\n" + yellow;
    for (char token : std::string(c.shown)) {
      if (token == 'P') {
        // With ANSI the prompt goes by moving 45 columns left and clearing to the line end,
        // without it by 45 erasures. The yellow that follows undoes the prompt's own colours.
        expected += c.ansi == 1 ? kMoreAnsi + "\x1b[45D\x1b[K" : kMorePlain + Erase(45);
        expected += yellow;
      } else if (token == 'n') {
        expected += "\r\n";
      } else {
        expected += Line(token - '0');
      }
    }
    expected += "\r\n";
    EXPECT_EQ(ShowFile(SevenLines()), expected) << c.name;
    EXPECT_EQ(console.screen, expected) << c.name;
    // Even an answer that is not accepted, like the X, is read and thrown away.
    EXPECT_EQ(channel.Available(), 0) << c.name << ": every answer read";
  }
}

TEST_F(ShowFileTest, ContinuousRunStopsOnlyOnCtrlK) {
  Remote();
  d.s.Ansi = 0;
  d.s.PageLength = 3;
  // The caller is read before the console, so C answers the prompt although three console keys
  // carry the same time.
  line->Arrive("C", 1000);
  console.PressKey('x', 1000);
  console.PressKey(' ', 1000);
  console.PressKey(11, 1000);
  EXPECT_EQ(ShowFile(SevenLines()), "\r\n" + Line(1) + Line(2) + Line(3) + kMorePlain + Erase(45) +
                                        Line(4) + Line(5) + "\r\n" + "\r\n");
}

TEST_F(ShowFileTest, MarkedFiles) {
  Remote();
  d.s.Ansi = 0;
  // Short enough that an unmarked file of seven lines would pause twice.
  d.s.PageLength = 3;
  // "{": never a pause.
  EXPECT_EQ(ShowFile(SevenLines("{")), "\r\n" + std::string(1, '\0') + SevenLines() + "\r\n");

  // "@": the any-key prompt, and a Ctrl+K waiting from the start does not
  // stop the file (it answers the first prompt).
  line->output.clear();
  console.PressKey(11, clock.ElapsedMs());
  line->Arrive("x", clock.ElapsedMs() + 1000);
  // The marker itself is not shown: a zero byte goes out in its place.
  EXPECT_EQ(ShowFile(SevenLines("@")),
            "\r\n" + std::string(1, '\0') + Line(1) + Line(2) + Line(3) + kAnyKeyPlain + Erase(28) +
                Line(4) + Line(5) + Line(6) + kAnyKeyPlain + Erase(28) + Line(7) + "\r\n");
  EXPECT_TRUE(console.cursorVisible);
  // The state that belongs to one file must be back at 0, or the next file would inherit the
  // marked behaviour.
  EXPECT_EQ(d.s.MoreOn, 0);
  EXPECT_EQ(d.s.FileKind, 0);
}

TEST_F(ShowFileTest, EveryByteOfEveryBlockIsShown) {
  Remote();
  d.s.Ansi = 0;
  // A line feed in the second-to-last place of the first block, one byte
  // after it, and a second block.
  std::string content(1021, 'a');
  // The first 1024-byte block ends with Z: 1021 letters fill places 0 to 1020, then CR at 1021, LF
  // at 1022 and Z at 1023. The W is the first byte of the second block.
  content += "\r\nZ";
  content += "W\r\n";
  ASSERT_EQ(content[1022], '\n');
  EXPECT_EQ(ShowFile(content), "\r\n" + content + "\r\n");

  line->output.clear();
  // With 2048 bytes the last block is full, so the end of the file shows only as an empty read and
  // must add nothing to the output.
  content = std::string(2048, 'b');  // a multiple of the block length
  EXPECT_EQ(ShowFile(content), "\r\n" + content + "\r\n");
}

TEST_F(ShowFileTest, ScreenClearInTheFirstPieceSparesTheStatusRows) {
  Remote();
  const std::string content = "\x1b[2JHello\r\nSecond \x1b[2J\r\n";
  EXPECT_EQ(ShowFile(content), "\r\n" + kYellow + content + "\r\n");
  // On the local screen the first clear becomes a window clear, with four zero bytes in place of
  // the four bytes of the sequence. The second clear passes unchanged, and the caller gets the
  // content as it stands in the file.
  EXPECT_EQ(console.screen, "\r\n" + kYellow + "<clear window>" + std::string(4, '\0') +
                                "Hello\r\nSecond \x1b[2J\r\n" + "\r\n");
  // The status rows are drawn again once, after the clear.
  EXPECT_EQ(console.statusDraws, 1);
  EXPECT_EQ(d.s.StatusShowsInfo, 1);
}

TEST_F(ShowFileTest, ChoosesTheGraphicsVersionInAnsiModeOnly) {
  // HELP is found under its lower-case name, in the graphics version too. Without a graphics
  // version an ANSI caller gets the plain file, and with no file at all nothing is sent, not even
  // the opening line end.
  struct Case {
    std::vector<std::string> files;
    int ansi;
    std::string name, shown;
  } cases[] = {
      {{"menu1", "menu1G"}, 1, "menu1", "menu1G"},
      {{"menu1", "menu1G"}, 0, "menu1", "menu1"},
      {{"menu1"}, 1, "menu1", "menu1"},
      {{"help", "helpg"}, 1, "HELP", "helpg"},
      {{"help", "helpg"}, 0, "HELP", "help"},
      {{}, 1, "menu1", ""},
  };
  for (const Case& c : cases) {
    TempDir files;
    // Each file holds its own name, so the output tells which one was chosen.
    for (const std::string& name : c.files) files.Write(name, name + "\r\n");
    FakeChannel& channel = Remote();
    console.screen.clear();
    console.statusDraws = 0;
    d.s.Ansi = static_cast<int16_t>(c.ansi);
    DoorShowFile(d, files.path() + "/" + c.name);
    if (c.shown.empty()) {
      EXPECT_EQ(channel.output, "");
      EXPECT_EQ(console.screen, "");
      EXPECT_EQ(console.statusDraws, 0);
    } else {
      const std::string yellow = c.ansi == 1 ? kYellow : "";
      EXPECT_EQ(channel.output, "\r\n" + yellow + c.shown + "\r\n" + "\r\n") << c.name << c.ansi;
    }
  }
}

// A file of many blocks without a line end never reaches a MORE pause:
// the session's end still comes between its blocks, on the local screen
// (no caller's line to look at) as on a remote call.
TEST_F(ShowFileTest, TimeAndStopSignalsEndALongFileBetweenBlocks) {
  struct Case {
    const char* name;
    bool remote;
    bool timeUsedUp;  // else a stop signal
  } cases[] = {
      {"time used up, local", false, true},
      {"time used up, remote", true, true},
      {"stop signal, local", false, false},
  };
  const std::string block(1024, 'x');
  const std::string path = dir.Write("long", block + block + block);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.screen.clear();
    if (c.remote) Remote();
    if (c.timeUsedUp) {
      // The fixture allows 60 minutes; moving the start back by 3660 seconds leaves the call one
      // minute over.
      d.s.SessionStart -= 61 * 60;
    } else {
      clock.stopRequested = true;
    }
    EXPECT_NE(ExitStatus([&] { DoorShowFile(d, path); }), -1);
    // The first block went out, and no other.
    EXPECT_NE(console.screen.find(block), std::string::npos);
    // 1025 letters in a row could only come from a second block.
    EXPECT_EQ(console.screen.find(block + "x"), std::string::npos);
    // Gives the next case a full hour again and a local call, since a remote case leaves LocalMode
    // at 0.
    d.s.SessionStart = d.s.Now = DoorClock(d);
    d.s.LocalMode = 1;
    clock.stopRequested = false;
  }
}

// A directory or a FIFO where a text file should be is a missing file:
// nothing is shown, and the FIFO's open does not wait for a writer.
TEST_F(ShowFileTest, ATextThatIsNotARegularFileIsMissing) {
  // A door that waits on the FIFO or loops over the directory is ended by
  // the alarm rather than holding the test run.
  alarm(10);
  // The fixture's session is in ANSI mode, so the FIFO and the directory carry the names tried for
  // the graphics version.
  ASSERT_EQ(mkfifo((dir.path() + "/menu1G").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() + "/HELPG");
  dir.Write("HELP", "plain help\r\n");
  FakeChannel& channel = Remote();
  DoorShowFile(d, dir.path() + "/menu1");
  // There is no plain menu1 to fall back on, so nothing appears; HELP below does have a plain file
  // and is shown in place of the directory.
  EXPECT_EQ(channel.output, "");
  DoorShowFile(d, dir.path() + "/HELP");
  EXPECT_EQ(channel.output, "\r\n" + kYellow + "plain help\r\n\r\n");
  // Cancels the alarm, which would otherwise end the whole test program during a later test.
  alarm(0);
}

TEST_F(DoorTest, PressAnyKeyWaitsForAPrintableKey) {
  for (int ansi : {1, 0}) {
    FakeChannel& channel = Remote();
    d.s.Ansi = static_cast<int16_t>(ansi);
    // Escape, Page Up and the control byte are read and passed over; only the q, 400 ms on, ends
    // the wait.
    console.PressKey(key::kEsc, clock.ElapsedMs() + 100);
    console.PressKey(key::kPgUp, clock.ElapsedMs() + 200);
    channel.Arrive("\x01", clock.ElapsedMs() + 300);
    channel.Arrive("q", clock.ElapsedMs() + 400);
    DoorPressAnyKey(d);
    // The key is not echoed. The prompt is removed over its 28 columns, and the text colour comes
    // back only in ANSI mode.
    EXPECT_EQ(channel.output, ansi == 1 ? kAnyKeyAnsi + "\x1b[28D\x1b[K" + kYellow
                                        : kAnyKeyPlain + Erase(28));
    EXPECT_EQ(channel.Available(), 0);
  }
}

TEST_F(DoorTest, LostCarrierMidInputIsShownOnlyLocally) {
  FakeChannel& channel = Remote();
  channel.Arrive("ab", 0);
  channel.HangUpAt(5000);
  EXPECT_EQ(ExitStatus([&] { DoorInput(d, 10); }), kExitNormal);
  // The caller's side ends with the echo, with no farewell sent into the dead line.
  EXPECT_EQ(channel.output, kWhite + "AB");
  EXPECT_NE(console.screen.find("AB\r\n\r\nLost Carrier!\r\n\r\n"), std::string::npos);
  EXPECT_EQ(console.notices, std::vector<std::string>{"Lost Carrier!"});
  // The loss turns the call into a local one, which keeps the message on the console.
  EXPECT_EQ(d.s.LocalMode, 1);
  EXPECT_TRUE(channel.closed);
  EXPECT_FALSE(console.restored);
  EXPECT_GE(clock.ElapsedMs(), 5000);
  // The message and any pause after it must fit into two seconds after the hang-up.
  EXPECT_LT(clock.ElapsedMs(), 7000);
}

TEST_F(DoorTest, StopRequestEndsLikeALostCarrierWithoutPause) {
  for (bool remote : {false, true}) {
    clock.stopRequested = true;
    if (remote) Remote();
    console.screen.clear();
    console.notices.clear();
    // The first pass leaves this set; without the reset the check in the second pass would hold on
    // the old value.
    d.stopSignalled = false;
    const long long before = clock.ElapsedMs();
    EXPECT_EQ(ExitStatus([&] { DoorInput(d, 5); }), kExitNormal) << remote;
    EXPECT_TRUE(d.stopSignalled);
    EXPECT_EQ(console.notices, std::vector<std::string>{"Lost Carrier!"});
    EXPECT_NE(console.screen.find("Lost Carrier!"), std::string::npos);
    // Not one millisecond of the fake clock may pass, so neither a key wait nor a closing delay is
    // allowed here.
    EXPECT_EQ(clock.ElapsedMs(), before) << "no farewell pause";
    if (remote) {
      EXPECT_EQ(line->output.find("Lost Carrier!"), std::string::npos);
      EXPECT_TRUE(line->closed);
    }
  }
}

TEST_F(DoorTest, GetKeyReadsTheCallerFirstAndActsOnSysopKeys) {
  FakeChannel& channel = Remote();
  // The length keeps the NUL after the letter, which DoorGetKey returns as 0 before it turns to
  // the console.
  channel.Arrive(std::string("a\0", 2), 0);
  console.PressKey('b', 0);
  console.PressKey(key::kEsc, 0);
  console.PressKey(key::kCtrlF10, 0);
  console.PressKey(key::kPgUp, 0);
  console.PressKey(key::kF5, 0);  // the fake shell returns at once
  // The caller's two bytes come first, then the console keys in order. F5 yields 13 once the shell
  // has returned, and the final 0 means that no key is waiting.
  const int expected[] = {'A', 0, 'B', 27, 359, key::kPgUp, 13, 0};
  for (int want : expected) EXPECT_EQ(DoorGetKey(d), want);

  // The same kind of letters as above now come back in lower case, from the caller and the console
  // alike.
  d.s.InChat = 1;  // no case change in a chat
  channel.Arrive("c", 0);
  console.PressKey('d', 0);
  EXPECT_EQ(DoorGetKey(d), 'c');
  EXPECT_EQ(DoorGetKey(d), 'd');
}

TEST_F(DoorTest, F8ThrowsTheCallerOut) {
  FakeChannel& channel = Remote();
  console.PressKey(key::kF8, 0);
  EXPECT_EQ(ExitStatus([&] { DoorGetKey(d); }), kExitNormal);
  // Unlike after a lost carrier, the line still works, so the caller gets the message with a bell
  // and then the usual return text.
  EXPECT_EQ(channel.output, "\x1b[0;1;31m\r\n\r\nReturning You To The BBS\r\n\a" + kYellow +
                                "\r\n\r\nReturning to Test BBS.\r\n");
  // At least two seconds pass on the clock before the session is over, and the channel is closed
  // by then.
  EXPECT_GE(clock.ElapsedMs(), 2000);
  EXPECT_TRUE(channel.closed);
}

}  // namespace
