#include "common/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  // Done by hand rather than with nearbyint so that the result does not
  // depend on the floating-point rounding mode of the process.
  double below = std::floor(value);
  double fraction = value - below;
  if (fraction < 0.5) return below;
  if (fraction > 0.5) return below + 1.0;
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

int32_t RoundToInt32(double value) {
  if (std::isnan(value)) return 0;
  double rounded = RoundHalfEven(value);
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(rounded);
}

std::string FormatNumber(double value) {
  // The game computes in single precision: show the value the game holds.
  double v = static_cast<double>(static_cast<float>(value));
  char buffer[64];
  if (std::isfinite(v) && std::fabs(v) >= 1e7) {
    std::snprintf(buffer, sizeof buffer, "%.6E", v);
  } else if (std::isfinite(v) && v == std::floor(v)) {
    // Below ten million a whole value is an int32: its digits, as "%.0f"
    // would print them (and "0" for -0), without the floating-point
    // printer, whose multi-precision arithmetic takes kilobytes of stack.
    const auto whole = static_cast<int32_t>(v);
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, whole).ptr);
  } else {
    // %G keeps at most seven significant digits and drops trailing zeros
    // (and shows a value that overflowed single precision as "INF").
    std::snprintf(buffer, sizeof buffer, "%.7G", v);
  }
  return buffer;
}

std::string FormatSigned(double value) {
  std::string text = FormatNumber(value);
  // The sign of the value shown: one too small for single precision is 0.
  if (static_cast<float>(value) >= 0.0f) text.insert(text.begin(), ' ');
  return text;
}

void AppendZeroPadded(std::string& out, long long value, int width) {
  const bool negative = value < 0;
  // The magnitude as unsigned, so that the most negative value has one.
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  const int length = static_cast<int>(end - digits) + (negative ? 1 : 0);
  if (negative) out += '-';
  if (width > length) out.append(static_cast<size_t>(width - length), '0');
  out.append(digits, static_cast<size_t>(end - digits));
}

std::string ClockText(int hour, int minute) {
  std::string text;
  AppendZeroPadded(text, hour, 2);
  text += ':';
  AppendZeroPadded(text, minute, 2);
  return text;
}

double ParseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Collect the digits with at most one decimal point; anything else ends
  // the number (an exponent is not part of typed input).
  std::string number;
  bool point = false;
  bool digits = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      number += c;
      digits = true;
    } else if (c == '.' && !point) {
      number += c;
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0.0;
  double value = 0.0;
  auto result = std::from_chars(number.data(), number.data() + number.size(),
                                value, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) {
    // Only digit strings far too long for any amount get here. A whole
    // part other than zero is too large (rounding then saturates); a zero
    // whole part is a fraction too small to matter.
    std::string_view whole =
        std::string_view(number).substr(0, number.find('.'));
    value = whole.find_first_not_of('0') == std::string_view::npos
                ? 0.0
                : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}
