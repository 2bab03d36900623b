/*
 * Turns record texts into UTF-8 and lays them out as tables, field lists and wrapped text. Widths
 * are counted in columns by Columns, not in bytes, and cuts fall between code points, so texts
 * must be converted with ScreenText or JsonText before they are laid out. PrintTable first settles
 * the column widths and then prints the header and rows through one routine; it shares Wrap with
 * PrintFields and PrintWrapped.
 */
#include "admin/output.h"

#include <algorithm>
#include <ostream>

#include "common/text.h"
#include "door/cp437.h"

namespace {

// The first n columns of a UTF-8 text.
std::string FirstColumns(std::string_view utf8, size_t n) {
  // at moves only past whole code points, so a character of several bytes is kept or dropped as
  // one.
  size_t at = 0, columns = 0;
  while (at < utf8.size()) {
    size_t next = at + 1;
    while (next < utf8.size() && (static_cast<unsigned char>(utf8[next]) & 0xC0) == 0x80) ++next;
    if (columns == n) break;
    ++columns;
    at = next;
  }
  return std::string(utf8.substr(0, at));
}

// Only ever adds blanks; a cell that is too wide must go through Cut first.
std::string Padded(const std::string& cell, size_t width) {
  const size_t used = Columns(cell);
  return cell + std::string(width > used ? width - used : 0, ' ');
}

// The cell within width columns, "~" marking a cut.
std::string Cut(const std::string& cell, size_t width) {
  if (Columns(cell) <= width) return cell;
  if (width == 0) return "";
  // The mark takes one of the columns: "Nightfang" in 5 columns becomes "Nigh~".
  return FirstColumns(cell, width - 1) + "~";
}

}  // namespace

std::string ScreenText(std::string_view recordText) {
  // Control bytes become '?' as everywhere else, then CP437 becomes UTF-8.
  return JsonText(ControlBytesToQuestionMarks(recordText));
}

std::string JsonText(std::string_view recordText) {
  std::string out;
  // The bytes are read as unsigned, since a signed char would make 0x80 and up negative and let
  // them pass the test below unconverted.
  for (unsigned char c : recordText) {
    if (c < 128) out += static_cast<char>(c);
    else out += Cp437ToUtf8(c);
  }
  return out;
}

size_t Columns(std::string_view utf8) {
  size_t n = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so a character of two bytes counts once.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

std::string JsonKey(std::string_view fieldName) {
  std::string key(fieldName);
  if (!key.empty() && key[0] >= 'A' && key[0] <= 'Z') key[0] = static_cast<char>(key[0] - 'A' + 'a');
  return key;
}

void PrintJson(std::ostream& out, const Json& value) {
  // Every text was made UTF-8 on its way in; a byte that still is not
  // would be shown as U+FFFD rather than stop the listing.
  out << value.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

// The result has at least one line, whatever the text; PrintTable and PrintFields rely on that
// when they call front(). "one two three" in 7 columns: "one two" needs 3 + 1 + 3 = 7 and fits,
// "three" would make 13 and starts a new line.
std::vector<std::string> Wrap(std::string_view text, size_t width, size_t indent) {
  // What fits stays as it is, blanks and all.
  if (Columns(text) <= width) return {std::string(text)};
  std::vector<std::string> lines;
  std::string line;
  const std::string lead(indent, ' ');
  // The first line has the full width, later ones lose the indent. At least 1 is left, or the
  // splitting of a long word would never move on.
  auto room = [&] { return width > (lines.empty() ? 0 : indent) ? width - (lines.empty() ? 0 : indent) : 1; };
  auto flush = [&] {
    lines.push_back((lines.empty() ? "" : lead) + line);
    line.clear();
  };
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) break;
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(at, end - at));
    at = end;
    const size_t need = Columns(line) + (line.empty() ? 0 : 1) + Columns(word);
    if (need <= room()) {
      line += (line.empty() ? "" : " ") + word;
      continue;
    }
    if (!line.empty()) flush();
    // A word longer than a line is split.
    while (Columns(word) > room()) {
      const std::string head = FirstColumns(word, room());
      line = head;
      flush();
      word.erase(0, head.size());
    }
    line = word;
  }
  // A text of blanks alone, too wide to be returned as it is, still gives one empty line.
  if (!line.empty() || lines.empty()) flush();
  return lines;
}

void PrintTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows, TableOptions options) {
  const size_t n = header.size();
  if (n == 0) return;
  std::vector<size_t> widths(n);
  for (size_t i = 0; i < n; ++i) widths[i] = Columns(header[i]);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size() && i < n; ++i) widths[i] = std::max(widths[i], Columns(row[i]));
  }
  auto total = [&] {
    // Two blanks stand between neighbours: three columns of 10, 20 and 30 make 64.
    size_t sum = 2 * (n - 1);
    for (size_t w : widths) sum += w;
    return sum;
  };
  if (options.wrapLast && total() > kScreenColumns) {
    // The last column takes what the others leave, at least a third.
    const size_t others = total() - widths[n - 1];
    // With 30 columns taken by the others, gaps included, the last gets 50; with 70 taken it gets
    // 26, and the loop below must narrow the table further.
    widths[n - 1] = std::max<size_t>(kScreenColumns > others ? kScreenColumns - others : 0,
                                     kScreenColumns / 3);
  }
  auto cuttable = [&](size_t i) {
    if (options.wrapLast && i == n - 1) return false;
    return options.cuttable.empty() ||
           std::find(options.cuttable.begin(), options.cuttable.end(), i) != options.cuttable.end();
  };
  // The widest cuttable column gives a column at a time, down to its
  // header's width; then, should that not do, any column down to three.
  for (size_t floor : {size_t{0}, size_t{3}}) {
    while (total() > kScreenColumns) {
      size_t widest = n;
      for (size_t i = 0; i < n; ++i) {
        if (floor == 0 && !cuttable(i)) continue;
        const size_t low = floor == 0 ? std::max<size_t>(Columns(header[i]), 3) : floor;
        // Among equally wide columns the leftmost gives first. Each turn takes away one column, so
        // the widest are levelled down together.
        if (widths[i] > low && (widest == n || widths[i] > widths[widest])) widest = i;
      }
      // Nothing more can give in this pass. After the second pass the table may still be too wide:
      // 17 columns of 3 need 51 + 32 = 83.
      if (widest == n) break;
      --widths[widest];
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::vector<std::string> carried;
    std::string text;
    for (size_t i = 0; i < n; ++i) {
      // A row shorter than the header is filled with empty cells, and cells beyond the header are
      // not printed.
      const std::string cell = i < cells.size() ? cells[i] : "";
      if (i + 1 == n && options.wrapLast) {
        carried = Wrap(cell, widths[i]);
        text += carried.front();
        carried.erase(carried.begin());
      } else {
        text += i + 1 < n ? Padded(Cut(cell, widths[i]), widths[i] + 2) : Cut(cell, widths[i]);
      }
    }
    out << TrimRight(text) << '\n';
    // Where the last column starts: widths 10, 5 and 40 total 59, and 59 - 40 = 19 is 10 + 2 + 5 +
    // 2.
    const size_t start = total() - widths[n - 1];
    for (const std::string& more : carried) out << std::string(start, ' ') << more << '\n';
  };
  line(header);
  for (const auto& row : rows) line(row);
}

void PrintFields(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& fields) {
  size_t width = 0;
  for (const auto& f : fields) width = std::max(width, Columns(f.first));
  // The colon and one blank follow the longest name. With "Name" and "Street" the width is 6 and
  // values start at column 8: "Name:" gets 6 - 4 + 1 = 3 blanks. A name may have at most 78
  // columns, as the subtraction from kScreenColumns is unsigned.
  const size_t indent = width + 2;
  for (const auto& [name, value] : fields) {
    const std::string lead = name + ':' + std::string(width - Columns(name) + 1, ' ');
    std::vector<std::string> lines = Wrap(value, kScreenColumns - indent);
    out << TrimRight(lead + lines.front()) << '\n';
    for (size_t i = 1; i < lines.size(); ++i) out << std::string(indent, ' ') << lines[i] << '\n';
  }
}

void PrintWrapped(std::ostream& out, std::string_view text) {
  for (const std::string& line : Wrap(text, kScreenColumns, 4)) out << line << '\n';
}

// Only exactly 1 takes the singular, so 0 gives "0 lines".
std::string Count(long long n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}
