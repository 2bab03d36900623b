// The drop-file converter, run in memory on a temporary directory; the
// files it writes read back by the door and played on; and once as the
// real program.
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "door/door.h"
#include "door/session/drop_files.h"
#include "dropgen/dropgen.h"
#include "tests/session_harness.h"

namespace fs = std::filesystem;

namespace {

// Runs the converter on a temporary directory and compares its return status, its screen text and
// the bytes of DOOR.SYS and GAPBBS.CNF with expected values. CallInfoLines() is the input and
// kDoorSys its expected result; cases change single lines of both. RunIn calls RunDropgen in
// memory with a fixed date, password and colour choice, while RunProgram starts the built program
// and reads its output through a pipe. Two further tests hand the converted files to the door's
// readers and to a played session. WriteInputs has to come before a run that is to convert.
constexpr char kToday[] = "12-22-2026";

// The ASSERT ends only this helper, so a failed write is recorded while the test goes on.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  ASSERT_TRUE(f.good()) << path;
}

// A file that does not exist reads as an empty string, so tests that care about existence ask
// fs::exists as well.
std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The last line gets its end too; a test that wants it open cuts it off afterwards.
std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// A CALLINFO.BBS with the caller's details at the lines the converter
// takes and a marker on every other line.
std::vector<std::string> CallInfoLines() {
  std::vector<std::string> l(kCallInfoLines);
  for (size_t i = 0; i < l.size(); ++i) l[i] = "unused " + std::to_string(i + 1);
  l[0] = "MAYA QUINN";        // 1 name
  l[1] = "3";                 // 2 speed code: 9600
  l[2] = "LAKEVIEW, OR";      // 3 city
  l[3] = "50";                // 4 security level
  l[4] = "90";                // 5 minutes
  l[5] = "COLOR";             // 6 graphics
  l[6] = "  OPENSESAME ";     // 7 password
  l[14] = " 12 ";             // 15 downloads
  l[16] = " 503-555-0142 ";   // 17 phone
  l[18] = "EXPERT";           // 19 expert
  l[19] = "  zmodem";         // 20 first character
  l[21] = " 17 ";             // 22 times on
  l[22] = " 0 ";              // 23 page length
  l[24] = " X ";              // 25
  l[25] = " 3 ";              // 26
  l[26] = " 8 ";              // 27 data bits
  l[27] = "REMOTE";           // 28
  l[28] = " COM2 ";           // 29 port name
  return l;
}

// The DOOR.SYS of CallInfoLines().
const std::vector<std::string> kDoorSys = {
    "COM2:", "9600", "8", "", "N", "Y", "N", "N", "N", "MAYA QUINN",
    "LAKEVIEW, OR", "503-555-0142", "503-555-0142", "OPENSESAME", "50", "17", kToday,
    "5400", "90", "GR", "0", "Y", "1234567", "", "2", "Z", "X", "3", "12", "12", ""};

// The screen of a run that reads CALLINFO.BBS at path, without colours.
std::string ReadingScreen(const std::string& path) {
  return "\n\n"
         "             Nightfang ][ dropgen Version 1.0\n"
         " Drop-file converter of the Nightfang team - CALLINFO.BBS to DOOR.SYS and GAPBBS.CNF\n"
         "\n"
         "Reading: " + path + "\n";
}

// The order of the two "Writing:" lines is the order in which the files are written; the test with
// unwritable outputs depends on it.
const std::string kWritingScreen =
    "Writing: GAPBBS.CNF\n"
    "Writing: DOOR.SYS\n"
    "\n"
    "Dropgen Completed! Door.Sys, and Gapbbs.Cnf Created!\n"
    "\n";

const std::string kUsageScreen =
    "You must state a parameter!!\n"
    "\n"
    "    /gap   >Makes DOOR.SYS, and GAPBBS.CNF for GAP 4.x\n"
    "\n";

// GAPBBS.CNF as the converter writes it, field by field.
std::string ExpectedGapbbs(const std::string& password13) {
  // password13 must have exactly 13 characters, or what follows shifts. The parts add up to 258
  // bytes: 29 up to the password's end, 24 from the loop, 127 of names and three paths of 26. That
  // puts GEN at 206 and MAIN at 232, where the door looks for them.
  std::string r = std::string(16, ' ') + password13;
  // The length 2 keeps the zero byte, at which a plain literal would end.
  for (int i = 0; i < 12; ++i) r += std::string("\x6e\x00", 2);
  r += "ANSWERS CALLERSDOORS.DATFORUM.DATNEWS    EXITN   PWRD     FSEC     MSGS     "
       "NEWUSER         REMOTE   TCAN     USERS    WELCOME ";
  r += PadOrCut("C:\\GAP\\UPLOAD", 26) + PadOrCut("C:\\GAP\\GEN", 26) +
       PadOrCut("C:\\GAP\\MAIN", 26);
  return r;
}

// The status stays -1 when no exit status was obtained, for example when a started program was
// ended by a signal.
struct RunResult {
  int status = -1;
  std::string screen;
};

// Writes dropgen.cfg and CALLINFO.BBS into dir.
void WriteInputs(const fs::path& dir, const std::vector<std::string>& callInfo,
                 const std::string& end = "\r\n") {
  // The fourth line of dropgen.cfg names the caller file; the blanks around it are ignored and the
  // path is taken relative to dir. The parameter end applies to CALLINFO.BBS alone.
  WriteFile(dir / "dropgen.cfg", "WILDCAT\r\nNODE 1\r\n\r\n  CALLINFO.BBS \r\n");
  WriteFile(dir / "CALLINFO.BBS", Joined(callInfo, end));
}

RunResult RunIn(const fs::path& dir, const std::vector<std::string>& args,
                const std::string& password = "", bool colour = false) {
  // The settings stand for what the real program takes from its surroundings: current directory,
  // date, DROPGEN_PASSWORD and whether output goes to a terminal. With them fixed, the result does
  // not depend on the machine or the day.
  DropgenSettings settings;
  settings.dir = dir.string();
  settings.today = kToday;
  settings.password = password;
  settings.colour = colour;
  std::ostringstream out;
  RunResult r;
  r.status = RunDropgen(args, settings, out);
  r.screen = out.str();
  return r;
}

class DropgenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into tmpl, so dir is set from it after the call.
    std::string tmpl = (fs::temp_directory_path() / "nfdropgen.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Without arguments this is a plain "/GAP" run with no password and no colours, in this test's
  // own directory.
  RunResult Run(const std::vector<std::string>& args = {"/GAP"},
                const std::string& password = "", bool colour = false) {
    return RunIn(dir, args, password, colour);
  }

  // DOOR.SYS split at its CRLF line ends (each line must have one).
  std::vector<std::string> DoorSysLines() {
    const std::string text = ReadFile(dir / "DOOR.SYS");
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      // A last line without CRLF is reported and left out, so the list also comes out shorter than
      // expected.
      if (end == std::string::npos) {
        ADD_FAILURE() << "DOOR.SYS ends without CRLF";
        break;
      }
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  void Clear() {
    // The directory itself stays; only what is in it goes, so that a case cannot pass on the
    // output of the one before.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry);
  }

  fs::path dir;
};

TEST_F(DropgenTest, WritesEveryDoorSysLineWhateverTheLineEnds) {
  const std::string ends[] = {"\r\n", "\n"};
  for (const std::string& end : ends) {
    for (bool lastEnded : {true, false}) {
      SCOPED_TRACE(testing::Message() << (end == "\n" ? "LF" : "CRLF")
                                      << (lastEnded ? "" : ", last line unended"));
      Clear();
      WriteInputs(dir, CallInfoLines(), end);
      if (!lastEnded) {
        std::string text = ReadFile(dir / "CALLINFO.BBS");
        text.resize(text.size() - end.size());
        WriteFile(dir / "CALLINFO.BBS", text);
      }
      RunResult r = Run();
      EXPECT_EQ(r.status, kDropgenDone) << r.screen;
      // Output lines end in CRLF even where the input used LF.
      EXPECT_EQ(ReadFile(dir / "DOOR.SYS"), Joined(kDoorSys, "\r\n"));
    }
  }
}

TEST_F(DropgenTest, CallInfoLinesGiveDoorSysLines) {
  struct Case {
    const char* what;
    std::map<int, std::string> callInfo;  // CALLINFO.BBS line: text
    std::map<int, std::string> doorSys;   // DOOR.SYS line: expected text
  };
  const Case cases[] = {
      {"speed 0", {{2, "0"}}, {{1, "COM2:"}, {2, "2400"}}},
      {"speed 1", {{2, "1"}}, {{1, "COM2:"}, {2, "300"}}},
      {"speed 2", {{2, "2"}}, {{2, "1200"}}},
      {"speed 4", {{2, "4"}}, {{2, "19200"}}},
      {"speed 5 is local even when REMOTE", {{2, "5"}, {28, "REMOTE"}}, {{1, "COM0:"}, {2, "0"}}},
      {"speed 7 unknown", {{2, "7"}}, {{1, "COM2:"}, {2, ""}}},
      {"speed 7, LOCAL", {{2, "7"}, {28, "LOCAL"}}, {{1, "COM0:"}, {2, ""}}},
      {"speed code compared exactly", {{2, " 3"}}, {{1, "COM2:"}, {2, ""}}},
      {"LOCAL trimmed", {{2, "0"}, {28, "  LOCAL "}}, {{1, "COM0:"}, {2, "2400"}}},
      {"local in lower case is remote", {{28, "local"}}, {{1, "COM2:"}}},
      {"minutes 45", {{5, "45"}}, {{18, "2700"}, {19, "45"}}},
      {"minutes as read", {{5, " 45 "}}, {{18, "2700"}, {19, " 45 "}}},
      {"minutes with a fraction", {{5, "1.5"}}, {{18, "90"}, {19, "1.5"}}},
      {"no minutes", {{5, ""}}, {{18, "0"}, {19, ""}}},
      {"color in lower case", {{6, "color"}}, {{20, "NG"}}},
      {"COLOR with a blank", {{6, "COLOR "}}, {{20, "NG"}}},
      {"MONO", {{6, "MONO"}}, {{20, "NG"}}},
      {"NOVICE between blanks", {{19, " NOVICE "}}, {{22, "N"}}},
      {"novice in lower case", {{19, "novice"}}, {{22, "Y"}}},
      {"line 20 lower case", {{20, "x-modem"}}, {{26, "X"}}},
      {"line 20 blanks only", {{20, "   "}}, {{26, ""}}},
      {"name, city and level as read", {{1, " ann o'hara, jr "}, {3, " X "}, {4, " 9"}},
       {{10, " ann o'hara, jr "}, {11, " X "}, {15, " 9"}}},
      {"control bytes of the name as '?', CP437 letters kept",
       {{1, std::string("M\x1b]2;X\a\x7f \x9b\x84\0Z", 13)}},
       {{10, "M?]2;X?? \x9b\x84?Z"}}},
      {"password blank", {{7, "   "}}, {{14, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    std::vector<std::string> lines = CallInfoLines();
    for (const auto& [n, text] : c.callInfo) lines[static_cast<size_t>(n - 1)] = text;
    WriteInputs(dir, lines);
    ASSERT_EQ(Run().status, kDropgenDone);
    std::vector<std::string> expected = kDoorSys;
    for (const auto& [n, text] : c.doorSys) expected[static_cast<size_t>(n - 1)] = text;
    // The whole file is compared, so a change that spills into a line the case does not name also
    // fails.
    EXPECT_EQ(DoorSysLines(), expected);
  }
}

TEST_F(DropgenTest, ParameterFormsAndScreens) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool writes;
    std::string screen;
  };
  const std::string reading = ReadingScreen("CALLINFO.BBS");
  // "/GAP" is found in any case and inside a longer argument, but not when split over two. Another
  // parameter still reads the inputs and returns kDropgenDone, yet writes nothing. No argument, or
  // only blanks, shows the usage text and fails.
  const Case cases[] = {
      {{"/GAP"}, kDropgenDone, true, reading + kWritingScreen},
      {{"/gap"}, kDropgenDone, true, reading + kWritingScreen},
      {{"  /GaP  "}, kDropgenDone, true, reading + kWritingScreen},
      {{"XX/GAPYY"}, kDropgenDone, true, reading + kWritingScreen},
      {{"-n", "/gap"}, kDropgenDone, true, reading + kWritingScreen},
      {{"/G", "AP"}, kDropgenDone, false, reading},
      {{"/PCB"}, kDropgenDone, false, reading},
      {{}, kDropgenFailed, false, kUsageScreen},
      {{"   "}, kDropgenFailed, false, kUsageScreen},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The brackets make blanks and the borders between arguments visible in a failure message.
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    Clear();
    WriteInputs(dir, CallInfoLines());
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.screen, c.screen);
    EXPECT_EQ(fs::exists(dir / "DOOR.SYS"), c.writes);
    EXPECT_EQ(fs::exists(dir / "GAPBBS.CNF"), c.writes);
  }
}

TEST_F(DropgenTest, ColoursOnATerminal) {
  // No input file exists yet, so the usage text must come before dropgen.cfg is looked for. Only
  // this screen starts by clearing the terminal; each of the three screens ends by resetting the
  // colours.
  EXPECT_EQ(Run({}, "", true).screen,
            "\x1b[2J\x1b[H"
            "\x1b[0;1;31mYou must state a parameter!!\n"
            "\n"
            "\x1b[0;1;33m    /\x1b[0;1;34mgap   \x1b[0;1;36m>Makes DOOR.SYS, and GAPBBS.CNF for GAP 4.x\n"
            "\n"
            "\x1b[0m");
  WriteInputs(dir, CallInfoLines());
  EXPECT_EQ(Run({"/GAP"}, "", true).screen,
            "\n\n"
            "\x1b[0;1;31m             Nightfang ][ dropgen Version 1.0\n"
            "\x1b[0;1;33m Drop-file converter of the Nightfang team - CALLINFO.BBS to DOOR.SYS and "
            "GAPBBS.CNF\n"
            "\n"
            "\x1b[0;1;33mReading: \x1b[0;1;34mCALLINFO.BBS\n"
            "\x1b[0;1;33mWriting: \x1b[0;1;34mGAPBBS.CNF\n"
            "\x1b[0;1;33mWriting: \x1b[0;1;34mDOOR.SYS\n"
            "\n"
            "\x1b[0;1;37mDropgen Completed! Door.Sys, and Gapbbs.Cnf Created!\n"
            "\n"
            "\x1b[0m");
  // Without dropgen.cfg the heading is not shown either, only the message.
  fs::remove(dir / "dropgen.cfg");
  EXPECT_EQ(Run({"/GAP"}, "", true).screen,
            "\x1b[0;37mDropgen.Cfg file not found in current directory!\n\x1b[0m");
}

TEST_F(DropgenTest, UnreadableInputsWriteNothing) {
  const std::string oldGapbbs = "old gapbbs";
  const std::string oldDoorSys = "old door.sys\r\n";
  const std::string cfgMessage = "Dropgen.Cfg file not found in current directory!\n";
  const std::string callInfoMessage =
      ReadingScreen("CALLINFO.BBS") + "Callinfo.BBS file not found or invalid!\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    std::string screen;
  };
  // Each function spoils one input after a good pair was written. A dropgen.cfg of three lines
  // counts as not found, since the path is on the fourth. A CALLINFO.BBS one line short is
  // invalid, and a directory of that name has its own message.
  const Case cases[] = {
      {"no dropgen.cfg", [](const fs::path& d) { fs::remove(d / "dropgen.cfg"); }, cfgMessage},
      {"dropgen.cfg of 3 lines",
       [](const fs::path& d) { WriteFile(d / "dropgen.cfg", "A\r\nB\r\nC\r\n"); }, cfgMessage},
      {"no CALLINFO.BBS", [](const fs::path& d) { fs::remove(d / "CALLINFO.BBS"); },
       callInfoMessage},
      {"CALLINFO.BBS of 29 lines",
       [](const fs::path& d) {
         std::vector<std::string> lines = CallInfoLines();
         lines.pop_back();
         WriteFile(d / "CALLINFO.BBS", Joined(lines, "\r\n"));
       },
       callInfoMessage},
      {"CALLINFO.BBS is a directory",
       [](const fs::path& d) {
         fs::remove(d / "CALLINFO.BBS");
         fs::create_directory(d / "CALLINFO.BBS");
       },
       ReadingScreen("CALLINFO.BBS") + "Callinfo.BBS is not a regular file!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Run once with no outputs present and once with old ones, which a failed run must leave byte
    // for byte as they were.
    for (bool earlierFiles : {false, true}) {
      Clear();
      WriteInputs(dir, CallInfoLines());
      if (earlierFiles) {
        WriteFile(dir / "GAPBBS.CNF", oldGapbbs);
        WriteFile(dir / "DOOR.SYS", oldDoorSys);
      }
      // Must follow WriteInputs, which would otherwise put the spoiled file right again.
      c.spoil(dir);
      // The unknown parameter fails with the same screen, so the inputs are read before the
      // parameter decides whether anything is written.
      for (const char* param : {"/GAP", "NOGAP"}) {
        RunResult r = Run({param});
        EXPECT_EQ(r.status, kDropgenFailed) << param;
        EXPECT_EQ(r.screen, c.screen) << param;
      }
      if (earlierFiles) {
        EXPECT_EQ(ReadFile(dir / "GAPBBS.CNF"), oldGapbbs);
        EXPECT_EQ(ReadFile(dir / "DOOR.SYS"), oldDoorSys);
      } else {
        EXPECT_FALSE(fs::exists(dir / "GAPBBS.CNF"));
        EXPECT_FALSE(fs::exists(dir / "DOOR.SYS"));
      }
    }
  }
}

TEST_F(DropgenTest, ConfigFileNameAndCallInfoPathAsWritten) {
  fs::create_directory(dir / "Wildcat");
  WriteFile(dir / "Wildcat" / "CallInfo.bbs", Joined(CallInfoLines(), "\r\n"));
  // Only the upper-case name exists: it is read, its path kept in its case.
  WriteFile(dir / "DROPGEN.CFG", "1\n2\n3\n  Wildcat/CallInfo.bbs  \n");
  RunResult r = Run();
  EXPECT_EQ(r.status, kDropgenDone);
  EXPECT_EQ(r.screen, ReadingScreen("Wildcat/CallInfo.bbs") + kWritingScreen);

  // With both, dropgen.cfg is the one read.
  WriteFile(dir / "dropgen.cfg", "1\n2\n3\nnowhere/CALLINFO.BBS\n");
  r = Run();
  EXPECT_EQ(r.status, kDropgenFailed);
  EXPECT_EQ(r.screen, ReadingScreen("nowhere/CALLINFO.BBS") +
                          "Callinfo.BBS file not found or invalid!\n");

  // An absolute path.
  const std::string absolute = (dir / "Wildcat" / "CallInfo.bbs").string();
  // An absolute path is used as it stands, not joined to the converter's directory.
  WriteFile(dir / "dropgen.cfg", "1\n2\n3\n" + absolute + "\n");
  EXPECT_EQ(Run().screen, ReadingScreen(absolute) + kWritingScreen);
}

TEST_F(DropgenTest, GapbbsRecordByteForByte) {
  struct Case {
    const char* password;
    std::string field;
  };
  // The field is 13 wide: "hunter2" is filled up with six blanks, and the 14 characters of the
  // second password lose their last one.
  const Case cases[] = {
      {"", std::string(13, ' ')},
      {"hunter2", "hunter2      "},
      {"Fourteen Chars", "Fourteen Char"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    Clear();
    WriteInputs(dir, CallInfoLines());
    ASSERT_EQ(Run({"/GAP"}, c.password).status, kDropgenDone);
    const std::string expected = ExpectedGapbbs(c.field);
    // Guards the expectation itself: a slip in ExpectedGapbbs would otherwise look like an error
    // of the converter.
    ASSERT_EQ(expected.size(), 258u);
    EXPECT_EQ(ReadFile(dir / "GAPBBS.CNF"), expected);
  }
}

TEST_F(DropgenTest, EarlierFilesGapbbsKeepsItsTailDoorSysReplaced) {
  struct Case {
    std::string gapbbs;
    std::string expected;
  };
  // 300 bytes, of which the last 42 lie behind the 258-byte record and must survive. The running
  // alphabet makes a tail that was moved by a byte differ.
  std::string longer;
  for (int i = 0; i < 300; ++i) longer += static_cast<char>('A' + i % 26);
  const Case cases[] = {
      {longer, ExpectedGapbbs(std::string(13, ' ')) + longer.substr(258)},
      {"short", ExpectedGapbbs(std::string(13, ' '))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapbbs.size());
    Clear();
    WriteInputs(dir, CallInfoLines());
    WriteFile(dir / "GAPBBS.CNF", c.gapbbs);
    // Forty lines are more than the 31 written, so leftovers would show if DOOR.SYS were
    // overwritten in place like GAPBBS.CNF.
    WriteFile(dir / "DOOR.SYS", Joined(std::vector<std::string>(40, "old line"), "\r\n"));
    ASSERT_EQ(Run().status, kDropgenDone);
    EXPECT_EQ(ReadFile(dir / "GAPBBS.CNF"), c.expected);
    EXPECT_EQ(ReadFile(dir / "DOOR.SYS"), Joined(kDoorSys, "\r\n"));
  }
}

TEST_F(DropgenTest, UnwritableOutputShowsErrorNumberAndStep) {
  const std::string reading = ReadingScreen("CALLINFO.BBS");
  WriteInputs(dir, CallInfoLines());
  // A directory of the same name cannot be opened as a file for writing, which makes the step fail
  // without relying on permissions.
  fs::create_directory(dir / "GAPBBS.CNF");
  RunResult r = Run();
  EXPECT_EQ(r.status, kDropgenFailed);
  // The number after "at line:" tells the step: 3000 for GAPBBS.CNF, 4000 for DOOR.SYS. GAPBBS.CNF
  // is first, so a failure there must leave no DOOR.SYS.
  EXPECT_EQ(r.screen, reading + "Writing: GAPBBS.CNF\nError # 75 at line: 3000\n");
  EXPECT_FALSE(fs::exists(dir / "DOOR.SYS"));

  fs::remove(dir / "GAPBBS.CNF");
  fs::create_directory(dir / "DOOR.SYS");
  r = Run();
  EXPECT_EQ(r.status, kDropgenFailed);
  EXPECT_EQ(r.screen, reading +
                          "Writing: GAPBBS.CNF\nWriting: DOOR.SYS\nError # 75 at line: 4000\n");
}

// --- The door reads what the converter wrote ------------------------------------

TEST_F(DropgenTest, DoorReadsTheConvertedCaller) {
  WriteInputs(dir, CallInfoLines());
  ASSERT_EQ(Run({"/GAP"}, "hunter2").status, kDropgenDone);
  DoorSession s;
  // BbsDir and PcbMode keep their defaults: GAPBBS.CNF and DOOR.SYS are read, and GAPBBS.CNF
  // supplies BbsDir.
  s.DropDir = dir.string();
  ASSERT_EQ(DoorReadBbsData(s), BbsDataResult::kOk);
  ASSERT_EQ(DoorReadDropFile(s), 0);
  EXPECT_EQ(s.SysopName, "");
  EXPECT_EQ(s.BbsDir, "C:\\GAP\\MAIN");
  EXPECT_EQ(s.GenDir, "C:\\GAP\\GEN");
  EXPECT_EQ(s.ComPort, 2);
  EXPECT_EQ(s.LocalMode, 0);
  EXPECT_EQ(s.CallerBaud, 9600);
  EXPECT_EQ(s.PortSpeed, 9600);
  EXPECT_EQ(s.DataBits, 8);
  EXPECT_EQ(s.Node, 0);
  EXPECT_EQ(s.ScreenOn, 1);
  EXPECT_EQ(s.PrinterOn, 0);
  EXPECT_EQ(s.PageBell, 0);
  EXPECT_EQ(s.CallerAlarm, 0);
  EXPECT_EQ(s.CallerName, "MAYA QUINN");
  EXPECT_EQ(s.City, "LAKEVIEW, OR");
  EXPECT_EQ(s.HomePhone, "503-555-0142");
  EXPECT_EQ(s.BusinessPhone, "503-555-0142");
  // This is the caller's password from DOOR.SYS; "hunter2" went into GAPBBS.CNF and must not turn
  // up here.
  EXPECT_EQ(s.Password, "OPENSESAME");
  EXPECT_EQ(s.SecurityLevel, 50);
  EXPECT_EQ(s.TimesOn, 17);
  // The date passes through as text, in the converter's form with dashes and a four-digit year.
  EXPECT_EQ(s.LastCallDate, kToday);
  EXPECT_EQ(s.MinutesAllowed, 90);
  EXPECT_EQ(s.Ansi, 1);
  EXPECT_EQ(s.PageLength, 0);
  EXPECT_EQ(s.Expert, 1);
  EXPECT_EQ(s.ExpiryDate, "2");
  EXPECT_EQ(s.RecordNumber, 0);  // "Z"
  EXPECT_EQ(s.Uploads, 3);
  EXPECT_EQ(s.Downloads, 12);
  EXPECT_EQ(s.DownloadKToday, 12);
  EXPECT_EQ(s.DownloadKMax, 0);

  // A local call at speed code 5, plain text, a novice.
  std::vector<std::string> lines = CallInfoLines();
  lines[1] = "5";
  lines[5] = "MONO";
  lines[18] = "NOVICE";
  WriteInputs(dir, lines);
  ASSERT_EQ(Run().status, kDropgenDone);
  // A fresh session, so that port, colours and expert flag of the first caller cannot linger.
  s = DoorSession{};
  s.DropDir = dir.string();
  ASSERT_EQ(DoorReadDropFile(s), 0);
  EXPECT_EQ(s.ComPort, 0);
  EXPECT_EQ(s.LocalMode, 1);
  EXPECT_EQ(s.CallerBaud, 0);
  EXPECT_EQ(s.Ansi, 0);
  EXPECT_EQ(s.Expert, 0);
}

TEST_F(SessionTest, ConvertedCallerIsEnrolled) {
  // Keeps the harness from writing its own drop files over the converted ones.
  writeDropFiles = false;
  WriteInputs(DropDir(), CallInfoLines());
  RunResult converted = RunIn(DropDir(), {"/GAP"});
  ASSERT_EQ(converted.status, kDropgenDone) << converted.screen;

  // The script of keys and expected texts is set up first; RunSession below plays it.
  Keys("\r");  // title
  Expect("Welcome Ninja Warrior.. ");
  Keys("3\r");
  Keys("N\r");
  Expect("MAYA QUINN");  // the stats screen
  Keys(" ");
  Keys("Q\r");
  Keys("Y\r");
  Expect("Returning to " + bbsName + ".\r\n");
  EXPECT_EQ(RunSession(), kExitNormal);

  ASSERT_EQ(Players().size(), 1u);
  const PlayerRecord p = Player(1);
  EXPECT_EQ(p.BbsFirstName, PadOrCut("MAYA", 16));
  EXPECT_EQ(p.BbsLastName, PadOrCut("QUINN", 16));
  EXPECT_EQ(p.Clan, 3);
  // The door used the converted files, not the harness's own.
  EXPECT_EQ(ReadFile(fs::path(DropDir()) / "DOOR.SYS"), Joined(kDoorSys, "\r\n"));
}

// --- The real program --------------------------------------------------------------

std::string LocalDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The local date, in the same form as kToday; its ten characters and the closing zero fit the
  // buffer.
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%m-%d-%Y", &local);
  return buffer;
}

// Runs the program in dir with args; its output through a pipe, read
// until it closes (for at most 20 seconds).
RunResult RunProgram(const fs::path& dir, const std::vector<const char*>& args) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // The child sends its standard output into the pipe and then closes both original ends; only
    // descriptor 1 is left, so the pipe closes when the program exits.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("DROPGEN_PASSWORD", "hunter2", 1);
    std::vector<char*> argv{const_cast<char*>("dropgen")};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    // execv needs a null pointer after the last argument.
    argv.push_back(nullptr);
    execv(DROPGEN_BINARY, argv.data());
    // Reached only if execv fails. _exit, unlike exit, runs no exit handlers and flushes no
    // buffers copied from the test process.
    _exit(127);
  }
  // The parent must give up its write end, or read would never report the end of the output.
  close(out[1]);
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // Waits at most 100 ms at a time, so the deadline is looked at again even while the program is
    // silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    r.screen.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  // Collects the child so that it does not stay behind as a zombie. With a failed fork there is
  // nothing to wait for and the status remains -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  return r;
}

TEST_F(DropgenTest, ProgramConvertsInItsCurrentDirectory) {
  WriteInputs(dir, CallInfoLines());
  RunResult usage = RunProgram(dir, {});
  EXPECT_NE(usage.status, 0);
  EXPECT_EQ(usage.screen, kUsageScreen);  // a pipe gets no colours

  const std::string before = LocalDate();
  RunResult r = RunProgram(dir, {"x", "/gap"});
  const std::string after = LocalDate();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, ReadingScreen("CALLINFO.BBS") + kWritingScreen);
  EXPECT_EQ(ReadFile(dir / "GAPBBS.CNF"), ExpectedGapbbs("hunter2      "));
  std::vector<std::string> lines = DoorSysLines();
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_TRUE(lines[16] == before || lines[16] == after) << lines[16];
  // With the date checked, the fixed one is put in its place and the remaining lines can be
  // compared with kDoorSys in one go.
  lines[16] = kToday;
  EXPECT_EQ(lines, kDoorSys);
}

}  // namespace
