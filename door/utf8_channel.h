// A caller whose terminal speaks UTF-8 instead of the PC character set
// (DOORCHARSET=utf8). The local screen is not affected.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "door/platform.h"

// True when the value of DOORCHARSET asks for UTF-8: "utf8" or "utf-8" in
// any case. Anything else, or no value, keeps the CP437 bytes unchanged.
bool WantsUtf8(const std::optional<std::string>& doorcharset);

// A channel over inner that sends each CP437 byte from 128 up as the UTF-8
// form of the character the PC draws for it (bytes below 128, control
// codes and ESC sequences included, go unchanged), and decodes what the
// caller types: a UTF-8 character with a CP437 form from 128 up arrives as
// that byte, ASCII as itself; characters without one, malformed sequences
// and stray bytes are dropped. Carrier, waiting and closing are inner's.
std::unique_ptr<Channel> MakeUtf8Channel(std::unique_ptr<Channel> inner);
