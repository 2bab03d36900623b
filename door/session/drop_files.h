// Readers of the BBS configuration file, the BBS data files and the drop
// files of the GAP and PCBoard families. They fill DoorSession; the layouts
// of GAPBBS.CNF and DOOR.SYS defined here are the ones the converter writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "door/session/door_session.h"

inline constexpr size_t kGapbbsRecordLength = 258;
inline constexpr size_t kPcboardSysLength = 128;
inline constexpr size_t kPcbUserRecordLength = 400;
inline constexpr int kDoorSysLines = 31;

// --- GAPBBS.CNF ---------------------------------------------------------------
// One binary record; text fields are fixed width and padded with blanks.
// Offsets of the fields the door reads or the converter fills; the fields
// in between hold constant contents (see EncodeGapbbs).
inline constexpr size_t kGapbbsSysopAt = 0, kGapbbsSysopWidth = 16;
inline constexpr size_t kGapbbsPasswordAt = 16, kGapbbsPasswordWidth = 13;
inline constexpr size_t kGapbbsCountsAt = 29;  // twelve 16-bit little-endian numbers
inline constexpr size_t kGapbbsCounts = 12;
inline constexpr uint16_t kGapbbsCountValue = 110;
inline constexpr size_t kGapbbsDirWidth = 26;
inline constexpr size_t kGapbbsUploadDirAt = 180;
inline constexpr size_t kGapbbsGenDirAt = 206;  // read, not used
inline constexpr size_t kGapbbsBbsDirAt = 232;  // where the node lock files are

// The fields of GAPBBS.CNF that vary; the directories default to what the
// converter writes.
struct GapbbsRecord {
  std::string SysopName;
  std::string Password;
  std::string UploadDir = "C:\\GAP\\UPLOAD";
  std::string GenDir = "C:\\GAP\\GEN";
  std::string BbsDir = "C:\\GAP\\MAIN";
};

// The whole 258-byte record: the fields above cut or padded to their
// widths, the twelve numbers 110 and the constant file names.
std::string EncodeGapbbs(const GapbbsRecord& r);

// --- DOOR.SYS -------------------------------------------------------------------
// Line numbers (from 1) of the 31 lines the door reads.
enum DoorSysLine : int {
  kDoorSysPort = 1,          // "COM1:"; "COM0:" is a local call
  kDoorSysCallerBaud,        // 2
  kDoorSysDataBits,          // 3
  kDoorSysNode,              // 4
  kDoorSysPortSpeed,         // 5 "N" = the caller's speed, "Y" = 19200
  kDoorSysScreen,            // 6
  kDoorSysPrinter,           // 7
  kDoorSysPageBell,          // 8
  kDoorSysCallerAlarm,       // 9
  kDoorSysCallerName,        // 10
  kDoorSysCity,              // 11
  kDoorSysHomePhone,         // 12
  kDoorSysBusinessPhone,     // 13
  kDoorSysPassword,          // 14
  kDoorSysSecurity,          // 15
  kDoorSysTimesOn,           // 16
  kDoorSysLastCall,          // 17
  kDoorSysSecondsLeft,       // 18
  kDoorSysMinutesLeft,       // 19
  kDoorSysGraphics,          // 20 exactly "GR" = ANSI
  kDoorSysPageLength,        // 21
  kDoorSysExpert,            // 22 exactly "Y" = expert
  kDoorSysConferences,       // 23
  kDoorSysConferenceExited,  // 24
  kDoorSysExpiry,            // 25
  kDoorSysRecordNumber,      // 26
  kDoorSysProtocol,          // 27
  kDoorSysUploads,           // 28
  kDoorSysDownloads,         // 29
  kDoorSysKToday,            // 30
  kDoorSysKMax,              // 31
};
static_assert(kDoorSysKMax == kDoorSysLines);

// The text of a DOOR.SYS: every line followed by carriage return and line
// feed.
std::string EncodeDoorSys(const std::vector<std::string>& lines);

// Reads line 1 (DropDir) and line 2 (BbsName) of the BBS configuration
// file. The caller has checked that the file exists. Throws DoorError when
// it has fewer than two lines.
void ReadBbsConfigFile(const std::string& path, DoorSession& s);

// PcbMode from the value of DOORMOD: 1 for exactly "PCB", else 0.
int16_t PcbModeFor(const std::optional<std::string>& doormod);

// The drop-file family from the value of DOORMOD: exactly "PCB" is
// PCBoard, exactly "DOOR32" is DOOR32.SYS, anything else GAP.
DropFamily DropFamilyFor(const std::optional<std::string>& doormod);

enum class BbsDataResult { kOk, kMissing, kNotRegular, kWrongVersion };

// GAPBBS.CNF (GAP) or PCBOARD.DAT (PCBoard) from DropDir into
// SysopName, BbsDir, GenDir and (PCBoard) Node. A DOOR32.SYS family has no
// such file: SysopName becomes "Sysop".
BbsDataResult DoorReadBbsData(DoorSession& s);

// What DoorReadDropFile returns when the drop file cannot be read: nothing
// (or nothing readable) is there, or something that is not a regular file.
inline constexpr int kDropFileMissing = 1;
inline constexpr int kDropFileNotRegular = 2;

// DOOR.SYS (GAP), PCBOARD.SYS and the PCBoard user record (PCBoard), or
// DOOR32.SYS (Family kDoor32). Sets LocalMode from ComPort. Returns 0 on
// success, kDropFileMissing or kDropFileNotRegular. Throws DoorError for
// short files and numbers out of range.
int DoorReadDropFile(DoorSession& s);
