// dropgen: run by the BBS in the door's drop directory before the door,
// as "dropgen /GAP".
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "dropgen/dropgen.h"

namespace {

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
  DropgenSettings settings;
  settings.today = Today();
  // The password written into GAPBBS.CNF; the door never reads it.
  if (const char* password = std::getenv("DROPGEN_PASSWORD")) settings.password = password;
  settings.colour = isatty(STDOUT_FILENO) == 1;
  return RunDropgen(args, settings, std::cout);
}
