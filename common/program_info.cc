#include "common/program_info.h"

#ifndef NIGHTFANG_VERSION
#error "the build names the release in NIGHTFANG_VERSION"
#endif

std::string_view NightfangVersion() { return NIGHTFANG_VERSION; }

std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args,
                                       std::string_view program, std::string_view usage,
                                       std::ostream& out) {
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help" || args[0] == "-h") {
    out << usage;
    if (!usage.empty() && usage.back() != '\n') out << '\n';
  } else if (args[0] == "--version") {
    out << program << " (Nightfang) " << NightfangVersion() << '\n';
  } else {
    return std::nullopt;
  }
  out.flush();
  return 0;
}
