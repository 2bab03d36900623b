/*
 * Holds the seeded generator to exact outputs by running a std::mt19937 with the same seed beside
 * it. Seed text goes in through MakeRandom; the raw engine, DrawUnit and DrawRange are then
 * compared with values worked out from the reference, so both sides must take outputs in step.
 * Text that yields no seed is tested the other way round: two generators made from it must differ.
 */
#include "common/random.h"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(RandomTest, EngineIsTheStandardMersenneTwister) {
  std::mt19937 reference(5489);
  EXPECT_EQ(reference(), 3499211612u);
  Random random = MakeRandom("5489");
  EXPECT_EQ(random.engine(), 3499211612u);
}

// The shift leaves 0 to 16777215, so dividing by 2^24 gives at least 0 and less than 1. A double
// holds each such quotient exactly, hence the plain equality.
TEST(RandomTest, UnitDrawIsTopTwentyFourBitsOfTheOutput) {
  Random random = MakeRandom("1");
  std::mt19937 reference(1);
  for (int i = 0; i < 100; ++i) {
    double expected = static_cast<double>(reference() >> 8) / 16777216.0;
    ASSERT_EQ(DrawUnit(random), expected) << "draw " << i;
  }
}

TEST(RandomTest, SeedTextForms) {
  struct Case {
    const char* text;
    uint32_t seed;
  };
  const Case cases[] = {
      {"1", 1},
      {"  42  ", 42},
      {"4294967295", 4294967295u},
      {"4294967297", 1},  // taken modulo 2^32
      {"18446744073709551615", 4294967295u},
      {"007", 7},
  };
  for (const Case& c : cases) {
    Random random = MakeRandom(c.text);
    std::mt19937 reference(c.seed);
    EXPECT_EQ(random.engine(), reference()) << '"' << c.text << '"';
    EXPECT_EQ(random.engine(), reference()) << '"' << c.text << '"';
  }
}

TEST(RandomTest, TextThatIsNotANumberSeedsFromTheDevice) {
  // Two generators seeded from the device practically never agree on two
  // outputs; two seeded with the same fixed value always do.
  const char* texts[] = {"",    "   ", "abc", "12abc", "-1", "+1", "1.5",
                         "1 2", "18446744073709551616"};
  // The last text is 2^64, one more than the largest number SeedTextForms accepts: it is refused,
  // not wrapped to 0.
  for (const char* text : texts) {
    Random a = MakeRandom(text);
    Random b = MakeRandom(text);
    uint64_t first = (uint64_t{a.engine()} << 32) | a.engine();
    uint64_t second = (uint64_t{b.engine()} << 32) | b.engine();
    EXPECT_NE(first, second) << '"' << text << '"';
  }
  Random a = MakeRandom(std::nullopt);
  Random b = MakeRandom(std::nullopt);
  EXPECT_NE((uint64_t{a.engine()} << 32) | a.engine(),
            (uint64_t{b.engine()} << 32) | b.engine());
}

TEST(RandomTest, RangeFollowsTheUnitDraw) {
  Random random = MakeRandom("7");
  std::mt19937 reference(7);
  for (int i = 0; i < 100; ++i) {
    double u = static_cast<double>(reference() >> 8) / 16777216.0;
    // Ten is the width of -3..6. The cast comes before -3 is added, because truncation goes
    // towards zero: u = 0.05 gives 0, then -3.
    int64_t expected = -3 + static_cast<int64_t>(u * 10.0);
    ASSERT_EQ(DrawRange(random, -3, 6), expected) << "draw " << i;
  }
}

TEST(RandomTest, RangeStaysInsideAndReachesBothEnds) {
  struct Case {
    int64_t low;
    int64_t high;
  };
  const Case cases[] = {{0, 1}, {1, 6}, {-5, 5}, {0, 99}, {4, 4}};
  Random random = MakeRandom("12345");
  for (const Case& c : cases) {
    bool sawLow = false;
    bool sawHigh = false;
    for (int i = 0; i < 20000; ++i) {
      int64_t v = DrawRange(random, c.low, c.high);
      ASSERT_GE(v, c.low);
      ASSERT_LE(v, c.high);
      sawLow = sawLow || v == c.low;
      sawHigh = sawHigh || v == c.high;
    }
    EXPECT_TRUE(sawLow) << c.low << ".." << c.high;
    EXPECT_TRUE(sawHigh) << c.low << ".." << c.high;
  }
}

}  // namespace
