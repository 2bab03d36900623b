// Errors raised inside the door layer. They end the program through the
// door's own error handler ("Error in Module DOORMOD. Error # = "), never
// through the game's. Deliberately not a std::exception, so that the game's
// handler cannot swallow it.
#pragma once

#include <string>

// Error numbers shown by the door error handler.
inline constexpr int kErrorOverflow = 6;          // a number too large for its field
inline constexpr int kErrorDeviceTimeout = 24;    // the line did not accept output
inline constexpr int kErrorDeviceUnavailable = 68;  // the caller's line cannot be opened
inline constexpr int kErrorInputPastEnd = 62;     // a text file has fewer lines than read

struct DoorError {
  int number = 0;
  std::string detail;  // for standard error only; the caller never sees it
};
