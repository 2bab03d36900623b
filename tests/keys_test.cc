/*
 * Feeds raw terminal bytes to a KeyDecoder and compares the key codes it gives back. The decoder
 * has no clock of its own here: Feed, Tick and PendingTimeoutMs are handed a time in milliseconds,
 * so the escape timeout is reached without sleeping. The table of sequences runs through Decode,
 * which ends with a Tick at the timeout, while the tests of waiting and split input drive a
 * decoder step by step.
 */
#include "door/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/platform.h"

namespace {

// Empties the decoder, so a second call on it returns just the keys decoded since the first.
std::vector<int> Keys(KeyDecoder& d) {
  std::vector<int> keys;
  while (d.HasKey()) keys.push_back(d.TakeKey());
  return keys;
}

// Everything the bytes decode to once no more input follows.
std::vector<int> Decode(const std::string& bytes) {
  KeyDecoder d;
  d.Feed(bytes, 1000);
  // This Tick settles what is still open at the end of the bytes: a lone Esc becomes 27, an
  // unfinished sequence is dropped.
  d.Tick(1000 + KeyDecoder::kEscapeTimeoutMs);
  return Keys(d);
}

struct Case {
  const char* name;
  std::string bytes;
  // Expected codes in order; an empty list means that the bytes must give no key.
  std::vector<int> keys;
};

TEST(KeyDecoderTest, DecodesTerminalSequences) {
  // The NUL case passes its length because a plain literal would end at the NUL. A modifier is
  // ignored except for Ctrl on F10: "21;2~" gives the plain 324, "21;5~" gives kCtrlF10. "$" ends
  // a sequence just as "~" does, so the v after it is a key.
  const Case cases[] = {
      {"letters and controls", "aZ5 \x0b\x18\t", {'a', 'Z', '5', ' ', 11, 24, 9}},
      {"backspace and DEL", "\x08\x7f", {8, 8}},
      {"CR", "\r", {13}},
      {"LF alone", "\n", {13}},
      {"CR LF is one Enter", "A\r\nB", {'A', 13, 'B'}},
      {"two LFs", "\n\n", {13, 13}},
      {"NUL dropped", std::string("\0x", 2), {'x'}},
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {315, 316, 317, 318}},
      {"VT220 F1-F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {315, 316, 317, 318}},
      {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {315, 316, 317, 318, 319}},
      {"F5-F10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {319, 320, 321, 322, 323, 324}},
      {"Ctrl+F10 xterm", "\x1b[21;5~", {key::kCtrlF10}},
      {"Ctrl+F10 rxvt", "\x1b[21^", {key::kCtrlF10}},
      {"Home", "\x1b[H\x1b[1~\x1b[7~\x1bOH", {327, 327, 327, 327}},
      {"End", "\x1b[F\x1b[4~\x1b[8~\x1bOF", {335, 335, 335, 335}},
      {"PgUp PgDn", "\x1b[5~\x1b[6~", {329, 337}},
      {"Up Down", "\x1b[A\x1bOA\x1b[B\x1bOB", {328, 328, 336, 336}},
      {"modified keys are the plain key", "\x1b[1;5A\x1b[1;2B\x1b[5;3~\x1b[1;5P\x1b[21;2~",
       {328, 336, 329, 315, 324}},
      {"Right Left Insert Delete dropped", "\x1b[C\x1b[D\x1bOC\x1b[2~\x1b[3~\x1b[1;5C", {}},
      {"unknown sequences dropped whole", "\x1b[?1;2cx\x1b[99~y\x1b[200~z\x1bOxw\x1b[2$v",
       {'x', 'y', 'z', 'w', 'v'}},
      {"cursor report is no key", "\x1b[24;80R\x1b[2A", {}},
      {"broken sequence restarts at the next Esc", "\x1b[1\x1b[A", {328}},
      {"Esc then a letter", "\x1bx", {27, 'x'}},
      {"Esc Esc", "\x1b\x1b[A", {27, 328}},
      {"UTF-8 letters to CP437", "\xc3\xa9\xc3\x87\xe2\x95\x94", {130, 128, 201}},
      {"UTF-8 without a CP437 byte dropped", "\xe2\x82\xac!", {'!'}},
      {"broken UTF-8 dropped", "\xff\x80\xc3x\xe0\x80\x80y", {'x', 'y'}},
  };
  for (const Case& c : cases) {
    // Decode makes a fresh decoder for each case, so a CR or an open sequence cannot affect the
    // next one.
    EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
  }
}

TEST(KeyDecoderTest, LoneEscWaitsForTheTimeout) {
  KeyDecoder d;
  d.Feed("\x1b", 1000);
  EXPECT_FALSE(d.HasKey());
  // Ten of the milliseconds have passed since the Esc came in at 1000.
  EXPECT_EQ(d.PendingTimeoutMs(1010), KeyDecoder::kEscapeTimeoutMs - 10);
  // One millisecond short of the timeout the Esc must still be held back, since a sequence could
  // follow.
  d.Tick(1000 + KeyDecoder::kEscapeTimeoutMs - 1);
  EXPECT_FALSE(d.HasKey());
  d.Tick(1000 + KeyDecoder::kEscapeTimeoutMs);
  EXPECT_EQ(d.PeekKey(), 27);
  EXPECT_EQ(d.TakeKey(), 27);
  // With no key left, TakeKey returns 0.
  EXPECT_EQ(d.TakeKey(), 0);
  // -1 means that nothing is waiting for a timeout.
  EXPECT_EQ(d.PendingTimeoutMs(2000), -1);
}

TEST(KeyDecoderTest, SequenceSplitAcrossFeeds) {
  KeyDecoder d;
  d.Feed("\x1b[2", 1000);
  EXPECT_FALSE(d.HasKey());
  EXPECT_GE(d.PendingTimeoutMs(1000), 0);
  // Joined, the two reads are Esc [21~, which is F10 (324).
  d.Feed("1~", 1020);
  EXPECT_EQ(Keys(d), std::vector<int>{324});

  d.Feed("\xc3", 2000);  // é in two reads
  d.Feed("\xa9", 2010);
  EXPECT_EQ(Keys(d), std::vector<int>{130});

  d.Feed("\r", 3000);  // CR and LF of one line end in two reads
  // The decoder has to remember the CR from the earlier read, or this LF would count as a second
  // Enter.
  d.Feed("\n", 3001);
  EXPECT_EQ(Keys(d), std::vector<int>{13});
}

// Noise longer than any key's sequence gives the same keys whether the
// terminal's reads brought it at once or byte by byte: it is cut where an
// unfinished sequence is given up, and what follows is read afresh.
TEST(KeyDecoderTest, OverlongSequenceGivesTheSameKeysHoweverItArrives) {
  const std::string noise = "\x1b[" + std::string(20, '3') + std::string(20, '+') + "3x";
  KeyDecoder bytewise;
  std::vector<int> one;
  for (char c : noise) {
    // The time stays at 1000 throughout, so it is length and not the timeout that ends the
    // sequence.
    bytewise.Feed(std::string(1, c), 1000);
    for (int k : Keys(bytewise)) one.push_back(k);
  }
  bytewise.Tick(1000 + KeyDecoder::kEscapeTimeoutMs);
  for (int k : Keys(bytewise)) one.push_back(k);
  EXPECT_EQ(Decode(noise), one);
  // Esc, "[", 20 digits and 11 of the "+" make the 33 bytes given up.
  std::vector<int> rest(9, '+');
  rest.push_back('3');
  rest.push_back('x');
  // Checked against a fixed list as well, because both ways of feeding could agree on a wrong
  // result.
  EXPECT_EQ(one, rest);
}

TEST(KeyDecoderTest, CutOffSequenceIsDroppedAtTheTimeout) {
  KeyDecoder d;
  d.Feed("\x1b[1;", 1000);
  // Unlike a lone Esc, a sequence already begun with "[" leaves no 27 behind.
  d.Tick(1000 + KeyDecoder::kEscapeTimeoutMs);
  EXPECT_FALSE(d.HasKey());
  EXPECT_EQ(d.PendingTimeoutMs(2000), -1);
  // Had the old bytes been kept, this A would complete their sequence and not arrive as a letter.
  d.Feed("A", 2000);  // a letter typed later is a letter
  EXPECT_EQ(Keys(d), std::vector<int>{'A'});
}

}  // namespace
