#include "door/error_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A pipe or FIFO reports room for a write when a whole buffer page is free:
// a piece this size is then taken without blocking.
constexpr size_t kPollSizedPiece = 512;

}  // namespace

int ReopenNonBlocking(int fd) {
  struct stat mine {};
  if (fstat(fd, &mine) != 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  const int append = flags >= 0 ? (flags & O_APPEND) : 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int twin = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | append);
  if (twin < 0) return -1;
  struct stat other {};
  if (fstat(twin, &other) == 0 && SameFile(mine, other)) return twin;
  close(twin);
  return -1;
}

ErrorOutput::ErrorOutput() {
  struct stat st {};
  if (fstat(STDERR_FILENO, &st) != 0) return;
  const bool null = S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
  regular_ = S_ISREG(st.st_mode) || null;
  socket_ = S_ISSOCK(st.st_mode);
  if (regular_ || socket_) return;
  const int twin = ReopenNonBlocking(STDERR_FILENO);
  if (twin >= 0) {
    fd_ = twin;
    own_ = true;
  }
}

ErrorOutput::~ErrorOutput() {
  if (own_) close(fd_);
}

void ErrorOutput::Line(std::string_view text) {
  std::string line = "nightfang: ";
  line.append(text);
  line += '\n';
  Write(line);
}

void ErrorOutput::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t length = bytes.size();
    ssize_t n;
    if (socket_) {
      n = send(fd_, bytes.data(), length, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (regular_ || own_) {
      n = write(fd_, bytes.data(), length);
    } else {
      // Standard error itself, in whatever mode it is: written only when it
      // has room, in pieces it takes whole.
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) == 0) return;
      if (length > kPollSizedPiece) length = kPollSizedPiece;
      n = write(fd_, bytes.data(), length);
    }
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // full (EAGAIN), gone or failing: the rest is dropped
  }
}
