#include "records/world_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "common/game_file.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

// Byte offsets in the lock file. The file stays empty: the kernel locks
// ranges beyond its end as well.
constexpr off_t kHoldByte = 0;
constexpr off_t kWorldByte = 1;
constexpr off_t kOnlineBase = 0x10000;  // + player number
constexpr off_t kInUseBase = 0x20000;   // + player number
constexpr int kMostPlayer = 32767;

int64_t NowNs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct flock Range(short type, off_t start) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  fl.l_pid = 0;  // must be 0 for open-file-description locks
  return fl;
}

bool IsBusy(int e) { return e == EAGAIN || e == EACCES; }

// One try without waiting.
LockResult TryLock(int fd, short type, off_t at, std::string* err) {
  struct flock fl = Range(type, at);
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return LockResult::kTaken;
  if (IsBusy(errno)) return LockResult::kBusy;
  if (err != nullptr) *err = std::strerror(errno);
  return LockResult::kError;
}

void Unlock(int fd, off_t at) {
  struct flock fl = Range(F_UNLCK, at);
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
  }
}

// True when some other description has a lock on the byte.
bool LockedByOther(int fd, off_t at) {
  struct flock fl = Range(F_WRLCK, at);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// The signal that ends a timed wait for a lock: a timer of the waiting
// thread sends it, and its handler does nothing but interrupt the wait.
int WakeSignal() { return SIGRTMIN + 1; }
void Wake(int) {}

void InstallWakeHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = Wake;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait must return EINTR
    ::sigaction(WakeSignal(), &sa, nullptr);
  });
}

// Waits for the lock until waitMs have passed. The wait blocks in the
// kernel; a timer of this thread interrupts it at the deadline.
LockResult WaitLock(int fd, short type, off_t at, int waitMs, std::string* err) {
  InstallWakeHandler();
  sigset_t wake, old;
  sigemptyset(&wake);
  sigaddset(&wake, WakeSignal());
  pthread_sigmask(SIG_UNBLOCK, &wake, &old);

  struct sigevent sev {};
  sev.sigev_notify = SIGEV_THREAD_ID;
  sev.sigev_signo = WakeSignal();
  sev.sigev_notify_thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
  timer_t timer;
  if (::timer_create(CLOCK_MONOTONIC, &sev, &timer) != 0) {
    if (err != nullptr) *err = std::string("timer: ") + std::strerror(errno);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return LockResult::kError;
  }
  const int64_t deadline = NowNs() + static_cast<int64_t>(waitMs) * 1000000;
  struct itimerspec its {};
  its.it_value.tv_sec = waitMs / 1000;
  its.it_value.tv_nsec = static_cast<long>(waitMs % 1000) * 1000000;
  ::timer_settime(timer, 0, &its, nullptr);

  LockResult result = LockResult::kBusy;
  for (;;) {
    struct flock fl = Range(type, at);
    if (::fcntl(fd, F_OFD_SETLKW, &fl) == 0) {
      result = LockResult::kTaken;
      break;
    }
    if (errno != EINTR) {
      if (err != nullptr) *err = std::strerror(errno);
      result = LockResult::kError;
      break;
    }
    if (NowNs() >= deadline) break;  // another signal interrupted: wait on
  }
  ::timer_delete(timer);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

}  // namespace

std::string WorldLockPath(const std::string& dir) {
  if (dir.empty()) return kWorldLockName;
  if (dir.back() == '/') return dir + kWorldLockName;
  return dir + "/" + kWorldLockName;
}

bool WorldLock::Open(const std::string& dir, std::string* err) {
  Close();
  const std::string path = WorldLockPath(dir);
  // Opened for reading and writing: fcntl needs write access for an
  // exclusive lock. Close-on-exec: a program the sysop starts from the
  // door's shell must not inherit the description and keep our locks.
  // A FIFO in its place would block the open until a writer came, with the
  // node held: only a regular file is taken.
  const RegularFile file = OpenGameFile(path, O_RDWR | O_CREAT, 0664);
  if (file.result == FileOpen::kNotRegular) {
    *err = NotRegularFileMessage(path);
    return false;
  }
  if (file.result != FileOpen::kOpened) {
    *err = path + ": " + std::strerror(file.error);
    return false;
  }
  const int fd = file.fd;
  fd_ = fd;
  path_ = path;
  return true;
}

void WorldLock::Close() {
  if (fd_ < 0) return;
  ::close(fd_);  // the only descriptor of the description: every lock goes
  fd_ = -1;
  hold_ = false;
  depth_ = 0;
}

LockResult WorldLock::HoldShared(int waitMs, std::string* err) {
  if (fd_ < 0) {
    *err = "lock file not open";
    return LockResult::kError;
  }
  std::string why;
  LockResult r = TryLock(fd_, F_RDLCK, kHoldByte, &why);
  if (r == LockResult::kBusy && waitMs > 0) r = WaitLock(fd_, F_RDLCK, kHoldByte, waitMs, &why);
  if (r == LockResult::kError) *err = path_ + ": " + why;
  hold_ = r == LockResult::kTaken;
  return r;
}

LockResult WorldLock::HoldExclusive(std::string* err) {
  if (fd_ < 0) {
    *err = "lock file not open";
    return LockResult::kError;
  }
  std::string why;
  const LockResult r = TryLock(fd_, F_WRLCK, kHoldByte, &why);
  if (r == LockResult::kError) *err = path_ + ": " + why;
  hold_ = r == LockResult::kTaken;
  return r;
}

void WorldLock::ReleaseHold() {
  if (fd_ < 0 || !hold_) return;
  Unlock(fd_, kHoldByte);
  hold_ = false;
}

void WorldLock::Enter() {
  // A shared section cannot become exclusive without letting go first,
  // which would break the section it nests in.
  if (depth_ > 0 && !exclusive_) throw std::logic_error("world lock: write inside a read");
  if (depth_++ > 0) return;
  Take(F_WRLCK);
  exclusive_ = true;
}

void WorldLock::EnterShared() {
  if (depth_++ > 0) return;
  Take(F_RDLCK);
  exclusive_ = false;
}

void WorldLock::Take(short type) {
  if (fd_ < 0) {
    depth_ = 0;
    throw std::runtime_error("world lock: lock file not open");
  }
  const int64_t start = NowNs();
  for (;;) {
    struct flock fl = Range(type, kWorldByte);
    if (::fcntl(fd_, F_OFD_SETLKW, &fl) == 0) break;
    if (errno == EINTR) continue;
    depth_ = 0;
    throw std::runtime_error(std::string("world lock: ") + std::strerror(errno));
  }
  enteredNs_ = NowNs();
  const int64_t waited = enteredNs_ - start;
  ++stats_.sections;
  stats_.totalWaitNs += waited;
  if (waited > stats_.longestWaitNs) stats_.longestWaitNs = waited;
}

void WorldLock::Leave() {
  if (depth_ == 0 || --depth_ > 0) return;
  const int64_t held = NowNs() - enteredNs_;
  Unlock(fd_, kWorldByte);
  stats_.totalHoldNs += held;
  if (held > stats_.longestHoldNs) stats_.longestHoldNs = held;
}

LockResult WorldLock::MarkOnline(int player, PlayerUse* use, std::string* err) {
  if (fd_ < 0 || player < 1 || player > kMostPlayer) {
    *err = "no such player mark";
    return LockResult::kError;
  }
  LockResult r = TryLock(fd_, F_WRLCK, kInUseBase + player, err);
  if (r == LockResult::kBusy) {
    *use = LockedByOther(fd_, kOnlineBase + player) ? PlayerUse::kOnline : PlayerUse::kInUse;
    return r;
  }
  if (r != LockResult::kTaken) return r;
  r = TryLock(fd_, F_WRLCK, kOnlineBase + player, err);
  if (r != LockResult::kTaken) {
    // Nobody takes the online mark without the in-use one first; busy here
    // means a holder that does not follow the rules. Counted as online.
    Unlock(fd_, kInUseBase + player);
    *use = PlayerUse::kOnline;
  }
  return r;
}

LockResult WorldLock::MarkInUse(int player, std::string* err) {
  if (fd_ < 0 || player < 1 || player > kMostPlayer) {
    *err = "no such player mark";
    return LockResult::kError;
  }
  return TryLock(fd_, F_WRLCK, kInUseBase + player, err);
}

void WorldLock::Unmark(int player) {
  if (fd_ < 0 || player < 1 || player > kMostPlayer) return;
  Unlock(fd_, kOnlineBase + player);
  Unlock(fd_, kInUseBase + player);
}

PlayerUse WorldLock::UseOf(int player) const {
  if (fd_ < 0 || player < 1 || player > kMostPlayer) return PlayerUse::kFree;
  if (LockedByOther(fd_, kOnlineBase + player)) return PlayerUse::kOnline;
  if (LockedByOther(fd_, kInUseBase + player)) return PlayerUse::kInUse;
  return PlayerUse::kFree;
}

namespace {

// Adds to online the players from first to last whose online mark another
// description holds. One query covers the whole range: the kernel names
// one lock in it (any one), and the ranges on either side of that lock are
// asked in turn, so the cost is about two queries per player online, not
// one per player.
void FindOnline(int fd, int first, int last, std::vector<int>& online) {
  while (first <= last) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kOnlineBase + first;
    fl.l_len = last - first + 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return;
    const off_t lockEnd = fl.l_len == 0 ? kOnlineBase + last : fl.l_start + fl.l_len - 1;
    const int from = static_cast<int>(std::max<off_t>(fl.l_start - kOnlineBase, first));
    const int to = static_cast<int>(std::min<off_t>(lockEnd - kOnlineBase, last));
    FindOnline(fd, first, from - 1, online);
    for (int n = from; n <= to; ++n) online.push_back(n);
    first = to + 1;  // the right-hand side, asked by this loop
  }
}

}  // namespace

std::vector<int> WorldLock::OnlinePlayers(int upTo) const {
  std::vector<int> online;
  if (fd_ < 0) return online;
  if (upTo > kMostPlayer) upTo = kMostPlayer;
  FindOnline(fd_, 1, upTo, online);
  return online;
}
