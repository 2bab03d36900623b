// The league on directories: polls of a hub and two members, with a
// network that loses, doubles, delays and reorders files.
#include <gtest/gtest.h>

#include "tests/league_harness.h"

namespace {

using namespace league_test;

const std::vector<Master> kNorth = {{"ANN", "LEE", "Shadow", "Fox", 1, 40},
                                    {"BOB", "RAY", "Iron", "Claw", 2, 90}};
const std::vector<Master> kSouth = {{"CAT", "DOE", "Silent", "Moon", 3, 70}};

TEST(LeaguePoll, StandingsReachEveryMember) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(4);
  for (const char* member : {"North", "South"}) {
    const LeagueStandings s = net.Standings(member);
    ASSERT_EQ(s.cities.size(), 2u) << member;
    std::map<std::string, LeagueSnapshot> by;
    for (const LeagueCity& c : s.cities) by[c.snapshot.city] = c.snapshot;
    ASSERT_EQ(by["North"].masters.size(), 2u) << member;
    EXPECT_EQ(by["North"].masters[0].first, "Iron") << member;  // strongest first
    EXPECT_EQ(by["North"].streets, (std::array<int, 3>{1, 2, 0})) << member;
    ASSERT_EQ(by["South"].masters.size(), 1u) << member;
    EXPECT_EQ(by["South"].masters[0].last, "Moon") << member;
  }
}

TEST(LeaguePoll, LetterReachesItsMasterOnce) {
  LeagueNet net({{"North", kNorth}, {"South", kSouth}});
  net.Rounds(3);
  net.QueueLetter("North", "South", 1, "Silent", "Moon", "We ride at dawn.");
  net.Rounds(5);
  const auto letters = LettersFor(net.At("South").dir, "CAT", "DOE");
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(TrimRight(letters[0].FromFirst), "Red Crow");
  EXPECT_EQ(TrimRight(letters[0].FromLast), "of North");
  EXPECT_EQ(TrimRight(letters[0].ToFirst), "Silent");
  EXPECT_EQ(TrimRight(letters[0].Lines[0]), "We ride at dawn.");
  EXPECT_NE(ReadFile(net.At("South").dir / "news.txt").find(
                "Red Crow of North sends a letter to Silent Moon."),
            std::string::npos);
}

}  // namespace
