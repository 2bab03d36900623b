// The session log: a line when a session starts and one when it ends, in
// nightfang.log in the game directory and for the BBS's log (standard
// error). Never the caller's password or anything he typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/lock_wait.h"
#include "door/door.h"

inline constexpr char kSessionLogName[] = "nightfang.log";
inline constexpr char kSessionLogOldName[] = "nightfang.log.1";
// The log is renamed to nightfang.log.1 (replacing it) before a line
// would take it past this size.
inline constexpr int64_t kSessionLogLimit = 1024 * 1024;

//   2026-12-22 14:00:00 node 1 start "JOHN DOE"
std::string SessionStartLine(const LocalTime& at, const DoorSession& s);
//   2026-12-22 14:05:12 node 1 end "JOHN DOE" 00:05:12 exit 0: quit
std::string SessionEndLine(const LocalTime& at, const DoorSession& s, const SessionEnd& end,
                           int64_t seconds, int status);

// What the end reason says in the log ("quit", "door error 2: ...").
std::string EndReasonText(const SessionEnd& end);

// Appends line and a line end to the log at path, renaming the log first
// when the line would take it past limit. Nodes that log at the same time
// take turns by a lock on the file, waited for as wait says: a line that
// cannot have it in time is dropped. False with *err when it cannot write.
bool AppendSessionLog(const std::string& path, const std::string& oldPath, std::string_view line,
                      int64_t limit, std::string* err, const LockWait& wait = {});
