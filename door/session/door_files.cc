#include "door/session/door_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

constexpr size_t kReadBlock = 8192;

// Reads at most count bytes of an open descriptor, fewer at its end. False
// on a read error.
// Each read goes to a small block on the stack and only what came is
// appended: the drop files are a few hundred bytes, and the string holds
// just those, with no buffer of a read's size grown and let go.
bool ReadUpTo(int fd, size_t count, std::string* out) {
  out->clear();
  char block[512];
  while (out->size() < count) {
    const ssize_t got = read(fd, block, std::min(sizeof block, count - out->size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    out->append(block, static_cast<size_t>(got));
  }
  return true;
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

FileOpen DoorFileState(const std::string& path) {
  const RegularFile file = OpenRegularFileForReading(path);
  if (file.result == FileOpen::kOpened) close(file.fd);
  return file.result;
}

int DoorFileMissing(const std::string& path) {
  return DoorFileState(path) == FileOpen::kOpened ? 0 : 1;
}

std::string DoorTrimField(std::string_view text) {
  std::string field(text);
  if (!field.empty() && field.back() == '\0') field.back() = ' ';
  return TrimRight(field);
}

TextLines::~TextLines() { Close(); }

void TextLines::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

FileOpen TextLines::Open(const std::string& path) {
  Close();
  buffer_.clear();
  at_ = 0;
  linesRead_ = 0;
  const RegularFile file = OpenRegularFileForReading(path);
  fd_ = file.fd;
  return file.result;
}

bool TextLines::Fill() {
  if (at_ < buffer_.size()) return true;
  buffer_.clear();
  at_ = 0;
  if (fd_ < 0) return false;
  if (!ReadUpTo(fd_, kReadBlock, &buffer_) || buffer_.empty()) {
    buffer_.clear();
    Close();
    return false;
  }
  return true;
}

bool TextLines::AtEnd() { return !Fill(); }

std::string TextLines::Next() {
  if (AtEnd()) {
    throw DoorError{kErrorInputPastEnd,
                    "input past end of file at line " + std::to_string(linesRead_ + 1)};
  }
  // One byte more than is kept: a carriage return right after a line of
  // full length still ends it rather than counting as its content.
  std::string line;
  bool whole = true;
  bool ended = false;
  while (!ended && Fill()) {
    const size_t lf = buffer_.find('\n', at_);
    const size_t end = lf == std::string::npos ? buffer_.size() : lf;
    const size_t room = kMaxTextLine + 1 - line.size();
    const size_t take = std::min(end - at_, room);
    line.append(buffer_, at_, take);
    if (take < end - at_) whole = false;
    at_ = lf == std::string::npos ? buffer_.size() : lf + 1;
    ended = lf != std::string::npos;
  }
  if (whole && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxTextLine) line.resize(kMaxTextLine);
  ++linesRead_;
  return line;
}

FileOpen ReadLeadingBytes(const std::string& path, size_t count, std::string* out) {
  out->clear();
  const RegularFile file = OpenRegularFileForReading(path);
  if (file.result != FileOpen::kOpened) return file.result;
  const bool ok = ReadUpTo(file.fd, count, out);
  close(file.fd);
  if (!ok) {
    out->clear();
    return FileOpen::kMissing;
  }
  return FileOpen::kOpened;
}

int16_t Numeric16(std::string_view text) { return NumericValue<int16_t>(text); }
int32_t Numeric32(std::string_view text) { return NumericValue<int32_t>(text); }
