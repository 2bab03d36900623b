// Decoding the bytes of a terminal keyboard into the door's key codes.
#pragma once

#include <deque>
#include <string>
#include <string_view>

// Feeds bytes from a terminal in raw mode and hands out key codes: the
// character code, or 256 + scan code for the function and cursor keys
// (F1-F10, Ctrl+F10, Home, Up, PgUp, End, Down, PgDn) in the escape
// sequences of xterm, VT220, the Linux console, tmux and screen. An unknown
// sequence is dropped whole. A lone Esc is 27 once no further byte follows
// within the escape timeout. The Backspace key (DEL, 127) is 8.
class KeyDecoder {
 public:
  static constexpr int kEscapeTimeoutMs = 50;

  // nowMs: a monotonic time in milliseconds, for the lone-Esc timeout.
  void Feed(std::string_view bytes, long long nowMs);
  // Takes a pending lone Esc (or a cut-off sequence) as complete when its
  // time is up.
  void Tick(long long nowMs);

  bool HasKey() const { return !keys_.empty(); }
  int PeekKey() const { return keys_.empty() ? 0 : keys_.front(); }
  int TakeKey();

  // Milliseconds until Tick would settle pending bytes, -1 when none.
  int PendingTimeoutMs(long long nowMs) const;

 private:
  void Parse(bool flushPending);
  std::string pending_;
  long long pendingSince_ = 0;
  std::deque<int> keys_;
  bool afterCr_ = false;  // the last byte was CR: a LF right after it is not a second Enter
};
