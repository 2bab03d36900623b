// Turns the door's output for the local window (CP437 text with ANSI
// sequences, as the caller gets it) into bytes for a modern terminal whose
// scroll region is rows 1 to 23: CP437 bytes of 128 and above become their
// Unicode characters, colour sequences pass, cursor positions are kept
// inside the window, a screen clear clears the window only, and the bell
// and NUL bytes are dropped. A pure function of bytes in, bytes out, with
// the state of a sequence cut between two writes.
#pragma once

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
