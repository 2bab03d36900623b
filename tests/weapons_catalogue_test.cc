// The weapons.dat that the build makes from data/weapons: what the shops,
// the sale by strength and the rank titles expect of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "records/layouts.h"

namespace {

std::vector<WeaponRecord> Catalogue() {
  std::ifstream in(WEAPONS_DAT, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string all = bytes.str();
  EXPECT_TRUE(in.good() || in.eof()) << "cannot read " << WEAPONS_DAT;
  EXPECT_EQ(all.size() % kWeaponRecordLength, 0u) << "a partial record at the end";
  std::vector<WeaponRecord> entries;
  for (size_t at = 0; at + kWeaponRecordLength <= all.size(); at += kWeaponRecordLength) {
    entries.push_back(DecodeWeapon(std::string_view(all).substr(at, kWeaponRecordLength)));
  }
  return entries;
}

TEST(WeaponsCatalogueTest, FitsTheShopAndTheSaleByStrength) {
  const std::vector<WeaponRecord> entries = Catalogue();
  ASSERT_GE(entries.size(), 20u);
  ASSERT_LE(entries.size(), 50u);  // a shop sells entries 1 to 50

  std::set<int32_t> strengths;
  for (const WeaponRecord& e : entries) {
    const std::string name = Trim(e.Name);
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 25u);  // the list's name column
    EXPECT_GT(e.Price, 0);
    EXPECT_GE(e.Strength, 1);
    EXPECT_TRUE(strengths.insert(e.Strength).second) << "strength " << e.Strength << " twice";
  }

  // A new player carries a KNIFE of strength 1 and can sell it.
  const auto knife = std::find_if(entries.begin(), entries.end(),
                                  [](const WeaponRecord& e) { return e.Strength == 1; });
  ASSERT_NE(knife, entries.end());
  EXPECT_EQ(Trim(knife->Name), "KNIFE");
}

TEST(WeaponsCatalogueTest, PricesRiseWithStrengthAcrossEveryRank) {
  std::vector<WeaponRecord> entries = Catalogue();
  ASSERT_FALSE(entries.empty());

  // The first few on the list are within a new player's $50,000.
  for (size_t i = 0; i < 3; ++i) EXPECT_LE(entries[i].Price, 50000) << Trim(entries[i].Name);

  std::sort(entries.begin(), entries.end(),
            [](const WeaponRecord& a, const WeaponRecord& b) { return a.Strength < b.Strength; });
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_GT(entries[i].Price, entries[i - 1].Price)
        << Trim(entries[i].Name) << " is no dearer than " << Trim(entries[i - 1].Name);
  }
  EXPECT_EQ(entries.front().Strength, 1);
  EXPECT_GT(entries.back().Strength, 25000);

  // Every rank title can be reached by some weapon.
  const int32_t thresholds[] = {0, 100, 500, 1000, 2500, 3000, 6000, 8000, 10000, 25000};
  for (size_t level = 0; level < std::size(thresholds); ++level) {
    const int32_t low = thresholds[level];
    const int32_t high = level + 1 < std::size(thresholds) ? thresholds[level + 1] : INT32_MAX;
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [&](const WeaponRecord& e) {
                              return e.Strength >= low && e.Strength < high;
                            }))
        << "no weapon for rank level " << level + 1;
  }
}

}  // namespace
