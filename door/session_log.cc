#include "door/session_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/game_file.h"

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

// Opens the log at path and locks it. Another node may rename the file
// between the open and the lock: then the file by that name is opened
// afresh. Returns -1 with errno set when it cannot be opened (EINVAL when
// it is not a regular file or is a symbolic link).
int OpenLockedLog(const std::string& path) {
  for (;;) {
    // A FIFO or a device in the log's place would hold the door up, and a
    // symbolic link would let whoever planted it have a more privileged
    // program append to a file elsewhere. A new log belongs to the game
    // directory's owner.
    const RegularFile file =
        OpenGameFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
    if (file.result == FileOpen::kNotRegular) errno = EINVAL;
    if (file.result != FileOpen::kOpened) return -1;
    const int fd = file.fd;
    while (::flock(fd, LOCK_EX) < 0 && errno == EINTR) {
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      return fd;
    }
    ::close(fd);
  }
}

// Why OpenLockedLog failed, from its errno.
std::string OpenFailure(const std::string& path) {
  return errno == EINVAL ? NotRegularFileMessage(path) : path + ": " + std::strerror(errno);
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
                      int64_t limit, std::string* err) {
  const std::string text = std::string(line) + "\n";
  int fd = OpenLockedLog(path);
  if (fd < 0) {
    *err = OpenFailure(path);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
      st.st_size + static_cast<int64_t>(text.size()) > limit &&
      ::rename(path.c_str(), oldPath.c_str()) == 0) {
    // Renamed under the lock, so no other node writes into the old file.
    ::close(fd);
    fd = OpenLockedLog(path);
    if (fd < 0) {
      *err = OpenFailure(path);
      return false;
    }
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
