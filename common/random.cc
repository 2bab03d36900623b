#include "common/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <cmath>
#include <string>

namespace {

// A seed is a decimal number, perhaps with blanks around it, that fits in
// 64 bits; it is taken modulo 2^32.
bool ParseSeed(std::string_view text, uint32_t* seed) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return false;
  size_t end = text.find_last_not_of(' ') + 1;
  std::string_view digits = text.substr(begin, end - begin);
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  uint64_t value = 0;
  auto result =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size())
    return false;
  *seed = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

Random MakeRandom(std::optional<std::string_view> seedText) {
  Random random;
  SeedRandom(random, seedText);
  return random;
}

void SeedRandom(Random& random, std::optional<std::string_view> seedText) {
  uint32_t seed = 0;
  if (seedText && ParseSeed(*seedText, &seed)) {
    random.engine.seed(seed);
  } else {
    random.engine.seed(FreshRandomNumber());
  }
}

uint32_t FreshRandomNumber() {
  // The kernel's source directly: std::random_device would put five
  // kilobytes on the stack (or in a static) for one number.
  uint32_t fresh = 0;
  if (::getrandom(&fresh, sizeof fresh, 0) != static_cast<ssize_t>(sizeof fresh)) {
    fresh = static_cast<uint32_t>(::time(nullptr)) ^ static_cast<uint32_t>(::getpid());
  }
  return fresh;
}

double DrawUnit(Random& random) {
  return static_cast<double>(random.engine() >> 8) * (1.0 / 16777216.0);
}

int64_t DrawRange(Random& random, int64_t low, int64_t high) {
  double span = static_cast<double>(high) - static_cast<double>(low) + 1.0;
  return low + static_cast<int64_t>(std::floor(DrawUnit(random) * span));
}
