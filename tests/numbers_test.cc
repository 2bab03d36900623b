/*
 * Checks how numbers are rounded, printed and read, with tables of values and exact results.
 * Doubles go to whole numbers with ties to even, and on to 32 bits with the ends of the range as
 * limits. Printing turns to exponent form for large values, and parsing takes the leading number
 * of a text. The last test chains parsing and rounding, so that absurdly long input ends at a
 * limit instead of wrapping round.
 */
#include "common/numbers.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(RoundingTest, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    double rounded;
  };
  // The last value is the largest double below 0.5. Adding 0.5 and cutting off would make it 1, so
  // that shortcut fails here.
  const Case cases[] = {
      {0.5, 0.0},   {1.5, 2.0},   {2.5, 2.0},   {3.5, 4.0},  {2.4, 2.0},
      {2.6, 3.0},   {-0.5, -0.0}, {-1.5, -2.0}, {-2.5, -2.0}, {-2.4, -2.0},
      {-2.6, -3.0}, {7.0, 7.0},   {49999.6, 50000.0}, {0.49999999999999994, 0.0},
  };
  for (const Case& c : cases) {
    // Since -0.0 equals 0.0 in this comparison, the sign of a zero result is not checked.
    EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
  }
}

TEST(RoundingTest, ToInt32SaturatesAndMapsNanToZero) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    double value;
    int32_t stored;
  };
  // Rounding comes before the limit: 2147483646.5 is a tie and goes to the even number below kMax.
  const Case cases[] = {
      {2000.4, 2000},
      {2000.6, 2001},
      {2000.5, 2000},
      {2001.5, 2002},
      {-2000.6, -2001},
      {-2000.4, -2000},
      {2147483646.5, 2147483646},
      {2147483647.4, kMax},
      {3e9, kMax},
      {-3e9, kMin},
      {-2147483648.0, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundToInt32(c.value), c.stored) << c.value;
  }
}

TEST(FormatTest, NumbersAsTheGamePrintsThem) {
  struct Case {
    double value;
    const char* text;
  };
  // Seven digits is the most that is printed plainly. The values written as float carry a tail
  // once widened to double, as 0.1f does, and the tail must not be printed.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {-5, "-5"},
      {50000, "50000"},
      {9999999, "9999999"},
      {-9999999, "-9999999"},
      {10000000, "1.000000E+07"},
      {-10000000, "-1.000000E+07"},
      {12345678, "1.234568E+07"},
      {-12345678, "-1.234568E+07"},
      {16777217, "1.677722E+07"},
      {3e20, "3.000000E+20"},
      {2001.5f, "2001.5"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {0.1f, "0.1"},
      {1234.567f, "1234.567"},
      {123456.7f, "123456.7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
  }
}

TEST(FormatTest, SignedPutsABlankBeforeZeroAndPositives) {
  struct Case {
    double value;
    const char* text;
  };
  // A tiny negative value prints as zero and so takes the blank, not a minus.
  const Case cases[] = {
      {0, " 0"},       {5, " 5"},         {-5, "-5"},
      {0.5, " 0.5"},   {-0.25, "-0.25"},  {12345678, " 1.234568E+07"},
      {-12345678, "-1.234568E+07"}, {-1e-50, " 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSigned(c.value), c.text) << c.value;
  }
}

TEST(FormatTest, ZeroPaddedAsPrintfPadsIt) {
  struct Case {
    long long value;
    int width;
    const char* text;
  };
  // The width includes the minus sign, so -5 in width 3 gets one zero. A number wider than the
  // width is printed in full.
  const Case cases[] = {
      {7, 2, "07"},         {0, 2, "00"},       {2026, 4, "2026"},   {12345, 2, "12345"},
      {-5, 2, "-5"},        {-5, 3, "-05"},     {0, 0, "0"},         {59, -1, "59"},
      {1234567890123LL, 20, "00000001234567890123"},
      {std::numeric_limits<long long>::min(), 2, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    // Appended after what the text holds already.
    std::string text = "at ";
    AppendZeroPadded(text, c.value, c.width);
    EXPECT_EQ(text, std::string("at ") + c.text) << c.value << " width " << c.width;
  }
}

TEST(ParseTest, LeadingDecimalNumberOfTheText) {
  struct Case {
    const char* text;
    double value;
  };
  // Leading blanks are skipped but a tab is not, and a blank after the sign ends the number.
  // Exponents are not read, so "1e3" is 1.
  const Case cases[] = {
      {"12.5abc", 12.5}, {".5", 0.5},   {"-3", -3},      {"+4", 4},
      {"abc", 0},        {"", 0},       {"- 3", 0},      {"1e3", 1},
      {"   42", 42},     {" -1.5", -1.5}, {"12AB", 12},  {"1.2.3", 1.2},
      {"5.", 5},         {".", 0},      {"-", 0},        {"007", 7},
      {"50000", 50000},  {"3 4", 3},    {"\t5", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ParseTest, VeryLongDigitStringsStayHugeAndSaturate) {
  // 400 digits exceed the range of a double, which ends near 1.8e308.
  std::string nines(400, '9');
  EXPECT_EQ(RoundToInt32(ParseNumber(nines)),
            std::numeric_limits<int32_t>::max());
  EXPECT_EQ(RoundToInt32(ParseNumber("-" + nines + ".5")),
            std::numeric_limits<int32_t>::min());
  // A fraction too small for a double is zero, not huge.
  EXPECT_EQ(ParseNumber("0." + std::string(400, '0') + "1"), 0.0);
  // Long but representable: the exact value is kept.
  EXPECT_EQ(ParseNumber(std::string(300, '0') + "123"), 123.0);
}

}  // namespace
