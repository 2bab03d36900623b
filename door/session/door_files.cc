#include "door/session/door_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "common/numbers.h"
#include "common/text.h"
#include "door/session/door_error.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads at most count bytes of an open descriptor (everything when count
// is the maximum size). False on a read error.
bool ReadUpTo(int fd, size_t count, std::string* out) {
  out->clear();
  char buffer[8192];
  while (out->size() < count) {
    size_t want = count - out->size();
    if (want > sizeof buffer) want = sizeof buffer;
    ssize_t got = read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    out->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

bool ReadFile(const std::string& path, size_t count, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ReadUpTo(fd, count, out);
  close(fd);
  return ok;
}

// Rounds half to even and checks the range of the field the value goes to.
template <typename Int>
Int NumericValue(std::string_view text) {
  double value = RoundHalfEven(ParseNumber(text));
  // Written so that a NaN fails the test as well.
  if (!(value >= static_cast<double>(std::numeric_limits<Int>::min()) &&
        value <= static_cast<double>(std::numeric_limits<Int>::max()))) {
    throw DoorError{kErrorOverflow, "number out of range: " + std::string(text)};
  }
  return static_cast<Int>(value);
}

}  // namespace

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  size_t end = dir.size();
  while (end > 0 && IsSeparator(dir[end - 1])) --end;
  // A directory of separators only is the root.
  std::string out(dir.substr(0, end));
  out += '/';
  out += name;
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string FindFile(std::string_view dir, std::string_view name) {
  std::string exact = JoinPath(dir, name);
  if (FileExists(exact)) return exact;
  std::string lower = JoinPath(dir, ToLowerAscii(name));
  if (lower != exact && FileExists(lower)) return lower;
  return exact;
}

int DoorFileMissing(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  close(fd);
  return 0;
}

std::string DoorTrimField(std::string_view text) {
  std::string field(text);
  if (!field.empty() && field.back() == '\0') field.back() = ' ';
  return TrimRight(field);
}

bool TextLines::Load(const std::string& path) {
  lines_.clear();
  next_ = 0;
  std::string data;
  if (!ReadFile(path, std::numeric_limits<size_t>::max(), &data)) return false;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    size_t next = end == std::string::npos ? data.size() : end + 1;
    if (end == std::string::npos) end = data.size();
    size_t length = end - start;
    if (length > 0 && data[end - 1] == '\r') --length;
    lines_.push_back(data.substr(start, length));
    start = next;
  }
  return true;
}

std::string TextLines::Next() {
  if (AtEnd()) {
    throw DoorError{kErrorInputPastEnd,
                    "input past end of file at line " + std::to_string(next_ + 1)};
  }
  return lines_[next_++];
}

bool ReadLeadingBytes(const std::string& path, size_t count, std::string* out) {
  return ReadFile(path, count, out);
}

int16_t Numeric16(std::string_view text) { return NumericValue<int16_t>(text); }
int32_t Numeric32(std::string_view text) { return NumericValue<int32_t>(text); }
