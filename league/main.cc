// nightfang-league: the league's poll and status, run in a league directory
// (the current directory).
#include <iostream>
#include <string>
#include <vector>

#include "league/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return RunLeague(".", args, SystemPollClock(), std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "nightfang-league: " << e.what() << "\n";
    return kLeagueFailed;
  }
}
