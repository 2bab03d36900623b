// The random draws of all programs. One generator per process: a fixed
// seed (NIGHTFANG_SEED) replays a game exactly, so no draw may be made that
// the rules do not name.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

struct Random {
  std::mt19937 engine;
};

// Seeds from seedText when it holds a decimal number (the value of
// NIGHTFANG_SEED), otherwise from std::random_device.
Random MakeRandom(std::optional<std::string_view> seedText);

// u = (next 32-bit output >> 8) * 2^-24, uniform in [0, 1).
double DrawUnit(Random& random);

// A whole number from low to high inclusive, each equally likely:
// low + floor(u * (high - low + 1)), computed in double precision.
int64_t DrawRange(Random& random, int64_t low, int64_t high);
