// The system clock and the process's signals.
#pragma once

#include <memory>

#include "door/platform.h"

// The local time of the system and its monotonic clock; Wait blocks in
// poll(). Installs handlers
// that wake any Wait: SIGHUP and SIGTERM (a BBS that sees its caller hang
// up signals the door), SIGINT and SIGQUIT make StopRequested true; SIGTSTP,
// SIGCONT and SIGWINCH are reported by TakeTerminalSignals. Ignores SIGPIPE
// so that a closed socket is a failed write, not a killed door.
std::unique_ptr<Clock> MakeSystemClock();
