#include "door/keys.h"

#include <algorithm>

#include "door/cp437.h"
#include "door/platform.h"

namespace {

constexpr char kEscByte = '\x1b';

// A sequence still without its final byte after this many bytes is noise.
constexpr size_t kMaxSequence = 32;

// Keys of the "ESC [ n ~" family (VT220, xterm, tmux, screen, rxvt).
int TildeKey(int n) {
  switch (n) {
    case 1: case 7: return key::kHome;
    case 4: case 8: return key::kEnd;
    case 5: return key::kPgUp;
    case 6: return key::kPgDn;
    case 11: case 12: case 13: case 14: case 15: return key::kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return key::kF1 + 5 + (n - 17);
    default: return 0;  // Insert, Delete, F11 and up: not door keys
  }
}

// Keys whose sequence ends in a letter, after CSI or SS3.
int LetterKey(char finalByte) {
  switch (finalByte) {
    case 'A': return key::kUp;
    case 'B': return key::kDown;
    case 'H': return key::kHome;
    case 'F': return key::kEnd;
    case 'P': case 'Q': case 'R': case 'S': return key::kF1 + (finalByte - 'P');
    default: return 0;  // Right, Left, keypad keys: not door keys
  }
}

bool IsParam(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// The numbers of a parameter string such as "21;5". False when it holds
// anything but digits and semicolons (private sequences, mouse reports).
bool ParseParams(std::string_view p, int* first, int* modifier) {
  *first = -1;
  *modifier = 1;
  int index = 0, value = -1;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == ';') {
      if (index == 0) *first = value;
      if (index == 1 && value > 0) *modifier = value;
      ++index;
      value = -1;
    } else if (p[i] >= '0' && p[i] <= '9') {
      value = std::min(9999, (value < 0 ? 0 : value * 10) + (p[i] - '0'));
    } else {
      return false;
    }
  }
  return true;
}

// Decodes the sequence after "ESC [" or "ESC O" at the start of s. Sets
// *used to the bytes it spans, or 0 when it is not complete yet. Returns
// the key, or 0 for a sequence that is dropped.
int DecodeSequence(std::string_view s, size_t* used) {
  *used = 0;
  const bool csi = s[1] == '[';
  size_t i = 2;
  if (csi && s.size() > 2 && s[2] == '[') {
    // Linux console F1-F5: ESC [ [ A..E.
    if (s.size() < 4) return 0;
    if (!IsFinal(static_cast<unsigned char>(s[3]))) {
      *used = 3;
      return 0;
    }
    *used = 4;
    return s[3] >= 'A' && s[3] <= 'E' ? key::kF1 + (s[3] - 'A') : 0;
  }
  while (i < s.size() && IsParam(static_cast<unsigned char>(s[i]))) ++i;
  const size_t paramEnd = i;
  // '$' ends rxvt's shifted keys (ESC [ 2 $), so it is taken as final.
  while (csi && i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F && s[i] != '$') ++i;
  if (i == s.size()) return 0;
  const char finalByte = s[i];
  if (!IsFinal(static_cast<unsigned char>(finalByte)) && !(csi && finalByte == '$')) {
    // Broken off by a byte that cannot belong to it: drop what came so far
    // and read that byte afresh.
    *used = i;
    return 0;
  }
  *used = i + 1;
  if (i != paramEnd) return 0;  // intermediate bytes: nothing a key sends
  int n = 0, modifier = 0;
  if (!ParseParams(s.substr(2, paramEnd - 2), &n, &modifier)) return 0;
  // Modified keys count as the plain key, except that Ctrl with F10 is the
  // sysop's Ctrl+F10. xterm adds 1 + (Shift 1, Alt 2, Ctrl 4) as the
  // second number; rxvt ends Ctrl forms with '^' and Ctrl+Shift with '@'.
  bool ctrl = ((modifier - 1) & 4) != 0;
  int k = 0;
  if (csi && (finalByte == '~' || finalByte == '^' || finalByte == '@' || finalByte == '$')) {
    ctrl = ctrl || finalByte == '^' || finalByte == '@';
    k = TildeKey(n);
  } else if (!csi || n <= 1) {
    // After CSI a number other than 1 is a count (a cursor report, say),
    // after SS3 it can only be a modifier.
    k = LetterKey(finalByte);
  }
  if (k == key::kF10 && ctrl) k = key::kCtrlF10;
  return k;
}

// Decodes one UTF-8 character at the start of s into its CP437 byte.
int DecodeUtf8(std::string_view s, size_t* used) {
  const auto lead = static_cast<unsigned char>(s[0]);
  size_t length = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    *used = 1;  // not a lead byte
    return 0;
  }
  *used = 0;
  for (size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) {
      *used = i;
      return 0;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  *used = length;
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  const int c = UnicodeToCp437(cp);
  return c < 0 ? 0 : c;
}

// The key at the start of s (see DecodeSequence for *used and the result).
int Decode(std::string_view s, size_t* used) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == kEscByte) {
    if (s.size() < 2) {
      *used = 0;
      return 0;
    }
    if (s[1] == '[' || s[1] == 'O') return DecodeSequence(s, used);
    // Esc followed by anything else (another Esc, a letter) is Esc, and
    // the next byte is read on its own.
    *used = 1;
    return key::kEsc;
  }
  if (b >= 0x80) return DecodeUtf8(s, used);
  *used = 1;
  if (b == 127) return 8;  // the Backspace key of most terminals
  return b;                // NUL gives 0 and is dropped
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, long long nowMs) {
  if (bytes.empty()) return;
  pending_.append(bytes);
  Parse(false);
  if (!pending_.empty()) pendingSince_ = nowMs;
}

void KeyDecoder::Tick(long long nowMs) {
  if (!pending_.empty() && nowMs - pendingSince_ >= kEscapeTimeoutMs) Parse(true);
}

int KeyDecoder::TakeKey() {
  if (keys_.empty()) return 0;
  const int k = keys_.front();
  keys_.pop_front();
  return k;
}

int KeyDecoder::PendingTimeoutMs(long long nowMs) const {
  if (pending_.empty()) return -1;
  const long long left = pendingSince_ + kEscapeTimeoutMs - nowMs;
  return static_cast<int>(std::clamp<long long>(left, 0, kEscapeTimeoutMs));
}

void KeyDecoder::Parse(bool flushPending) {
  const std::string_view all(pending_);
  size_t pos = 0;
  while (pos < all.size()) {
    const std::string_view rest = all.substr(pos);
    const char b = rest[0];
    if (b == '\r' || b == '\n') {
      // Enter is CR in raw mode; a LF alone (Ctrl+J, a pasted line) is
      // Enter too, but the LF of a CR LF pair is not a second one.
      if (b == '\r' || !afterCr_) keys_.push_back(13);
      afterCr_ = b == '\r';
      ++pos;
      continue;
    }
    size_t used = 0;
    int k = Decode(rest, &used);
    if (used == 0) {
      // Not complete: wait for more bytes, unless time is up (or the
      // sequence has grown too long to be a key).
      if (!flushPending && rest.size() <= kMaxSequence) break;
      k = rest.size() == 1 && b == kEscByte ? key::kEsc : 0;
      used = rest.size();
    }
    // A sequence longer than any key's is noise. It is cut at the length at
    // which an unfinished one is given up, so that the same bytes give the
    // same keys however the terminal's reads divided them.
    if (b == kEscByte && used > kMaxSequence + 1) {
      k = 0;
      used = kMaxSequence + 1;
    }
    if (k != 0) keys_.push_back(k);
    afterCr_ = false;
    pos += used;
  }
  pending_.erase(0, pos);
}
