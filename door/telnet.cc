#include "door/telnet.h"

#include <array>
#include <string>
#include <utility>

#include "door/decoded_input.h"

namespace {

using namespace telnet;

// Where the input stands in the protocol.
enum class In { kData, kCommand, kOption, kSub, kSubIac };

// One side's view of an option: off, on, or asked for and not yet
// answered.
enum class Option { kNo, kYes, kWanted };

bool WeOffer(int option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}
bool WeAccept(int option) { return option == kBinary || option == kSuppressGoAhead; }

class TelnetChannel : public Channel {
 public:
  explicit TelnetChannel(std::unique_ptr<Channel> inner) : inner_(std::move(inner)) {
    us_.fill(Option::kNo);
    him_.fill(Option::kNo);
    for (unsigned char option : {kEcho, kSuppressGoAhead, kBinary}) {
      us_[option] = Option::kWanted;
      Command(kWill, option);
    }
    him_[kBinary] = Option::kWanted;
    Command(kDo, kBinary);
  }

  ~TelnetChannel() override { Close(); }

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
      out.push_back(c);
      if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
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
  void Command(unsigned char verb, unsigned char option) {
    const char bytes[3] = {static_cast<char>(kIac), static_cast<char>(verb),
                           static_cast<char>(option)};
    inner_->Write(std::string_view(bytes, 3));
  }

  // Moves everything the line has received through the protocol.
  void Pump() {
    input_.Pump(*inner_, [this](unsigned char c) { Feed(c); });
  }

  void Data(unsigned char c) {
    // Enter is CR NUL or CR LF on the wire: one CR for the door.
    if (afterCr_ && (c == 0 || c == '\n')) {
      afterCr_ = false;
      return;
    }
    afterCr_ = c == '\r';
    input_.Push(c);
  }

  void Feed(unsigned char c) {
    switch (in_) {
      case In::kData:
        if (c == kIac) {
          in_ = In::kCommand;
        } else {
          Data(c);
        }
        return;
      case In::kCommand:
        AfterIac(c);
        return;
      case In::kOption:
        Negotiate(verb_, c);
        in_ = In::kData;
        return;
      case In::kSub:
        if (c == kIac) in_ = In::kSubIac;
        return;
      case In::kSubIac:
        if (c == kSe) {
          in_ = In::kData;
        } else if (c == kIac) {
          in_ = In::kSub;  // a 255 inside the subnegotiation
        } else {
          AfterIac(c);  // the client left out IAC SE: take this command
        }
        return;
    }
  }

  void AfterIac(unsigned char c) {
    if (c == kIac) {
      in_ = In::kData;
      afterCr_ = false;
      input_.Push(kIac);
    } else if (c >= kWill) {
      verb_ = c;
      in_ = In::kOption;
    } else if (c == kSb) {
      in_ = In::kSub;
    } else {
      in_ = In::kData;  // NOP, go-ahead, break, ...: nothing for the door
    }
  }

  // Answers a request, never a confirmation: a side that is already in
  // the asked state, or that answers a request of ours, gets no reply.
  void Negotiate(unsigned char verb, unsigned char option) {
    Option& ours = us_[option];
    Option& his = him_[option];
    switch (verb) {
      case kDo:
        if (!WeOffer(option)) {
          Command(kWont, option);
        } else if (ours == Option::kNo) {
          ours = Option::kYes;
          Command(kWill, option);
        } else {
          ours = Option::kYes;
        }
        return;
      case kDont:
        if (ours == Option::kYes) Command(kWont, option);
        ours = Option::kNo;
        return;
      case kWill:
        if (!WeAccept(option)) {
          Command(kDont, option);
        } else if (his == Option::kNo) {
          his = Option::kYes;
          Command(kDo, option);
        } else {
          his = Option::kYes;
        }
        return;
      case kWont:
        if (his == Option::kYes) Command(kDont, option);
        his = Option::kNo;
        return;
      default:
        return;
    }
  }

  std::unique_ptr<Channel> inner_;
  DecodedInput input_;  // decoded bytes for the door
  In in_ = In::kData;
  unsigned char verb_ = 0;
  bool afterCr_ = false;
  std::array<Option, 256> us_{};
  std::array<Option, 256> him_{};
};

}  // namespace

std::unique_ptr<Channel> MakeTelnetChannel(std::unique_ptr<Channel> inner) {
  return std::make_unique<TelnetChannel>(std::move(inner));
}
