#include "door/channel_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "door/clock_system.h"
#include "door/decoded_input.h"
#include "door/telnet.h"
#include "door/utf8_channel.h"

namespace {

constexpr int kDeadlineMs = 5000;

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads from fd until n bytes have come or the deadline passes.
std::string ReadBytes(int fd, size_t n) {
  std::string got;
  const long long deadline = NowMs() + kDeadlineMs;
  while (got.size() < n && NowMs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline - NowMs())) <= 0) break;
    char buf[4096];
    const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// Polls the channel until it holds n bytes or the deadline passes.
bool WaitAvailable(Channel& c, int n) {
  const long long deadline = NowMs() + kDeadlineMs;
  while (c.Available() < n) {
    if (NowMs() >= deadline) return false;
    pollfd p{c.WaitFd(), POLLIN, 0};
    poll(&p, 1, 10);
  }
  return true;
}

// Polls until the input has ended or the deadline passes.
bool WaitInputEnded(Channel& c) {
  const long long deadline = NowMs() + kDeadlineMs;
  while (c.Available() == 0 && !c.InputEnded()) {
    if (NowMs() >= deadline) return false;
    pollfd p{c.WaitFd(), POLLIN, 0};
    poll(&p, 1, 10);
  }
  return true;
}

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void ClosePeer() {
    close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(ChannelTest, SocketWriteFlushAndRead) {
  SocketPair sp;
  auto ch = MakeDescriptorChannel(sp.fds[0], sp.fds[0]);
  ch->Write("Hello ");
  ch->Write("caller\r\n");
  ch->Flush();
  EXPECT_EQ(ReadBytes(sp.fds[1], 14), "Hello caller\r\n");

  // A large queue goes out without Flush.
  const std::string big(5000, 'x');
  ch->Write(big);
  EXPECT_EQ(ReadBytes(sp.fds[1], big.size()), big);

  ASSERT_EQ(write(sp.fds[1], "\r\xff", 2), 2);
  ASSERT_TRUE(WaitAvailable(*ch, 2));
  EXPECT_TRUE(ch->Carrier());
  EXPECT_EQ(ch->ReadByte(), 13);
  EXPECT_EQ(ch->ReadByte(), 255);
  EXPECT_EQ(ch->ReadByte(), -1);
  EXPECT_EQ(ch->Available(), 0);

  // Close leaves an inherited descriptor open.
  ch->Close();
  EXPECT_GE(fcntl(sp.fds[0], F_GETFD), 0);
}

// A wait that found the line quiet spares the looks right after it the
// kernel; one that found input ends that word at once, so the key is read
// by the next look instead of the door waiting again and again.
TEST(ChannelTest, AQuietWaitSparesTheLooksAndAReadyOneEndsThat) {
  SocketPair sp;
  auto ch = MakeDescriptorChannel(sp.fds[0], sp.fds[0]);
  ch->NoteQuiet();
  ASSERT_EQ(write(sp.fds[1], "k", 1), 1);
  EXPECT_EQ(ch->Available(), 0) << "taken on the wait's word";
  ch->NoteReady();
  EXPECT_EQ(ch->Available(), 1);
  EXPECT_EQ(ch->ReadByte(), 'k');
}

// The caller's input ends (he hangs up, or only shuts his sending side):
// the bytes he sent before are still read, the input counts as ended only
// once they are, and the line stays up for output until a write fails.
TEST(ChannelTest, InputThatEndsIsReadToTheEndAndOutputGoesOn) {
  struct Case {
    const char* name;
    bool closes;  // the peer closes; otherwise it only shuts down writing
  } cases[] = {{"hang-up", true}, {"shut down for writing", false}};
  signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SocketPair sp;
    auto ch = MakeDescriptorChannel(sp.fds[0], sp.fds[0]);
    ASSERT_EQ(write(sp.fds[1], "QY", 2), 2);
    if (c.closes) {
      sp.ClosePeer();
    } else {
      ASSERT_EQ(shutdown(sp.fds[1], SHUT_WR), 0);
    }
    EXPECT_FALSE(ch->InputEnded()) << c.name;
    EXPECT_EQ(ch->ReadByte(), 'Q') << c.name;
    EXPECT_FALSE(ch->InputEnded()) << c.name;
    EXPECT_EQ(ch->ReadByte(), 'Y') << c.name;
    EXPECT_EQ(ch->ReadByte(), -1) << c.name;
    EXPECT_TRUE(ch->InputEnded()) << c.name;
    EXPECT_EQ(ch->WaitFd(), -1) << c.name << ": nothing more to wait for";
    EXPECT_TRUE(ch->Carrier()) << c.name;
    ch->Write("Returning");
    ch->Flush();
    EXPECT_EQ(ch->Carrier(), !c.closes) << c.name;
    if (!c.closes) {
      EXPECT_EQ(ReadBytes(sp.fds[1], 9), "Returning") << c.name;
    }
  }
}

// A caller who types far ahead: the channel holds at most the limit, the
// rest waits with the line, and every byte arrives in order.
TEST(ChannelTest, TypedAheadInputIsHeldToTheLimitAndNothingIsLost) {
  struct Case {
    const char* name;
    std::unique_ptr<Channel> (*wrap)(std::unique_ptr<Channel>);
  } cases[] = {
      {"plain", [](std::unique_ptr<Channel> c) { return c; }},
      {"telnet", [](std::unique_ptr<Channel> c) { return MakeTelnetChannel(std::move(c)); }},
      {"utf8", [](std::unique_ptr<Channel> c) { return MakeUtf8Channel(std::move(c)); }},
  };
  std::string typed;
  for (int i = 0; typed.size() < 300 * 1024; ++i) typed += std::to_string(i) + ' ';
  for (const Case& c : cases) {
    SocketPair sp;
    fcntl(sp.fds[1], F_SETFL, O_NONBLOCK);
    auto ch = c.wrap(MakeDescriptorChannel(sp.fds[0], sp.fds[0]));
    size_t sent = 0;
    std::string got;
    int most = 0;
    const long long deadline = NowMs() + kDeadlineMs;
    while (got.size() < typed.size() && NowMs() < deadline) {
      if (sent < typed.size()) {
        const ssize_t n = write(sp.fds[1], typed.data() + sent, typed.size() - sent);
        if (n > 0) sent += static_cast<size_t>(n);
      }
      const int waiting = ch->Available();
      most = std::max(most, waiting);
      for (int i = 0; i < waiting; ++i) got.push_back(static_cast<char>(ch->ReadByte()));
    }
    EXPECT_LE(most, static_cast<int>(DecodedInput::kLimit)) << c.name;
    EXPECT_EQ(got, typed) << c.name;
  }
}

TEST(ChannelTest, WriteAfterThePeerClosedLosesTheLine) {
  // With the default action, a SIGPIPE from the channel would end this
  // test program.
  signal(SIGPIPE, SIG_DFL);
  SocketPair sp;
  auto ch = MakeDescriptorChannel(sp.fds[0], sp.fds[0]);
  sp.ClosePeer();
  ch->Write("Anyone there?");
  ch->Flush();
  EXPECT_FALSE(ch->Carrier());
  ch->Write("more");
  ch->Flush();
  ch->Close();
}

struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slavePath = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  int master = -1;
  std::string slavePath;
};

TEST(ChannelTest, PtyByPathIsRawAndHangsUpWhenTheMasterCloses) {
  Pty pty;
  DoorSession s;
  s.ComPort = 1;
  s.PortSpeed = 19200;
  std::string err;
  auto ch = OpenCallerChannel(s, pty.slavePath, &err);
  ASSERT_NE(ch, nullptr) << err;
  EXPECT_TRUE(ch->Carrier());

  // No translation either way: CR stays CR, LF is not expanded, no echo.
  ASSERT_EQ(write(pty.master, "\r\x03\n", 3), 3);
  ASSERT_TRUE(WaitAvailable(*ch, 3));
  EXPECT_EQ(ch->ReadByte(), 13);
  EXPECT_EQ(ch->ReadByte(), 3);
  EXPECT_EQ(ch->ReadByte(), 10);
  ch->Write("A\nB\r\n");
  ch->Flush();
  EXPECT_EQ(ReadBytes(pty.master, 5), "A\nB\r\n");

  // The bytes taken in before the hang-up are read first.
  ASSERT_EQ(write(pty.master, "X", 1), 1);
  ASSERT_TRUE(WaitAvailable(*ch, 1));
  close(pty.master);
  pty.master = -1;
  EXPECT_FALSE(ch->InputEnded());
  EXPECT_EQ(ch->ReadByte(), 'X');
  EXPECT_TRUE(WaitInputEnded(*ch));
  ch->Write("gone");
  ch->Flush();
  EXPECT_FALSE(ch->Carrier());
  ch->Close();
}

TEST(ChannelTest, BadDevicesAreRefused) {
  DoorSession s;
  s.ComPort = 2;
  int closedFd = dup(0);
  ASSERT_GE(closedFd, 0);
  close(closedFd);
  const std::string cases[] = {"fd:", "fd:x1", "fd:3x", "fd:-1", "fd:" + std::to_string(closedFd),
                               "/nonexistent/tty", "/dev/null"};
  for (const std::string& doorcom : cases) {
    std::string err;
    EXPECT_EQ(OpenCallerChannel(s, doorcom, &err), nullptr) << doorcom;
    EXPECT_FALSE(err.empty()) << doorcom;
  }
}

TEST(ChannelTest, InheritedDescriptorByNumber) {
  SocketPair sp;
  DoorSession s;
  s.ComPort = 1;
  std::string err;
  auto ch = OpenCallerChannel(s, "fd:" + std::to_string(sp.fds[0]), &err);
  ASSERT_NE(ch, nullptr) << err;
  ch->Write("hi");
  ch->Close();  // flushes
  EXPECT_EQ(ReadBytes(sp.fds[1], 2), "hi");
  EXPECT_GE(fcntl(sp.fds[0], F_GETFD), 0);
}

TEST(SystemClockTest, WaitReturnsOnInputAndOnAStopSignal) {
  auto clock = MakeSystemClock();
  const LocalTime t = clock->Now();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond < 1000);

  SocketPair sp;
  ASSERT_EQ(write(sp.fds[1], "k", 1), 1);
  long long start = NowMs();
  clock->Wait({-1, sp.fds[0]}, 10000);
  EXPECT_LT(NowMs() - start, 5000);

  EXPECT_FALSE(clock->StopRequested());
  raise(SIGTERM);
  EXPECT_TRUE(clock->StopRequested());
  start = NowMs();
  clock->Wait({}, 10000);
  EXPECT_LT(NowMs() - start, 5000);
}

}  // namespace
