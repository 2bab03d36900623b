// Small text helpers shared by all programs.
#pragma once

#include <string>
#include <string_view>

// Leading and trailing blanks removed (blanks only, as the record readers
// compare and show fields).
std::string Trim(std::string_view text);

// Trailing blanks removed only.
std::string TrimRight(std::string_view text);

// The same two, as views into text (for scans that compare many fields).
std::string_view TrimView(std::string_view text);
std::string_view TrimRightView(std::string_view text);

// Letters a-z become A-Z; every other byte is kept.
std::string ToUpper(std::string_view text);

// Every control byte (0x00 to 0x1F and 0x7F) replaced by '?', so that the
// text can reach a terminal or a log line without driving it; bytes 0x80
// to 0xFF (CP437 letters and line drawing) are kept.
std::string ControlBytesToQuestionMarks(std::string_view text);

// A text as one column of a file of " | " columns (the halls of fame): a
// bar becomes '/', a control byte (a line end, a NUL) '?'.
std::string FameColumn(std::string text);

// Exactly width bytes: cut when longer, padded with blanks when shorter.
std::string PadOrCut(std::string_view text, size_t width);
// Padded with blanks on the right to width; a longer text stays whole and
// pushes the rest of its line to the right.
std::string PadRight(std::string text, size_t width);

// Bytes as lower-case hex digits (two per byte), and back: JSON text
// carries record bytes whatever they are. FromHexText is false for an odd
// length or a byte that is no hex digit.
std::string HexText(std::string_view bytes);
bool FromHexText(std::string_view hex, std::string* out);
