// The telnet channel over a socketpair, with the test as the client.
#include "door/telnet.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/channel_posix.h"

namespace {

constexpr int kDeadlineMs = 5000;

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
              NOP = 241;
constexpr int BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

// The door's line with the test as the telnet client on the other end.
struct TelnetLine {
  int fds[2] = {-1, -1};
  std::unique_ptr<Channel> ch;

  TelnetLine() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    ch = MakeTelnetChannel(MakeDescriptorChannel(fds[0], fds[0]));
  }
  ~TelnetLine() {
    ch.reset();
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything the door has sent so far. After Flush the bytes are all in
  // the socket, so a read that finds nothing more means there is nothing.
  std::string Received() {
    ch->Flush();
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

  // Sends bytes followed by a marker byte and reads what reaches the door
  // up to the marker: the data in bytes, once the channel has handled all
  // of them.
  std::string Through(const std::string& bytes, char marker = '~') {
    Send(bytes + marker);
    std::string got;
    const long long deadline = NowMs() + kDeadlineMs;
    while (NowMs() < deadline) {
      if (ch->Available() == 0) {
        pollfd p{ch->WaitFd(), POLLIN, 0};
        poll(&p, 1, 10);
        continue;
      }
      const int c = ch->ReadByte();
      if (c == static_cast<unsigned char>(marker)) return got;
      got.push_back(static_cast<char>(c));
    }
    ADD_FAILURE() << "marker never arrived";
    return got;
  }
};

TEST(TelnetTest, AnnouncesThenAnswersEachRequestOnceAndConfirmationsNever) {
  TelnetLine t;
  EXPECT_EQ(t.Received(), Bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO,
                                 BINARY}));
  struct Step {
    std::string client;
    std::string reply;
  } steps[] = {
      // The client agrees to what was offered and asked: no more replies.
      {Bytes({IAC, DO, ECHO, IAC, DO, SGA, IAC, DO, BINARY, IAC, WILL, BINARY}), ""},
      {Bytes({IAC, DO, ECHO}), ""},  // already on
      {Bytes({IAC, DONT, ECHO}), Bytes({IAC, WONT, ECHO})},
      {Bytes({IAC, DONT, ECHO}), ""},  // already off
      {Bytes({IAC, DO, ECHO}), Bytes({IAC, WILL, ECHO})},
      {Bytes({IAC, WILL, ECHO}), Bytes({IAC, DONT, ECHO})},  // the door echoes, not the client
      {Bytes({IAC, WILL, NAWS}), Bytes({IAC, DONT, NAWS})},
      {Bytes({IAC, WONT, NAWS}), ""},
      {Bytes({IAC, DO, TTYPE}), Bytes({IAC, WONT, TTYPE})},
      {Bytes({IAC, DONT, TTYPE}), ""},
      {Bytes({IAC, WONT, BINARY}), Bytes({IAC, DONT, BINARY})},
      {Bytes({IAC, WONT, BINARY}), ""},
      {Bytes({IAC, WILL, SGA}), Bytes({IAC, DO, SGA})},
      {Bytes({IAC, WILL, SGA}), ""},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(t.Through(s.client), "");
    EXPECT_EQ(t.Received(), s.reply) << testing::PrintToString(s.client);
  }
}

TEST(TelnetTest, OnlyTheCallersDataReachesTheDoor) {
  TelnetLine t;
  struct Case {
    std::vector<std::string> writes;  // sent one after the other
    std::string data;
  } cases[] = {
      {{Bytes({'A', '\r', 0, 'B', '\r', '\n', 'C'})}, "A\rB\rC"},
      {{Bytes({'x', IAC, IAC, 'y', IAC, IAC, IAC, IAC})}, "x\xffy\xff\xff"},
      {{Bytes({'a', IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE, 'b'})}, "ab"},
      {{Bytes({IAC, SB, TTYPE, 0, 'X', IAC, IAC, 'T', IAC, SE, 'c'})}, "c"},
      {{Bytes({'d', IAC, NOP, 'e'})}, "de"},
      // Split anywhere: in an Enter, in a command, in a subnegotiation.
      {{"H\r", Bytes({0, 'I'})}, "H\rI"},
      {{"J\r", "\nK"}, "J\rK"},
      {{Bytes({'L', IAC}), Bytes({DO, ECHO, 'M'})}, "LM"},
      {{Bytes({IAC, SB, NAWS, 0}), Bytes({80, IAC}), Bytes({SE, 'N'})}, "N"},
      // Only NUL and LF after CR are dropped, and only one of them.
      {{"\r\r\n"}, "\r\r"},
      {{Bytes({'\r', 0, 0})}, std::string("\r\0", 2)},
      {{"O\nP"}, "O\nP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.writes));
    std::string got;
    for (size_t i = 0; i + 1 < c.writes.size(); ++i) {
      // A socketpair has the bytes at the other end once write returns:
      // the door takes in this part before the rest is sent.
      t.Send(c.writes[i]);
      while (t.ch->Available() > 0) got.push_back(static_cast<char>(t.ch->ReadByte()));
    }
    got += t.Through(c.writes.back());
    EXPECT_EQ(got, c.data);
  }
  // The DO ECHO in there was a confirmation: nothing answered it.
  t.Received();
  EXPECT_EQ(t.Through(""), "");
  EXPECT_EQ(t.Received(), "");
}

TEST(TelnetTest, ByteTwoFiftyFiveIsDoubledOnTheWayOut) {
  TelnetLine t;
  t.Received();
  t.ch->Write("a\xff" "b");
  t.ch->Write("\xff\xff");
  EXPECT_EQ(t.Received(), "a\xff\xff" "b\xff\xff\xff\xff");
}

TEST(TelnetTest, HangUpEndsTheInputAfterTheLastByte) {
  TelnetLine t;
  t.Send(Bytes({'Q', IAC, DO, ECHO}));
  close(t.fds[1]);
  t.fds[1] = -1;
  EXPECT_EQ(t.ch->ReadByte(), 'Q');
  EXPECT_EQ(t.ch->ReadByte(), -1);
  EXPECT_TRUE(t.ch->InputEnded());
  EXPECT_TRUE(t.ch->Carrier()) << "no write has failed yet";
  t.ch->Write("gone");
  t.ch->Flush();
  EXPECT_FALSE(t.ch->Carrier());
  t.ch->Close();
  EXPECT_GE(fcntl(t.fds[0], F_GETFD), 0) << "the socket is the BBS's";
}

TEST(TelnetTest, DoorcomTelnetNamesTheDescriptor) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  DoorSession s;
  s.ComPort = 1;
  std::string err;
  auto ch = OpenCallerChannel(s, "telnet:" + std::to_string(fds[0]), &err);
  ASSERT_NE(ch, nullptr) << err;
  ch->Write("\xff");
  ch->Close();
  char buf[32];
  const ssize_t n = read(fds[1], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))),
            Bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, IAC}));
  for (const char* bad : {"telnet:", "telnet:x", "telnet:-2"}) {
    EXPECT_EQ(OpenCallerChannel(s, bad, &err), nullptr) << bad;
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
