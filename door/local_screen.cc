#include "door/local_screen.h"

#include <algorithm>
#include <vector>

#include "door/cp437.h"

namespace {

// Longer parameter lists are not the door's colours or moves.
constexpr size_t kMaxSequence = 64;

bool PlainParams(std::string_view p) {
  return std::all_of(p.begin(), p.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

// The first two numbers of a parameter list such as "30;5"; a missing or
// zero number is 1.
void RowAndColumn(std::string_view p, int* row, int* col) {
  int values[2] = {0, 0};
  int index = 0;
  for (char c : p) {
    if (c == ';') {
      if (++index > 1) break;
    } else {
      values[index] = std::min(999, values[index] * 10 + (c - '0'));
    }
  }
  *row = values[0] == 0 ? 1 : values[0];
  *col = values[1] == 0 ? 1 : values[1];
}

// What the terminal gets for a complete control sequence "ESC [ ... final".
std::string TranslateCsi(const std::string& seq) {
  const char finalByte = seq.back();
  const std::string_view params = std::string_view(seq).substr(2, seq.size() - 3);
  if (seq.size() > kMaxSequence || !PlainParams(params)) return {};
  switch (finalByte) {
    case 'm': case 'K': case 'A': case 'B': case 'C': case 'D': case 's': case 'u':
      return seq;
    case 'H': case 'f': {
      int row = 0, col = 0;
      RowAndColumn(params, &row, &col);
      row = std::min(row, LocalScreenFilter::kWindowRows);
      return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
    }
    case 'J':
      return WindowClearSequence();
    default:
      return {};  // scroll regions, modes, reports: not the door's to change
  }
}

}  // namespace

std::string WindowClearSequence() {
  std::string out;
  for (int row = 1; row <= LocalScreenFilter::kWindowRows; ++row) {
    out += "\x1b[" + std::to_string(row) + ";1H\x1b[2K";
  }
  out += "\x1b[1;1H";
  return out;
}

std::string LocalScreenFilter::Filter(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (inEscape_) {
      const bool csi = sequence_.size() > 1 && sequence_[1] == '[';
      if (sequence_.size() == 1 && c == '[') {
        sequence_.push_back(ch);
        continue;
      }
      if (csi ? (c >= 0x20 && c <= 0x3F) : (c >= 0x20 && c <= 0x2F)) {
        sequence_.push_back(ch);  // parameters and intermediates
        continue;
      }
      if (c >= 0x30 && c <= 0x7E) {
        // Complete. Other escape sequences (character sets, resets, the
        // terminal's own cursor save) are dropped.
        if (csi && c >= 0x40) {
          sequence_.push_back(ch);
          out += TranslateCsi(sequence_);
        }
        inEscape_ = false;
        sequence_.clear();
        continue;
      }
      // A control or high byte breaks the sequence off; it is dropped and
      // the byte is taken on its own.
      inEscape_ = false;
      sequence_.clear();
    }
    switch (c) {
      case 0x1b:
        inEscape_ = true;
        sequence_.assign(1, ch);
        break;
      case 0: case 7:
        break;  // the local screen has no bell
      case '\b': case '\t': case '\n': case '\r':
        out.push_back(ch);
        break;
      default:
        if (c >= 32 && c < 127) {
          out.push_back(ch);
        } else {
          out += Cp437ToUtf8(c);  // other controls show their PC glyphs
        }
    }
  }
  return out;
}

// --- The screen model --------------------------------------------------------

namespace {

// The numbers of a parameter list such as "0;1;33"; an empty one is 0.
std::vector<int> Numbers(std::string_view p) {
  std::vector<int> out(1, 0);
  for (const char c : p) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      out.back() = std::min(9999, out.back() * 10 + (c - '0'));
    }
  }
  return out;
}

int CountOr1(const std::vector<int>& n) { return n[0] == 0 ? 1 : n[0]; }

std::string SgrFor(const LocalScreenModel::Attr& a) {
  std::string out = "\x1b[0";
  if (a.bold) out += ";1";
  if (a.dim) out += ";2";
  if (a.underline) out += ";4";
  if (a.blink) out += ";5";
  if (a.reverse) out += ";7";
  if (a.hidden) out += ";8";
  if (a.fg != LocalScreenModel::kDefault) {
    out += a.fg < 8 ? ";" + std::to_string(30 + a.fg) : ";" + std::to_string(90 + a.fg - 8);
  }
  if (a.bg != LocalScreenModel::kDefault) {
    out += a.bg < 8 ? ";" + std::to_string(40 + a.bg) : ";" + std::to_string(100 + a.bg - 8);
  }
  return out + "m";
}

std::string CursorTo(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

}  // namespace

void LocalScreenModel::Feed(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kGlyph:
        if ((c & 0xC0) == 0x80) {
          pending_.push_back(ch);
          if (pending_.size() == glyphLength_) {
            Print();
            state_ = State::kText;
          }
          continue;
        }
        state_ = State::kText;  // a cut glyph is dropped; the byte is taken anew
        break;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kControlSequence;
          pending_.clear();
          continue;
        }
        if (c >= 0x20 && c <= 0x2F) {  // intermediates: character sets and the like
          pending_.push_back(ch);
          continue;
        }
        if (c >= 0x30 && c <= 0x7E) {
          if (pending_.empty() && c == '7') SaveCursor();
          if (pending_.empty() && c == '8') RestoreCursor();
          state_ = State::kText;
          continue;
        }
        state_ = State::kText;
        break;
      case State::kControlSequence:
        if (c >= 0x20 && c <= 0x3F) {
          if (pending_.size() < 64) pending_.push_back(ch);
          continue;
        }
        state_ = State::kText;
        if (c >= 0x40 && c <= 0x7E) {
          ControlSequence(ch);
          continue;
        }
        break;
      case State::kText:
        break;
    }
    switch (c) {
      case 0x1b:
        state_ = State::kEscape;
        pending_.clear();
        break;
      case '\r':
        col_ = 0;
        wrapPending_ = false;
        break;
      case '\n':
        LineFeed();
        break;
      case '\b':
        if (col_ > 0 && !wrapPending_) --col_;
        wrapPending_ = false;
        break;
      case '\t':
        col_ = std::min(kColumns - 1, (col_ / 8 + 1) * 8);
        wrapPending_ = false;
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          pending_.assign(1, ch);
          Print();
        } else if (c >= 0xC2 && c <= 0xF4) {
          pending_.assign(1, ch);
          glyphLength_ = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
          state_ = State::kGlyph;
        }
        // Other controls (the bell) change nothing on the screen.
    }
  }
}

void LocalScreenModel::Print() {
  if (wrapPending_) {
    col_ = 0;
    LineFeed();
  }
  Row(row_)[col_] = Cell{pending_, attr_};
  if (col_ == kColumns - 1) {
    wrapPending_ = true;
  } else {
    ++col_;
  }
}

void LocalScreenModel::LineFeed() {
  wrapPending_ = false;
  if (row_ == bottom_) {
    ScrollUp();
  } else if (row_ < kRows - 1) {
    ++row_;
  }
}

void LocalScreenModel::ScrollUp() {
  std::rotate(order_ + top_, order_ + top_ + 1, order_ + bottom_ + 1);
  Erase(bottom_, 0, kColumns - 1);
}

void LocalScreenModel::Erase(int row, int from, int to) {
  Cell blank;
  blank.attr.bg = attr_.bg;
  Cell* cells = Row(row);
  for (int c = from; c <= to; ++c) cells[c] = blank;
}

void LocalScreenModel::SaveCursor() {
  savedRow_ = row_;
  savedCol_ = col_;
  savedAttr_ = attr_;
}

void LocalScreenModel::RestoreCursor() {
  row_ = savedRow_;
  col_ = savedCol_;
  attr_ = savedAttr_;
  wrapPending_ = false;
}

void LocalScreenModel::ControlSequence(char finalByte) {
  const bool privateMode = !pending_.empty() && pending_[0] == '?';
  const std::string_view params =
      privateMode ? std::string_view(pending_).substr(1) : std::string_view(pending_);
  // Other markers and intermediates make other functions (key modes,
  // cursor styles): nothing on the screen.
  if (!std::all_of(params.begin(), params.end(),
                   [](char c) { return (c >= '0' && c <= '9') || c == ';'; })) {
    return;
  }
  const std::vector<int> n = Numbers(params);
  if (privateMode) {
    if (n[0] == 25 && (finalByte == 'h' || finalByte == 'l')) cursorVisible_ = finalByte == 'h';
    return;
  }
  switch (finalByte) {
    case 'm':
      SelectGraphics();
      return;
    case 'H': case 'f':
      row_ = std::clamp(CountOr1(n), 1, kRows) - 1;
      col_ = std::clamp(n.size() > 1 && n[1] > 0 ? n[1] : 1, 1, kColumns) - 1;
      break;
    case 'A':
      row_ = std::max(row_ >= top_ ? top_ : 0, row_ - CountOr1(n));
      break;
    case 'B':
      row_ = std::min(row_ <= bottom_ ? bottom_ : kRows - 1, row_ + CountOr1(n));
      break;
    case 'C':
      col_ = std::min(kColumns - 1, col_ + CountOr1(n));
      break;
    case 'D':
      col_ = std::max(0, col_ - CountOr1(n));
      break;
    case 'K':
      if (n[0] == 0) Erase(row_, col_, kColumns - 1);
      if (n[0] == 1) Erase(row_, 0, col_);
      if (n[0] == 2) Erase(row_, 0, kColumns - 1);
      return;  // the cursor stays, and so does a pending wrap
    case 'J':
      if (n[0] == 0) {
        Erase(row_, col_, kColumns - 1);
        for (int r = row_ + 1; r < kRows; ++r) Erase(r, 0, kColumns - 1);
      } else if (n[0] == 1) {
        for (int r = 0; r < row_; ++r) Erase(r, 0, kColumns - 1);
        Erase(row_, 0, col_);
      } else if (n[0] == 2) {
        for (int r = 0; r < kRows; ++r) Erase(r, 0, kColumns - 1);
      }
      return;
    case 'r': {
      const int top = CountOr1(n);
      const int bottom = n.size() > 1 && n[1] > 0 ? std::min(n[1], kRows) : kRows;
      if (top >= bottom) return;
      top_ = top - 1;
      bottom_ = bottom - 1;
      row_ = 0;
      col_ = 0;
      break;
    }
    case 's':
      SaveCursor();
      return;
    case 'u':
      RestoreCursor();
      return;
    default:
      return;  // reports, modes: nothing on the screen
  }
  wrapPending_ = false;
}

void LocalScreenModel::SelectGraphics() {
  for (const int p : Numbers(pending_)) {
    if (p == 0) attr_ = Attr{};
    else if (p == 1) attr_.bold = true;
    else if (p == 2) attr_.dim = true;
    else if (p == 4) attr_.underline = true;
    else if (p == 5) attr_.blink = true;
    else if (p == 7) attr_.reverse = true;
    else if (p == 8) attr_.hidden = true;
    else if (p == 22) attr_.bold = attr_.dim = false;
    else if (p == 24) attr_.underline = false;
    else if (p == 25) attr_.blink = false;
    else if (p == 27) attr_.reverse = false;
    else if (p == 28) attr_.hidden = false;
    else if (p >= 30 && p <= 37) attr_.fg = static_cast<uint8_t>(p - 30);
    else if (p == 39) attr_.fg = kDefault;
    else if (p >= 40 && p <= 47) attr_.bg = static_cast<uint8_t>(p - 40);
    else if (p == 49) attr_.bg = kDefault;
    else if (p >= 90 && p <= 97) attr_.fg = static_cast<uint8_t>(p - 90 + 8);
    else if (p >= 100 && p <= 107) attr_.bg = static_cast<uint8_t>(p - 100 + 8);
  }
}

std::string LocalScreenModel::Redraw() const { return Redraw(kRows, kColumns); }

std::string LocalScreenModel::Redraw(int rows, int columns) const {
  rows = std::max(rows, 1);
  columns = std::clamp(columns, 1, static_cast<int>(kColumns));
  // Model row r (0-based) on terminal row r + 1 + shift: the bottom rows
  // (the status rows) at the terminal's bottom, the rows above them up
  // from there; on a terminal of fewer rows the top rows are left out.
  const int shift = rows - kRows;
  const auto on = [&](int r) { return std::clamp(r + 1 + shift, 1, rows); };
  // CAN ends a sequence the terminal may be in the middle of; then a plain
  // cleared screen without a scroll region, the cursor hidden meanwhile.
  std::string out = "\x18\x1b[0m\x1b[r\x1b[?25l\x1b[2J";
  Attr current;
  const Cell blank;
  for (int r = 0; r < kRows; ++r) {
    if (r + 1 + shift < 1) continue;
    int last = columns - 1;
    const Cell* cells = Row(r);
    while (last >= 0 && cells[last] == blank) --last;
    if (last < 0) continue;
    out += CursorTo(on(r), 1);
    for (int c = 0; c <= last; ++c) {
      const Cell& cell = cells[c];
      if (!(cell.attr == current)) {
        out += SgrFor(cell.attr);
        current = cell.attr;
      }
      out += cell.glyph;
    }
  }
  if (top_ != 0 || bottom_ != kRows - 1) {
    out += "\x1b[" + std::to_string(on(top_)) + ";" + std::to_string(on(bottom_)) + "r";
  }
  // The saved cursor, then the cursor itself.
  out += CursorTo(on(savedRow_), std::min(savedCol_ + 1, columns)) + SgrFor(savedAttr_) +
         "\x1b" "7";
  if (wrapPending_ && columns == kColumns) {
    // Writing the last column again leaves the wrap pending, as it was.
    const Cell& cell = Row(row_)[kColumns - 1];
    out += CursorTo(on(row_), kColumns) + SgrFor(cell.attr) + cell.glyph;
  } else {
    out += CursorTo(on(row_), std::min(col_ + 1, columns));
  }
  out += SgrFor(attr_);
  if (cursorVisible_) out += "\x1b[?25h";
  return out;
}

std::string LocalScreenModel::RowText(int row) const {
  std::string out;
  size_t kept = 0;
  const Cell* cells = Row(row - 1);
  for (int c = 0; c < kColumns; ++c) {
    const Cell& cell = cells[c];
    out += cell.glyph;
    if (cell.glyph != " ") kept = out.size();
  }
  out.resize(kept);
  return out;
}

bool LocalScreenModel::SameScreen(const LocalScreenModel& o) const {
  for (int r = 0; r < kRows; ++r) {
    if (!std::equal(Row(r), Row(r) + kColumns, o.Row(r))) {
      return false;
    }
  }
  return row_ == o.row_ && col_ == o.col_ && wrapPending_ == o.wrapPending_ && top_ == o.top_ &&
         bottom_ == o.bottom_ && attr_ == o.attr_ && savedRow_ == o.savedRow_ &&
         savedCol_ == o.savedCol_ && savedAttr_ == o.savedAttr_ &&
         cursorVisible_ == o.cursorVisible_;
}
