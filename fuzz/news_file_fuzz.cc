// The news file read from its end (command N) and pruned a block at a
// time: both agree with the plain reading of the whole file, line by line,
// whatever the bytes: the same lines come back for N, and the prune keeps
// exactly the lines that are not dated before the kept days.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "records/news_file.h"

namespace {

// The file's lines with their line feeds (the last one may lack it).
std::vector<std::string_view> Lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    const size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end);
  }
  return lines;
}

std::string_view WithoutLineFeed(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

bool SameItem(const NewsItem& a, const NewsItem& b) {
  return a.date == b.date && a.hour == b.hour && a.minute == b.minute && a.text == b.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t most = 1 + data[0] % 8;
  const std::string_view bytes = AsText(data + 1, size - 1);
  const std::vector<std::string_view> lines = Lines(bytes);
  // A line longer than the reader's block is passed over by N alone.
  for (std::string_view line : lines) {
    if (line.size() > 32 * 1024) return 0;
  }
  const std::string dir = ScratchDir();
  WriteScratch(kNewsFileName, bytes);

  // N: from the end, back to the first line dated before first.
  const NewsDate first{2026, 12, 23}, last{2026, 12, 24};
  std::vector<NewsItem> all, recent, expected;
  std::string err;
  Require(ReadNews(dir, &all, &err), "the whole file reads");
  Require(ReadRecentNews(dir, first, last, most, &recent, &err), "the end of the file reads");
  for (auto it = all.rbegin(); it != all.rend() && expected.size() < most; ++it) {
    if (it->date < first) break;
    if (it->date <= last) expected.push_back(*it);
  }
  std::reverse(expected.begin(), expected.end());
  Require(recent.size() == expected.size() &&
              std::equal(recent.begin(), recent.end(), expected.begin(), SameItem),
          "N reads the lines the whole file holds");

  // The prune keeps every line that is not dated before the kept days.
  LocalTime now;
  now.year = 2026;
  now.month = 12;
  now.day = 24;
  std::string kept;
  int gone = 0;
  for (std::string_view line : lines) {
    NewsItem item;
    if (ParseNewsLine(WithoutLineFeed(line), &item) && item.date < first) {
      ++gone;
    } else {
      kept.append(line);
    }
  }
  int dropped = -1;
  Require(PruneNews(dir, now, 2, &err, &dropped), "the prune succeeds");
  Require(dropped == gone, "the prune counts what it drops");
  Require(ReadWhole(ScratchPath(kNewsFileName)) == (gone > 0 ? kept : std::string(bytes)),
          "the prune keeps exactly the kept lines");
  return 0;
}
