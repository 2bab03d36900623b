#include "door/local_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "door/cp437.h"

namespace {

// The code points of a UTF-8 text; false when it is not valid UTF-8.
bool DecodeUtf8(const std::string& s, std::u32string* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > s.size()) return false;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    out->push_back(cp);
    i += length;
  }
  return true;
}

TEST(Cp437Test, Glyphs) {
  EXPECT_EQ(Cp437ToUtf8(0xC9), "╔");
  EXPECT_EQ(Cp437ToUtf8(0xB0), "░");
  EXPECT_EQ(Cp437ToUtf8(0x82), "é");
  EXPECT_EQ(Cp437ToUtf8(0x01), "☺");
  EXPECT_EQ(Cp437ToUtf8(0x18), "↑");
  EXPECT_EQ(Cp437ToUtf8(0x19), "↓");
  EXPECT_EQ(Cp437ToUtf8(0x7F), "⌂");
  EXPECT_EQ(Cp437ToUtf8(0xE1), "ß");
  EXPECT_EQ(Cp437ToUtf8(0xFE), "■");
  EXPECT_EQ(Cp437ToUtf8('A'), "A");
  EXPECT_EQ(Cp437ToUtf8(0), " ");
}

TEST(Cp437Test, EveryByteIsOneCharacterAndMapsBack) {
  for (int b = 1; b < 256; ++b) {
    std::u32string cps;
    ASSERT_TRUE(DecodeUtf8(Cp437ToUtf8(static_cast<unsigned char>(b)), &cps)) << b;
    ASSERT_EQ(cps.size(), 1u) << b;
    if (b < 32 || b >= 127) {
      EXPECT_GE(cps[0], 0x80u) << b;  // a glyph, not a control
    }
    EXPECT_EQ(UnicodeToCp437(cps[0]), b) << b;
  }
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\r'), 13);
}

struct FilterCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(LocalScreenFilterTest, Translates) {
  const FilterCase cases[] = {
      {"plain text and line ends", "Hello, World!\r\n\tx\b", "Hello, World!\r\n\tx\b"},
      {"CP437 line art", "\xC9\xCD\xBB\r\n\xB0\xB1\xB2\xDB", "╔═╗\r\n░▒▓█"},
      {"accented letters", "caf\x82", "café"},
      {"control glyphs", "\x01\x0c\x18\x7f", "☺♀↑⌂"},
      {"bell and NUL dropped", std::string("a\x07" "b\0c", 5), "abc"},
      {"colours kept", "\x1b[0;1;33mYes\x1b[0m", "\x1b[0;1;33mYes\x1b[0m"},
      {"erase and moves kept", "\x1b[45D\x1b[K\x1b[2A\x1b[B\x1b[3C\x1b[s\x1b[u",
       "\x1b[45D\x1b[K\x1b[2A\x1b[B\x1b[3C\x1b[s\x1b[u"},
      {"row kept in the window", "\x1b[30;5H", "\x1b[23;5H"},
      {"row inside passes", "\x1b[10;20fX", "\x1b[10;20HX"},
      {"home", "\x1b[H", "\x1b[1;1H"},
      {"screen clear clears the window", "A\x1b[2JB", "A" + WindowClearSequence() + "B"},
      {"clear and home stay in the window", "\x1b[2J\x1b[HB",
       WindowClearSequence() + "\x1b[1;1HB"},
      {"scroll region and modes dropped", "\x1b[1;25r\x1b[?25l\x1b[>4;1m\x1b[6nok", "ok"},
      {"other escapes dropped", "\x1b" "7\x1b" "c\x1b(Bok", "ok"},
      {"sequence broken by a control", "\x1b[1;3\r\nX", "\r\nX"},
  };
  for (const FilterCase& c : cases) {
    LocalScreenFilter f;
    EXPECT_EQ(f.Filter(c.in), c.out) << c.name;
  }
}

TEST(LocalScreenFilterTest, WindowClearLeavesTheStatusRows) {
  const std::string clear = WindowClearSequence();
  EXPECT_NE(clear.find("\x1b[1;1H\x1b[2K"), std::string::npos);
  EXPECT_NE(clear.find("\x1b[23;1H\x1b[2K"), std::string::npos);
  EXPECT_EQ(clear.find("\x1b[24;"), std::string::npos);
  EXPECT_EQ(clear.find("J"), std::string::npos);
  EXPECT_EQ(clear.substr(clear.size() - 6), "\x1b[1;1H");
}

TEST(LocalScreenFilterTest, SequenceSplitBetweenWrites) {
  LocalScreenFilter f;
  EXPECT_EQ(f.Filter("a\x1b"), "a");
  EXPECT_EQ(f.Filter("[1;3"), "");
  EXPECT_EQ(f.Filter("1mb"), "\x1b[1;31mb");
  EXPECT_EQ(f.Filter("\x1b[40;"), "");
  EXPECT_EQ(f.Filter("2H"), "\x1b[23;2H");
}

TEST(LocalScreenFilterTest, OutputIsAlwaysValidUtf8) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  LocalScreenFilter f;
  std::u32string cps;
  // Every byte, after text and inside a cut-off sequence.
  EXPECT_TRUE(DecodeUtf8(f.Filter(all), &cps));
  EXPECT_TRUE(DecodeUtf8(f.Filter("\x1b[" + all), &cps));
  EXPECT_TRUE(DecodeUtf8(f.Filter("\x1b" + all), &cps));
}

}  // namespace
