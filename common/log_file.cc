#include "common/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/game_file.h"
#include "common/numbers.h"
#include "common/regular_file.h"

namespace {

// Opens the log at path and locks it, waiting for the lock as wait says.
// Another node may rename the file between the open and the lock: then the
// file by that name is opened afresh. Returns -1 with *err set when it
// cannot be opened ("PATH is not a regular file" for a special file or a
// symbolic link) or locked in time.
int OpenLockedLog(const std::string& path, const LockWait& wait, std::string* err) {
  LockDeadline deadline(wait);
  for (;;) {
    // A FIFO or a device in the log's place would hold the door up, and a
    // symbolic link would let whoever planted it have a more privileged
    // program append to a file elsewhere. A new log belongs to the game
    // directory's owner.
    const RegularFile file =
        OpenGameFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
    if (file.result != FileOpen::kOpened) {
      *err = file.result == FileOpen::kNotRegular ? NotRegularFileMessage(path)
                                                  : path + ": " + std::strerror(file.error);
      return -1;
    }
    const int fd = file.fd;
    int error = 0;
    const LockWaitResult r = deadline.Take(
        [fd](bool block) { return ::flock(fd, LOCK_EX | (block ? 0 : LOCK_NB)); }, &error);
    if (r != LockWaitResult::kTaken) {
      *err = "cannot lock " + path + ": " + LockWaitText(r, error, wait.deadlineMs);
      ::close(fd);
      return -1;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      return fd;
    }
    ::close(fd);
  }
}

}  // namespace

void AppendMinuteStamp(std::string& out, const LocalTime& t) {
  AppendZeroPadded(out, t.year, 4);
  out += '-';
  AppendZeroPadded(out, t.month, 2);
  out += '-';
  AppendZeroPadded(out, t.day, 2);
  out += ' ';
  AppendZeroPadded(out, t.hour, 2);
  out += ':';
  AppendZeroPadded(out, t.minute, 2);
}

std::string LogStamp(const LocalTime& t) {
  std::string text;
  text.reserve(19);
  AppendMinuteStamp(text, t);
  text += ':';
  AppendZeroPadded(text, t.second, 2);
  return text;
}

bool AppendSessionLog(const std::string& path, const std::string& oldPath, std::string_view line,
                      int64_t limit, std::string* err, const LockWait& wait) {
  const std::string text = std::string(line) + "\n";
  int fd = OpenLockedLog(path, wait, err);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
      st.st_size + static_cast<int64_t>(text.size()) > limit &&
      ::rename(path.c_str(), oldPath.c_str()) == 0) {
    // Renamed under the lock, so no other node writes into the old file.
    ::close(fd);
    fd = OpenLockedLog(path, wait, err);
    if (fd < 0) return false;
  }
  // A line the disk takes only in part is taken back whole, so that the
  // log never holds a torn line for the next one to run on from.
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  const bool written = WriteAll(fd, text);
  if (!written) {
    *err = path + ": " + std::strerror(errno);
    if (sized && ::ftruncate(fd, before.st_size) != 0) *err += " (a part of the line is left)";
  }
  ::close(fd);
  return written;
}
