// What every program answers to --help and --version, before it looks at
// any file: the usage on standard output and exit status 0.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The release of the programs, from the build.
std::string_view NightfangVersion();

// When the only word of args is --help or --version: writes the usage or
// the version line of program to out and returns the exit status (0).
// Otherwise nothing, and the program runs as it would.
std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args,
                                       std::string_view program, std::string_view usage,
                                       std::ostream& out);
