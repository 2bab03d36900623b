// Removes every ANSI escape sequence from a byte stream, for a caller whose
// terminal has no ANSI: the game's texts carry their own colour sequences.
// Everything else (CP437 text, line ends, form feeds, bells, backspaces)
// passes unchanged. A sequence cut between two writes is removed whole.
#pragma once

#include <string>
#include <string_view>

class AnsiStripper {
 public:
  std::string Filter(std::string_view bytes);

 private:
  enum class State { kText, kEscape, kControlSequence };
  State state_ = State::kText;
};
