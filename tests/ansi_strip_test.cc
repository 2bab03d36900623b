/*
 * Feeds the stripper terminal output, whole or cut across several writes, and checks that the
 * joined results keep text and plain control bytes but no escape sequences.
 */
#include "door/ansi_strip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct StripCase {
  const char* name;
  std::vector<std::string> writes;  // one stripper, write after write
  std::string out;                  // everything it let through
};

TEST(AnsiStripperTest, RemovesEverySequenceAndNothingElse) {
  // Literals are split after "\x1b" where a hex digit follows, since "\x1b7" would read as one
  // escape. The explicit length 16 keeps the NUL that would otherwise end the string.
  const StripCase cases[] = {
      {"colours", {"\x1b[0;1;33mNightfang\x1b[0m ]["}, "Nightfang ]["},
      {"moves, erases and clears",
       {"\x1b[2J\x1b[H\x1b[45D\x1b[K\x1b[10;20fA\x1b[s\x1b[u"}, "A"},
      {"private modes and intermediates", {"\x1b[?25l\x1b[>4;1m\x1b[1 qok"}, "ok"},
      {"other escapes", {"\x1b" "7\x1b" "8\x1b(B\x1b" "cok"}, "ok"},
      {"text, controls and CP437 pass",
       {std::string("a\r\n\f\b \b\a\t\xc9\xcd\xbb\x82z\0", 16)},
       std::string("a\r\n\f\b \b\a\t\xc9\xcd\xbb\x82z\0", 16)},
      {"cut after ESC", {"a\x1b", "[1;31mb"}, "ab"},
      {"cut inside the parameters", {"a\x1b[0;1", ";33", "mb"}, "ab"},
      {"cut after the bracket", {"\x1b[", "Kx"}, "x"},
      {"cut inside a character-set escape", {"\x1b(", "Bx"}, "x"},
      {"broken off by a line end", {"\x1b[1;3\r\nX"}, "\r\nX"},
      {"broken off by a CP437 byte", {"\x1b\xdbX"}, "\xdbX"},
      {"escape after escape", {"\x1b\x1b[0mX"}, "X"},
      {"sequence at the very end stays open", {"x\x1b[0;1"}, "x"},
  };
  for (const StripCase& c : cases) {
    // One stripper per case, kept across its writes: after "a\x1b" it must remember the open
    // escape, so that "[1;31mb" yields only "b".
    AnsiStripper strip;
    std::string out;
    for (const std::string& w : c.writes) out += strip.Filter(w);
    EXPECT_EQ(out, c.out) << c.name;
  }
}

}  // namespace
