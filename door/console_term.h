// The sysop's local console on Linux.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "door/platform.h"

// True when standard output can serve as the sysop's screen: it is a
// terminal and it is not the caller's line (DOORCOM "stdio", or a DOORCOM
// path naming the same terminal).
bool LocalScreenAvailable(const std::optional<std::string>& doorcom);

// The console on the terminal of standard output, with the keyboard on
// standard input when that is a terminal too (and not the caller's line).
// Puts the terminal in raw mode (Ctrl+C and Ctrl+Break harmless) with rows
// 1 to 23 as the scrolling window; Restore() and the destructor put it back.
std::unique_ptr<LocalConsole> OpenTerminalConsole(bool useKeyboard);

// A console without a screen: output is dropped, no keys arrive, and
// notices go to standard error as plain text lines.
std::unique_ptr<LocalConsole> MakeHeadlessConsole();
