// The real nightfang program, driven as a BBS and a caller would: the
// caller on a pty through DOORCOM or on standard I/O, the local console
// headless (its messages on standard error).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/layouts.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n\n";
    else if (c == 27) out += "\\e";
    else if (c < 32 || c >= 127) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Pad(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// A game directory with a BBS configuration, GAPBBS.CNF, DOOR.SYS and the
// shipped help and menu texts.
struct GameDir {
  fs::path dir;
  fs::path drop;
  std::vector<std::string> doorSys;

  GameDir() {
    std::string tmpl = (fs::temp_directory_path() / "nfproc.XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    drop = dir / "drop";
    fs::create_directories(drop);
    for (const char* f : {"HELP", "HELPG", "menu1", "menu1G"})
      fs::copy_file(fs::path(NIGHTFANG_SOURCE_DIR) / "data" / f, dir / f);
    WriteFile(dir / "bbs.cfg", drop.string() + "\r\nTest Point BBS\r\n");
    std::string gap = Pad("SYSOP", 16) + std::string(13, ' ');
    for (int i = 0; i < 12; ++i) gap += std::string("n\0", 2);
    gap.resize(232, ' ');
    gap += Pad(drop.string(), 26);
    WriteFile(drop / "GAPBBS.CNF", gap);
    doorSys = {"COM1:", "38400", "8", "1", "N", "Y", "N", "N", "N", "JANE ROE",
               "Osaka", "555-0100", "555-0101", "SECRET", "50", "7", "12/01/26",
               "3600", "60", "GR", "0", "N", "1", "1", "12/31/99", "3", "Z",
               "0", "0", "0", "1024"};
    WriteDoorSys();
  }
  ~GameDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void WriteDoorSys() {
    std::string text;
    for (const auto& line : doorSys) text += line + "\r\n";
    WriteFile(drop / "DOOR.SYS", text);
  }
};

// One run of the program with the caller on a descriptor we hold.
struct Door {
  pid_t pid = -1;
  int caller = -1;   // our end of the caller's line
  int errFd = -1;    // the program's standard error
  int ptySlave = -1; // our copy of the pty's door side, if any
  std::string seen;  // everything the caller received
  std::string err;
  int status = -1;

  ~Door() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (caller >= 0) close(caller);
    if (errFd >= 0) close(errFd);
    if (ptySlave >= 0) close(ptySlave);
  }

  // Starts nightfang in dir with the given arguments and environment; the
  // child's standard input and output are in and out (-1: /dev/null).
  void Spawn(const fs::path& dir, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, int in, int out) {
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(in >= 0 ? in : devnull, 0);
      dup2(out >= 0 ? out : devnull, 1);
      dup2(errPipe[1], 2);
      // Like a BBS, hand the door only its standard descriptors: a copy of
      // the pty's master would keep the line up after the caller hangs up.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      if (chdir(dir.c_str()) != 0) _exit(120);
      std::vector<std::string> envStore;
      for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
      std::vector<char*> envp;
      for (auto& e : envStore) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<std::string> argStore = {NIGHTFANG_BINARY};
      argStore.insert(argStore.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : argStore) argv.push_back(a.data());
      argv.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(121);
    }
    close(errPipe[1]);
    errFd = errPipe[0];
    fcntl(errFd, F_SETFL, O_NONBLOCK);
  }

  void Drain(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      into->append(buf, static_cast<size_t>(n));
    }
  }

  // Reads until the caller has seen text (after what was seen before), or
  // the deadline passes.
  bool WaitFor(const std::string& text, double seconds = 10) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    size_t from = matched;
    for (;;) {
      size_t at = seen.find(text, from);
      if (at != std::string::npos) {
        matched = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p[2] = {{caller, POLLIN, 0}, {errFd, POLLIN, 0}};
      poll(p, 2, static_cast<int>(left));
      if (p[0].revents & POLLIN) Drain(caller, &seen);
      else if (p[0].revents & (POLLHUP | POLLERR)) {
        Drain(errFd, &err);
        return seen.find(text, from) != std::string::npos;
      }
      if (p[1].revents & POLLIN) Drain(errFd, &err);
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(caller, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  // Waits for the program to end; returns false when it is still running
  // after the deadline.
  bool WaitExit(double seconds = 10) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      if (caller >= 0) Drain(caller, &seen);
      Drain(errFd, &err);
      int st;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        Drain(errFd, &err);
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      }
      pollfd p = {errFd, POLLIN, 0};
      poll(&p, 1, 20);
    }
    return false;
  }

  size_t matched = 0;
};

std::map<std::string, std::string> BaseEnv() {
  return {{"PATH", "/usr/bin:/bin"}, {"NIGHTFANG_SEED", "7"}};
}

// Starts the door with the caller on a new pty named by DOORCOM.
void SpawnOnPty(Door& door, const GameDir& g,
                std::map<std::string, std::string> env = BaseEnv()) {
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The caller's side of the pty must not cook what it receives either.
  termios t;
  tcgetattr(master, &t);
  cfmakeraw(&t);
  tcsetattr(master, TCSANOW, &t);
  env["DOORCOM"] = name;
  door.Spawn(g.dir, {"bbs.cfg"}, env, -1, -1);
  // The door opens the slave by its name. Our copy stays open until the
  // test ends, so that the line exists before the door opens it; closing
  // the master is what hangs up.
  door.ptySlave = slave;
  fcntl(master, F_SETFL, O_NONBLOCK);
  door.caller = master;
}

// The keys of a new caller's enrolment: clan 1, no alias, past the stats.
void Enrol(Door& door) {
  ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor("(1,2,3)? ")) << Escaped(door.seen);
  door.Type("1\r");
  ASSERT_TRUE(door.WaitFor("Do you wish to use an alias? ")) << Escaped(door.seen);
  door.Type("n\r");
  ASSERT_TRUE(door.WaitFor("Your Stats")) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  door.Type(" ");
}

const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :";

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
  door.Spawn(g.dir, {"bbs.cfg"}, env, sv[1], sv[1]);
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
  auto start = Clock::now();
  ASSERT_TRUE(door.WaitExit(5));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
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
  auto start = Clock::now();
  ASSERT_TRUE(door.WaitExit(5));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_NE(door.err.find("Lost Carrier!"), std::string::npos) << door.err;
  EXPECT_EQ(ReadFile(g.dir / "player.dat"), before);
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
  door.Spawn(g.dir, c.args, env, sv[1], sv[1]);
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
