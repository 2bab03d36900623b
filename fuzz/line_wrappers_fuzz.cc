// The telnet and UTF-8 wrappers of the caller's line. The first byte of
// the input chooses the wrapper and how the rest arrives (in pieces of
// which sizes); the rest is what the caller sends. Properties:
// - telnet: the door gets exactly the data bytes of the stream (every byte
//   that is not part of a command, IAC IAC as one 255, CR NUL and CR LF as
//   one CR), the replies are whole commands, at most one per command that
//   came in, and a byte 255 sent out is doubled and nothing else changes;
// - UTF-8: every ASCII byte arrives as itself and in order, no more bytes
//   from 128 up arrive than characters were started, and what the door
//   sends reads back as it was sent;
// - for both and for UTF-8 over telnet: how the input is cut makes no
//   difference, and no more than the typed-ahead limit is ever held.
#include <algorithm>
#include <memory>
#include <string>

#include "door/decoded_input.h"
#include "door/platform.h"
#include "door/telnet.h"
#include "door/utf8_channel.h"
#include "fuzz/fuzz_support.h"

namespace {

// The caller's end: input that becomes visible piece by piece, and every
// byte written.
class ScriptedLine : public Channel {
 public:
  explicit ScriptedLine(std::string input, std::string* written)
      : input_(std::move(input)), written_(written) {}
  bool Carrier() override { return true; }
  bool InputEnded() override { return pos_ == input_.size(); }
  int Available() override { return static_cast<int>(visible_ - pos_); }
  int ReadByte() override {
    return pos_ < visible_ ? static_cast<unsigned char>(input_[pos_++]) : -1;
  }
  void Write(std::string_view bytes) override { written_->append(bytes); }
  void Flush() override {}
  int WaitFd() const override { return -1; }
  void Close() override {}

  void Arrive(size_t n) { visible_ = std::min(input_.size(), visible_ + n); }
  bool AllArrived() const { return visible_ == input_.size(); }

 private:
  std::string input_;
  std::string* written_;
  size_t pos_ = 0, visible_ = 0;
};

enum class Kind { kTelnet, kUtf8, kUtf8OverTelnet };

struct Result {
  std::string read, written;
};

// Everything the door reads when the input arrives in pieces of piece
// bytes (0: all at once), reading up to `take` bytes between arrivals.
Result Run(Kind kind, const std::string& input, size_t piece, size_t take) {
  Result r;
  auto owned = std::make_unique<ScriptedLine>(input, &r.written);
  ScriptedLine& line = *owned;
  std::unique_ptr<Channel> ch = std::move(owned);
  if (kind != Kind::kUtf8) ch = MakeTelnetChannel(std::move(ch));
  if (kind != Kind::kTelnet) ch = MakeUtf8Channel(std::move(ch));
  for (;;) {
    line.Arrive(piece == 0 ? input.size() : piece);
    // A bounded amount of work per look: never more than the limit held.
    Require(ch->Available() <= static_cast<int>(DecodedInput::kLimit), "held past the limit");
    for (size_t i = 0; i < take && ch->Available() > 0; ++i) {
      const int c = ch->ReadByte();
      Require(c >= 0 && c <= 255, "a byte out of range");
      r.read.push_back(static_cast<char>(c));
    }
    if (line.AllArrived() && ch->Available() == 0) break;
  }
  Require(ch->InputEnded(), "input not ended after the last byte");
  return r;
}

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251;

// The data bytes of a telnet stream, by the protocol's rules; counts the
// option commands (WILL, WONT, DO, DONT), the only ones with replies.
std::string TelnetData(const std::string& in, size_t* commands) {
  enum { kData, kCommand, kOption, kSub, kSubIac } state = kData;
  std::string out;
  bool afterCr = false;
  *commands = 0;
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    bool command = false;
    switch (state) {
      case kData:
        if (c == kIac) {
          state = kCommand;
        } else if (afterCr && (c == 0 || c == '\n')) {
          afterCr = false;
        } else {
          afterCr = c == '\r';
          out.push_back(ch);
        }
        continue;
      case kOption:
        state = kData;
        continue;
      case kSub:
        if (c == kIac) state = kSubIac;
        continue;
      case kSubIac:
        if (c == kSe) {
          state = kData;
          continue;
        }
        if (c == kIac) {
          state = kSub;
          continue;
        }
        command = true;
        break;
      case kCommand:
        command = true;
        break;
    }
    if (!command) continue;
    if (c == kIac) {
      out.push_back(ch);
      afterCr = false;
      state = kData;
    } else if (c >= kWill) {
      ++*commands;
      state = kOption;
    } else if (c == kSb) {
      state = kSub;
    } else {
      state = kData;
    }
  }
  return out;
}

std::string Ascii(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
  }
  return out;
}

size_t LeadBytes(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0xC0 && c <= 0xF7;
  }));
}

// The door's output through the wrapper, as the caller's end receives it.
std::string Sent(Kind kind, const std::string& bytes) {
  std::string written;
  std::unique_ptr<Channel> ch = std::make_unique<ScriptedLine>("", &written);
  if (kind == Kind::kTelnet) ch = MakeTelnetChannel(std::move(ch));
  if (kind == Kind::kUtf8) ch = MakeUtf8Channel(std::move(ch));
  const size_t greeting = written.size();
  ch->Write(bytes);
  return written.substr(greeting);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Kind kind = static_cast<Kind>(data[0] % 3);
  const size_t piece = 1 + (data[0] >> 2) % 17;
  const size_t take = 1 + (data[0] >> 4) % 5;
  const std::string input(AsText(data + 1, size - 1));

  const Result whole = Run(kind, input, 0, input.size() + 1);
  const Result cut = Run(kind, input, piece, take);
  Require(whole.read == cut.read, "the bytes read depend on how the input was cut");
  Require(whole.written == cut.written, "the replies depend on how the input was cut");

  if (kind == Kind::kTelnet) {
    size_t commands = 0;
    Require(whole.read == TelnetData(input, &commands), "a data byte lost or a command passed");
    // The greeting (four commands), then whole replies, at most one each.
    const std::string& w = whole.written;
    Require(w.size() % 3 == 0, "a reply is not a whole command");
    for (size_t i = 0; i < w.size(); i += 3) {
      Require(static_cast<unsigned char>(w[i]) == kIac &&
                  static_cast<unsigned char>(w[i + 1]) >= kWill,
              "a reply that is not a negotiation");
    }
    Require(w.size() / 3 <= 4 + commands, "more replies than commands");
    std::string undoubled;
    const std::string sent = Sent(kind, input);
    for (size_t i = 0; i < sent.size(); ++i) {
      undoubled.push_back(sent[i]);
      if (static_cast<unsigned char>(sent[i]) == kIac) {
        Require(i + 1 < sent.size() && sent[i + 1] == sent[i], "a 255 sent undoubled");
        ++i;
      }
    }
    Require(undoubled == input, "output changed on the way out");
  }
  if (kind == Kind::kUtf8) {
    Require(Ascii(whole.read) == Ascii(input), "an ASCII byte lost or moved");
    Require(whole.read.size() - Ascii(whole.read).size() <= LeadBytes(input),
            "more characters than were started");
    Require(whole.written.empty(), "the UTF-8 line answered the caller");
    Require(Run(kind, Sent(kind, input), 0, SIZE_MAX).read == input,
            "what the door sends does not read back");
  }
  return 0;
}
