// The caller's line on Linux.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "door/platform.h"

// Opens the line of a remote call. doorcom is the value of DOORCOM:
//   a path        a tty (serial line such as /dev/ttyS0, or a pty), opened
//                 non-blocking without becoming the controlling terminal,
//                 raw 8N1 at s.PortSpeed, CTS/RTS flow control on a real
//                 serial line, carrier from the modem-status lines
//   "stdio"       the caller is on standard input and output
//   "fd:N"        an inherited, already-connected socket or tty descriptor
// Without DOORCOM, port 1 is /dev/ttyS0 and any other port /dev/ttyS1.
// Returns null with *err set when the line cannot be opened.
std::unique_ptr<Channel> OpenCallerChannel(const DoorSession& s,
                                           const std::optional<std::string>& doorcom,
                                           std::string* err);

// A channel over descriptors that are already open (read from in, write to
// out); used for stdio and fd:N, and by tests over a socketpair or pty.
// Descriptors are not closed by the channel.
std::unique_ptr<Channel> MakeDescriptorChannel(int in, int out);
