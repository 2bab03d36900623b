// The street list shipped with the game: a city in which every street can
// be left and reached, and every store is a few moves away.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "streetgen/streetgen.h"

namespace {

std::string ShippedPath() {
  return (std::filesystem::path(NIGHTFANG_SOURCE_DIR) / "data" / "MAP.LST")
      .string();
}

// Moves needed from each street to reach `to` (-1: never), following the
// links backwards from it.
std::vector<int> MovesTo(const StreetLinks& links, int to) {
  // Streets count from 1, so index 0 stays unused. The -1 also marks a street as not yet visited,
  // which is what keeps the search from queuing it twice.
  std::vector<int> moves(kStreetCount + 1, -1);
  moves[static_cast<size_t>(to)] = 0;
  std::deque<int> queue{to};
  while (!queue.empty()) {
    int at = queue.front();
    queue.pop_front();
    // Links are stored only in the forward direction, so the streets leading to `at` are found by
    // scanning every list. The queue runs in order of distance, so the first number a street gets
    // is its smallest: a street linking straight to `to` gets 1, one that links only to that
    // street gets 2.
    for (int from = 1; from <= kStreetCount; ++from) {
      const auto& out = links[static_cast<size_t>(from - 1)];
      if (moves[static_cast<size_t>(from)] < 0 &&
          std::find(out.begin(), out.end(), at) != out.end()) {
        moves[static_cast<size_t>(from)] = moves[static_cast<size_t>(at)] + 1;
        queue.push_back(from);
      }
    }
  }
  return moves;
}

// Streets reachable from `from` by following the links.
std::set<int> ReachableFrom(const StreetLinks& links, int from) {
  // The start counts as reached, so a fully connected city gives kStreetCount, not one less.
  std::set<int> seen{from};
  std::deque<int> queue{from};
  while (!queue.empty()) {
    int at = queue.front();
    queue.pop_front();
    for (int to : links[static_cast<size_t>(at - 1)]) {
      // A 0 is an empty slot and would index before the array if queued. A street already in the
      // set is not queued again, which ends the loop on circular routes.
      if (to != 0 && seen.insert(to).second) queue.push_back(to);
    }
  }
  return seen;
}

class ShippedMapList : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    // A fatal failure here keeps the test body from running on an unfilled table.
    ASSERT_TRUE(ReadMapList(ShippedPath(), &links, &err)) << err;
  }
  StreetLinks links{};
};

TEST_F(ShippedMapList, IsTwoHundredCrLfLinesOfSixNumbers) {
  // Binary mode keeps the CR bytes that the test looks for.
  std::ifstream file(ShippedPath(), std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(file), {});
  int lines = 0;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find("\r\n", begin);
    ASSERT_NE(end, std::string::npos) << "line " << lines + 1 << " lacks CRLF";
    std::string line = text.substr(begin, end - begin);
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 5) << line;
    // The search above stops only at CR LF, so a bare LF would stay inside the line and join two
    // rows.
    EXPECT_EQ(line.find('\n'), std::string::npos) << "line " << lines + 1;
    ++lines;
    begin = end + 2;
  }
  EXPECT_EQ(lines, kStreetCount);
}

TEST_F(ShippedMapList, EveryStreetHasTwoToSixDistinctLinksToOtherStreets) {
  std::set<size_t> linkCounts;
  for (int s = 1; s <= kStreetCount; ++s) {
    std::set<int> targets;
    for (int to : links[static_cast<size_t>(s - 1)]) {
      if (to == 0) continue;
      EXPECT_NE(to, s) << "street " << s << " leads to itself";
      EXPECT_TRUE(targets.insert(to).second)
          << "street " << s << " lists " << to << " twice";
    }
    EXPECT_GE(targets.size(), 2u) << "street " << s;
    linkCounts.insert(targets.size());
  }
  EXPECT_GE(linkCounts.size(), 3u) << "link counts should vary";
}

TEST_F(ShippedMapList, EveryStreetReachesEveryOther) {
  for (int s = 1; s <= kStreetCount; ++s) {
    EXPECT_EQ(ReachableFrom(links, s).size(), static_cast<size_t>(kStreetCount))
        << "not every street is reachable from street " << s;
  }
}

TEST_F(ShippedMapList, StoresAreAtMostFourMovesAwayFromAnywhere) {
  // One backward search per store gives the distance from every street at once.
  for (int store : {1, 50, 100, 150, 200}) {
    std::vector<int> moves = MovesTo(links, store);
    for (int s = 1; s <= kStreetCount; ++s) {
      int m = moves[static_cast<size_t>(s)];
      // The lower bound matters: -1, for no route, would pass the upper one.
      EXPECT_TRUE(m >= 0 && m <= 4)
          << "street " << s << " needs " << m << " moves to store street "
          << store;
    }
  }
}

TEST_F(ShippedMapList, SomeLinksAreOneWay) {
  int oneWay = 0;
  int twoWay = 0;
  for (int s = 1; s <= kStreetCount; ++s) {
    for (int to : links[static_cast<size_t>(s - 1)]) {
      if (to == 0) continue;
      const auto& back = links[static_cast<size_t>(to - 1)];
      // A mutual pair is counted twice, once from each end, which is harmless as only zero or more
      // is tested.
      if (std::find(back.begin(), back.end(), s) == back.end()) {
        ++oneWay;
      } else {
        ++twoWay;
      }
    }
  }
  EXPECT_GT(oneWay, 0);
  EXPECT_GT(twoWay, 0);
}

}  // namespace
