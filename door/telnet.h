// Telnet on the caller's line: for a BBS that hands the door the raw
// telnet connection of its caller (DOORCOM "telnet:N", or DOOR32.SYS comm
// type 2).
#pragma once

#include <memory>

#include "door/platform.h"

// Byte values of the telnet protocol that the door uses.
namespace telnet {
inline constexpr unsigned char kIac = 255;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kSe = 240;
inline constexpr unsigned char kBinary = 0;
inline constexpr unsigned char kEcho = 1;
inline constexpr unsigned char kSuppressGoAhead = 3;
}  // namespace telnet

// A channel speaking telnet over inner, as a server does for a client in
// character mode:
// - at the start it offers to echo, to suppress go-ahead and to send
//   binary, and asks the client to send binary (IAC WILL ECHO, IAC WILL
//   SUPPRESS-GO-AHEAD, IAC WILL BINARY, IAC DO BINARY);
// - the client's requests are answered once each and its answers to ours
//   are not answered again, so that no negotiation goes round in a loop;
//   options other than these are refused;
// - negotiation, subnegotiation and other commands never reach the door;
//   IAC IAC arrives as one byte 255; CR NUL and CR LF arrive as one CR;
// - a byte 255 sent to the caller is doubled.
// Carrier, waiting and closing are inner's: the connection is not closed.
std::unique_ptr<Channel> MakeTelnetChannel(std::unique_ptr<Channel> inner);
