// The door layer's record of the call: who is calling, over which line,
// for how long, and the state of the two-sided terminal. One instance for
// the whole run; the game reads CallerName and sets PageBell, everything
// else belongs to the door layer.
#pragma once

#include <cstdint>
#include <string>

// The family of files the BBS describes itself and the caller in, chosen
// by DOORMOD: GAPBBS.CNF and DOOR.SYS, PCBoard's PCBOARD.DAT and
// PCBOARD.SYS, or DOOR32.SYS alone.
enum class DropFamily : int16_t { kGap, kPcboard, kDoor32 };

struct DoorSession {
  // From the drop file.
  int16_t ComPort = 0;      // 0 = local call, 1 = COM1, other = COM2
  int32_t CallerBaud = 0;   // held in 32 bits so 38400 and above work
  int16_t DataBits = 0;
  int16_t Node = 0;         // 0 = single-node system
  // The node number as the drop file gives it, whatever Node was made of
  // it: the node the session log and the presence record name.
  int16_t DropNode = 0;
  int32_t PortSpeed = 0;    // held in 32 bits, like CallerBaud
  int16_t ScreenOn = 0;
  int16_t PrinterOn = 0;
  int16_t PageBell = 0;
  int16_t CallerAlarm = 0;
  int16_t SecurityLevel = 0;
  int16_t MinutesAllowed = 0;
  int16_t Ansi = 0;
  int16_t PageLength = 0;   // 0 = never pause
  int16_t Expert = 0;
  int32_t TimesOn = 0;
  int32_t RecordNumber = 0;
  int32_t Uploads = 0;
  int32_t Downloads = 0;
  int32_t DownloadKToday = 0;
  int32_t DownloadKMax = 0;
  std::string CallerName;
  std::string City;
  std::string HomePhone;
  std::string BusinessPhone;
  std::string Password;
  std::string LastCallDate;
  std::string ExpiryDate;

  // From the BBS configuration file and BBS data file.
  std::string SysopName;
  std::string BbsName;
  std::string DropDir;
  std::string BbsDir;
  std::string GenDir;       // GAPBBS.CNF field read but not used
  int16_t PcbMode = 0;      // 1 = PCBoard files
  DropFamily Family = DropFamily::kGap;  // kDoor32 overrides PcbMode

  // DOOR32.SYS: how the caller is connected (0 local, 1 serial, 2 telnet)
  // and the descriptor of his line (the socket for comm type 2).
  int16_t CommType = 0;
  int32_t CommHandle = -1;

  // Terminal and time state.
  int16_t KeepCase = 0;     // nothing sets it: letters always arrive upper case
  int16_t MinutesLeft = 0;
  int16_t MinutesAdjust = 0;
  int16_t WarnState = 0;    // 0 none due, 1 due at 5 minutes, 2 given
  // Door-clock readings in whole seconds. Held in 64 bits: the clock counts
  // from a calendar epoch, and only differences of it are used.
  int64_t LastActivity = 0;
  int64_t Now = 0;
  int64_t SessionStart = 0;
  std::string LogonTime;    // "hh:mm"
  int16_t LocalMode = 0;    // 1 = nothing is sent to or read from the line
  int16_t LineCount = 0;
  int16_t MoreOn = 0;
  int16_t FileKind = 0;     // 0 none, 1 normal, 2 marked "@"
  int16_t Continuous = 0;
  int16_t Abort = 0;
  int16_t Redisplay = 0;
  int16_t InChat = 0;
  int16_t StatusShowsInfo = 0;
};

inline constexpr const char* kLineEnd = "\r\n";
