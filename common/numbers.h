// Numbers as the game shows, reads and stores them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Rounds to the nearest whole number; a half goes to the even neighbour.
double RoundHalfEven(double value);

// Rounds half to even and stores as a 32-bit integer, saturating at the
// ends of the range so that a runaway working value cannot wrap around.
int32_t RoundToInt32(double value);

// A number as the game prints it, without a leading blank:
//   whole values below ten million   "50000", "-12"
//   ten million or more (either sign) "1.234568E+07" (one digit, point,
//                                     six digits, E, sign, two digits)
//   values with a fraction           at most seven significant digits and
//                                     no trailing zeros, "2001.5", "0.5"
std::string FormatNumber(double value);

// As FormatNumber, with the sign position in front: a blank for a value
// of zero or more, the minus sign otherwise (" 5", "-5").
std::string FormatSigned(double value);

// Appends value in decimal, zero-padded on the left to at least width
// characters (the sign counts), as printf's "%0*lld" writes it: 7 at width
// 2 is "07", -5 at width 3 is "-05", 12345 at width 2 stays "12345". For
// dates, times and stamps, without the stack printf takes.
void AppendZeroPadded(std::string& out, long long value, int width);

// "HH:MM", each part zero-padded to two digits ("09:05").
std::string ClockText(int hour, int minute);

// The leading decimal number of a typed text: optional blanks, an optional
// sign, digits with at most one decimal point. 0 when the text does not
// begin with a number ("12AB" gives 12, "AB" gives 0, " -1.5" gives -1.5).
double ParseNumber(std::string_view text);
