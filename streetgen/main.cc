// streetgen: run in the game directory to build (or reset) the city.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_info.h"
#include "common/random.h"
#include "streetgen/streetgen.h"

namespace {

constexpr std::string_view kUsage =
    "usage: streetgen\n"
    "Run in the game directory: builds the city's 200 streets in map.dat from the street\n"
    "list MAP.LST and the stores in shops.dat, and creates the other record files when\n"
    "they are missing. It asks \"Re-Init?\" first; it refuses while anyone plays.\n"
    "NIGHTFANG_SEED fixes its random draws.\n";

}  // namespace

int main(int argc, char** argv) {
  // With argc 0 the offset is 0 and the list is empty, where a fixed argv + 1 would begin past its
  // end. An answer ends the run before RunStreetgen opens or locks anything.
  if (const std::optional<std::string> answer = HelpOrVersionText(
          std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), "streetgen", kUsage)) {
    std::cout << *answer << std::flush;
    return 0;
  }
  const char* seed = std::getenv("NIGHTFANG_SEED");
  // A variable set to nothing arrives as an empty view, not as nullopt, so MakeRandom can tell it
  // from an unset one.
  Random random = MakeRandom(seed != nullptr
                                 ? std::optional<std::string_view>(seed)
                                 : std::nullopt);
  // Only stdout counts: redirected to a file, the output has no colour codes or screen clearing,
  // though the question is still asked.
  bool terminal = isatty(STDOUT_FILENO) == 1;
  return RunStreetgen(".", std::cin, std::cout, std::cerr, terminal, random);
}
