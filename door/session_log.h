// The session log: a line when a session starts, one when the caller pages
// the sysop and one when it ends, in nightfang.log in the game directory
// and for the BBS's log (standard error). The node is the drop file's.
// Never the caller's password or anything he typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/log_file.h"
#include "door/door.h"

//   2026-12-22 14:00:00 node 1 start "JOHN DOE"
std::string SessionStartLine(const LocalTime& at, const DoorSession& s);
//   2026-12-22 14:03:00 node 1 page "JOHN DOE": paged the sysop
std::string SessionPageLine(const LocalTime& at, const DoorSession& s);
//   2026-12-22 14:05:12 node 1 end "JOHN DOE" 00:05:12 exit 0: quit
std::string SessionEndLine(const LocalTime& at, const DoorSession& s, const SessionEnd& end,
                           int64_t seconds, int status);

// What the end reason says in the log ("quit", "door error 2: ...").
std::string EndReasonText(const SessionEnd& end);
