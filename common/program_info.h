// What every program answers to --help and --version, before it looks at
// any file: the usage or the version on standard output, exit status 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The release of the programs, from the build.
std::string_view NightfangVersion();

// When the only word of args is --help (or -h) or --version: the text to
// print, the usage or the version line of program. Otherwise nothing, and
// the program runs as it would.
std::optional<std::string> HelpOrVersionText(const std::vector<std::string>& args,
                                             std::string_view program, std::string_view usage);
