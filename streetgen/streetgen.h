// The world initialiser: builds the 200 streets of map.dat from the street
// list MAP.LST, writes the five store names of shops.dat and makes sure the
// other record files exist.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/random.h"
#include "records/layouts.h"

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

// The whole program in the game directory dir: opens (and so creates) the
// five record files, asks " Re-Init? " on out and reads the answer as one
// line from in; unless the answer is empty or starts with N or n, reads
// MAP.LST in full and only then writes all streets and stores. colour adds
// the screen's colours and clearing (for a terminal). Problems go to err.
// Holds the game exclusively (see records/world_lock.h) for the whole run
// and refuses, writing nothing, while any session holds it.
// Returns the exit status: 0 when done or declined, 1 after a failure.
int RunStreetgen(const std::string& dir, std::istream& in, std::ostream& out,
                 std::ostream& err, bool colour, Random& random);
