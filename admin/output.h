// What nightfang-admin prints: record texts for the sysop's terminal,
// tables and field lists that fit 80 columns, and JSON for scripts.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// The width every table, list and help text of nightfang-admin keeps to.
inline constexpr size_t kScreenColumns = 80;

using Json = nlohmann::ordered_json;

// A text of a record (CP437 bytes) for the terminal: UTF-8 as the local
// screen shows it, every control byte (0x00-0x1F, 0x7F) as "?", so that
// nothing a caller typed or a damaged record holds can drive the terminal.
std::string ScreenText(std::string_view recordText);

// The same text for JSON: bytes 0x80-0xFF as the CP437 characters they
// are, control bytes kept as they stand (JSON escapes them).
std::string JsonText(std::string_view recordText);

// Columns of a UTF-8 text on the terminal (one per code point).
size_t Columns(std::string_view utf8);

// The JSON style of a record field: "BbsFirstName" -> "bbsFirstName".
std::string JsonKey(std::string_view fieldName);

// One JSON value and a line end.
void PrintJson(std::ostream& out, const Json& value);

// Columns padded to their widest cell (cells are UTF-8), two blanks apart.
// A table wider than 80 columns has its widest cuttable columns cut (a cut
// cell ends in "~") until it fits, except that a last column marked wrap
// is carried on the next lines instead, under itself.
struct TableOptions {
  bool wrapLast = false;
  // The columns that may be cut (names, say); none given: any column.
  std::vector<size_t> cuttable;
};
void PrintTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows, TableOptions options = {});

// "Field: value" lines, the names aligned; a long value is wrapped under
// itself.
void PrintFields(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& fields);

// text broken at blanks into lines of at most width columns, the lines
// after the first starting with indent.
std::vector<std::string> Wrap(std::string_view text, size_t width, size_t indent = 0);

// text as lines of at most 80 columns, broken at blanks (the lines after
// the first indented by four).
void PrintWrapped(std::ostream& out, std::string_view text);

// "1 street", "2 streets".
std::string Count(long long n, std::string_view one, std::string_view many);
