#include "door/utf8_channel.h"

#include <utility>

#include "door/decoded_input.h"

#include "door/cp437.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class Utf8Channel : public Channel {
 public:
  explicit Utf8Channel(std::unique_ptr<Channel> inner) : inner_(std::move(inner)) {}
  ~Utf8Channel() override { Close(); }

  bool Carrier() override { return inner_->Carrier(); }
  bool InputEnded() override { return input_.Waiting() == 0 && inner_->InputEnded(); }

  int Available() override {
    Pump();
    return static_cast<int>(input_.Waiting());
  }

  int ReadByte() override {
    if (input_.Waiting() == 0) Pump();
    return input_.Take();
  }

  void Write(std::string_view bytes) override {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        out.push_back(c);
      } else {
        out += Cp437ToUtf8(b);
      }
    }
    inner_->Write(out);
  }

  void Flush() override { inner_->Flush(); }
  int WaitFd() const override { return inner_->WaitFd(); }
  void NoteQuiet() override { inner_->NoteQuiet(); }
  void NoteReady() override { inner_->NoteReady(); }
  int CarrierCheckMs() const override { return inner_->CarrierCheckMs(); }
  void Close() override { inner_->Close(); }

 private:
  void Pump() {
    input_.Pump(*inner_, [this](unsigned char c) { Feed(c); });
  }

  void Feed(unsigned char c) {
    if (need_ > 0) {
      if ((c & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (c & 0x3F);
        if (--need_ == 0) Character();
        return;
      }
      need_ = 0;  // a broken sequence is dropped; c starts afresh
    }
    if (c < 0x80) {
      input_.Push(c);
    } else if ((c & 0xE0) == 0xC0) {
      Start(1, c & 0x1F, 0x80);
    } else if ((c & 0xF0) == 0xE0) {
      Start(2, c & 0x0F, 0x800);
    } else if ((c & 0xF8) == 0xF0) {
      Start(3, c & 0x07, 0x10000);
    }
    // A continuation byte without its lead, or a byte no UTF-8 holds: dropped.
  }

  void Start(int need, char32_t bits, char32_t least) {
    need_ = need;
    code_ = bits;
    least_ = least;
  }

  void Character() {
    // Overlong forms, surrogates and values past Unicode are not characters.
    if (code_ < least_ || code_ > 0x10FFFF || (code_ >= 0xD800 && code_ <= 0xDFFF)) return;
    // Only the characters of 128 to 255: the glyphs the PC shows for the
    // control codes are not typed as those codes.
    const int b = UnicodeToCp437(code_);
    if (b >= 0x80) input_.Push(static_cast<unsigned char>(b));
  }

  std::unique_ptr<Channel> inner_;
  DecodedInput input_;  // decoded bytes for the door
  int need_ = 0;      // continuation bytes still to come
  char32_t code_ = 0;
  char32_t least_ = 0;
};

}  // namespace

bool WantsUtf8(const std::optional<std::string>& doorcharset) {
  if (!doorcharset) return false;
  std::string v;
  for (char c : *doorcharset) v.push_back(Lower(c));
  return v == "utf8" || v == "utf-8";
}

std::unique_ptr<Channel> MakeUtf8Channel(std::unique_ptr<Channel> inner) {
  return std::make_unique<Utf8Channel>(std::move(inner));
}
