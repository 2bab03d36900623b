// Input that a channel wrapper decodes byte by byte before the door reads
// it (telnet commands removed, UTF-8 turned into CP437), shared by the
// wrappers so that they read their inner line the same way.
#pragma once

#include <algorithm>
#include <string>

#include "door/platform.h"

class DecodedInput {
 public:
  // Typed-ahead input held at most, decoded and undecoded together: the
  // inner line is read only once every decoded byte has been taken, and
  // holds no more than this itself.
  static constexpr size_t kLimit = 64 * 1024;

  // Once the decoded bytes are used up, passes every byte the inner line
  // holds (at most kLimit, so each call does a bounded amount of work and
  // the door's checks run between calls) to feed, which appends what it
  // yields with Push.
  template <typename Feed>
  void Pump(Channel& inner, Feed&& feed) {
    if (Waiting() > 0) return;
    data_.clear();
    pos_ = 0;
    size_t left = static_cast<size_t>(std::max(inner.Available(), 0));
    if (left > kLimit) left = kLimit;
    for (; left > 0; --left) {
      const int c = inner.ReadByte();
      if (c < 0) break;
      feed(static_cast<unsigned char>(c));
    }
  }

  void Push(unsigned char c) { data_.push_back(static_cast<char>(c)); }

  // Decoded bytes not yet read. The bytes that arrived before a hang-up
  // are still read first.
  size_t Waiting() const { return data_.size() - pos_; }

  // The next decoded byte, or -1 when none waits.
  int Take() { return Waiting() == 0 ? -1 : static_cast<unsigned char>(data_[pos_++]); }

 private:
  std::string data_;
  size_t pos_ = 0;
};
