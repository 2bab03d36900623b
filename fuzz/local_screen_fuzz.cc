// The local screen's filter of the door's output (CP437 text with ANSI
// sequences) for a modern terminal: any bytes give valid UTF-8, no bell or
// NUL, only the colour and cursor sequences the window allows (never one
// that reaches the status rows 24 and 25), and the same result however the
// bytes were cut into writes. Also the CP437 table both ways, the model
// of the screen (drawing it anew from any state gives the same screen, on
// a terminal left in any state) and the caller's escape-sequence stripper
// (no escape left, the same result however the bytes were cut, text
// without escapes unchanged).
#include <algorithm>
#include <string>

#include "door/ansi_strip.h"
#include "door/cp437.h"
#include "door/local_screen.h"
#include "fuzz/fuzz_support.h"

namespace {

// Length of the UTF-8 character at s[i], or 0 when it is not valid.
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

void CheckOutput(const std::string& out) {
  size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    Require(c != '\0' && c != '\a', "no NUL or bell on the local screen");
    if (c == '\x1b') {
      Require(i + 1 < out.size() && out[i + 1] == '[', "only control sequences pass");
      size_t j = i + 2;
      int row = 0;
      bool firstNumber = true;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) {
        if (out[j] == ';') firstNumber = false;
        else if (firstNumber) row = std::min(9999, row * 10 + (out[j] - '0'));
        ++j;
      }
      Require(j < out.size(), "a sequence is complete");
      const std::string finals = "mKABCDsuH";
      Require(finals.find(out[j]) != std::string::npos, "only colours and cursor moves pass");
      if (out[j] == 'H') Require(row >= 1 && row <= LocalScreenFilter::kWindowRows,
                                 "the cursor stays in the window");
      i = j + 1;
      continue;
    }
    const size_t n = Utf8Length(out, i);
    Require(n > 0, "valid UTF-8");
    i += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says where to cut the rest into two writes.
  const std::string_view rest = AsText(data + 1, size - 1);
  const size_t cut = rest.empty() ? 0 : data[0] % (rest.size() + 1);

  LocalScreenFilter once;
  const std::string whole = once.Filter(rest);
  CheckOutput(whole);

  LocalScreenFilter twice;
  const std::string split = twice.Filter(rest.substr(0, cut)) + twice.Filter(rest.substr(cut));
  Require(split == whole, "a sequence cut between two writes is kept");

  // The screen as the console feeds it, and as any bytes would leave it.
  for (const std::string_view bytes : {std::string_view(whole), rest}) {
    LocalScreenModel shown;
    shown.Feed(bytes);
    LocalScreenModel terminal;
    terminal.Feed(rest.substr(0, cut));
    terminal.Feed(shown.Redraw());
    Require(terminal.SameScreen(shown), "the redraw rebuilds the screen");
  }

  AnsiStripper strip;
  const std::string plain = strip.Filter(rest);
  Require(plain.find('\x1b') == std::string::npos, "no escape reaches a caller without ANSI");
  AnsiStripper stripTwice;
  Require(stripTwice.Filter(rest.substr(0, cut)) + stripTwice.Filter(rest.substr(cut)) == plain,
          "a sequence cut between two writes is removed whole");
  if (rest.find('\x1b') == std::string_view::npos) {
    Require(plain == rest, "text without escapes passes unchanged");
  }

  for (unsigned char b : rest) {
    const std::string glyph = Cp437ToUtf8(b);
    Require(!glyph.empty() && Utf8Length(glyph, 0) == glyph.size(), "one UTF-8 character");
  }
  if (size >= 4) {
    char32_t cp = static_cast<char32_t>(data[1] | (data[2] << 8) | ((data[3] & 0x1F) << 16));
    const int b = UnicodeToCp437(cp);
    Require(b >= -1 && b <= 255, "a CP437 byte or none");
  }
  return 0;
}
