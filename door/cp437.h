// The PC character set (code page 437) and Unicode.
#pragma once

#include <string>

// The UTF-8 text of a CP437 byte as the PC screen shows it (graphic glyphs
// for 1-31 and 127 where the screen draws them, line art, accented letters).
std::string Cp437ToUtf8(unsigned char c);

// The CP437 byte for a Unicode code point, or -1 when it has none.
int UnicodeToCp437(char32_t cp);
