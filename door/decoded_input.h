// Input that a channel wrapper decodes byte by byte before the door reads
// it (telnet commands removed, UTF-8 turned into CP437), shared by the
// wrappers so that they read their inner line the same way.
#pragma once

#include <string>

#include "door/platform.h"

class DecodedInput {
 public:
  // Passes every byte the inner line has received to feed, which appends
  // what it yields with Push.
  template <typename Feed>
  void Pump(Channel& inner, Feed&& feed) {
    if (pos_ > 0) {
      data_.erase(0, pos_);
      pos_ = 0;
    }
    while (inner.Available() > 0) {
      const int c = inner.ReadByte();
      if (c < 0) break;
      feed(static_cast<unsigned char>(c));
    }
  }

  void Push(unsigned char c) { data_.push_back(static_cast<char>(c)); }

  // Decoded bytes not yet read. The bytes that arrived before a hang-up
  // are still read first: a wrapper reports the carrier while any wait.
  size_t Waiting() const { return data_.size() - pos_; }

  // The next decoded byte, or -1 when none waits.
  int Take() { return Waiting() == 0 ? -1 : static_cast<unsigned char>(data_[pos_++]); }

 private:
  std::string data_;
  size_t pos_ = 0;
};
