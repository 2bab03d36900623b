// Preloaded into a real session by the lock-wait tests: once the file named
// by NIGHTFANG_TEST_STOP_FILE exists, the next time the process takes the
// world lock exclusively, or is in a record section that writes, it removes
// the file and stops itself with SIGSTOP, holding the lock, as a node
// frozen by a debugger or a hung disk would. The world lock is the range of
// record bytes in each of the lock files that hold them, nightfang.lck
// taken last; a record writer, once he has his records, looks for the
// journal of a stopped step (records/world_lock.cc).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

namespace {

using FcntlFn = int (*)(int, int, ...);

constexpr off_t kRecordBytes = 0x200000;
constexpr off_t kRecordBytesLength = off_t{5} << 24;

bool IsWorldLockFile(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return false;
  const std::string name(path, static_cast<size_t>(n));
  return name.size() >= 14 && name.compare(name.size() - 14, 14, "/nightfang.lck") == 0;
}

void StopNow() {
  const char* trigger = std::getenv("NIGHTFANG_TEST_STOP_FILE");
  if (trigger == nullptr || ::unlink(trigger) != 0) return;
  ::raise(SIGSTOP);
}

void StopWhenAsked(int fd, int cmd, void* arg, int rc) {
  if (rc != 0 || (cmd != F_OFD_SETLK && cmd != F_OFD_SETLKW)) return;
  const auto* fl = static_cast<const struct flock*>(arg);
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

extern "C" int access(const char* path, int mode) {
  using AccessFn = int (*)(const char*, int);
  static const AccessFn real = reinterpret_cast<AccessFn>(::dlsym(RTLD_NEXT, "access"));
  const std::string name(path);
  if (name.size() >= 14 && name.compare(name.size() - 14, 14, "/nightfang.jnl") == 0) StopNow();
  return real(path, mode);
}
