// DOOR32.SYS, the drop file of today's BBS packages: eleven lines naming
// the caller's connection (local, serial or an inherited telnet socket),
// his speed, names, security level, minutes and terminal, and the node.
#pragma once

#include <optional>
#include <string>

#include "door/session/door_session.h"

// Line numbers (from 1) of DOOR32.SYS.
enum Door32Line : int {
  kDoor32CommType = 1,   // 0 local, 1 serial, 2 telnet
  kDoor32Handle,         // 2 the comm or socket descriptor
  kDoor32Baud,           // 3
  kDoor32Software,       // 4 the BBS package's name (not used)
  kDoor32RecordNumber,   // 5
  kDoor32RealName,       // 6
  kDoor32Alias,          // 7 (not used: players are found by the real name)
  kDoor32Security,       // 8
  kDoor32MinutesLeft,    // 9
  kDoor32Emulation,      // 10 0 ASCII, 1 ANSI, 2-4 richer ANSI terminals
  kDoor32Node,           // 11
};
inline constexpr int kDoor32Lines = kDoor32Node;

inline constexpr int16_t kCommLocal = 0;
inline constexpr int16_t kCommSerial = 1;
inline constexpr int16_t kCommTelnet = 2;

// The sysop's name in a DOOR32.SYS call: the file does not carry one.
inline constexpr const char* kDoor32SysopName = "Sysop";

// Reads DropDir/DOOR32.SYS (exact name, then lower case) into the session:
// CommType, CommHandle, CallerBaud and PortSpeed (both the baud line),
// RecordNumber, CallerName (the real name), SecurityLevel, MinutesAllowed,
// Ansi (emulation 1 to 4), Node (as written), ComPort (0 for a local call,
// else 1). Lines missing at the end read as blank; fields the file does not
// carry keep their blank or zero values. Returns 0, or kDropFileMissing or
// kDropFileNotRegular. Throws DoorError for numbers out of range.
int ReadDoor32Sys(DoorSession& s);

// Why the line of a DOOR32.SYS remote call cannot be used, as a message
// for the local screen, or "" when it can: a comm type other than 0, 1 or
// 2, or a telnet call (comm type 2) whose handle is not an open socket,
// terminal or pipe while DOORCOM names no other line.
std::string Door32LineProblem(const DoorSession& s, const std::optional<std::string>& doorcom);
