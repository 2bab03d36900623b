// nightfang.log in the game directory: the lines every program appends
// (sessions, the sysop's tools), kept to a size by renaming the full log
// to nightfang.log.1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/local_time.h"
#include "common/lock_wait.h"

inline constexpr char kSessionLogName[] = "nightfang.log";
inline constexpr char kSessionLogOldName[] = "nightfang.log.1";
// The log is renamed to nightfang.log.1 (replacing it) before a line
// would take it past this size.
inline constexpr int64_t kSessionLogLimit = 1024 * 1024;

// "2026-12-22 14:00:00", the moment that starts every line of the log.
std::string LogStamp(const LocalTime& at);
// Appends the same to the minute, "2026-12-22 14:00" (as the news dates
// its lines).
void AppendMinuteStamp(std::string& out, const LocalTime& at);

// Appends line and a line end to the log at path, renaming the log first
// when the line would take it past limit. Programs that log at the same
// time take turns by a lock on the file, waited for as wait says: a line
// that cannot have it in time is dropped. False with *err when it cannot
// write.
bool AppendSessionLog(const std::string& path, const std::string& oldPath, std::string_view line,
                      int64_t limit, std::string* err, const LockWait& wait = {});
