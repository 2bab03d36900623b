// The world initialiser: builds the 200 streets of map.dat from the street
// list MAP.LST, writes the five store names of shops.dat and makes sure the
// other record files exist.
#pragma once

#include <iosfwd>
#include <string>

#include "common/random.h"
#include "records/city_build.h"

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
