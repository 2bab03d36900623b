#include "door/session_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/regular_file.h"

namespace {

std::string Stamp(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

// Text from a drop file or an error as one safe piece of a log line: a
// control character (a line end that would forge a line) becomes '?'.
std::string Clean(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += c < 32 || c == 127 ? '?' : static_cast<char>(c);
  return out;
}

std::string Who(const LocalTime& at, const DoorSession& s) {
  return Stamp(at) + " node " + std::to_string(s.Node);
}

std::string Caller(const DoorSession& s) {
  std::string caller = Clean(s.CallerName);
  for (char& c : caller) {
    if (c == '"') c = '\'';
  }
  return "\"" + caller + "\"";
}

// Opens the log at path and locks it, waiting for the lock as wait says.
// Another node may rename the file between the open and the lock: then the
// file by that name is opened afresh. Returns -1 with *err set when it
// cannot be opened or locked.
int OpenLockedLog(const std::string& path, const LockWait& wait, std::string* err) {
  LockDeadline deadline(wait);
  for (;;) {
    // A FIFO or a device in the log's place would hold the door up.
    const RegularFile file = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (file.result != FileOpen::kOpened) {
      *err = path + ": " +
             std::strerror(file.result == FileOpen::kNotRegular ? EINVAL : file.error);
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
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      return fd;
    }
    ::close(fd);
  }
}

}  // namespace

std::string SessionStartLine(const LocalTime& at, const DoorSession& s) {
  return Who(at, s) + " start " + Caller(s);
}

std::string EndReasonText(const SessionEnd& end) {
  const std::string detail = Clean(end.detail);
  switch (end.reason) {
    case EndReason::kNone:
      return "returned to the BBS";
    case EndReason::kQuit:
      return "quit";
    case EndReason::kRetired:
      return "retired";
    case EndReason::kLostFight:
      return "lost a fight";
    case EndReason::kKilledByMine:
      return "killed by a mine";
    case EndReason::kCarrierLost:
      return "carrier lost";
    case EndReason::kStopSignal:
      return "stopped by a signal (hang-up or terminate)";
    case EndReason::kTimeUp:
      return "time up";
    case EndReason::kNoResponse:
      return "no response";
    case EndReason::kSentBackBySysop:
      return "sent back by the sysop";
    case EndReason::kTurnedAway:
      return "turned away: " + detail;
    case EndReason::kDoorError:
      return "door error " + std::to_string(end.number) + (detail.empty() ? "" : ": " + detail);
    case EndReason::kGameError:
      return "game error: " + detail;
  }
  return "returned to the BBS";
}

std::string SessionEndLine(const LocalTime& at, const DoorSession& s, const SessionEnd& end,
                           int64_t seconds, int status) {
  if (seconds < 0) seconds = 0;
  char length[32];
  std::snprintf(length, sizeof length, "%02lld:%02lld:%02lld",
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return Who(at, s) + " end " + Caller(s) + " " + length + " exit " + std::to_string(status) +
         ": " + EndReasonText(end);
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
