/*
 * Reads the hall of fame whole into memory, then splits it into lines and cells. The old content
 * of *rows goes only after a good read, so a failure leaves it as it was.
 */
#include "admin/hall_of_fame.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/regular_file.h"

bool ReadHallOfFame(const std::string& dir, std::vector<std::vector<std::string>>* rows,
                    std::string* err) {
  const std::string path = (std::filesystem::path(dir) / kHallOfFameName).string();
  // O_NOFOLLOW keeps the open from following a link in the file's place.
  const RegularFile file = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (file.result == FileOpen::kNotRegular) {
    *err = NotRegularFileMessage(kHallOfFameName);
    return false;
  }
  std::string text;
  if (file.result == FileOpen::kOpened) {
    const bool read = ReadAll(file.fd, &text);
    // Saved at once, since close may overwrite errno.
    const int error = errno;
    ::close(file.fd);
    if (!read) {
      *err = path + ": " + std::strerror(error);
      return false;
    }
  } else if (file.error != ENOENT) {
    *err = path + ": " + std::strerror(file.error);
    return false;
  }
  // A missing file arrives here with an empty text, and the loop adds nothing.
  rows->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    size_t at = 0;
    // In "a | b" the bar is found at 1, so "a" is stored and at moves to 4; the rest, "b", is
    // added after the loop.
    for (size_t bar; (bar = line.find(" | ", at)) != std::string::npos; at = bar + 3) {
      cells.push_back(line.substr(at, bar - at));
    }
    cells.push_back(line.substr(at));
    if (cells.size() == 7) rows->push_back(cells);
  }
  return true;
}
