// dropgen: run by the BBS in the door's drop directory before the door,
// as "dropgen /GAP".
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "common/program_info.h"
#include "dropgen/dropgen.h"

namespace {

constexpr std::string_view kUsage =
    "usage: dropgen /GAP\n"
    "Run in the door's drop directory before the door: reads the path of CALLINFO.BBS from\n"
    "dropgen.cfg there, and with /GAP writes DOOR.SYS and GAPBBS.CNF from it.\n"
    "DROPGEN_PASSWORD is written into GAPBBS.CNF.\n";

// Today's local date as mm-dd-yyyy.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%m-%d-%Y", &local);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const std::optional<std::string> answer = HelpOrVersionText(args, "dropgen", kUsage)) {
    std::cout << *answer << std::flush;
    return 0;
  }
  DropgenSettings settings;
  settings.today = Today();
  // The password written into GAPBBS.CNF; the door never reads it.
  if (const char* password = std::getenv("DROPGEN_PASSWORD")) settings.password = password;
  settings.colour = isatty(STDOUT_FILENO) == 1;
  return RunDropgen(args, settings, std::cout);
}
