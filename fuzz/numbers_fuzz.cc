// The number parser and formatter: typed answers and drop-file numbers are
// read by ParseNumber (and, for the door's fields, Numeric16/Numeric32),
// and every amount on the screen is printed by FormatNumber.
#include <cmath>
#include <cstring>
#include <limits>

#include "common/numbers.h"
#include "door/session/door_error.h"
#include "door/session/door_files.h"
#include "fuzz/fuzz_support.h"

namespace {

// What FormatNumber may give: digits, a sign, a point, an exponent, or the
// single-precision overflow "INF".
bool LooksLikeANumber(const std::string& t) {
  if (t.empty() || t.size() > 16) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'E' || c == 'I' ||
          c == 'N' || c == 'F')) {
      return false;
    }
  }
  return true;
}

template <typename Int>
void CheckField(std::string_view text, Int (*numeric)(std::string_view)) {
  const double rounded = RoundHalfEven(ParseNumber(text));
  try {
    const Int value = numeric(text);
    Require(static_cast<double>(value) == rounded, "a field holds the rounded number");
  } catch (const DoorError& e) {
    Require(e.number == kErrorOverflow, "a field fails only by overflow");
    Require(!(rounded >= static_cast<double>(std::numeric_limits<Int>::min()) &&
              rounded <= static_cast<double>(std::numeric_limits<Int>::max())),
            "a number that fits does not overflow");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);

  const double parsed = ParseNumber(text);
  Require(!std::isnan(parsed), "a typed number is never NaN");
  const double rounded = RoundHalfEven(parsed);
  Require(!std::isfinite(parsed) || std::fabs(rounded - parsed) <= 0.5, "rounding moves by a half at most");
  Require(rounded == std::floor(rounded) || !std::isfinite(rounded), "rounded is whole");
  (void)RoundToInt32(parsed);
  CheckField<int16_t>(text, Numeric16);
  CheckField<int32_t>(text, Numeric32);

  // Any double the game could hold, from eight bytes of the input.
  if (size >= 8) {
    double value;
    std::memcpy(&value, data, sizeof value);
    const std::string shown = FormatNumber(value);
    Require(LooksLikeANumber(shown) || std::isnan(value), "a number prints as a number");
    const std::string signed_ = FormatSigned(value);
    Require(!signed_.empty() && (signed_[0] == ' ' || signed_[0] == '-' || std::isnan(value)),
            "the sign position is a blank or a minus");
    const int32_t stored = RoundToInt32(value);
    if (std::isfinite(value) && std::fabs(value) < 2e9) {
      Require(std::fabs(static_cast<double>(stored) - value) <= 0.5, "stored is the nearest whole");
    }
    // A whole amount the screen shows in full reads back as the same amount.
    const float held = static_cast<float>(value);
    if (std::isfinite(held) && held == std::floor(held) && std::fabs(held) < 1e7f) {
      Require(ParseNumber(shown) == static_cast<double>(held), "a shown amount reads back");
    }
  }
  return 0;
}
