// Readers of the BBS configuration file, GAPBBS.CNF, DOOR.SYS, PCBOARD.DAT,
// PCBOARD.SYS and the PCBoard user file, run on real files in a temporary
// directory per test.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "door/session/door_error.h"
#include "door/session/door_files.h"
#include "door/session/drop_files.h"

namespace {

namespace fs = std::filesystem;

// Checks the drop-file readers by writing small files into a temporary directory and comparing
// what lands in a DoorSession. The fixture owns that directory and one session, s_; a test builds
// file text with a helper, writes it, calls a reader and looks at the fields. PcbMode in the
// session decides what is read: 0 takes GAPBBS.CNF and DOOR.SYS, 1 takes PCBOARD.DAT and
// PCBOARD.SYS with the user file. Since s_ lives through a whole test, loops that must not see old
// values reset it and then have to set DropDir again.
class DropFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters inside pattern itself, so dir_ can be taken from pattern
    // only after the call. DropDir gets no trailing slash and BbsDir gets one.
    std::string pattern = (fs::temp_directory_path() / "dropfiles.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ + "/bbs");
    s_.DropDir = dir_;
    s_.BbsDir = dir_ + "/bbs/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Bytes go out unchanged, line ends and zero bytes included. The ASSERT leaves only this helper:
  // the failure is recorded, but the calling test carries on.
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  std::string At(const std::string& name) const { return dir_ + "/" + name; }

  // The last line gets its line end only when lastEnded is true: {"A", "B"} with "\n" and false
  // gives "A\nB". An empty list still creates a file, of no bytes, which a reader treats
  // differently from no file.
  void WriteLines(const std::string& name, const std::vector<std::string>& lines,
                  const std::string& end = "\r\n", bool lastEnded = true) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      if (i + 1 < lines.size() || lastEnded) text += end;
    }
    Write(At(name), text);
  }

  // A DOOR.SYS of 31 lines; change single lines (1-based) before writing.
  static std::vector<std::string> DoorSys() {
    return {"COM1:",        "2400",      "8",        "3",        "N",
            "Y",            "N",         "Y",        "N",        "JOHN DOE",
            "SPRINGFIELD",  "555-1234",  "555-9876", "SECRET  ", "100",
            "42",           "12/01/26",  "3600",     "60",       "GR",
            "24",           "Y",         "ABC",      "1",        "12/31/27",
            "17",           "Z",         "5",        "6",        "70",
            "500"};
  }

  // Reads with whatever s_ holds at the time. DropDir must be dir_ and PcbMode 0, or the file just
  // written is not the one looked for.
  int ReadDoorSys(std::vector<std::string> lines, const std::string& name = "DOOR.SYS") {
    WriteLines(name, lines);
    return DoorReadDropFile(s_);
  }

  std::string dir_;
  DoorSession s_;
};

// A normal return gives 0, so comparing with an error constant also catches a read that did not
// throw. Exceptions other than DoorError are not caught here and fail the test.
int ErrorNumber(const std::function<void()>& read) {
  try {
    read();
  } catch (const DoorError& e) {
    return e.number;
  }
  return 0;
}

// --- BBS configuration file and mode ------------------------------------

TEST_F(DropFilesTest, ConfigFileGivesTrimmedDropDirAndWholeBbsName) {
  WriteLines("bbs.cfg", {"  /srv/Bbs/Drop  ", "The Dark Alley, Node 1 ", "ignored"});
  ReadBbsConfigFile(At("bbs.cfg"), s_);
  EXPECT_EQ(s_.DropDir, "/srv/Bbs/Drop");
  EXPECT_EQ(s_.BbsName, "The Dark Alley, Node 1 ");

  WriteLines("short.cfg", {"/srv/drop"});
  EXPECT_EQ(ErrorNumber([&] { ReadBbsConfigFile(At("short.cfg"), s_); }),
            kErrorInputPastEnd);
}

// The comparison is exact in case, length and blanks. No value at all (nullopt) counts like any
// other text and gives 0.
TEST(PcbModeTest, OnlyExactlyPcbSelectsPcboard) {
  EXPECT_EQ(PcbModeFor(std::string("PCB")), 1);
  for (const char* other : {"pcb", "PCB ", " PCB", "PCBOARD", ""}) {
    EXPECT_EQ(PcbModeFor(std::string(other)), 0) << '"' << other << '"';
  }
  EXPECT_EQ(PcbModeFor(std::nullopt), 0);
}

// --- Paths ---------------------------------------------------------------

TEST(PathTest, JoinAcceptsEitherTrailingSeparator) {
  EXPECT_EQ(JoinPath("/a/b", "X"), "/a/b/X");
  EXPECT_EQ(JoinPath("/a/b/", "X"), "/a/b/X");
  // A trailing backslash is replaced by the slash, not followed by one. An empty directory adds no
  // slash, since "/X" would point at the root instead of the current directory.
  EXPECT_EQ(JoinPath("/a/b\\", "X"), "/a/b/X");
  EXPECT_EQ(JoinPath("/", "X"), "/X");
  EXPECT_EQ(JoinPath("", "X"), "X");
}

TEST(TrimFieldTest, LastZeroBecomesBlankThenBlanksGo) {
  // The explicit length 5 keeps the zero byte in the string. It turns into a blank first, and then
  // three blanks are dropped from the end. A zero in the middle stays, and so do leading blanks.
  EXPECT_EQ(DoorTrimField(std::string("AB  \0", 5)), "AB");
  EXPECT_EQ(DoorTrimField(std::string("A\0B", 3)), std::string("A\0B", 3));
  EXPECT_EQ(DoorTrimField(std::string("  ")), "");
  EXPECT_EQ(DoorTrimField(" A "), " A");
}

// --- DOOR.SYS -------------------------------------------------------------

TEST_F(DropFilesTest, DoorSysFieldsWithEveryLineEnd) {
  struct Ending {
    const char* end;
    bool lastEnded;
  };
  for (Ending e : {Ending{"\r\n", true}, Ending{"\n", true}, Ending{"\r\n", false},
                   Ending{"\n", false}}) {
    SCOPED_TRACE(std::string(e.end == std::string("\n") ? "LF" : "CRLF") +
                 (e.lastEnded ? "" : ", last line unended"));
    // A fresh session, so that values of the previous ending cannot satisfy the checks below. It
    // clears DropDir too, hence the next line.
    s_ = DoorSession{};
    s_.DropDir = dir_;
    WriteLines("DOOR.SYS", DoorSys(), e.end, e.lastEnded);
    ASSERT_EQ(DoorReadDropFile(s_), 0);
    EXPECT_EQ(s_.ComPort, 1);
    EXPECT_EQ(s_.LocalMode, 0);
    EXPECT_EQ(s_.CallerBaud, 2400);
    EXPECT_EQ(s_.DataBits, 8);
    EXPECT_EQ(s_.Node, 0);  // no lock file
    EXPECT_EQ(s_.PortSpeed, 2400);
    EXPECT_EQ(s_.ScreenOn, 1);
    EXPECT_EQ(s_.PrinterOn, 0);
    EXPECT_EQ(s_.PageBell, 1);
    EXPECT_EQ(s_.CallerAlarm, 0);
    EXPECT_EQ(s_.CallerName, "JOHN DOE");
    EXPECT_EQ(s_.City, "SPRINGFIELD");
    EXPECT_EQ(s_.HomePhone, "555-1234");
    EXPECT_EQ(s_.BusinessPhone, "555-9876");
    // The file has "SECRET" followed by two blanks; this field is trimmed, unlike the caller's
    // name, which keeps its blanks.
    EXPECT_EQ(s_.Password, "SECRET");
    EXPECT_EQ(s_.SecurityLevel, 100);
    EXPECT_EQ(s_.TimesOn, 42);
    EXPECT_EQ(s_.LastCallDate, "12/01/26");
    EXPECT_EQ(s_.MinutesAllowed, 60);
    EXPECT_EQ(s_.Ansi, 1);
    EXPECT_EQ(s_.PageLength, 24);
    EXPECT_EQ(s_.Expert, 1);
    EXPECT_EQ(s_.ExpiryDate, "12/31/27");
    EXPECT_EQ(s_.RecordNumber, 17);
    EXPECT_EQ(s_.Uploads, 5);
    EXPECT_EQ(s_.Downloads, 6);
    EXPECT_EQ(s_.DownloadKToday, 70);
    EXPECT_EQ(s_.DownloadKMax, 500);
  }
}

// Each case changes a few lines of DoorSys() and looks at one field. The getters return int64_t,
// so fields of different widths share one table; they take the session as an argument and stay
// valid when s_ is reset.
TEST_F(DropFilesTest, DoorSysLineValues) {
  using Field = std::function<int64_t(const DoorSession&)>;
  const Field port = [](const DoorSession& s) { return s.ComPort; };
  const Field local = [](const DoorSession& s) { return s.LocalMode; };
  const Field baud = [](const DoorSession& s) { return s.CallerBaud; };
  const Field speed = [](const DoorSession& s) { return s.PortSpeed; };
  const Field screen = [](const DoorSession& s) { return s.ScreenOn; };
  const Field alarm = [](const DoorSession& s) { return s.CallerAlarm; };
  const Field level = [](const DoorSession& s) { return s.SecurityLevel; };
  const Field ansi = [](const DoorSession& s) { return s.Ansi; };
  const Field expert = [](const DoorSession& s) { return s.Expert; };
  const Field timesOn = [](const DoorSession& s) { return s.TimesOn; };
  struct Case {
    std::vector<std::pair<int, std::string>> lines;  // line number, text
    const Field* field;
    int64_t expected;
  };
  const Case cases[] = {
      {{{1, "COM0:"}}, &port, 0},
      {{{1, "COM0:"}}, &local, 1},
      {{{1, "COM2:"}}, &port, 2},
      {{{1, "COM3:"}}, &port, 3},
      {{{1, "COM3:"}}, &local, 0},
      {{{1, "COM"}}, &port, 0},
      {{{1, "COM"}}, &local, 1},
      {{{1, ""}}, &port, 0},
      {{{2, "2400"}, {5, "N"}}, &speed, 2400},
      {{{2, "115200"}, {5, "N"}}, &speed, 115200},
      {{{2, "115200"}, {5, "N"}}, &baud, 115200},
      {{{5, "Y"}}, &speed, 19200},
      {{{5, "9600"}}, &speed, 9600},
      {{{5, "38400"}}, &speed, 38400},
      {{{5, "115200"}}, &speed, 115200},
      {{{5, ""}}, &speed, 0},
      {{{6, "YES"}}, &screen, 1},
      {{{6, "y"}}, &screen, 0},
      {{{6, ""}}, &screen, 0},
      {{{9, "Y"}}, &alarm, 1},
      {{{15, "  12ABC"}}, &level, 12},
      {{{15, "2.5"}}, &level, 2},
      {{{15, "3.5"}}, &level, 4},
      {{{15, "-32768"}}, &level, -32768},
      {{{15, "32767"}}, &level, 32767},
      {{{15, "ABC"}}, &level, 0},
      {{{16, "2147483647"}}, &timesOn, 2147483647},
      {{{20, "GR"}}, &ansi, 1},
      {{{20, "gr"}}, &ansi, 0},
      {{{20, "NG"}}, &ansi, 0},
      {{{20, "GR "}}, &ansi, 0},
      {{{22, "Y"}}, &expert, 1},
      {{{22, "y"}}, &expert, 0},
      {{{22, "YES"}}, &expert, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = DoorSys();
    std::string trace;
    for (const auto& [line, text] : c.lines) {
      // Case lines count from 1, the vector from 0.
      lines[static_cast<size_t>(line - 1)] = text;
      trace += "line " + std::to_string(line) + " \"" + text + "\" ";
    }
    SCOPED_TRACE(trace);
    s_ = DoorSession{};
    s_.DropDir = dir_;
    ASSERT_EQ(ReadDoorSys(lines), 0);
    EXPECT_EQ((*c.field)(s_), c.expected);
  }
}

TEST_F(DropFilesTest, DoorSysNodeKeptOnlyWithLockFileInBbsDir) {
  struct Case {
    const char* lockFile;  // nullptr: none
    bool inBbsDir;
    int16_t node;
  };
  for (Case c : {Case{nullptr, true, 0}, Case{"DUMMY.LOK", true, 3},
                 Case{"dummy.lok", true, 3}, Case{"DUMMYLOK.DAT", true, 3},
                 Case{"dummylok.dat", true, 3}, Case{"DUMMY.LOK", false, 0}}) {
    SCOPED_TRACE(c.lockFile ? std::string(c.lockFile) + (c.inBbsDir ? "" : " in DropDir")
                            : "no lock file");
    // Lock files of the previous case have to go, both in bbs and in dir_, or a later case that
    // expects node 0 would find one.
    fs::remove_all(dir_ + "/bbs");
    fs::create_directory(dir_ + "/bbs");
    fs::remove(At("DUMMY.LOK"));
    // The lock file is empty: its presence alone decides.
    if (c.lockFile) Write((c.inBbsDir ? dir_ + "/bbs/" : dir_ + "/") + c.lockFile, "");
    ASSERT_EQ(ReadDoorSys(DoorSys()), 0);
    EXPECT_EQ(s_.Node, c.node);
  }
}

TEST_F(DropFilesTest, DoorSysShortFileAndOverflowThrow) {
  std::vector<std::string> thirty = DoorSys();
  thirty.pop_back();
  EXPECT_EQ(ErrorNumber([&] { ReadDoorSys(thirty); }), kErrorInputPastEnd);
  // The file exists but is empty, so this is an input error; a file that is not there gives the
  // return value 1 instead.
  EXPECT_EQ(ErrorNumber([&] { ReadDoorSys({}); }), kErrorInputPastEnd);

  struct Case {
    int line;
    const char* text;
  };
  for (Case c : {Case{15, "40000"}, Case{15, "-32769"}, Case{15, "32767.5"},
                 Case{19, "99999999999999999999999999"}, Case{16, "2147483648"},
                 Case{2, "-2147483649"}}) {
    SCOPED_TRACE(std::string("line ") + std::to_string(c.line) + " \"" + c.text + "\"");
    std::vector<std::string> lines = DoorSys();
    lines[static_cast<size_t>(c.line - 1)] = c.text;
    EXPECT_EQ(ErrorNumber([&] { ReadDoorSys(lines); }), kErrorOverflow);
  }
}

TEST_F(DropFilesTest, DoorSysLinesReadWhole) {
  std::vector<std::string> lines = DoorSys();
  // Commas, quotes and tabs do not split a line, and the blanks around the name are kept.
  lines[9] = "  SMITH, JOHN  ";
  lines[10] = "ODD\tPLACE, \"QUOTED\"";
  // As long as a line may be, and a line longer than that: it is cut, and
  // the lines after it are still in step.
  std::string odd = std::string("A\0\xff", 3) + std::string(kMaxTextLine - 3, 'x');
  // Exactly kMaxTextLine bytes, with a zero byte and a 0xff among them. The next line starts with
  // the same bytes, so after the cut both phones compare equal to odd.
  lines[11] = odd;
  lines[12] = odd + std::string(100000, 'y');
  ASSERT_EQ(ReadDoorSys(lines), 0);
  EXPECT_EQ(s_.CallerName, "  SMITH, JOHN  ");
  EXPECT_EQ(s_.City, "ODD\tPLACE, \"QUOTED\"");
  EXPECT_EQ(s_.HomePhone, odd);
  EXPECT_EQ(s_.BusinessPhone, odd);
  EXPECT_EQ(s_.SecurityLevel, 100);
}

TEST_F(DropFilesTest, DropFilesFoundInLowerCaseOrReportedMissing) {
  // A drop file that is not there is reported by the value 1, with no exception.
  EXPECT_EQ(DoorReadDropFile(s_), 1);
  std::vector<std::string> lines = DoorSys();
  lines[9] = "LOWER CASE";
  ASSERT_EQ(ReadDoorSys(lines, "door.sys"), 0);
  EXPECT_EQ(s_.CallerName, "LOWER CASE");
  // The exact name wins over the lower-case one.
  lines[9] = "UPPER CASE";
  ASSERT_EQ(ReadDoorSys(lines, "DOOR.SYS"), 0);
  EXPECT_EQ(s_.CallerName, "UPPER CASE");

  EXPECT_EQ(DoorReadBbsData(s_), BbsDataResult::kMissing);
  // In this mode the PCBoard files are looked for, so the two DOOR.SYS files written above do not
  // count and the result is 1 again.
  s_.PcbMode = 1;
  EXPECT_EQ(DoorReadBbsData(s_), BbsDataResult::kMissing);
  EXPECT_EQ(DoorReadDropFile(s_), 1);
  EXPECT_EQ(DoorFileMissing(At("nothing")), 1);
  EXPECT_EQ(DoorFileMissing(At("DOOR.SYS")), 0);
}

// --- GAPBBS.CNF -------------------------------------------------------------

std::string GapRecord(const std::string& sysop, const std::string& bbsDir) {
  // A record of blanks with four fields laid over it: sysop at 0, password at 16, GenDir at 206
  // and BbsDir at 232. A sysop longer than 16 bytes would be partly overwritten by the password.
  std::string r(kGapbbsRecordLength, ' ');
  r.replace(0, sysop.size(), sysop);
  r.replace(16, 13, "PASSWORD     ");
  r.replace(206, 10, "C:\\GAP\\GEN");
  r.replace(232, bbsDir.size(), bbsDir);
  return r;
}

TEST_F(DropFilesTest, GapbbsCnfFields) {
  struct Case {
    std::string file;
    const char* name;
    std::string sysop;
    std::string bbsDir;
  };
  // Text fields are trimmed after a zero in their last byte has become a blank: "  /Bbs", 19
  // blanks and a zero fill the 26 bytes of BbsDir and give "/Bbs". Files cut at 240 or 234 bytes
  // still read as kOk with what they hold. In the last case 31 characters start at 232 and the
  // first 26 come back.
  const Case cases[] = {
      {GapRecord("SYSOP", "C:\\GAP\\MAIN"), "GAPBBS.CNF", "SYSOP", "C:\\GAP\\MAIN"},
      {GapRecord("", "/srv/Gap/Main"), "gapbbs.cnf", "", "/srv/Gap/Main"},
      {GapRecord("Mixed Case Name", "  /Bbs" + std::string(19, ' ') + '\0'), "GAPBBS.CNF",
       "Mixed Case Name", "/Bbs"},
      {GapRecord("A SYSOP NAME 16C", "").substr(0, 240), "GAPBBS.CNF", "A SYSOP NAME 16C",
       ""},
      {GapRecord(std::string(15, ' ') + '\0', "/b").substr(0, 234), "GAPBBS.CNF", "", "/b"},
      {GapRecord("X", "/a/very/long/directory/name/cut") + "trailing bytes", "GAPBBS.CNF",
       "X", "/a/very/long/directory/nam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" sysop \"" + c.sysop + "\""));
    // Both spellings are removed, because an upper-case file left over would win over the
    // lower-case one of this case.
    fs::remove(At("GAPBBS.CNF"));
    fs::remove(At("gapbbs.cnf"));
    Write(At(c.name), c.file);
    s_ = DoorSession{};
    s_.DropDir = dir_;
    ASSERT_EQ(DoorReadBbsData(s_), BbsDataResult::kOk);
    EXPECT_EQ(s_.SysopName, c.sysop);
    EXPECT_EQ(s_.BbsDir, c.bbsDir);
  }
  EXPECT_EQ(s_.GenDir, "C:\\GAP\\GEN");
}

// --- PCBOARD.DAT ------------------------------------------------------------

std::vector<std::string> PcboardDat(const std::string& userFile) {
  // The lines that are read are 1 (version), 2 (sysop), 29 (user file), 90 and 91 (node). The
  // others hold their own number, so a reader that is off by a line shows which one it took.
  std::vector<std::string> lines(91);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = "filler " + std::to_string(i + 1);
  lines[0] = "*** PCBoard Version 14.0 Data File ***";
  lines[1] = "THE SYSOP";
  lines[28] = "  " + userFile + "  ";
  lines[89] = "-1";
  lines[90] = "4";
  return lines;
}

TEST_F(DropFilesTest, PcboardDatFields) {
  s_.PcbMode = 1;
  struct Case {
    size_t lineCount;
    const char* line1;
    const char* line90;
    BbsDataResult result;
    int16_t node;
  };
  const Case cases[] = {
      {91, nullptr, "-1", BbsDataResult::kOk, 4},
      {91, nullptr, "0 ", BbsDataResult::kOk, 4},
      {90, nullptr, "0", BbsDataResult::kOk, 0},
      {91, "PCBOARD 15.0", nullptr, BbsDataResult::kWrongVersion, 9},
      {91, "1 4", nullptr, BbsDataResult::kWrongVersion, 9},
      {1, "VERSION 12", nullptr, BbsDataResult::kWrongVersion, 9},
      {91, "v14", nullptr, BbsDataResult::kOk, 4},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = PcboardDat("/srv/Pcb/USERS");
    if (c.line1) lines[0] = c.line1;
    if (c.line90) lines[89] = c.line90;
    // The cut comes after the edits, since lines[89] must still exist when it is set. The case
    // with one line gives kWrongVersion and no input error, so the version is judged before
    // further lines are required.
    lines.resize(c.lineCount);
    SCOPED_TRACE(lines[0] + " / " + (lines.size() >= 90 ? lines[89] : "") + " / " +
                 std::to_string(c.lineCount) + " lines");
    WriteLines("PCBOARD.DAT", lines);
    // A mark: a wrong version must leave the node at 9, while a good file replaces it with 4 or 0.
    s_.Node = 9;
    ASSERT_EQ(DoorReadBbsData(s_), c.result);
    EXPECT_EQ(s_.Node, c.node);
    if (c.result == BbsDataResult::kOk) {
      EXPECT_EQ(s_.SysopName, "THE SYSOP");
      EXPECT_EQ(s_.BbsDir, "/srv/Pcb/USERS");
    }
  }

  for (size_t count : {89, 90}) {
    SCOPED_TRACE(std::to_string(count) + " lines, node line not \"0\"");
    std::vector<std::string> lines = PcboardDat("/u");
    lines.resize(count);
    WriteLines("PCBOARD.DAT", lines);
    EXPECT_EQ(ErrorNumber([&] { DoorReadBbsData(s_); }), kErrorInputPastEnd);
  }
}

// --- PCBOARD.SYS and the user file --------------------------------------------

void Put16(std::string& b, size_t at, int value) {
  // Low byte first: 1500 is 0x05DC and is stored as DC 05, and -1 as FF FF. The caller must keep
  // at + 1 inside the string, as no index is checked.
  b[at] = static_cast<char>(value & 0xff);
  b[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

std::string PcboardSys() {
  // Offsets count from 0. The flags at 0 and 2 are two characters of text, "-1" for on, while
  // those at 4 and 6 are 16-bit integers. Both speeds are text, and the port at 125 is a single
  // digit character.
  std::string b(kPcboardSysLength, ' ');
  b.replace(0, 2, "-1");
  b.replace(2, 2, " 0");
  Put16(b, 4, -1);
  Put16(b, 6, 0);
  b[11] = 'Y';
  b.replace(13, 5, "38400");
  b.replace(18, 5, "9600 ");
  Put16(b, 23, 2);
  b.replace(40, 12, "PASSWORD    ");
  Put16(b, 63, 1500);
  b.replace(84, 25, "JANE Q. CALLER, THE 2ND  ");
  Put16(b, 109, 45);
  b[125] = '2';
  return b;
}

std::string UserRecord(const std::string& city, double kToday) {
  // Each replace puts in as many bytes as it takes out, so the record keeps its length and records
  // can be joined into a file.
  std::string r(kPcbUserRecordLength, ' ');
  r.replace(0, 25, "JANE Q. CALLER, THE 2ND  ");
  r.replace(25, city.size(), city);
  r.replace(61, 13, "555-0001     ");
  r.replace(74, 13, "555-0002     ");
  r.replace(87, 6, "261201");
  r[98] = 'Y';
  // 200 is negative where char is signed; the reader must take the byte as unsigned to get level
  // 200.
  r[107] = static_cast<char>(200);
  Put16(r, 108, 1234);
  r[110] = 23;
  Put16(r, 111, 7);
  Put16(r, 113, 8);
  r.replace(185, 6, "271231");
  // The eight bytes of the double go in as this machine stores them.
  std::memcpy(r.data() + 208, &kToday, sizeof kToday);
  return r;
}

TEST_F(DropFilesTest, PcboardSysAndUserRecordFields) {
  s_.PcbMode = 1;
  s_.BbsDir = At("USERS");
  Write(At("PCBOARD.SYS"), PcboardSys());
  // Record numbers count from 1, and PcboardSys() asks for 2. The neighbours carry other cities
  // and kilobytes, so reading the wrong record shows up in City.
  Write(At("USERS"), UserRecord("FIRST RECORD", 1.0) + UserRecord("GOTHAM CITY", 12.5) +
                         UserRecord("THIRD RECORD", 3.0));
  ASSERT_EQ(DoorReadDropFile(s_), 0);
  EXPECT_EQ(s_.ScreenOn, 1);
  EXPECT_EQ(s_.PrinterOn, 0);
  EXPECT_EQ(s_.PageBell, 1);  // the integer -1 counts as on as well
  EXPECT_EQ(s_.CallerAlarm, 0);
  EXPECT_EQ(s_.Ansi, 1);
  EXPECT_EQ(s_.PortSpeed, 38400);
  EXPECT_EQ(s_.CallerBaud, 9600);
  EXPECT_EQ(s_.ComPort, 2);
  EXPECT_EQ(s_.LocalMode, 0);
  EXPECT_EQ(s_.DataBits, 8);
  EXPECT_EQ(s_.RecordNumber, 2);
  EXPECT_EQ(s_.Password, "PASSWORD");
  EXPECT_EQ(s_.DownloadKMax, 1500);
  EXPECT_EQ(s_.CallerName, "JANE Q. CALLER, THE 2ND");
  EXPECT_EQ(s_.MinutesAllowed, 45);

  EXPECT_EQ(s_.City, "GOTHAM CITY");
  EXPECT_EQ(s_.BusinessPhone, "555-0001");
  EXPECT_EQ(s_.HomePhone, "555-0002");
  // Stored as year, month, day: "261201" becomes "12/01/26".
  EXPECT_EQ(s_.LastCallDate, "12/01/26");
  EXPECT_EQ(s_.Expert, 1);
  EXPECT_EQ(s_.SecurityLevel, 200);
  EXPECT_EQ(s_.TimesOn, 1234);
  EXPECT_EQ(s_.PageLength, 23);
  EXPECT_EQ(s_.Uploads, 7);
  EXPECT_EQ(s_.Downloads, 8);
  EXPECT_EQ(s_.ExpiryDate, "12/31/27");
  EXPECT_EQ(s_.DownloadKToday, 12);  // 12.5 rounds to the even 12
}

TEST_F(DropFilesTest, PcboardSysLocalCall) {
  s_.PcbMode = 1;
  std::string sys = PcboardSys();
  // "Local" in place of the caller's speed makes the call local: the port becomes 0 although byte
  // 125 says '1', and the speed is given as 2400.
  sys.replace(18, 5, "Local");
  sys[125] = '1';
  Write(At("pcboard.sys"), sys);
  ASSERT_EQ(DoorReadDropFile(s_), 0);
  EXPECT_EQ(s_.CallerBaud, 2400);
  EXPECT_EQ(s_.ComPort, 0);
  EXPECT_EQ(s_.LocalMode, 1);
}

TEST_F(DropFilesTest, PcbUserRecordOutOfReachChangesNothing) {
  s_.PcbMode = 1;
  struct Case {
    const char* what;
    int recordNumber;
    std::string userFile;  // empty: no user file
  };
  // Records are taken whole or not at all. Number 3 of a file of two, a second record of only 399
  // bytes, and the numbers 0 and -1 all leave the user fields alone, and the read still returns 0.
  const Case cases[] = {
      {"no user file", 1, ""},
      {"record past the end", 3, UserRecord("ONE", 1.0) + UserRecord("TWO", 2.0)},
      {"record cut short", 2, UserRecord("ONE", 1.0) + UserRecord("TWO", 2.0).substr(0, 399)},
      {"record number 0", 0, UserRecord("ONE", 1.0)},
      {"negative record number", -1, UserRecord("ONE", 1.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sys = PcboardSys();
    Put16(sys, 23, c.recordNumber);
    Write(At("PCBOARD.SYS"), sys);
    fs::remove(At("USERS"));
    if (!c.userFile.empty()) Write(At("USERS"), c.userFile);
    s_.BbsDir = At("USERS");
    // Marks that must survive. RecordNumber, by contrast, comes from PCBOARD.SYS and changes even
    // when the record cannot be reached.
    s_.City = "BEFORE";
    s_.TimesOn = 99;
    s_.DownloadKToday = 77;
    ASSERT_EQ(DoorReadDropFile(s_), 0);
    EXPECT_EQ(s_.RecordNumber, c.recordNumber);
    EXPECT_EQ(s_.City, "BEFORE");
    EXPECT_EQ(s_.TimesOn, 99);
    EXPECT_EQ(s_.DownloadKToday, 77);
  }
}

TEST_F(DropFilesTest, PcbKilobytesTodayRounding) {
  s_.PcbMode = 1;
  s_.BbsDir = At("USERS");
  std::string sys = PcboardSys();
  Put16(sys, 23, 1);
  Write(At("PCBOARD.SYS"), sys);
  struct Case {
    double value;
    int32_t expected;
  };
  // Halves go to the even neighbour, 13.5 to 14 and -2.5 to -2. What does not fit 32 bits, or is
  // no number or infinite, gives 0 here, whereas a number too large in DOOR.SYS throws.
  for (Case c : {Case{13.5, 14}, Case{-2.5, -2}, Case{2147483647.0, 2147483647},
                 Case{3e9, 0}, Case{std::nan(""), 0}, Case{HUGE_VAL, 0}}) {
    SCOPED_TRACE(c.value);
    Write(At("USERS"), UserRecord("X", c.value));
    ASSERT_EQ(DoorReadDropFile(s_), 0);
    EXPECT_EQ(s_.DownloadKToday, c.expected);
  }
}

TEST_F(DropFilesTest, ShortPcboardSysReadsMissingBytesAsZero) {
  s_.PcbMode = 1;
  s_.BbsDir = At("USERS");
  // The name starts at offset 84, so ten of its bytes are left. Minutes at 109 and the port at 125
  // lie past the end and read as zero, which makes the call local; the speed at 13 is still there.
  Write(At("PCBOARD.SYS"), PcboardSys().substr(0, 94));
  s_.MinutesAllowed = 5;
  ASSERT_EQ(DoorReadDropFile(s_), 0);
  EXPECT_EQ(s_.CallerName, "JANE Q. CA");  // what the file holds of it
  EXPECT_EQ(s_.MinutesAllowed, 0);
  EXPECT_EQ(s_.ComPort, 0);
  EXPECT_EQ(s_.LocalMode, 1);
  EXPECT_EQ(s_.PortSpeed, 38400);
}

// Whatever the files hold, a reader returns or throws a DoorError.
TEST_F(DropFilesTest, ArbitraryBytesNeverBreakTheReaders) {
  // A fixed seed, so a failing round can be run again.
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 600);
  // The length is given because the set contains a zero byte, which would otherwise end it after
  // two characters.
  const std::string_view bytes("\r\n\0\xff 0123456789-.YNGRLocal", 26);
  std::uniform_int_distribution<size_t> pick(0, bytes.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string content(static_cast<size_t>(length(random)), '\0');
    for (char& c : content) {
      // Odd rounds use arbitrary bytes; even rounds draw from line ends, digits and letters the
      // readers look for, which gets further into the parsing.
      c = round % 2 ? static_cast<char>(byte(random)) : bytes[pick(random)];
    }
    for (const char* name : {"DOOR.SYS", "GAPBBS.CNF", "PCBOARD.SYS", "USERS"}) {
      Write(At(name), content);
    }
    Write(At("PCBOARD.DAT"), "14\n" + content);
    for (int16_t mode : {int16_t{0}, int16_t{1}}) {
      DoorSession s;
      s.DropDir = dir_;
      s.PcbMode = mode;
      try {
        DoorReadBbsData(s);
        // Set again after DoorReadBbsData, which may have put random text there; mode 1 needs it
        // to name the user file.
        s.BbsDir = At("USERS");
        DoorReadDropFile(s);
        ReadBbsConfigFile(At("DOOR.SYS"), s);
      } catch (const DoorError&) {
      } catch (const std::exception& e) {
        // A DoorError is an accepted outcome and ends this pass; any other standard exception
        // fails the test with its round number.
        ADD_FAILURE() << "round " << round << ": " << e.what();
      }
    }
  }
}

}  // namespace
