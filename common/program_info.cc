/*
 * Answers a lone --help, -h or --version with text for the caller to print, and gives nothing for
 * other arguments.
 */
#include "common/program_info.h"

#ifndef NIGHTFANG_VERSION
#error "the build names the release in NIGHTFANG_VERSION"
#endif

std::string_view NightfangVersion() { return NIGHTFANG_VERSION; }

std::optional<std::string> HelpOrVersionText(const std::vector<std::string>& args,
                                             std::string_view program, std::string_view usage) {
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help" || args[0] == "-h") {
    std::string text(usage);
    // Adds a line end only where the usage lacks one; an empty usage stays empty.
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
  }
  if (args[0] == "--version") {
    return std::string(program) + " (Nightfang) " + std::string(NightfangVersion()) + "\n";
  }
  return std::nullopt;
}
