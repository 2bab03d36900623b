// streetgen: run in the game directory to build (or reset) the city.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

#include "common/random.h"
#include "streetgen/streetgen.h"

int main() {
  const char* seed = std::getenv("NIGHTFANG_SEED");
  Random random = MakeRandom(seed != nullptr
                                 ? std::optional<std::string_view>(seed)
                                 : std::nullopt);
  bool terminal = isatty(STDOUT_FILENO) == 1;
  return RunStreetgen(".", std::cin, std::cout, std::cerr, terminal, random);
}
