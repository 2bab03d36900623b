// The key decoder of the sysop's keyboard: any bytes give only the door's
// key codes, the result does not depend on how the bytes were cut into
// reads, and nothing stays pending once the escape timeout has passed.
#include <vector>

#include "door/keys.h"
#include "door/platform.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsDoorKey(int k) {
  if (k >= 1 && k <= 255) return true;
  switch (k) {
    case key::kF1: case key::kF1 + 1: case key::kF1 + 2: case key::kF1 + 3: case key::kF1 + 4:
    case key::kF1 + 5: case key::kF1 + 6: case key::kF1 + 7: case key::kF1 + 8: case key::kF10:
    case key::kHome: case key::kUp: case key::kPgUp: case key::kEnd: case key::kDown:
    case key::kPgDn: case key::kCtrlF10:
      return true;
    default:
      return false;
  }
}

std::vector<int> Drain(KeyDecoder& decoder) {
  std::vector<int> keys;
  while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = AsText(data, size);

  KeyDecoder whole;
  whole.Feed(bytes, 0);
  std::vector<int> all = Drain(whole);
  whole.Tick(KeyDecoder::kEscapeTimeoutMs);
  for (int k : Drain(whole)) all.push_back(k);
  Require(whole.PendingTimeoutMs(KeyDecoder::kEscapeTimeoutMs) == -1,
          "nothing pending after the timeout");

  KeyDecoder bytewise;
  std::vector<int> one;
  for (char c : bytes) {
    bytewise.Feed(std::string_view(&c, 1), 0);
    const int left = bytewise.PendingTimeoutMs(0);
    Require(left >= -1 && left <= KeyDecoder::kEscapeTimeoutMs, "timeout in range");
    for (int k : Drain(bytewise)) one.push_back(k);
  }
  bytewise.Tick(KeyDecoder::kEscapeTimeoutMs);
  for (int k : Drain(bytewise)) one.push_back(k);

  for (int k : all) Require(IsDoorKey(k), "only door key codes");
  Require(all == one, "the keys do not depend on how the bytes were read");
  return 0;
}
