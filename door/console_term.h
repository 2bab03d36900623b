// The sysop's local console on Linux.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "door/error_output.h"
#include "door/platform.h"

// True when standard output can serve as the sysop's screen: it is a
// terminal and it is not the caller's line, however that is named (DOORCOM
// "stdio", "fd:N", "telnet:N" or a device path, or without DOORCOM the
// handle of a DOOR32.SYS telnet call): the same device counts, not the
// same name.
bool LocalScreenAvailable(const std::optional<std::string>& doorcom,
                          std::optional<int> door32Handle = std::nullopt);

// True when standard input can serve as the sysop's keyboard: a terminal
// that is not the caller's line (as above).
bool LocalKeyboardAvailable(const std::optional<std::string>& doorcom,
                            std::optional<int> door32Handle = std::nullopt);

// True when standard error is the terminal standard output is on, the
// sysop's screen when there is one: a line written there would land in the
// middle of the game's window.
bool StderrIsTheScreen();

// True when standard error is the caller's line (as above): a line meant
// for the BBS's log written there would reach the caller.
bool StderrIsCallerLine(const std::optional<std::string>& doorcom,
                        std::optional<int> door32Handle = std::nullopt);

// The console on the terminal of standard output, with the keyboard on
// standard input when that is a terminal too (and not the caller's line).
// Puts the terminal in raw mode (Ctrl+C and Ctrl+Break harmless) with rows
// 1 to 23 as the scrolling window; Restore() and the destructor put it back.
std::unique_ptr<LocalConsole> OpenTerminalConsole(bool useKeyboard);

// A console without a screen: output is dropped, no keys arrive, and
// notices go to standard error (err) as plain text lines.
std::unique_ptr<LocalConsole> MakeHeadlessConsole(ErrorOutput& err);
