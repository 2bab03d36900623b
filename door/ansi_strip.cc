#include "door/ansi_strip.h"

namespace {

constexpr char kEsc = '\x1b';

// Parameter bytes (digits, ';', '?', ...) and intermediate bytes (blank to
// '/') of a control sequence "ESC [ ... final".
bool InsideControlSequence(unsigned char c) { return c >= 0x20 && c <= 0x3F; }
bool ControlSequenceFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

std::string AnsiStripper::Filter(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kEscape:
        // "ESC [" opens a control sequence; an intermediate byte continues
        // an escape sequence such as "ESC ( B"; a final byte ("ESC 7",
        // "ESC c") ends it.
        if (c == '[') {
          state_ = State::kControlSequence;
          continue;
        }
        if (c >= 0x20 && c <= 0x2F) continue;
        if (c >= 0x30 && c <= 0x7E) {
          state_ = State::kText;
          continue;
        }
        break;  // broken off: the byte is taken as text
      case State::kControlSequence:
        if (InsideControlSequence(c)) continue;
        if (ControlSequenceFinal(c)) {
          state_ = State::kText;
          continue;
        }
        break;  // broken off: the byte is taken as text
      case State::kText:
        break;
    }
    if (ch == kEsc) {
      state_ = State::kEscape;
      continue;
    }
    state_ = State::kText;
    out.push_back(ch);
  }
  return out;
}
