// Turns the door's output for the local window (CP437 text with ANSI
// sequences, as the caller gets it) into bytes for a modern terminal whose
// scroll region is rows 1 to 23: CP437 bytes of 128 and above become their
// Unicode characters, colour sequences pass, cursor positions are kept
// inside the window, a screen clear clears the window only, and the bell
// and NUL bytes are dropped. A pure function of bytes in, bytes out, with
// the state of a sequence cut between two writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The bytes that clear rows 1 to 23 one by one and put the cursor at row 1,
// column 1; rows 24 and 25 stay as they are.
std::string WindowClearSequence();

class LocalScreenFilter {
 public:
  static constexpr int kWindowRows = 23;

  std::string Filter(std::string_view bytes);

 private:
  std::string sequence_;  // an escape sequence not yet complete
  bool inEscape_ = false;
};

// What the sysop's terminal shows, kept from the bytes the console sends
// it, so that the screen can be drawn again from nothing after output was
// dropped (a terminal that stopped reading). 25 rows of 80 columns; it
// follows the subset of a VT100-style terminal the console uses: text and
// UTF-8 glyphs with automatic wrap, CR, LF, BS, TAB, colours and
// attributes, cursor moves and positions, line and screen erases (in the
// current background, as xterm and tmux do), the scroll region, the saved
// cursor (ESC 7/8 and CSI s/u share it, as in xterm and tmux) and the
// cursor's visibility.
class LocalScreenModel {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  // Colours: 0-7 and 8-15 (bright), or kDefault.
  static constexpr uint8_t kDefault = 255;
  struct Attr {
    uint8_t fg = kDefault, bg = kDefault;
    bool bold = false, dim = false, underline = false, blink = false, reverse = false,
         hidden = false;
    bool operator==(const Attr&) const = default;
  };
  struct Cell {
    std::string glyph = " ";  // one character, UTF-8
    Attr attr;
    bool operator==(const Cell&) const = default;
  };

  void Feed(std::string_view bytes);

  // Bytes that draw the whole screen as the model holds it on a terminal
  // in any state (even in the middle of a cut escape sequence), and leave
  // the terminal's cursor, colours, scroll region, saved cursor and cursor
  // visibility as the model has them.
  std::string Redraw() const;
  // The same for a terminal of rows by columns: the model's bottom row on
  // the terminal's bottom row and the others above it (on fewer than 25
  // rows the top ones are left out), each row cut to the columns; the
  // cursor, saved cursor and scroll region moved with their rows.
  std::string Redraw(int rows, int columns) const;

  // The glyphs of a row (1-based), blanks at the end removed.
  std::string RowText(int row) const;
  const Cell& At(int row, int col) const { return Row(row - 1)[col - 1]; }
  int CursorRow() const { return row_ + 1; }
  int CursorColumn() const { return col_ + 1; }

  // The same screen, cursor, colours, scroll region, saved cursor and
  // cursor visibility (the parser's state aside).
  bool SameScreen(const LocalScreenModel& other) const;

 private:
  enum class State : uint8_t { kText, kEscape, kControlSequence, kGlyph };

  void Print();
  void LineFeed();
  void ScrollUp();
  void Erase(int row, int from, int to);
  void ControlSequence(char finalByte);
  void SelectGraphics();
  void SaveCursor();
  void RestoreCursor();

  // The row shown at screen row r (0-based): rows are stored in any order,
  // so that scrolling moves row numbers, not cells.
  Cell* Row(int r) { return cells_[order_[r]]; }
  const Cell* Row(int r) const { return cells_[order_[r]]; }

  Cell cells_[kRows][kColumns];
  int order_[kRows] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                       13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  int row_ = 0, col_ = 0;
  bool wrapPending_ = false;  // the last column was written: the next glyph wraps
  int top_ = 0, bottom_ = kRows - 1;
  Attr attr_;
  int savedRow_ = 0, savedCol_ = 0;
  Attr savedAttr_;
  bool cursorVisible_ = true;

  // The parser.
  State state_ = State::kText;
  std::string pending_;  // a sequence's parameters, or a glyph's bytes so far
  size_t glyphLength_ = 0;
};
