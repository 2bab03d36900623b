// A UTF-8 caller: the door's CP437 output translated, his typing decoded.
#include "door/utf8_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/channel_posix.h"
#include "tests/door_fixture.h"

namespace {

TEST(Utf8Setting, OnlyUtf8AsksForIt) {
  for (const char* yes : {"utf8", "UTF8", "utf-8", "UTF-8"}) EXPECT_TRUE(WantsUtf8(std::string(yes)));
  for (const char* no : {"", "cp437", "utf16", "utf8 ", "latin1"}) {
    EXPECT_FALSE(WantsUtf8(std::string(no))) << no;
  }
  EXPECT_FALSE(WantsUtf8(std::nullopt));
}

class Utf8ShowFileTest : public DoorTest {};

TEST_F(Utf8ShowFileTest, LineArtArrivesAsUtf8AndTheLocalScreenKeepsCp437) {
  TempDir dir;
  // A box in CP437 with an accented letter, a Greek letter, a bell and a
  // no-break space (255), in colour.
  const std::string art =
      "\x1b[1;36m\xc9\xcd\xcd\xcd\xbb\r\n"
      "\xba" "\x82" "\xe9" "\x07" "\xba\r\n"
      "\xc8\xcd\xcd\xcd\xbc\xff\r\n";
  const std::string path = dir.Write("ART", art);
  auto fake = std::make_unique<FakeChannel>(clock);
  FakeChannel* wire = fake.get();
  d.channel = MakeUtf8Channel(std::move(fake));
  d.s.LocalMode = 0;
  DoorShowFile(d, path);
  const std::string expected =
      "\x1b[1;36m\u2554\u2550\u2550\u2550\u2557\r\n"  // ╔═══╗
      "\u2551\u00e9\u0398\x07\u2551\r\n"               // ║éΘ(bell)║
      "\u255a\u2550\u2550\u2550\u255d\u00a0\r\n";      // ╚═══╝ and a no-break space
  EXPECT_NE(wire->output.find(expected), std::string::npos) << testing::PrintToString(wire->output);
  EXPECT_NE(console.screen.find(art), std::string::npos) << "the local screen gets the CP437 bytes";
}

// The caller's typing through the channel over a socketpair.
struct Utf8Line {
  int fds[2] = {-1, -1};
  std::unique_ptr<Channel> ch;
  Utf8Line() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ch = MakeUtf8Channel(MakeDescriptorChannel(fds[0], fds[0]));
  }
  ~Utf8Line() {
    ch.reset();
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  // What the door reads once bytes are typed (a socketpair holds them at
  // the other end as soon as write returns).
  std::string Type(const std::string& bytes) {
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string got;
    while (ch->Available() > 0) got.push_back(static_cast<char>(ch->ReadByte()));
    return got;
  }
};

TEST(Utf8Input, TypedCharactersArriveAsCp437OrNotAtAll) {
  struct Case {
    std::vector<std::string> typed;  // written one after the other
    std::string read;
  } cases[] = {
      {{"abc\r"}, "abc\r"},
      {{"\x1b[A\x08\x7f"}, "\x1b[A\x08\x7f"},        // keys and controls unchanged
      {{"\u00e9"}, "\x82"},                          // é
      {{"\u00dc\u00f1\u00df\u00bd"}, "\x9a\xa4\xe1\xab"},  // Üñß½
      {{"\u2592\u00a0"}, "\xb1\xff"},                // ▒ and a no-break space
      {{"\xc3", "\xa9"}, "\x82"},                    // é split between two reads
      {{"\xe2\x95", "\x94"}, "\xc9"},                // ╔ split
      {{"x\u20ac" "y"}, "xy"},                      // € has no CP437 form
      {{"\u263a\u2302"}, ""},                       // glyphs of control codes are not typed as them
      {{"\U0001F600!"}, "!"},                       // beyond the PC's set
      {{"\xc0\xaf" "a"}, "a"},                      // overlong
      {{"\xed\xa0\x80" "b"}, "b"},                  // surrogate
      {{"\x80\xbf" "c"}, "c"},                      // continuation bytes alone
      {{"\xc3" "d"}, "d"},                          // lead byte cut short
      {{"\xe2\x95" "e"}, "e"},
      {{"\xff\xfe" "f"}, "f"},                      // never in UTF-8
  };
  for (const Case& c : cases) {
    Utf8Line line;
    std::string got;
    for (const std::string& part : c.typed) got += line.Type(part);
    EXPECT_EQ(got, c.read) << testing::PrintToString(c.typed);
  }
}

TEST(Utf8Input, HangUpInTheMiddleOfACharacterLeavesNothing) {
  Utf8Line line;
  EXPECT_EQ(line.Type("Q\xc3"), "Q");
  close(line.fds[1]);
  line.fds[1] = -1;
  EXPECT_EQ(line.ch->ReadByte(), -1);
  EXPECT_TRUE(line.ch->InputEnded());
}

}  // namespace
