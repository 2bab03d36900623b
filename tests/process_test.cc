// The real nightfang program, driven as a BBS and a caller would: the
// caller on a pty through DOORCOM or on standard I/O, the local console
// headless (its messages on standard error).
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/layouts.h"
#include "tests/process_harness.h"

namespace {

using namespace proc;

TEST(Process, NewCallerOnPtyEnrolsPlaysAndIsFoundAgain) {
  GameDir g;
  {
    Door door;
    SpawnOnPty(door, g);
    ASSERT_NO_FATAL_FAILURE(Enrol(door));
    ASSERT_TRUE(door.WaitFor(kPrompt)) << Escaped(door.seen);
    door.Type("i\r");
    ASSERT_TRUE(door.WaitFor("           Name: \x1b[0;1;37mJANE ROE")) << Escaped(door.seen);
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Type("h\r");
    ASSERT_TRUE(door.WaitFor("View it again? ")) << Escaped(door.seen);
    door.Type("n\r");
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Type("?\r");
    ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
    door.Type(" ");
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Type("q\r");
    ASSERT_TRUE(door.WaitFor("] :"));
    door.Type("y\r");
    ASSERT_TRUE(door.WaitFor("\r\n\r\nReturning to Test Point BBS.\r\n")) << Escaped(door.seen);
    ASSERT_TRUE(door.WaitExit());
    EXPECT_EQ(door.status, 0) << door.err;
  }
  std::string players = ReadFile(g.dir / "player.dat");
  ASSERT_EQ(players.size(), kPlayerRecordLength);
  PlayerRecord p = DecodePlayer(players);
  EXPECT_EQ(p.BbsFirstName, Pad("JANE", 16));
  EXPECT_EQ(p.BbsLastName, Pad("ROE", 16));
  EXPECT_EQ(p.Clan, 1);
  EXPECT_EQ(p.Money, 50000);

  // The next call finds him: no clan screen, straight to the stats.
  Door again;
  SpawnOnPty(again, g);
  ASSERT_TRUE(again.WaitFor("Press [")) << Escaped(again.seen);
  again.Type(" ");
  ASSERT_TRUE(again.WaitFor("Your Stats")) << Escaped(again.seen);
  EXPECT_EQ(again.seen.find("(1,2,3)? "), std::string::npos);
  ASSERT_TRUE(again.WaitFor("Press ["));
  again.Type(" ");
  ASSERT_TRUE(again.WaitFor(kPrompt));
  again.Type("Q\r");
  ASSERT_TRUE(again.WaitFor("] :"));
  again.Type("Y\r");
  ASSERT_TRUE(again.WaitExit());
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.seen.find("Returning to Test Point BBS."), std::string::npos);
  EXPECT_EQ(ReadFile(g.dir / "player.dat").size(), kPlayerRecordLength);
}

TEST(Process, CallerOnStandardIoTypingAhead) {
  GameDir g;
  // With a page length the door keeps what the caller typed ahead.
  g.doorSys[20] = "23";
  g.WriteDoorSys();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Door door;
  auto env = BaseEnv();
  env["DOORCOM"] = "stdio";
  door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, sv[1], sv[1]);
  close(sv[1]);
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  door.caller = sv[0];
  ASSERT_NO_FATAL_FAILURE(Enrol(door));
  ASSERT_TRUE(door.WaitFor(kPrompt)) << Escaped(door.seen);
  door.Type("Q\rY\r");
  ASSERT_TRUE(door.WaitFor("Returning to Test Point BBS.")) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.status, 0) << door.err;
  EXPECT_EQ(ReadFile(g.dir / "player.dat").size(), kPlayerRecordLength);
}

TEST(Process, HangUpMidInputSavesNothing) {
  GameDir g;
  Door door;
  SpawnOnPty(door, g);
  ASSERT_TRUE(door.WaitFor("Press ["));
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor("(1,2,3)? "));
  door.Type("2\r");
  ASSERT_TRUE(door.WaitFor("Do you wish to use an alias? "));
  close(door.caller);
  door.caller = -1;
  auto start = SteadyClock::now();
  ASSERT_TRUE(door.WaitExit(5));
  EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(door.status, 0);
  EXPECT_NE(door.err.find("Lost Carrier!"), std::string::npos) << door.err;
  EXPECT_EQ(ReadFile(g.dir / "player.dat").size(), 0u);
}

TEST(Process, StopSignalEndsTheSessionAtOnce) {
  GameDir g;
  Door door;
  SpawnOnPty(door, g);
  ASSERT_NO_FATAL_FAILURE(Enrol(door));
  ASSERT_TRUE(door.WaitFor(kPrompt));
  std::string before = ReadFile(g.dir / "player.dat");
  kill(door.pid, SIGTERM);
  auto start = SteadyClock::now();
  ASSERT_TRUE(door.WaitExit(5));
  EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_NE(door.err.find("Lost Carrier!"), std::string::npos) << door.err;
  EXPECT_EQ(ReadFile(g.dir / "player.dat"), before);
}

TEST(Process, CallerWithoutAnsiGetsNoEscapeSequences) {
  GameDir g;
  g.doorSys[19] = "NG";  // no graphics
  g.WriteDoorSys();
  Door door;
  SpawnOnPty(door, g);
  ASSERT_NO_FATAL_FAILURE(Enrol(door));
  const std::string prompt = "Nightfang ][ [?=HELP] :";
  ASSERT_TRUE(door.WaitFor(prompt)) << Escaped(door.seen);
  door.Type("?\r");
  ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor(prompt));
  door.Type("q\r");
  ASSERT_TRUE(door.WaitFor("] :"));
  door.Type("y\r");
  ASSERT_TRUE(door.WaitFor("\r\n\r\nReturning to Test Point BBS.\r\n")) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.status, 0) << door.err;
  EXPECT_EQ(door.seen.find('\x1b'), std::string::npos) << Escaped(door.seen);
  EXPECT_NE(door.seen.find("Your Stats"), std::string::npos);
}

// A pty for the caller, whose side does not cook what it receives.
void OpenCallerPty(int* master, int* slave, char* path) {
  ASSERT_EQ(openpty(master, slave, path, nullptr, nullptr), 0);
  termios t;
  tcgetattr(*master, &t);
  cfmakeraw(&t);
  tcsetattr(*master, TCSANOW, &t);
}

// The caller's line is the door's own standard input and output, a pty,
// named in one of the ways a BBS can name it: the sysop's screen must stay
// off that line (its notices go to standard error instead).
TEST(Process, CallerLineOnStandardOutputUnderAnyNameKeepsTheConsoleOff) {
  const struct {
    const char* name;
    std::string doorcom;  // "" unset; "pty" the pty's path
    bool door32;          // DOOR32.SYS comm type 2, handle 0
  } cases[] = {
      {"telnet on descriptor 0", "telnet:0", false},
      {"DOOR32.SYS handle 0", "", true},
      {"descriptor 0", "fd:0", false},
      {"the pty's path", "pty", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameDir g;
    auto env = BaseEnv();
    int master = -1, slave = -1;
    char path[128];
    ASSERT_NO_FATAL_FAILURE(OpenCallerPty(&master, &slave, path));
    if (c.door32) {
      env["DOORMOD"] = "DOOR32";
      WriteFile(g.drop / "DOOR32.SYS",
                "2\r\n0\r\n38400\r\nTest BBS\r\n1\r\nJane Roe\r\nJane\r\n50\r\n60\r\n1\r\n1\r\n");
    }
    if (!c.doorcom.empty()) env["DOORCOM"] = c.doorcom == "pty" ? std::string(path) : c.doorcom;
    Door door;
    door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, {{0, slave}, {1, slave}});
    door.ptySlave = slave;
    door.TakeCaller(master);
    ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
    door.CloseCaller();  // hangs up
    ASSERT_TRUE(door.WaitExit(10));
    EXPECT_EQ(door.status, 0) << door.err;
    EXPECT_NE(door.err.find("Lost Carrier!"), std::string::npos) << door.err;
    EXPECT_EQ(door.seen.find("\x1b[1;23r"), std::string::npos)
        << "the local window was set up on the caller's line\n" << Escaped(door.seen);
  }
}

// DOORCOM naming a descriptor the BBS never handed down names one of the
// door's own (its signal pipe, its lock or record files) by the time the
// line is opened: refused as a descriptor that is not open, never played on.
TEST(Process, DoorcomDescriptorNotHandedDownIsRefused) {
  const char* cases[] = {"fd:3", "telnet:4", "fd:5"};
  std::vector<std::unique_ptr<GameDir>> dirs;
  std::vector<std::unique_ptr<Door>> doors;
  for (const char* doorcom : cases) {
    dirs.push_back(std::make_unique<GameDir>());
    auto env = BaseEnv();
    env["DOORCOM"] = doorcom;
    doors.push_back(std::make_unique<Door>());
    doors.back()->Spawn(NIGHTFANG_BINARY, dirs.back()->dir, {"bbs.cfg"}, env, {});
  }
  for (size_t i = 0; i < doors.size(); ++i) {
    SCOPED_TRACE(cases[i]);
    Door& door = *doors[i];
    ASSERT_TRUE(door.WaitExit(20));
    EXPECT_EQ(door.status, 2) << door.err;
    EXPECT_NE(door.err.find(std::string("DOORCOM ") + cases[i] + ": descriptor"),
              std::string::npos)
        << door.err;
    EXPECT_EQ(door.err.find("Lost Carrier!"), std::string::npos) << door.err;
  }
}

// Starts the door in g for a caller on a new pty, with the door's
// descriptor childFd handed ours, local; enrols a new master and opens the
// help, up to its "View it again? " question.
void StartAtHelp(Door& door, const GameDir& g, int childFd, int local) {
  int master = -1, slave = -1;
  char path[128];
  ASSERT_NO_FATAL_FAILURE(OpenCallerPty(&master, &slave, path));
  auto env = BaseEnv();
  env["DOORCOM"] = path;
  door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, {{childFd, local}});
  door.ptySlave = slave;
  door.TakeCaller(master);
  ASSERT_NO_FATAL_FAILURE(Enrol(door));
  ASSERT_TRUE(door.WaitFor(kPrompt)) << Escaped(door.seen);
  door.Type("h\r");
  ASSERT_TRUE(door.WaitFor("View it again? ")) << Escaped(door.seen);
}

// The sysop's screen (standard output, a terminal) stops taking output,
// as a terminal on XOFF does: the caller plays on, and a hang-up or a stop
// signal ends the session as always.
TEST(Process, AStalledLocalScreenHoldsNothingUp) {
  for (const bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp ? "hang-up" : "SIGTERM");
    GameDir g;
    int screen = -1, screenSide = -1;
    ASSERT_EQ(openpty(&screen, &screenSide, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcflow(screenSide, TCOOFF), 0);
    Door door;
    ASSERT_NO_FATAL_FAILURE(StartAtHelp(door, g, 1, screenSide));
    if (hangUp) {
      door.CloseCaller();
    } else {
      kill(door.pid, SIGTERM);
    }
    const auto start = SteadyClock::now();
    ASSERT_TRUE(door.WaitExit(5));
    EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(door.status, 0) << door.err;
    EXPECT_EQ(ReadFile(g.dir / "player.dat").size(), kPlayerRecordLength);
    close(screen);
    close(screenSide);
  }
}

// Standard error, where a headless door's notices and the session log's
// lines go for the BBS's log, is never read: a pipe already full, or a
// terminal stopped on XOFF. The caller plays as if it were read, and the
// session log still has both lines.
TEST(Process, AnUnreadStandardErrorHoldsNothingUp) {
  for (const bool pipeEnd : {true, false}) {
    SCOPED_TRACE(pipeEnd ? "a full pipe" : "a stopped terminal");
    GameDir g;
    int reader = -1, writer = -1;
    if (pipeEnd) {
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      reader = p[0];
      writer = p[1];
      fcntl(writer, F_SETFL, O_NONBLOCK);
      const std::string block(4096, 'x');
      while (write(writer, block.data(), block.size()) > 0) {
      }
      fcntl(writer, F_SETFL, 0);
    } else {
      ASSERT_EQ(openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
      ASSERT_EQ(tcflow(writer, TCOOFF), 0);
    }
    Door door;
    ASSERT_NO_FATAL_FAILURE(StartAtHelp(door, g, 2, writer));
    door.Type("n\r");
    ASSERT_NO_FATAL_FAILURE(Quit(door));
    ASSERT_TRUE(door.WaitFor("Returning to Test Point BBS.")) << Escaped(door.seen);
    ASSERT_TRUE(door.WaitExit(5));
    EXPECT_EQ(door.status, 0);
    const std::string log = g.File("nightfang.log");
    EXPECT_NE(log.find(" start \"JANE ROE\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" exit 0: quit\n"), std::string::npos) << log;
    close(reader);
    close(writer);
  }
}

// Failures before the session starts: the message goes to the local
// screen only (standard error when headless) and the exit is non-zero.
struct StartFailure {
  const char* name;
  std::vector<std::string> args;
  const char* removeFile;  // in the drop directory
  int doorSysLines;        // 0: keep all 31
  std::string message;
  int status;
};

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class ProcessStart : public testing::TestWithParam<StartFailure> {};

TEST_P(ProcessStart, ReportsAndEnds) {
  const StartFailure& c = GetParam();
  GameDir g;
  if (c.removeFile) fs::remove(g.drop / c.removeFile);
  if (c.doorSysLines) {
    g.doorSys.resize(static_cast<size_t>(c.doorSysLines));
    g.WriteDoorSys();
  }
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Door door;
  auto env = BaseEnv();
  env["DOORCOM"] = "stdio";
  door.Spawn(NIGHTFANG_BINARY, g.dir, c.args, env, sv[1], sv[1]);
  close(sv[1]);
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  door.caller = sv[0];
  ASSERT_TRUE(door.WaitExit(15));
  EXPECT_EQ(door.status, c.status);
  EXPECT_NE(door.err.find(c.message), std::string::npos) << door.err;
  EXPECT_EQ(door.seen, "") << "nothing reaches the caller";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessStart,
    testing::Values(
        StartFailure{"NoArgument", {}, nullptr, 0, "You must state a .CNF file!", 1},
        StartFailure{"NoConfig", {"missing.cfg"}, nullptr, 0, "Could Not Read missing.cfg", 1},
        StartFailure{"NoGapbbs", {"bbs.cfg"}, "GAPBBS.CNF", 0, "Could Not Read GAPBBS.CNF", 1},
        StartFailure{"NoDoorSys", {"bbs.cfg"}, "DOOR.SYS", 0, "Could Not Read DOOR.SYS", 1},
        StartFailure{"ShortDoorSys", {"bbs.cfg"}, nullptr, 20,
                     "Error in Module DOORMOD. Error # = ", 2}),
    [](const testing::TestParamInfo<StartFailure>& p) { return p.param.name; });

}  // namespace

namespace {

// Every name in dir, for a test that expects a program to leave it alone.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A game directory whose city was never built, holding only the BBS's
// files: the door says so and leaves.
struct NoCity {
  const char* name;
  std::string map;  // what map.dat holds; "-": there is no map.dat
  std::string why;
};

void PrintTo(const NoCity& c, std::ostream* os) { *os << c.name; }

class ProcessNoCity : public testing::TestWithParam<NoCity> {};

TEST_P(ProcessNoCity, SaysSoCreatesNothingAndExits1) {
  const NoCity& c = GetParam();
  ScratchDir scratch;
  const fs::path dir = scratch.path;
  const fs::path drop = dir / "drop";
  fs::create_directories(drop);
  WriteFile(dir / "bbs.cfg", drop.string() + "\r\nTest Point BBS\r\n");
  if (c.map != "-") WriteFile(dir / "map.dat", c.map);
  const std::vector<std::string> before = Names(dir);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Door door;
  auto env = BaseEnv();
  env["DOORCOM"] = "stdio";
  door.Spawn(NIGHTFANG_BINARY, dir, {"bbs.cfg"}, env, sv[1], sv[1]);
  close(sv[1]);
  door.TakeCaller(sv[0]);
  ASSERT_TRUE(door.WaitExit(15));
  EXPECT_EQ(door.status, 1);
  EXPECT_NE(door.err.find("There is no city to play in " + fs::canonical(dir).string() + ": " +
                          c.why + ". Build the city with streetgen in that directory first."),
            std::string::npos)
      << door.err;
  EXPECT_EQ(door.seen, "") << "nothing reaches the caller";
  EXPECT_EQ(Names(dir), before) << "no record file, lock or log";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessNoCity,
    testing::Values(NoCity{"NoMap", "-", "map.dat is missing (No such file or directory)"},
                    NoCity{"EmptyMap", "", "map.dat holds no street"},
                    NoCity{"PartOfAStreet",
                           std::string(kStreetRecordLength - 1, ' '), "map.dat holds no street"}),
    [](const testing::TestParamInfo<NoCity>& p) { return p.param.name; });

// --help and --version of every program: the answer on standard output,
// exit status 0, and the directory it runs in stays as it was (empty, or
// a game directory).
TEST(Programs, HelpAndVersionAnswerAndTouchNoFile) {
  for (const char* program : {"nightfang", "streetgen", "dropgen", "nightfang-admin"}) {
    for (const bool game : {false, true}) {
      std::optional<GameDir> g;
      ScratchDir empty;
      if (game) g.emplace();
      const fs::path dir = game ? g->dir : empty.path;
      const std::vector<std::string> before = Names(dir);
      std::map<std::string, std::string> sizes;
      for (const std::string& name : before) {
        if (fs::is_regular_file(dir / name)) sizes[name] = ReadFile(dir / name);
      }
      for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(std::string(program) + " " + option + (game ? " in a game directory" : ""));
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        Door run;
        run.Spawn(BinaryDir() / program, dir, {option}, BaseEnv(), -1, out[1]);
        close(out[1]);
        run.TakeCaller(out[0]);
        ASSERT_TRUE(run.WaitExit(10));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (std::string(option) == "--version") {
          EXPECT_EQ(run.seen, std::string(program) + " (Nightfang) 1.0\n");
        } else {
          EXPECT_NE(run.seen.find("usage: " + std::string(program)), std::string::npos)
              << run.seen;
        }
        EXPECT_EQ(Names(dir), before);
        for (const auto& [name, bytes] : sizes) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
      }
    }
  }
}

}  // namespace
