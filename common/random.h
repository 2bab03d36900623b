// The random draws of all programs. One generator per process: a fixed
// seed (NIGHTFANG_SEED) replays a game exactly, so no draw may be made that
// the rules do not name.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

// The 32-bit Mersenne Twister: the parameters, and so every draw, of
// std::mt19937, with its state in 32-bit words (std::mt19937 keeps them in
// uint_fast32_t, 64 bits here, which would double what each node keeps).
using RandomEngine =
    std::mersenne_twister_engine<uint32_t, 32, 624, 397, 31, 0x9908b0df, 11, 0xffffffff, 7,
                                 0x9d2c5680, 15, 0xefc60000, 18, 1812433253>;

struct Random {
  RandomEngine engine;
};

// Seeds from seedText when it holds a decimal number (the value of
// NIGHTFANG_SEED), otherwise from the kernel's random source.
Random MakeRandom(std::optional<std::string_view> seedText);
// The same for a generator in place (no second one of its 2.5 kB made).
void SeedRandom(Random& random, std::optional<std::string_view> seedText);

// A number from the kernel's random source, apart from the game's draws
// (no generator is touched): for names that must not collide, such as a
// temporary file's. Falls back on the time and the process id.
uint32_t FreshRandomNumber();

// u = (next 32-bit output >> 8) * 2^-24, uniform in [0, 1).
double DrawUnit(Random& random);

// A whole number from low to high inclusive, each equally likely:
// low + floor(u * (high - low + 1)), computed in double precision.
int64_t DrawRange(Random& random, int64_t low, int64_t high);
