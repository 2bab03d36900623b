// DOOR32.SYS: the reader against the session fields, the checks of the
// caller's line, the session start in DOOR32 mode, and whole runs of the
// real program with the caller's telnet socket handed down as a BBS does.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "door/channel_posix.h"
#include "door/door.h"
#include "door/session/door32.h"
#include "door/session/door_error.h"
#include "door/session/drop_files.h"
#include "records/layouts.h"
#include "tests/door_fixture.h"
#include "tests/process_harness.h"

namespace {

using namespace proc;

// Tests the DOOR32.SYS path at rising depth: the reader on a bare DoorSession, then
// Door32LineProblem and OpenCallerLine on real descriptors, then a session start over the DoorTest
// fakes, and last the real binary spawned with a socket at a chosen descriptor. The cases start
// from the eleven lines of kTelnet and change a few, so one edited line accounts for each
// difference in the result. The drop file has to be on disk before the start or Spawn that reads
// it. Descriptors pass between the test, the Door harness and the child process, so who closes
// which end matters throughout.
struct SocketPair {
  // -1 marks an end this struct no longer owns. A test that gives an end away sets it to -1, or
  // the destructor would close a number that may already belong to something else.
  int fds[2] = {-1, -1};
  // EXPECT rather than ASSERT, because ASSERT returns from the function and does not compile in a
  // constructor.
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
};

// The last line gets the end too: {"2", "5"} becomes "2\r\n5\r\n", and an empty list gives an
// empty text.
std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

// A descriptor number that is certainly not open.
int ClosedDescriptor() {
  // dup takes the lowest free number and close frees it again, so the number holds only until the
  // next descriptor is opened. Call this after the test has opened its own files.
  const int fd = dup(0);
  close(fd);
  return fd;
}

// --- The reader ------------------------------------------------------------

struct FileCase {
  const char* name;
  std::string fileName;
  std::string text;
  // Expected session fields, or the DoorError number when non-zero.
  int error = 0;
  // comPort is derived, not read from the file: the cases expect 1 for comm types 1 and 2, and 0
  // for a local call.
  int16_t commType = 0, comPort = 0, localMode = 0;
  int32_t handle = 0, baud = 0;
  // The defaults from here on let an error case stop after its error number.
  std::string callerName = "";
  int32_t record = 0;
  int16_t security = 0, minutes = 0, ansi = 0, node = 0;
};

// GoogleTest finds this by its name and argument type; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class Door32Reader : public testing::TestWithParam<FileCase> {};

TEST_P(Door32Reader, FillsTheSession) {
  const FileCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.path / c.fileName, c.text);
  DoorSession s;
  s.DropDir = dir.path.string();
  // The family selects which drop file DoorReadDropFile looks for, so it is set before either
  // reader is called.
  s.Family = DropFamily::kDoor32;
  ASSERT_EQ(DoorReadBbsData(s), BbsDataResult::kOk);  // no BBS data file to read
  if (c.error != 0) {
    // Stays 0 when nothing is thrown, so a reader that accepts the bad file fails the comparison
    // below.
    int number = 0;
    try {
      DoorReadDropFile(s);
    } catch (const DoorError& e) {
      number = e.number;
    }
    EXPECT_EQ(number, c.error);
    return;
  }
  ASSERT_EQ(DoorReadDropFile(s), 0);
  // No line of the file holds this name; the reader supplies it itself.
  EXPECT_EQ(s.SysopName, "Sysop");
  EXPECT_EQ(s.CommType, c.commType);
  EXPECT_EQ(s.ComPort, c.comPort);
  EXPECT_EQ(s.LocalMode, c.localMode);
  EXPECT_EQ(s.CommHandle, c.handle);
  EXPECT_EQ(s.CallerBaud, c.baud);
  // The single speed line fills both the caller's speed and the port speed.
  EXPECT_EQ(s.PortSpeed, c.baud);
  EXPECT_EQ(s.CallerName, c.callerName);
  EXPECT_EQ(s.RecordNumber, c.record);
  EXPECT_EQ(s.SecurityLevel, c.security);
  EXPECT_EQ(s.MinutesAllowed, c.minutes);
  EXPECT_EQ(s.Ansi, c.ansi);
  EXPECT_EQ(s.Node, c.node);
  // What DOOR32.SYS does not carry stays blank or zero.
  EXPECT_EQ(s.City, "");
  EXPECT_EQ(s.Password, "");
  EXPECT_EQ(s.PageLength, 0);
  EXPECT_EQ(s.TimesOn, 0);
  EXPECT_EQ(s.DataBits, 0);
  EXPECT_EQ(s.BbsDir, "");
}

const std::vector<std::string> kTelnet = {"2", "5", "115200", "Some BBS 3.1", "17",
                                          "Jane Roe", "NightOwl", "50", "45", "1", "3"};

// kTelnet with some lines (numbered from 1) changed.
std::string With(std::vector<std::pair<size_t, std::string>> edits) {
  // A copy, so kTelnet stays the same for the other cases.
  std::vector<std::string> lines = kTelnet;
  // Line numbers start at 1 and vector indexes at 0: {10, "2"} sets lines[9], the emulation. The
  // number must lie between 1 and 11, as nothing checks it.
  for (const auto& [line, text] : edits) lines[line - 1] = text;
  return Lines(lines);
}

// The values after the text follow the field order of FileCase: error, commType, comPort,
// localMode, handle, baud, name, record, security, minutes, ansi, node. Emulation 1, 2 and 4 give
// Ansi 1, while 0, 5 and a missing line give 0. The lambda turns each name into part of the test
// name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, Door32Reader,
    testing::Values(
        FileCase{"Telnet", "DOOR32.SYS", Lines(kTelnet), 0, 2, 1, 0, 5, 115200, "Jane Roe", 17,
                 50, 45, 1, 3},
        FileCase{"LowerCaseNameAndLfEnds", "door32.sys", Lines(kTelnet, "\n"), 0, 2, 1, 0, 5,
                 115200, "Jane Roe", 17, 50, 45, 1, 3},
        FileCase{"Local", "DOOR32.SYS", With({{1, "0"}, {2, "-1"}}), 0, 0, 0, 1, -1, 115200,
                 "Jane Roe", 17, 50, 45, 1, 3},
        FileCase{"Serial", "DOOR32.SYS", With({{1, "1"}, {3, "38400"}}), 0, 1, 1, 0, 5, 38400,
                 "Jane Roe", 17, 50, 45, 1, 3},
        FileCase{"NameKeptWholeWithComma", "DOOR32.SYS", With({{6, "Roe, Jane"}}), 0, 2, 1,
                 0, 5, 115200, "Roe, Jane", 17, 50, 45, 1, 3},
        FileCase{"MinutesNotSeconds", "DOOR32.SYS", With({{9, "3"}}), 0, 2, 1, 0, 5, 115200,
                 "Jane Roe", 17, 50, 3, 1, 3},
        FileCase{"EmulationAscii", "DOOR32.SYS", With({{10, "0"}}), 0, 2, 1, 0, 5, 115200,
                 "Jane Roe", 17, 50, 45, 0, 3},
        FileCase{"EmulationAvatarIsAnsi", "DOOR32.SYS", With({{10, "2"}}), 0, 2, 1, 0, 5,
                 115200, "Jane Roe", 17, 50, 45, 1, 3},
        FileCase{"EmulationFourIsAnsi", "DOOR32.SYS", With({{10, "4"}}), 0, 2, 1, 0, 5,
                 115200, "Jane Roe", 17, 50, 45, 1, 3},
        FileCase{"EmulationUnknownIsAscii", "DOOR32.SYS", With({{10, "5"}}), 0, 2, 1, 0, 5,
                 115200, "Jane Roe", 17, 50, 45, 0, 3},
        FileCase{"MissingLinesReadBlank", "DOOR32.SYS",
                 Lines({"2", "5", "2400", "Some BBS", "17", "Jane Roe"}), 0, 2, 1, 0, 5, 2400,
                 "Jane Roe", 17, 0, 0, 0, 0},
        FileCase{"SecurityTooLarge", "DOOR32.SYS", With({{8, "99999"}}), kErrorOverflow}),
    [](const testing::TestParamInfo<FileCase>& p) { return p.param.name; });

TEST(Door32, MissingFileAndFamilies) {
  ScratchDir dir;
  DoorSession s;
  s.DropDir = dir.path.string();
  s.Family = DropFamily::kDoor32;
  // A DOOR.SYS is not taken for a DOOR32.SYS.
  WriteFile(dir.path / "DOOR.SYS", Lines(std::vector<std::string>(31, "1")));
  // A missing file is the return value 1, not a DoorError. The DOOR.SYS beside it has 31 filled
  // lines, so it is passed over for its name and not for lack of content.
  EXPECT_EQ(DoorReadDropFile(s), 1);

  EXPECT_EQ(DropFamilyFor(std::string("DOOR32")), DropFamily::kDoor32);
  EXPECT_EQ(DropFamilyFor(std::string("PCB")), DropFamily::kPcboard);
  // The match is exact: lower case, a trailing blank or an empty value falls back to kGap, just as
  // an unset variable does.
  for (const char* other : {"door32", "DOOR32 ", "DOOR", ""}) {
    EXPECT_EQ(DropFamilyFor(std::string(other)), DropFamily::kGap) << other;
  }
  EXPECT_EQ(DropFamilyFor(std::nullopt), DropFamily::kGap);
  EXPECT_EQ(PcbModeFor(std::string("DOOR32")), 0);
}

// --- The caller's line -------------------------------------------------------

// IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC WILL BINARY, IAC DO BINARY.
const std::string kAnnouncement("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 12);

TEST(Door32, LineProblems) {
  SocketPair sp;
  // A regular file is open but is neither a socket nor a terminal, which separates the two kinds
  // of refusal.
  const int file = open(NIGHTFANG_SOURCE_DIR "/data/HELP", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // Taken after the sockets and the file are open. Taken earlier, the freed number would go to the
  // next of them and no longer be closed.
  const int closed = ClosedDescriptor();
  struct Case {
    int16_t commType;
    int32_t handle;
    // Unset and empty are separate cases with one outcome: an empty DOORCOM names no line, so the
    // handle is still checked.
    std::optional<std::string> doorcom;
    std::string problem;
  } cases[] = {
      {2, sp.fds[0], std::nullopt, ""},
      {2, -1, std::nullopt, "DOOR32.SYS Handle -1 Is Not An Open Descriptor"},
      {2, closed, std::nullopt,
       "DOOR32.SYS Handle " + std::to_string(closed) + " Is Not An Open Descriptor"},
      {2, closed, std::string(""), "DOOR32.SYS Handle " + std::to_string(closed) +
                                       " Is Not An Open Descriptor"},
      {2, file, std::nullopt,
       "DOOR32.SYS Handle " + std::to_string(file) + " Is Not A Socket Or Terminal"},
      {2, -1, std::string("stdio"), ""},  // DOORCOM names the line
      {1, -1, std::nullopt, ""},          // serial: DOORCOM or /dev/ttyS0
      {0, -1, std::nullopt, ""},
      {3, 5, std::nullopt, "DOOR32.SYS Comm Type 3 Is Not 0, 1 Or 2"},
  };
  for (const Case& c : cases) {
    DoorSession s;
    s.Family = DropFamily::kDoor32;
    s.CommType = c.commType;
    s.CommHandle = c.handle;
    SCOPED_TRACE("comm type " + std::to_string(c.commType) + " handle " +
                 std::to_string(c.handle) + " DOORCOM " + c.doorcom.value_or("(unset)"));
    EXPECT_EQ(Door32LineProblem(s, c.doorcom), c.problem);
    // For the refused telnet cases OpenCallerLine has to return no channel and pass on the same
    // text as the check.
    if (c.commType == 2 && !c.problem.empty()) {
      std::string err;
      auto env = [&c](const std::string& name) {
        return name == "DOORCOM" ? c.doorcom : std::nullopt;
      };
      EXPECT_EQ(OpenCallerLine(s, env, &err), nullptr);
      EXPECT_EQ(err, c.problem);
    }
  }
  close(file);

  // An open socket the BBS did not hand down is not the caller's line.
  DoorSession s;
  s.Family = DropFamily::kDoor32;
  s.CommType = 2;
  s.CommHandle = sp.fds[0];
  const std::string notOpen =
      "DOOR32.SYS Handle " + std::to_string(sp.fds[0]) + " Is Not An Open Descriptor";
  // The third argument lists the descriptors that count as handed down. The socket is open in this
  // process, yet it is refused until its number is in the list.
  EXPECT_EQ(Door32LineProblem(s, std::nullopt, std::vector<int>{0, 1, 2}), notOpen);
  EXPECT_EQ(Door32LineProblem(s, std::nullopt, std::vector<int>{0, 1, 2, sp.fds[0]}), "");
  const std::vector<int> open = OpenDescriptors();
  // binary_search needs sorted input, so this also relies on OpenDescriptors returning its numbers
  // in ascending order.
  EXPECT_TRUE(std::binary_search(open.begin(), open.end(), sp.fds[0]));
  // dup gets the lowest free number, the one a descriptor opened briefly to make the listing would
  // also have had; such a leftover in the list would fail here.
  EXPECT_FALSE(std::binary_search(open.begin(), open.end(), ClosedDescriptor()));
}

TEST(Door32, TelnetOnTheHandleUnlessDoorcomNamesAnotherLine) {
  SocketPair sp;
  DoorSession s;
  s.Family = DropFamily::kDoor32;
  s.CommType = 2;
  s.CommHandle = sp.fds[0];
  s.ComPort = 1;
  std::optional<std::string> doorcom;
  // Captures doorcom by reference, so assigning to it later changes what the same lambda answers.
  auto env = [&doorcom](const std::string& name) {
    return name == "DOORCOM" ? doorcom : std::nullopt;
  };
  std::string err;
  auto line = OpenCallerLine(s, env, &err);
  ASSERT_NE(line, nullptr) << err;
  line->Write("x");
  // Closing before the peer reads is fine: the bytes already written stay in the socket until they
  // are read.
  line->Close();
  Door peer;
  peer.TakeCaller(sp.fds[1]);
  // The peer owns this end now.
  sp.fds[1] = -1;
  ASSERT_TRUE(peer.WaitFor("x"));
  // The whole stream is compared, so the telnet announcement must come first and exactly once.
  EXPECT_EQ(peer.seen, kAnnouncement + "x");
  EXPECT_GE(fcntl(sp.fds[0], F_GETFD), 0) << "the socket stays open for the BBS";

  // fd:N is a plain byte stream even when it names the same socket.
  doorcom = "fd:" + std::to_string(sp.fds[0]);
  line = OpenCallerLine(s, env, &err);
  ASSERT_NE(line, nullptr) << err;
  line->Write("y\xff");
  line->Close();
  ASSERT_TRUE(peer.WaitFor("y\xff"));
  // A telnet line would double the byte 0xff, and the last two bytes would then be "\xff\xff".
  // WaitFor alone would not show this, since "y\xff" is also the beginning of the doubled form.
  EXPECT_EQ(peer.seen.substr(peer.seen.size() - 2), "y\xff");
}

// --- The session start --------------------------------------------------------

class Door32StartTest : public DoorTest {
 protected:
  // Returns -1 when the start succeeds, otherwise the exit status. An empty argument writes no
  // file, but a file from an earlier call in the same test stays in place.
  int Start(const std::string& door32) {
    env["DOORMOD"] = "DOOR32";
    if (!door32.empty()) WriteFile(dir.path / "door32.sys", door32);
    // The first line of the configuration names the drop directory, here the directory the file
    // was just written to.
    WriteFile(dir.path / "bbs.cfg", dir.path.string() + "\r\nTest BBS\r\n");
    return ExitStatus([&] {
      DoorReadBbsConfig(d, (dir.path / "bbs.cfg").string());
      DoorStart(d);
    });
  }
  ScratchDir dir;
};

TEST_F(Door32StartTest, MissingFileIsReportedLikeTheOthers) {
  EXPECT_EQ(Start(""), kExitMissingFile);
  EXPECT_NE(console.screen.find("\r\n\r\nCould Not Read DOOR32.SYS\r\n"), std::string::npos);
  EXPECT_EQ(console.notices, std::vector<std::string>{"Could Not Read DOOR32.SYS"});
  // The fixture counts each call of openChannel, so 0 shows that the start gave up before it tried
  // to open a line.
  EXPECT_EQ(opens, 0);
}

TEST_F(Door32StartTest, AHandleThatIsNotOpenEndsBeforeTheLineIsOpened) {
  std::vector<std::string> l = kTelnet;
  // Index 1 is the second line, the handle.
  l[1] = "-1";
  EXPECT_EQ(Start(Lines(l)), kExitMissingFile);
  const std::string message = "DOOR32.SYS Handle -1 Is Not An Open Descriptor";
  EXPECT_NE(console.screen.find("\r\n\r\n" + message + "\r\n"), std::string::npos);
  EXPECT_EQ(console.notices, std::vector<std::string>{message});
  EXPECT_EQ(opens, 0);

  // With DOORCOM naming the line the handle is not used.
  console.notices.clear();
  env["DOORCOM"] = "stdio";
  // The same file that was refused above now starts, and the line is opened once.
  EXPECT_EQ(Start(Lines(l)), -1);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(d.s.SysopName, "Sysop");
}

TEST_F(Door32StartTest, LocalCallOpensNoLine) {
  std::vector<std::string> l = kTelnet;
  // Comm type 0 makes the call local, so the handle left in the second line is not checked.
  l[0] = "0";
  EXPECT_EQ(Start(Lines(l)), -1);
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(d.s.LocalMode, 1);
  EXPECT_EQ(d.s.CallerName, "Jane Roe");
  EXPECT_TRUE(console.notices.empty());
}

TEST_F(Door32StartTest, PageLengthComesFromTheSetting) {
  std::vector<std::string> l = kTelnet;
  l[0] = "0";
  // A whole number from 0 to 32767 is taken as it is, 0 included. Unset, empty, negative, too
  // large for int16_t or followed by other text gives 23.
  const struct {
    std::optional<std::string> setting;
    int16_t pageLength;
  } cases[] = {
      {std::nullopt, 23}, {"40", 40}, {"0", 0}, {"32767", 32767},
      {"", 23},           {"-1", 23}, {"32768", 23}, {"24 rows", 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    if (c.setting) {
      env["NIGHTFANG_DOOR32_PAGE_LENGTH"] = *c.setting;
    } else {
      // The map outlives each pass, so an unset case has to remove what an earlier one stored.
      env.erase("NIGHTFANG_DOOR32_PAGE_LENGTH");
    }
    // A value no case expects, so a start that leaves the field alone cannot pass on the result of
    // the case before.
    d.s.PageLength = -5;
    EXPECT_EQ(Start(Lines(l)), -1);
    EXPECT_EQ(d.s.PageLength, c.pageLength);
  }
}

// --- Whole runs of the program -------------------------------------------------

// A game directory with the city, the shipped texts and a BBS
// configuration whose drop directory holds only the DOOR32.SYS (no
// GAPBBS.CNF, no DOOR.SYS).
struct Door32Dir {
  ScratchDir dir;
  fs::path drop;
  Door32Dir() {
    drop = dir.path / "node1";
    fs::create_directories(drop);
    for (const char* f : {"HELP", "HELPG", "menu1", "menu1G"}) {
      fs::copy_file(fs::path(NIGHTFANG_SOURCE_DIR) / "data" / f, dir.path / f);
    }
    WriteFile(dir.path / "bbs.cfg", drop.string() + "\r\nTest Point BBS\r\n");
    BuildCityIn(dir.path);
  }
  // Must run before Spawn, since the door reads the file when it starts.
  void Door32(const std::vector<std::string>& lines) { WriteFile(drop / "door32.sys", Lines(lines)); }
};

// DOORCOM is left out, so the handle in DOOR32.SYS decides the line.
std::map<std::string, std::string> Door32Env() {
  return {{"PATH", "/usr/bin:/bin"}, {"NIGHTFANG_SEED", "7"}, {"DOORMOD", "DOOR32"}};
}

int NoDelay(int fd) {
  // Starts at -1 so that a failed getsockopt matches neither 0 nor 1 in the callers' checks.
  int v = -1;
  socklen_t len = sizeof v;
  EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len), 0);
  return v;
}

constexpr int kHandle = 5;  // the descriptor number the BBS writes in DOOR32.SYS

TEST(Door32Process, WholeSessionOverATelnetSocketForAUtf8Caller) {
  Door32Dir g;
  std::vector<std::string> l = kTelnet;
  l[1] = std::to_string(kHandle);
  g.Door32(l);
  TcpPair tcp;
  // The starting value; without it the 1 during the run and the 0 after it would not prove a
  // change and a restoration.
  ASSERT_EQ(NoDelay(tcp.server), 0);
  Door door;
  auto env = Door32Env();
  env["DOORCHARSET"] = "utf8";
  // The child gets the server end as descriptor 5, the number written in its DOOR32.SYS. The test
  // keeps its own descriptor for the same socket and can watch the options the door sets.
  door.Spawn(NIGHTFANG_BINARY, g.dir.path, {"bbs.cfg"}, env, {{kHandle, tcp.server}});
  door.TakeCaller(tcp.TakeClient());

  // The door speaks first, as a telnet server; the client answers as a
  // character-mode client does, offers window size and terminal type, and
  // sends its window size.
  ASSERT_TRUE(door.WaitFor("\xff\xfd\x00")) << Escaped(door.seen);
  EXPECT_EQ(door.seen.substr(0, kAnnouncement.size()), kAnnouncement);
  // The explicit length keeps the zero bytes, which would otherwise end the string. The client
  // agrees to echo, go-ahead suppression and binary in both directions.
  door.Type(std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00", 12));
  // Offers window size and terminal type, then sends a size of 80 columns (0x50) by 24 rows
  // (0x18).
  door.Type(std::string("\xff\xfb\x1f\xff\xfb\x18\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 15));
  ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  // Searches again from the start of what was seen, because the refusals may arrive before or
  // after the prompt. The same is done before each of the next two waits.
  door.matched = 0;
  ASSERT_TRUE(door.WaitFor("\xff\xfe\x1f")) << "window size refused";
  door.matched = 0;
  ASSERT_TRUE(door.WaitFor("\xff\xfe\x18")) << "terminal type refused";
  door.matched = 0;
  ASSERT_TRUE(door.WaitFor("Press ["));
  EXPECT_EQ(NoDelay(tcp.server), 1) << "Nagle is off while the door runs";

  // Enter as CR NUL for the clan, as CR LF for the alias.
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor("(1,2,3)? ")) << Escaped(door.seen);
  // The length of 3 keeps the NUL after the CR.
  door.Type(std::string("2\r\0", 3));
  ASSERT_TRUE(door.WaitFor("Do you wish to use an alias? ")) << Escaped(door.seen);
  door.Type("n\r\n");
  ASSERT_TRUE(door.WaitFor("Your Stats")) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor(kPrompt)) << Escaped(door.seen);

  // The ANSI menu's line art arrives as UTF-8.
  const size_t before = door.seen.size();
  door.Type(std::string("?\r\0", 3));
  ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  const std::string menu = door.seen.substr(before);
  // Looks only at what came after the menu was asked for.
  EXPECT_NE(menu.find("\u2550\u2550\u2550"), std::string::npos) << Escaped(menu);  // ═══
  EXPECT_NE(menu.find("\u2554"), std::string::npos) << Escaped(menu);              // ╔
  // 0xCD is the double horizontal line in CP437, and the UTF-8 line art checked above does not
  // contain that byte.
  EXPECT_EQ(menu.find('\xcd'), std::string::npos) << "no raw CP437 byte";
  door.Type(" ");
  // A fatal failure inside Quit only leaves Quit; this macro makes the test stop as well.
  ASSERT_NO_FATAL_FAILURE(Quit(door, "\r\n"));
  ASSERT_TRUE(door.WaitFor("\r\n\r\nReturning to Test Point BBS.\r\n")) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.status, 0) << door.err;

  // The player is the real name; the BBS has its socket back as it was.
  const std::string players = ReadFile(g.dir.path / "player.dat");
  // Exactly one record, read after the door has exited and its writes are done.
  ASSERT_EQ(players.size(), kPlayerRecordLength);
  const PlayerRecord p = DecodePlayer(players);
  // The stored names are padded with blanks, so the blank after the name shows that it ends there.
  EXPECT_EQ(p.BbsFirstName.substr(0, 5), "Jane ");
  EXPECT_EQ(p.BbsLastName.substr(0, 4), "Roe ");
  EXPECT_EQ(p.Clan, 2);
  EXPECT_EQ(NoDelay(tcp.server), 0);
  // A shutdown by the door would act on the socket itself and break this write, whereas closing
  // the child's descriptor leaves the test's own one usable.
  ASSERT_EQ(write(tcp.server, "BBS menu", 8), 8);
  ASSERT_TRUE(door.WaitFor("BBS menu")) << "the door must not shut the socket down";
}

TEST(Door32Process, HangUpIsALostCarrier) {
  Door32Dir g;
  std::vector<std::string> l = kTelnet;
  l[1] = std::to_string(kHandle);
  g.Door32(l);
  TcpPair tcp;
  Door door;
  door.Spawn(NIGHTFANG_BINARY, g.dir.path, {"bbs.cfg"}, Door32Env(), {{kHandle, tcp.server}});
  // After Spawn, so the child already has its copy. The door is then the only holder of the server
  // end, and -1 keeps TcpPair from closing the number again.
  close(tcp.server);
  tcp.server = -1;
  door.TakeCaller(tcp.TakeClient());
  ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  door.CloseCaller();
  ASSERT_TRUE(door.WaitExit(5));
  // A lost carrier is a normal end, so the status is 0 and only the text on standard error tells
  // of it.
  EXPECT_EQ(door.status, 0);
  EXPECT_NE(door.err.find("Lost Carrier!"), std::string::npos) << door.err;
}

TEST(Door32Process, HandleNotHandedDownIsReportedOnStandardError) {
  // Nothing is handed down but standard input, output and error: 200 is
  // open nowhere, and the lower numbers are the door's own descriptors
  // (its signal pipe, its record files) by the time the line is opened.
  for (const char* handle : {"200", "3", "4", "6"}) {
    SCOPED_TRACE(handle);
    Door32Dir g;
    std::vector<std::string> l = kTelnet;
    l[1] = handle;
    g.Door32(l);
    Door door;
    // The empty list hands down no descriptor beyond the standard three, so the handle in the file
    // cannot be the caller's line.
    door.Spawn(NIGHTFANG_BINARY, g.dir.path, {"bbs.cfg"}, Door32Env(), {});
    ASSERT_TRUE(door.WaitExit(10));
    // Unlike a lost carrier, a refused handle ends with status 1.
    EXPECT_EQ(door.status, 1);
    EXPECT_NE(door.err.find("DOOR32.SYS Handle " + std::string(handle) +
                            " Is Not An Open Descriptor"),
              std::string::npos)
        << door.err;
  }
}

}  // namespace
