// nightfang-admin: run in the game directory.
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/admin.h"
#include "common/program_info.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The version before anything is read; --help is each command's own.
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << *HelpOrVersionText(args, "nightfang-admin", "") << std::flush;
    return 0;
  }
  AdminContext c;
  c.out = &std::cout;
  c.err = &std::cerr;
  // The clock is read once, so that today, stamp and now agree even when the run crosses midnight.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // The buffer of 32 holds either form: ten characters here, fifteen for the stamp.
  std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  c.today = text;
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  c.stamp = text;
  if (const char* seed = std::getenv("NIGHTFANG_SEED")) c.seed = seed;
  c.now = LocalTimeFromTm(local);
  c.environment = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  SettingsFile file;
  std::vector<std::string> warnings;
  // A failure does not end the run: the message waits in settingsError for the commands that need
  // the settings, as news --prune does, while a plain news listing still works.
  if (!ReadSettingsFile(kSettingsFileName, &file, &warnings, &c.settingsError, c.environment)) {
    c.settingsError = c.settingsError.empty() ? "nightfang.ini cannot be read" : c.settingsError;
  }
  for (const std::string& w : warnings) std::cerr << "nightfang-admin: " << w << '\n';
  // The file's content is moved away here, so file must not be read after this line.
  c.settings = LayerSettings(c.environment, std::move(file));
  return RunAdmin(args, c);
}
