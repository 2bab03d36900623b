// nightfang-admin: run in the game directory.
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "admin/admin.h"

int main(int argc, char** argv) {
  AdminContext c;
  c.out = &std::cout;
  c.err = &std::cerr;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  c.today = text;
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  c.stamp = text;
  if (const char* seed = std::getenv("NIGHTFANG_SEED")) c.seed = seed;
  return RunAdmin(std::vector<std::string>(argv + 1, argv + argc), c);
}
