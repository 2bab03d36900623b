// The hall of fame as nightfang-admin reads it (its layout: records/season_reset.h).
#pragma once

#include <string>
#include <vector>

#include "records/season_reset.h"

// The rows of dir's hall of fame, each of its seven columns; lines of
// another form are left out and a missing file is an empty hall. False with
// *err when the file cannot be read or something other than a regular file
// (a FIFO, a device, a link) stands in its place.
bool ReadHallOfFame(const std::string& dir, std::vector<std::vector<std::string>>* rows,
                    std::string* err);
