// Preloaded into a real session by the lock-wait tests: once the file named
// by NIGHTFANG_TEST_STOP_FILE exists, the next time the process takes the
// world lock exclusively, or is in a record section that writes, it removes
// the file and stops itself with SIGSTOP, holding the lock, as a node
// frozen by a debugger or a hung disk would. The world lock is the range of
// record bytes in each of the lock files that hold them, nightfang.lck
// taken last; a record writer takes single record bytes exclusive, and once
// he has them all asks whether the lock files are still the files by their
// names (lstat), before he counts himself in as a writer
// (records/world_lock.cc): he is stopped at that question.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

namespace {

using FcntlFn = int (*)(int, int, ...);

constexpr off_t kRecordBytes = 0x200000;
constexpr off_t kRecordBytesLength = off_t{5} << 24;

std::string PathOf(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool IsWorldLockFile(int fd) { return EndsWith(PathOf(fd), "/nightfang.lck"); }

// A lock file that holds record bytes: nightfang.lck or nightfang.N.lck.
bool IsRecordLockFile(int fd) {
  const std::string name = PathOf(fd);
  return EndsWith(name, ".lck") && name.find("/nightfang.") != std::string::npos;
}

// True while the process has a record byte exclusive (from the take to the
// next unlock in a lock file).
bool writingRecords = false;

void StopNow() {
  const char* trigger = std::getenv("NIGHTFANG_TEST_STOP_FILE");
  if (trigger == nullptr || ::unlink(trigger) != 0) return;
  ::raise(SIGSTOP);
}

void StopWhenAsked(int fd, int cmd, void* arg, int rc) {
  if (rc != 0 || (cmd != F_OFD_SETLK && cmd != F_OFD_SETLKW)) return;
  const auto* fl = static_cast<const struct flock*>(arg);
  if (fl->l_type == F_UNLCK) {
    writingRecords = false;
  } else if (fl->l_type == F_WRLCK && fl->l_len == 1 && fl->l_start >= kRecordBytes &&
             IsRecordLockFile(fd)) {
    writingRecords = true;
  }
  if (fl->l_type != F_WRLCK || fl->l_start != kRecordBytes || fl->l_len != kRecordBytesLength ||
      !IsWorldLockFile(fd)) {
    return;
  }
  StopNow();
}

int Call(FcntlFn real, int fd, int cmd, void* arg) {
  const int rc = real(fd, cmd, arg);
  StopWhenAsked(fd, cmd, arg, rc);
  return rc;
}

FcntlFn Next(const char* name) { return reinterpret_cast<FcntlFn>(::dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static const FcntlFn real = Next("fcntl");
  return Call(real, fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static const FcntlFn real = Next("fcntl64");
  return Call(real, fd, cmd, arg);
}

extern "C" int lstat(const char* path, struct stat* st) {
  using LstatFn = int (*)(const char*, struct stat*);
  static const LstatFn real = reinterpret_cast<LstatFn>(::dlsym(RTLD_NEXT, "lstat"));
  if (writingRecords && EndsWith(path, ".lck")) StopNow();
  return real(path, st);
}
