#include "door/local_screen.h"

#include <algorithm>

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
