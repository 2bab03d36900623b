// The system clock and the process's stop signals.
#pragma once

#include <memory>

#include "door/platform.h"

// The local time of the system; Wait blocks in poll(). Installs handlers
// for SIGHUP and SIGTERM (a BBS that sees its caller hang up signals the
// door) that wake any Wait and make StopRequested true, and ignores
// SIGPIPE so that a closed socket is a failed write, not a killed door.
std::unique_ptr<Clock> MakeSystemClock();
