// The sysop's function keys, acted on by DoorGetKey.
#pragma once

#include "door/door.h"

// F5: the sysop steps out to a shell; the caller waits and gets the
// minutes back afterwards.
void DoorShell(DoorContext& d);

// F8: throws the caller out ("Returning You To The BBS") and ends the
// session.
[[noreturn]] void DoorTwit(DoorContext& d);

// F10 (or Ctrl+F10 while the caller pages): talk to the caller until Esc
// or Ctrl+X.
void DoorChat(DoorContext& d);
