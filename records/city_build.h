// Building a city: the street list MAP.LST read and checked, and the 200
// streets and five stores written from it. streetgen, nightfang-admin's
// reset and a league member's new season all build the city here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/random.h"
#include "records/layouts.h"
#include "records/record_file.h"

inline constexpr int kLinksPerStreet = 6;
inline constexpr int kMapListNumbers = kStreetCount * kLinksPerStreet;
inline constexpr char kMapListName[] = "MAP.LST";

// The six links of every street; element s - 1 belongs to street s.
using StreetLinks =
    std::array<std::array<int32_t, kLinksPerStreet>, kStreetCount>;

// Reads the street list: the six links of street 1, then those of street 2
// and so on, 1200 numbers separated by commas, blanks, tabs or line ends
// (any run of them is one separator). Each number is rounded half to even
// and must lie from 0 (no link) to 200. Numbers after the 1200th are not
// looked at. Returns false with a message naming the problem (and the
// street) when the list is short, holds something that is not a number or
// a link out of range; *links is then unspecified.
bool ParseMapList(std::string_view text, StreetLinks* links, std::string* err);

// ParseMapList on the contents of the file at path; a missing or unreadable
// file is reported as such.
bool ReadMapList(const std::string& path, StreetLinks* links, std::string* err);

// The LastMaster a new street gets for a draw from 0 to 18.
std::string_view SeedName(int64_t draw);

// The store standing in a street (1 to 5), 0 for none.
int StoreForStreet(int street);

// Names of shops.dat records 1 to 5.
inline constexpr std::array<std::string_view, 5> kStoreNames = {
    "Ninja HQ", "Gun Shop #5", "Gun Shop #2", "Gun Shop #3", "Gun Shop #4"};

// Writes the city into open map.dat and shops.dat: every street's links
// from links, its LastMaster and mines drawn from random in street order,
// the stores in their streets, then the five store names. onStreet, when
// given, is told each street number before it is written. The one way the
// city is built: streetgen and a new season both come here, so the same
// seed gives the same files. Throws RecordError when a write fails.
void WriteCity(RecordFile& map, RecordFile& shops, const StreetLinks& links, Random& random,
               const std::function<void(int street)>& onStreet = {});
