// Readers of the BBS configuration file, the BBS data files and the drop
// files of the GAP and PCBoard families. They fill DoorSession; the layouts
// of GAPBBS.CNF and DOOR.SYS defined here are the ones the converter writes.
#pragma once

#include <optional>
#include <string>

#include "door/session/door_session.h"

inline constexpr size_t kGapbbsRecordLength = 258;
inline constexpr size_t kPcboardSysLength = 128;
inline constexpr size_t kPcbUserRecordLength = 400;
inline constexpr int kDoorSysLines = 31;

// Reads line 1 (DropDir) and line 2 (BbsName) of the BBS configuration
// file. The caller has checked that the file exists. Throws DoorError when
// it has fewer than two lines.
void ReadBbsConfigFile(const std::string& path, DoorSession& s);

// PcbMode from the value of DOORMOD: 1 for exactly "PCB", else 0.
int16_t PcbModeFor(const std::optional<std::string>& doormod);

enum class BbsDataResult { kOk, kMissing, kWrongVersion };

// GAPBBS.CNF (GAP) or PCBOARD.DAT (PCBoard) from DropDir into
// SysopName, BbsDir, GenDir and (PCBoard) Node.
BbsDataResult DoorReadBbsData(DoorSession& s);

// DOOR.SYS (GAP) or PCBOARD.SYS and the PCBoard user record (PCBoard).
// Sets LocalMode from ComPort. Returns 0 on success, 1 when the drop file
// is missing. Throws DoorError for short files and numbers out of range.
int DoorReadDropFile(DoorSession& s);
