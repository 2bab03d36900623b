// The real program against callers who burst, stream or stop sending, on
// every kind of line, and against the signals of the sysop's terminal.
// The hostile callers are bounded in CPU time and memory, read from /proc
// while the program runs.
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "records/layouts.h"
#include "tests/process_harness.h"

namespace {

using namespace proc;

// The door under AddressSanitizer does each byte's work several times over
// (the suite runs there too): the bound is widened, still far below what a
// burst that costs time quadratic in its size takes.
// Its shadow memory and allocator also add some 30 MB to the resident peak
// of a door that holds no more than a plain build's few megabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kBurstCpuSeconds = 30.0;
constexpr double kPeakMegabytes = 48.0;
#else
constexpr double kBurstCpuSeconds = 2.0;
constexpr double kPeakMegabytes = 32.0;
#endif
constexpr size_t kBurstBytes = size_t{10} << 20;

std::string ProcFile(pid_t pid, const char* name) {
  return ReadFile("/proc/" + std::to_string(pid) + "/" + name);
}

// CPU seconds the process has used (user and system).
double CpuSeconds(pid_t pid) {
  const std::string stat = ProcFile(pid, "stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // After the name: state is field 3; utime and stime are 14 and 15.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The most memory the process has held, in megabytes.
double PeakMegabytes(pid_t pid) {
  std::istringstream in(ProcFile(pid, "status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct LineKind {
  const char* name;
  const char* doorcom;  // with the descriptor 3 appended unless stdio;
                        // "" for a pty named by its path
  bool utf8;
};

void PrintTo(const LineKind& k, std::ostream* os) { *os << k.name; }

const LineKind kLineKinds[] = {
    {"fd", "fd:", false},
    {"telnet", "telnet:", false},
    {"fd_utf8", "fd:", true},
    {"telnet_utf8", "telnet:", true},
    {"stdio", "stdio", false},
    {"pty", "", false},
};

// Starts nightfang in g with the caller on a socketpair (or a pty) as kind
// names it.
void SpawnOnLine(Door& door, const GameDir& g, const LineKind& kind) {
  // A caller's end that the program closed must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  if (*kind.doorcom == '\0') {
    SpawnOnPty(door, g);
    return;
  }
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto env = BaseEnv();
  if (kind.utf8) env["DOORCHARSET"] = "utf8";
  const bool stdio = std::string_view(kind.doorcom) == "stdio";
  env["DOORCOM"] = stdio ? std::string("stdio") : std::string(kind.doorcom) + "3";
  if (stdio) {
    door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, {{0, sv[1]}, {1, sv[1]}});
  } else {
    door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, {{3, sv[1]}});
  }
  ::close(sv[1]);
  door.TakeCaller(sv[0]);
}

// Sends bytes as fast as the door takes them, reading what it says
// meanwhile; false when the deadline passes first or the line closes.
bool Pour(Door& door, std::string_view bytes, double seconds) {
  const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
  while (!bytes.empty()) {
    if (SteadyClock::now() >= deadline) return false;
    const ssize_t n = ::write(door.caller, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{door.caller, POLLOUT | POLLIN, 0};
    ::poll(&p, 1, 100);
    Door::Drain(door.caller, &door.seen);
  }
  return true;
}

// Ten megabytes typed at the prompt in one burst: the door answers, having
// read every byte, in linear time and bounded memory.
class BurstTest : public testing::TestWithParam<LineKind> {};

TEST_P(BurstTest, TenMegabytesAtThePromptCostLittle) {
  GameDir g;
  Door door;
  ASSERT_NO_FATAL_FAILURE(SpawnOnLine(door, g, GetParam()));
  ASSERT_NO_FATAL_FAILURE(Enrol(door));
  ASSERT_TRUE(door.WaitFor(kPrompt)) << Escaped(door.seen);
  const double before = CpuSeconds(door.pid);
  std::string burst(kBurstBytes, 'x');
  burst += '\r';
  ASSERT_TRUE(Pour(door, burst, 30)) << "the door stopped reading";
  ASSERT_TRUE(door.WaitFor(kPrompt, 30)) << "no answer to the burst";
  const double cpu = CpuSeconds(door.pid) - before;
  const double peak = PeakMegabytes(door.pid);
  EXPECT_LT(cpu, kBurstCpuSeconds);
  EXPECT_LT(peak, kPeakMegabytes);
  door.Type("q\r");
  ASSERT_TRUE(door.WaitFor("] :")) << Escaped(door.seen.substr(door.matched));
  door.Type("y\r");
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.status, 0) << door.err;
}

INSTANTIATE_TEST_SUITE_P(Lines, BurstTest, testing::ValuesIn(kLineKinds),
                         [](const testing::TestParamInfo<LineKind>& p) { return p.param.name; });

// A caller who types without pause, as fast as the door reads, until the
// door lets him go. Returns the peak memory seen meanwhile; the stream
// ends when the line closes, the program ends, or after seconds.
double Stream(Door& door, double seconds) {
  const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
  const std::string chunk(64 * 1024, 'x');
  auto sampled = SteadyClock::now();
  double peak = PeakMegabytes(door.pid);
  while (SteadyClock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(door.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      break;
    }
    const ssize_t n = ::write(door.caller, chunk.data(), chunk.size());
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (n <= 0) {
      pollfd p{door.caller, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
    Door::Drain(door.caller, &door.seen);
    if (SteadyClock::now() - sampled > std::chrono::milliseconds(200)) {
      sampled = SteadyClock::now();
      peak = std::max(peak, PeakMegabytes(door.pid));
    }
  }
  return peak;
}

// With a minute granted the rounded remainder reaches 0 after 30 s: the
// limit ends the streaming caller's call then, as it would a quiet one's.
class StreamTest : public testing::TestWithParam<LineKind> {};

TEST_P(StreamTest, TheTimeLimitEndsAStreamingCaller) {
  GameDir g;
  g.doorSys[18] = "1";
  g.WriteDoorSys();
  Door door;
  ASSERT_NO_FATAL_FAILURE(SpawnOnLine(door, g, GetParam()));
  ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  const auto start = SteadyClock::now();
  const double peak = Stream(door, 45);
  ASSERT_TRUE(door.WaitExit(5)) << "still running after the stream";
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  EXPECT_EQ(door.status, 0) << door.err;
  EXPECT_NE(door.seen.find("Your Time Has Expired!"), std::string::npos) << Escaped(door.seen);
  EXPECT_LT(seconds, 33) << "the limit came late";
  EXPECT_LT(peak, kPeakMegabytes);
}

// Each way of reading the line once (a socket, the telnet and UTF-8
// decoding, a terminal that is polled first): each stream keeps a core
// busy for the half minute.
INSTANTIATE_TEST_SUITE_P(Lines, StreamTest,
                         testing::Values(kLineKinds[0], kLineKinds[1], kLineKinds[2], kLineKinds[5]),
                         [](const testing::TestParamInfo<LineKind>& p) { return p.param.name; });

// Every stop signal ends a streaming caller's call at once, like a
// hang-up.
struct StopCase {
  const char* name;
  int signal;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StreamStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StreamStopTest, AStopSignalEndsAStreamingCaller) {
  GameDir g;
  Door door;
  ASSERT_NO_FATAL_FAILURE(SpawnOnLine(door, g, kLineKinds[3]));
  ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  Stream(door, 1);
  ::kill(door.pid, GetParam().signal);
  const auto start = SteadyClock::now();
  const double peak = Stream(door, 5);
  ASSERT_TRUE(door.WaitExit(2)) << "the signal did nothing";
  EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(door.status, 0) << door.err;
  EXPECT_NE(door.err.find("Lost Carrier!"), std::string::npos) << door.err;
  EXPECT_LT(peak, kPeakMegabytes);
}

INSTANTIATE_TEST_SUITE_P(Signals, StreamStopTest,
                         testing::Values(StopCase{"SIGTERM", SIGTERM}, StopCase{"SIGHUP", SIGHUP},
                                         StopCase{"SIGINT", SIGINT}, StopCase{"SIGQUIT", SIGQUIT}),
                         [](const testing::TestParamInfo<StopCase>& p) { return p.param.name; });

// Keys typed ahead into a pipe that then ends: every one is played, the
// door's output reaches the caller, and the caller leaves properly.
TEST(InputEnds, KeysFromAPipeArePlayedToTheEnd) {
  GameDir g;
  g.doorSys[20] = "23";  // a page length keeps typed-ahead keys
  g.WriteDoorSys();
  int keys[2], out[2];
  ASSERT_EQ(::pipe(keys), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
  const std::string typed = " 1\rN\r Q\rY\r";
  ASSERT_EQ(::write(keys[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(keys[1]);
  Door door;
  auto env = BaseEnv();
  env["DOORCOM"] = "stdio";
  door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, keys[0], out[1]);
  ::close(keys[0]);
  ::close(out[1]);
  door.TakeCaller(out[0]);
  ASSERT_TRUE(door.WaitFor("(1,2,3)? ")) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitFor("Returning to Test Point BBS.")) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.status, 0) << door.err;
  EXPECT_EQ(door.err.find("Lost Carrier!"), std::string::npos) << door.err;
  EXPECT_EQ(ReadFile(g.dir / "player.dat").size(), kPlayerRecordLength);
}

// A telnet caller whose client shuts its sending side right after his
// last answer: the answers count, the door says goodbye, nothing is lost.
TEST(InputEnds, ASocketShutForWritingAfterTheLastAnswer) {
  GameDir g;
  TcpPair tcp;
  Door door;
  auto env = BaseEnv();
  env["DOORCOM"] = "telnet:3";
  door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, {{3, tcp.server}});
  door.TakeCaller(tcp.TakeClient());
  ASSERT_NO_FATAL_FAILURE(Enrol(door));
  ASSERT_TRUE(door.WaitFor(kPrompt)) << Escaped(door.seen);
  door.Type("Z\r");
  ASSERT_TRUE(door.WaitFor("] / How many? ")) << Escaped(door.seen);
  door.Type("10\r");
  ASSERT_TRUE(door.WaitFor(kPrompt)) << Escaped(door.seen);
  door.Type("Q\r");
  ASSERT_TRUE(door.WaitFor("] :")) << Escaped(door.seen);
  door.Type("Y\r");
  ASSERT_EQ(::shutdown(door.caller, SHUT_WR), 0);
  ASSERT_TRUE(door.WaitFor("Returning to Test Point BBS.")) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.status, 0) << door.err;
  EXPECT_EQ(door.err.find("Lost Carrier!"), std::string::npos) << door.err;
  const std::string players = ReadFile(g.dir / "player.dat");
  ASSERT_EQ(players.size(), kPlayerRecordLength);
  EXPECT_EQ(DecodePlayer(players).Money, 50000 - 750) << "the doctor's bill was saved";
}

// The sysop's terminal: a pty as the door's standard input and output
// (its local screen and keyboard), read here as the sysop would see it.
struct SysopTerminal {
  int master = -1, slave = -1;
  termios original{};
  std::string seen;
  size_t matched = 0;

  SysopTerminal() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ::tcgetattr(slave, &original);
  }
  ~SysopTerminal() {
    ::close(master);
    ::close(slave);
  }

  bool Raw() {
    termios now{};
    ::tcgetattr(slave, &now);
    return (now.c_lflag & (ICANON | ECHO | ISIG)) == 0;
  }
  bool AsFound() {
    termios now{};
    ::tcgetattr(slave, &now);
    return now.c_lflag == original.c_lflag && now.c_iflag == original.c_iflag &&
           now.c_oflag == original.c_oflag;
  }

  // Reads the screen until text shows after what was last matched.
  bool WaitFor(const std::string& text, double seconds = 5) {
    const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      Door::Drain(master, &seen);
      const size_t at = seen.find(text, matched);
      if (at != std::string::npos) {
        matched = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - SteadyClock::now()).count();
      if (left <= 0) return false;
      pollfd p{master, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }
};

// Waits until the program has stopped (without reaping it).
bool WaitStopped(pid_t pid, SysopTerminal& screen) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  while (SteadyClock::now() < deadline) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG | WUNTRACED) == pid && WIFSTOPPED(st)) return true;
    Door::Drain(screen.master, &screen.seen);
    pollfd p{screen.master, POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return false;
}

TEST(SysopTerminalSignals, SuspendContinueResizeAndInterrupt) {
  GameDir g;
  SysopTerminal screen;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Door door;
  door.ownGroup = true;
  auto env = BaseEnv();
  env["DOORCOM"] = "fd:3";
  env["TERM"] = "xterm";
  door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env,
             {{0, screen.slave}, {1, screen.slave}, {3, sv[1]}});
  ::close(sv[1]);
  door.TakeCaller(sv[0]);
  ASSERT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  const std::string statusRow = "[End]=Keys";
  ASSERT_TRUE(screen.WaitFor(statusRow)) << Escaped(screen.seen);
  ASSERT_TRUE(screen.Raw());

  ::kill(door.pid, SIGWINCH);
  EXPECT_TRUE(screen.WaitFor(statusRow)) << "the status rows are redrawn";

  ::kill(door.pid, SIGTSTP);
  ASSERT_TRUE(WaitStopped(door.pid, screen)) << "the door did not stop";
  EXPECT_TRUE(screen.AsFound()) << "stopped with the terminal raw";

  ::kill(door.pid, SIGCONT);
  EXPECT_TRUE(screen.WaitFor("\x1b[2J")) << Escaped(screen.seen.substr(screen.matched));
  EXPECT_TRUE(screen.WaitFor("Press [")) << "the window is drawn again";
  EXPECT_TRUE(screen.WaitFor("\x1b[1;23r")) << "the window is set again";
  EXPECT_TRUE(screen.WaitFor(statusRow)) << "the status rows are redrawn";
  EXPECT_TRUE(screen.Raw());

  // The caller plays on.
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor("(1,2,3)? ")) << Escaped(door.seen);

  ::kill(door.pid, SIGINT);
  ASSERT_TRUE(door.WaitExit(3)) << "SIGINT did not end the door";
  EXPECT_EQ(door.status, 0);
  EXPECT_TRUE(screen.WaitFor("Lost Carrier!")) << Escaped(screen.seen);
  EXPECT_TRUE(screen.AsFound()) << "the terminal was left raw";
}

}  // namespace
