#include "common/game_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string GameLockPath(const std::string& dir) {
  if (dir.empty()) return kGameLockName;
  if (dir.back() == '/') return dir + kGameLockName;
  return dir + "/" + kGameLockName;
}

LockResult GameLock::Take(const std::string& dir, std::string* err) {
  Release();
  const std::string path = GameLockPath(dir);
  // Opened for reading only: flock needs no more, and a lock file made by
  // another BBS user stays usable. Close-on-exec: a program the sysop
  // starts from the door's shell must not inherit the descriptor and keep
  // the game locked after we end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *err = path + ": " + std::strerror(errno);
    return LockResult::kError;
  }
  // flock locks belong to the open file description, so the lock is ours
  // alone even against another descriptor of this same process.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return LockResult::kBusy;
    *err = path + ": " + std::strerror(e);
    return LockResult::kError;
  }
  fd_ = fd;
  return LockResult::kTaken;
}

void GameLock::Release() {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open file description drops the lock.
  ::close(fd_);
  fd_ = -1;
}
