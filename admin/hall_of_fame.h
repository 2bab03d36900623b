// The hall of fame, halloffame.txt in the game directory: one line for each
// place of each season that has ended, seven columns apart by " | ":
//   12-24-2026 | 1 | Shadow Fox | The Takomo Klan | Level 5 Ninja Master | 900 | 12000
// (the day the season ended, place, master, clan, rank, power, money).
#pragma once

#include <string>
#include <vector>

inline constexpr char kHallOfFameName[] = "halloffame.txt";

// The rows of dir's hall of fame, each of its seven columns; lines of
// another form are left out and a missing file is an empty hall. False with
// *err when the file cannot be read or something other than a regular file
// (a FIFO, a device, a link) stands in its place.
bool ReadHallOfFame(const std::string& dir, std::vector<std::vector<std::string>>* rows,
                    std::string* err);
