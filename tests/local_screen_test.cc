/*
 * Checks the path from raw CP437 door output to a local terminal, and the model of what that
 * terminal then shows. The filter tests compare the exact bytes that come out: UTF-8 text, with
 * only the escape sequences that keep to rows 1 to 23. The model tests feed UTF-8 and escapes,
 * then read back cells, row text and cursor. Filter and model both carry state from one call to
 * the next, so table cases start on new objects, while the split-write tests reuse one on purpose.
 */
#include "door/local_screen.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "door/cp437.h"

namespace {

// The code points of a UTF-8 text; false when it is not valid UTF-8.
bool DecodeUtf8(const std::string& s, std::u32string* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // Leads 0x80 to 0xC1 get length 0 and are refused: they are continuation bytes, or would start
    // an overlong two-byte form.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // The length check comes before the inner loop, which reads s[i + k] without a bound of its
    // own.
    if (length == 0 || i + length > s.size()) return false;
    // The shift leaves just the payload bits of the lead. For "╔" (E2 95 94) the mask is 0x7F >> 3
    // = 0x0F, giving 2; the next two bytes make it 0x95 and then 0x2554.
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
  // Starts at 1 because byte 0 is shown as a space, and a space maps back to 32, not 0.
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
  // Two code points lead to byte 13: its glyph, checked in the loop, and the carriage return
  // itself.
  EXPECT_EQ(UnicodeToCp437(U'\r'), 13);
}

struct FilterCase {
  const char* name;
  // A std::string and not a char pointer, so that a case can hold a NUL byte by giving its length.
  std::string in;
  std::string out;
};

TEST(LocalScreenFilterTest, Translates) {
  // Literals are split after some escapes, as in "\x1b" "7", because a hex escape takes in every
  // hex digit that follows it. Rows past the window are clamped, so 30;5 becomes 23;5, and a move
  // ending in f comes out ending in H.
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
    // A new filter for each case, so that a sequence left unfinished by one cannot swallow the
    // start of the next.
    LocalScreenFilter f;
    EXPECT_EQ(f.Filter(c.in), c.out) << c.name;
  }
}

TEST(LocalScreenFilterTest, WindowClearLeavesTheStatusRows) {
  const std::string clear = WindowClearSequence();
  EXPECT_NE(clear.find("\x1b[1;1H\x1b[2K"), std::string::npos);
  EXPECT_NE(clear.find("\x1b[23;1H\x1b[2K"), std::string::npos);
  EXPECT_EQ(clear.find("\x1b[24;"), std::string::npos);
  // An erase with J could reach rows 24 and 25, so the window has to be cleared row by row with
  // 2K.
  EXPECT_EQ(clear.find("J"), std::string::npos);
  EXPECT_EQ(clear.substr(clear.size() - 6), "\x1b[1;1H");
}

TEST(LocalScreenFilterTest, SequenceSplitBetweenWrites) {
  LocalScreenFilter f;
  // The lone escape is held back until its sequence is complete; the pieces then come out as one,
  // in the write that ends it.
  EXPECT_EQ(f.Filter("a\x1b"), "a");
  EXPECT_EQ(f.Filter("[1;3"), "");
  EXPECT_EQ(f.Filter("1mb"), "\x1b[1;31mb");
  EXPECT_EQ(f.Filter("\x1b[40;"), "");
  // Clamping also has to work across the split: row 40 came in the earlier write, and the whole
  // move comes out with row 23.
  EXPECT_EQ(f.Filter("2H"), "\x1b[23;2H");
}

TEST(LocalScreenFilterTest, OutputIsAlwaysValidUtf8) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // One filter takes all three inputs, so whatever state the first run of bytes leaves is carried
  // into the next.
  LocalScreenFilter f;
  std::u32string cps;
  // Every byte, after text and inside a cut-off sequence.
  EXPECT_TRUE(DecodeUtf8(f.Filter(all), &cps));
  EXPECT_TRUE(DecodeUtf8(f.Filter("\x1b[" + all), &cps));
  EXPECT_TRUE(DecodeUtf8(f.Filter("\x1b" + all), &cps));
}

// --- The screen model ----------------------------------------------------------

// What the console sends first: a cleared screen with rows 1 to 23 as the
// window.
const std::string kConsoleStart = "\x1b[0m\x1b[2J\x1b[1;23r\x1b[1;1H";

struct ModelCase {
  const char* name;
  std::string in;
  std::map<int, std::string> rows;  // rows (from 1) and their text; others blank
  // Both count from 1. After a full row the column stays 80, with the wrap still pending, until
  // another glyph arrives.
  int cursorRow, cursorColumn;
};

TEST(LocalScreenModelTest, FollowsWhatTheConsoleSends) {
  // Exactly one row wide. Since the wrap waits, an erase straight after it removes the x in column
  // 80 and leaves 79, and a line end goes to row 2, not row 3.
  const std::string full(80, 'x');
  const ModelCase cases[] = {
      {"text and line ends", "ab\r\ncd\tz", {{1, "ab"}, {2, "cd      z"}}, 2, 10},
      {"glyphs take one column", "\xe2\x95\x94\xe2\x95\x90!", {{1, "╔═!"}}, 1, 4},
      {"positions and moves", "\x1b[5;10HA\x1b[2AB\x1b[3CC\x1b[1BD\x1b[9DE",
       {{3, "          B   C"}, {4, "       E       D"}, {5, "         A"}}, 4, 9},
      {"backspace and erase to the end", "abcdef\b\b\b\x1b[K", {{1, "abc"}}, 1, 4},
      {"erase of the whole line", "abc\x1b[2Kd", {{1, "   d"}}, 1, 5},
      {"the window scrolls, the status rows stay",
       "\x1b" "7\x1b[24;1Hstatus\x1b" "8top\x1b[23;1Hlast\n\rnew",
       {{21, ""}, {22, "last"}, {23, "new"}, {24, "status"}}, 23, 4},
      {"a full row wraps only at the next glyph", full + "y", {{1, full}, {2, "y"}}, 2, 2},
      {"an erase before the wrap takes the last column", full + "\x1b[K",
       {{1, std::string(79, 'x')}}, 1, 80},
      {"a full row then a line end", full + "\r\nz", {{1, full}, {2, "z"}}, 2, 2},
      {"saved cursor", "ab\x1b[s\x1b[10;1Hcd\x1b[uef", {{1, "abef"}, {10, "cd"}}, 1, 5},
      {"screen clear", "abc\x1b[2J", {}, 1, 4},
      {"positions kept on the screen", "\x1b[99;99HZ", {{25, std::string(79, ' ') + "Z"}},
       25, 80},
      {"reports and modes change nothing", "\x1b[6n\x1b[?7h\x1b(B\x07" "a", {{1, "a"}}, 1, 2},
      {"a character set named 8 is no cursor restore", "ab\x1b" "7\x1b[5;5H\x1b(8c",
       {{1, "ab"}, {5, "    c"}}, 5, 6},
      {"a glyph cut by a control is dropped", "\xe2\x95\r\nb", {{2, "b"}}, 2, 2},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    LocalScreenModel m;
    m.Feed(kConsoleStart);
    m.Feed(c.in);
    for (int row = 1; row <= LocalScreenModel::kRows; ++row) {
      const auto it = c.rows.find(row);
      // RowText leaves off trailing blanks, so "ab" matches a row of 80 columns.
      EXPECT_EQ(m.RowText(row), it == c.rows.end() ? "" : it->second) << "row " << row;
    }
    EXPECT_EQ(m.CursorRow(), c.cursorRow);
    EXPECT_EQ(m.CursorColumn(), c.cursorColumn);
  }
}

TEST(LocalScreenModelTest, ColoursAndErasesInTheBackground) {
  LocalScreenModel m;
  m.Feed(kConsoleStart);
  // Split between two writes, as the console may send it.
  m.Feed("\x1b[0;1;33;4");
  // The split falls inside numbers: 4 and 4 join to 44, a blue background, and 2 and 2 to 22,
  // which ends bold.
  m.Feed("4mY\x1b[2");
  m.Feed("2;5mZ\x1b[K\x1b[0mn");
  LocalScreenModel::Attr yellowOnBlue;
  yellowOnBlue.bold = true;
  yellowOnBlue.fg = 3;
  yellowOnBlue.bg = 4;
  EXPECT_EQ(m.At(1, 1).attr, yellowOnBlue);
  LocalScreenModel::Attr blinking = yellowOnBlue;
  blinking.bold = false;
  blinking.blink = true;
  EXPECT_EQ(m.At(1, 2).attr, blinking);
  // Erased cells take only the background of the current colours; the yellow and the blinking in
  // force at that moment are not kept.
  LocalScreenModel::Attr erased;
  erased.bg = 4;
  EXPECT_EQ(m.At(1, 4).attr, erased);
  EXPECT_EQ(m.At(1, 80).attr, erased);
  EXPECT_EQ(m.At(1, 3).glyph, "n");
  EXPECT_EQ(m.At(1, 3).attr, LocalScreenModel::Attr{});
  // A marked sequence ending in "m" sets a key mode, not colours.
  m.Feed("\x1b[>4;1mq");
  EXPECT_EQ(m.At(1, 4).glyph, "q");
  EXPECT_EQ(m.At(1, 4).attr, LocalScreenModel::Attr{});
}

TEST(LocalScreenModelTest, RedrawRebuildsTheSameScreenFromAnyState) {
  // 9 characters and 70 spaces make 79, so the text stops before column 80 and leaves no wrap
  // pending. Saving and restoring the cursor around it lets the window text go on where it was.
  const std::string status = "\x1b" "7\x1b[24;1H\x1b[0;30;47m JANE ROE" + std::string(70, ' ') +
                             "\x1b" "8";
  std::string scrolled;
  for (int i = 0; i < 40; ++i) scrolled += "\x1b[0;1;3" + std::to_string(i % 8) + "mline " +
                                           std::to_string(i) + "\r\n";
  const struct {
    const char* name;
    std::string in;
  } cases[] = {
      {"status rows and a scrolled window", status + scrolled + "\x1b[0;37mprompt :"},
      {"pending wrap on the last row", "\x1b[r\x1b[25;1H" + std::string(80, '#')},
      {"saved cursor elsewhere, cursor hidden", "ab\x1b[s\x1b[0;31m\x1b[12;40Hc\x1b[?25l"},
      {"erased in a colour", "\x1b[44m\x1b[2J\x1b[5;5Hx\x1b[0m"},
      {"bright colours and attributes", "\x1b[1;4;7;92;103mA\x1b[27;24;22;39;49mB"},
  };
  // The terminal the redraw lands on may be anywhere: mid-sequence, in
  // colour, with another scroll region.
  const std::string elsewhere = "\x1b[5;10r\x1b[0;35;42m\x1b[3;3Hjunk\x1b[12";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalScreenModel shown;
    shown.Feed(kConsoleStart);
    shown.Feed(c.in);
    // The empty string stands for a newly made terminal, the other for one with leftovers that the
    // redraw must override.
    for (const std::string& before : {std::string(), elsewhere}) {
      LocalScreenModel terminal;
      terminal.Feed(before);
      terminal.Feed(shown.Redraw());
      EXPECT_TRUE(terminal.SameScreen(shown));
      // And the same text, row by row.
      for (int row = 1; row <= LocalScreenModel::kRows; ++row) {
        EXPECT_EQ(terminal.RowText(row), shown.RowText(row)) << "row " << row;
      }
      // What comes after the redraw lands where it would have.
      terminal.Feed("\r\nafter");
      // A copy, because shown is needed unchanged for the second starting state.
      LocalScreenModel next = shown;
      next.Feed("\r\nafter");
      // The line end makes hidden state visible: with the cursor on row 23, a scroll region lost
      // in the redraw would keep the window from scrolling as it should.
      EXPECT_TRUE(terminal.SameScreen(next));
    }
  }
}

}  // namespace
