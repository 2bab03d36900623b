// The real programs with special files where their files belong: a FIFO
// (whose open would wait for a writer), a directory, and drop and
// configuration files far larger than the lines the door takes from them.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/process_harness.h"

namespace {

using namespace proc;

enum class Special { kFifo, kDirectory };

// Puts a FIFO or a directory at path, in place of whatever was there.
void MakeSpecial(const fs::path& path, Special kind) {
  fs::remove_all(path);
  if (kind == Special::kFifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  } else {
    fs::create_directory(path);
  }
}

// --- nightfang at start-up -----------------------------------------------------

struct StartCase {
  const char* name;
  const char* file;  // in the game directory
  Special kind;
  const char* doormod;  // nullptr: not set
  std::string message;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class SpecialStartFile : public testing::TestWithParam<StartCase> {};

// Refused at once with the message of a missing file but its own words,
// the same exit status, and nothing sent to the caller.
TEST_P(SpecialStartFile, IsRefusedWithoutWaiting) {
  const StartCase& c = GetParam();
  GameDir g;
  if (c.doormod != nullptr && std::string(c.doormod) == "PCB") {
    // PCBOARD.DAT is looked at before the drop file.
    std::string dat = "PCBoard 14\r\nSYSOP\r\n";
    for (int i = 3; i <= 91; ++i) dat += "0\r\n";
    WriteFile(g.drop / "PCBOARD.DAT", dat);
  }
  ASSERT_NO_FATAL_FAILURE(MakeSpecial(g.dir / c.file, c.kind));
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto env = BaseEnv();
  env["DOORCOM"] = "stdio";
  if (c.doormod != nullptr) env["DOORMOD"] = c.doormod;
  Door door;
  door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, sv[1], sv[1]);
  close(sv[1]);
  door.TakeCaller(sv[0]);
  // An unreadable configuration file ends with the door's five-second
  // pause (as a missing one does), which the deadline makes room for; a
  // FIFO opened for reading would hold the door for good.
  ASSERT_TRUE(door.WaitExit(8)) << "still running: " << Escaped(door.err);
  EXPECT_EQ(door.status, 1);
  EXPECT_NE(door.err.find(c.message), std::string::npos) << Escaped(door.err);
  EXPECT_EQ(door.seen, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpecialStartFile,
    testing::Values(
        StartCase{"ConfigFifo", "bbs.cfg", Special::kFifo, nullptr, "bbs.cfg is not a regular file"},
        StartCase{"ConfigDirectory", "bbs.cfg", Special::kDirectory, nullptr,
                  "bbs.cfg is not a regular file"},
        StartCase{"GapbbsFifo", "drop/GAPBBS.CNF", Special::kFifo, nullptr,
                  "GAPBBS.CNF is not a regular file"},
        StartCase{"DoorSysFifo", "drop/DOOR.SYS", Special::kFifo, nullptr,
                  "DOOR.SYS is not a regular file"},
        StartCase{"DoorSysDirectory", "drop/DOOR.SYS", Special::kDirectory, nullptr,
                  "DOOR.SYS is not a regular file"},
        StartCase{"Door32SysFifo", "drop/DOOR32.SYS", Special::kFifo, "DOOR32",
                  "DOOR32.SYS is not a regular file"},
        StartCase{"PcboardDatFifo", "drop/PCBOARD.DAT", Special::kFifo, "PCB",
                  "PCBOARD.DAT is not a regular file"},
        StartCase{"PcboardSysFifo", "drop/PCBOARD.SYS", Special::kFifo, "PCB",
                  "PCBOARD.SYS is not a regular file"},
        StartCase{"RecordFileFifo", "player.dat", Special::kFifo, nullptr,
                  "Cannot open the game file"},
        StartCase{"LockFileFifo", "nightfang.lck", Special::kFifo, nullptr,
                  "nightfang.lck is not a regular file"},
        StartCase{"SessionLockFileFifo", "sessions.lck", Special::kFifo, nullptr,
                  "sessions.lck is not a regular file"},
        StartCase{"OnlineLockFileFifo", "online.lck", Special::kFifo, nullptr,
                  "online.lck is not a regular file"}),
    [](const testing::TestParamInfo<StartCase>& p) { return p.param.name; });

// --- nightfang during a session ------------------------------------------------

// The ANSI texts are a FIFO and a directory: each counts as missing, so
// the plain text is shown in its place and the session goes on.
TEST(SpecialTextFile, IsMissingAndThePlainTextIsShown) {
  GameDir g;
  g.BuildCity();
  ASSERT_NO_FATAL_FAILURE(MakeSpecial(g.dir / "menu1G", Special::kFifo));
  ASSERT_NO_FATAL_FAILURE(MakeSpecial(g.dir / "HELPG", Special::kDirectory));
  Door door;
  SpawnOnPty(door, g);
  ASSERT_NO_FATAL_FAILURE(Enrol(door));
  ASSERT_TRUE(door.WaitFor(kPrompt)) << Escaped(door.seen);
  door.Type("?\r");
  ASSERT_TRUE(door.WaitFor("Nightfang ][  -  Commands", 5)) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitFor("Press [", 5)) << Escaped(door.seen);
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor(kPrompt, 5)) << Escaped(door.seen);
  door.Type("h\r");
  ASSERT_TRUE(door.WaitFor("Nightfang ][  -  Help", 5)) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitFor("View it again? ", 5)) << Escaped(door.seen);
  door.Type("n\r");
  ASSERT_NO_FATAL_FAILURE(Quit(door));
  ASSERT_TRUE(door.WaitExit(5));
  EXPECT_EQ(door.status, 0);
}

// --- streetgen and dropgen -----------------------------------------------------

struct ToolCase {
  const char* name;
  const char* program;
  const char* file;
  std::string message;  // on standard error (streetgen) or the screen (dropgen)
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class SpecialToolInput : public testing::TestWithParam<ToolCase> {};

TEST_P(SpecialToolInput, IsRefusedWithoutWaiting) {
  const ToolCase& c = GetParam();
  GameDir g;
  WriteFile(g.dir / "dropgen.cfg", "WILDCAT\r\nNODE 1\r\n\r\nCALLINFO.BBS\r\n");
  std::string callInfo;
  for (int i = 1; i <= 30; ++i) callInfo += "1\r\n";
  WriteFile(g.dir / "CALLINFO.BBS", callInfo);
  ASSERT_NO_FATAL_FAILURE(MakeSpecial(g.dir / c.file, Special::kFifo));

  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(write(in[1], "Y\n", 2), 2);
  close(in[1]);
  Door run;
  const std::vector<std::string> args =
      std::string(c.program) == "dropgen" ? std::vector<std::string>{"/GAP"}
                                          : std::vector<std::string>{};
  run.Spawn(BinaryDir() / c.program, g.dir, args, BaseEnv(), in[0], out[1]);
  close(in[0]);
  close(out[1]);
  run.TakeCaller(out[0]);
  ASSERT_TRUE(run.WaitExit(5)) << "still running";
  EXPECT_EQ(run.status, 1);
  EXPECT_NE((run.err + run.seen).find(c.message), std::string::npos)
      << Escaped(run.err) << Escaped(run.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, SpecialToolInput,
    testing::Values(
        ToolCase{"StreetList", "streetgen", "MAP.LST", "MAP.LST is not a regular file\n"},
        ToolCase{"StreetRecords", "streetgen", "map.dat", "map.dat: not a regular file"},
        ToolCase{"DropgenConfig", "dropgen", "dropgen.cfg", "Dropgen.Cfg is not a regular file!"},
        ToolCase{"CallInfo", "dropgen", "CALLINFO.BBS", "Callinfo.BBS is not a regular file!"},
        // The converter's output too: a FIFO would hold it until a reader came.
        ToolCase{"DropgenDoorSys", "dropgen", "DOOR.SYS", "Error # 75 at line: 4000"}),
    [](const testing::TestParamInfo<ToolCase>& p) { return p.param.name; });

// --- Memory ------------------------------------------------------------------------

// The peak resident memory of a running process, in kB (0 when unknown).
long PeakMemoryKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

struct BigCase {
  const char* name;
  const char* file;  // in the game directory
  size_t line;       // 0: short lines added after the file; else this line (from 1) made huge
};

void PrintTo(const BigCase& c, std::ostream* os) { *os << c.name; }

class BigInputFile : public testing::TestWithParam<BigCase> {};

constexpr size_t kBigBytes = 64u << 20;
constexpr long kMemoryBoundKb = 32 * 1024;

// The door's peak resident memory once the caller sees the title, with the
// drop file and bbs.cfg as given.
long PeakAtTitle(GameDir& g) {
  Door door;
  SpawnOnPty(door, g);
  EXPECT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen) << Escaped(door.err);
  return PeakMemoryKb(door.pid);
}

// The door reads only the lines it uses, each cut short: a file of 64 MB
// costs it well under 32 MB more than a plain start does. The plain start
// is measured beside it, as the program's own pages (many megabytes in a
// sanitizer build) count in its resident memory too.
TEST_P(BigInputFile, DoesNotSetTheDoorsMemory) {
  const BigCase& c = GetParam();
  GameDir g;
  g.BuildCity();
  std::vector<std::string> lines = std::string(c.file) == "bbs.cfg"
                                       ? std::vector<std::string>{g.drop.string(), "Test Point BBS"}
                                       : g.doorSys;
  const long plain = PeakAtTitle(g);
  ASSERT_GT(plain, 0);

  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (c.line == i + 1) text += std::string(kBigBytes, ' ');
    text += "\r\n";
  }
  if (c.line == 0) {
    text.reserve(kBigBytes);
    while (text.size() < kBigBytes) text += "0\r\n";
  }
  WriteFile(g.dir / c.file, text);
  text = std::string();

  const long peak = PeakAtTitle(g);
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak - plain, kMemoryBoundKb) << "plain start " << plain << " kB";
}

INSTANTIATE_TEST_SUITE_P(
    Files, BigInputFile,
    testing::Values(BigCase{"DoorSysShortLines", "drop/DOOR.SYS", 0},
                    BigCase{"DoorSysOneLongLine", "drop/DOOR.SYS", 12},
                    BigCase{"ConfigShortLines", "bbs.cfg", 0},
                    BigCase{"ConfigOneLongLine", "bbs.cfg", 2}),
    [](const testing::TestParamInfo<BigCase>& p) { return p.param.name; });

}  // namespace
