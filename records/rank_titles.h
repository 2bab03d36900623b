// The titles a player's Rank holds: one for each row of this table, by the
// strength of the weapon carried (the title of the highest row whose
// threshold his Strength reaches), or "DEAD" after a death until his next
// log-on. The game gives them; nightfang-admin checks and sets them.
#pragma once

#include <array>
#include <string>
#include <string_view>

// The title is held in the row, not pointed to, so that the table needs
// no relocation when a program is loaded.
struct RankRow {
  float minStrength;
  char title[24];
};

inline constexpr std::array<RankRow, 10> kRanks{{
    {0, "Level 1 Ninja Master"},
    {100, "Level 2 Ninja Master"},
    {500, "Level 3 Ninja Master"},
    {1000, "Level 4 Ninja Master"},
    {2500, "Level 5 Ninja Master"},
    {3000, "Level 6 Ninja Master"},
    {6000, "Level 7 Ninja Master"},
    {8000, "Level 8 Ninja Master"},
    {10000, "Level 9 Ninja Master"},
    {25000, "Level 10 Ninja Master"},
}};

// The title that Strength earns (the first row's below every threshold).
inline const char* RankTitleFor(float strength) {
  const char* title = kRanks[0].title;
  for (const RankRow& row : kRanks) {
    if (strength >= row.minStrength) title = row.title;
  }
  return title;
}

// The row number (1 to 10) of a title, or 0 when it is none of them.
inline int RankLevel(std::string_view rank) {
  for (size_t i = 0; i < kRanks.size(); ++i) {
    if (rank == kRanks[i].title) return static_cast<int>(i) + 1;
  }
  return 0;
}

// A text Rank can hold: one of the titles, or "DEAD".
inline bool IsRankTitle(std::string_view rank) { return rank == "DEAD" || RankLevel(rank) > 0; }
