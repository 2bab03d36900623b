// The caller's line on Linux.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/platform.h"

// Opens the line of a remote call. doorcom is the value of DOORCOM:
//   a path        a tty (serial line such as /dev/ttyS0, or a pty), opened
//                 non-blocking without becoming the controlling terminal,
//                 raw 8N1 at s.PortSpeed, CTS/RTS flow control on a real
//                 serial line, carrier from the modem-status lines
//   "stdio"       the caller is on standard input and output
//   "fd:N"        an inherited, already-connected socket or tty descriptor,
//                 a plain byte stream
//   "telnet:N"    an inherited descriptor carrying a raw telnet connection
//                 (see MakeTelnetChannel)
// On a TCP socket TCP_NODELAY is on while the channel is open and put back
// as it was by Close; an inherited descriptor is never closed.
// Without DOORCOM, port 1 is /dev/ttyS0 and any other port /dev/ttyS1.
// Returns null with *err set when the line cannot be opened. With
// handedDown (the descriptors open when the program started), fd:N and
// telnet:N must name one of those: the door's own descriptors are no line.
using HandedDown = std::optional<std::vector<int>>;
std::unique_ptr<Channel> OpenCallerChannel(const DoorSession& s,
                                           const std::optional<std::string>& doorcom,
                                           std::string* err, const HandedDown& handedDown = {});

// The line of a remote call as the settings choose it: DOORCOM when set
// (above); otherwise, for a DOOR32.SYS call, comm type 2 is telnet on the
// inherited handle and comm type 1 is /dev/ttyS0; otherwise the serial port
// of ComPort. DOORCHARSET=utf8 puts a UTF-8 translation on top.
std::unique_ptr<Channel> OpenCallerLine(const DoorSession& s, const EnvLookup& env,
                                        std::string* err, const HandedDown& handedDown = {});

// A channel over descriptors that are already open (read from in, write to
// out); used for stdio and fd:N, and by tests over a socketpair or pty.
// Descriptors are not closed by the channel.
std::unique_ptr<Channel> MakeDescriptorChannel(int in, int out);
