// DOOR32.SYS, the drop file of today's BBS packages: eleven lines naming
// the caller's connection (local, serial or an inherited telnet socket),
// his speed, names, security level, minutes and terminal, and the node.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The page length of a DOOR32.SYS caller, whose file does not carry one:
// the setting's value (NIGHTFANG_DOOR32_PAGE_LENGTH, a whole number from 0
// to 32767; 0 never pauses), else 23, a 24-row screen (the safe size: many
// terminal programs keep row 25 for their own status line).
inline constexpr int16_t kDoor32DefaultPageLength = 23;
int16_t Door32PageLength(const std::optional<std::string>& setting);

// The descriptors open in this process, in increasing order. Taken first
// thing at program start, before the door opens anything of its own, it is
// the set the BBS handed down.
std::vector<int> OpenDescriptors();

// Why the line of a DOOR32.SYS remote call cannot be used, as a message
// for the local screen, or "" when it can: a comm type other than 0, 1 or
// 2, or a telnet call (comm type 2) whose handle is not an open socket,
// terminal or pipe while DOORCOM names no other line. When inherited is
// given, a handle outside it is not open either: it can only name one of
// the door's own descriptors.
std::string Door32LineProblem(const DoorSession& s, const std::optional<std::string>& doorcom,
                              const std::optional<std::vector<int>>& inherited = std::nullopt);

// The handle of a DOOR32.SYS telnet call (comm type 2) as the files name
// it before the session starts: DOORMOD is DOOR32, DOORCOM names no other
// line, and the BBS configuration at configPath and its DOOR32.SYS can be
// read. Nothing otherwise. Used to tell whether the caller's line is the
// terminal of the local screen before the screen is opened.
std::optional<int> Door32TelnetHandle(const std::string& configPath,
                                      const std::optional<std::string>& doormod,
                                      const std::optional<std::string>& doorcom);
