// Preloaded into a program under test (LD_PRELOAD): sets its calendar
// clock on or back as a time service or a sysop setting the system clock
// would, while its monotonic clocks run on untouched. The offset in
// seconds (negative: back) is read from the file that
// NIGHTFANG_TEST_CALENDAR_OFFSET_FILE names at every read of the calendar,
// so that a test can step it while the program runs; no file or no number
// is no offset.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime RealClockGettime() {
  static ClockGettime real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

long long OffsetSeconds() {
  const char* path = std::getenv("NIGHTFANG_TEST_CALENDAR_OFFSET_FILE");
  if (path == nullptr) return 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  return std::strtoll(text, nullptr, 10);
}

bool IsCalendar(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t id, timespec* ts) {
  const int r = RealClockGettime()(id, ts);
  if (r == 0 && IsCalendar(id)) ts->tv_sec += static_cast<time_t>(OffsetSeconds());
  return r;
}

int gettimeofday(timeval* tv, void*) {
  timespec ts{};
  const int r = clock_gettime(CLOCK_REALTIME, &ts);
  if (r == 0) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
  }
  return r;
}

time_t time(time_t* out) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out != nullptr) *out = ts.tv_sec;
  return ts.tv_sec;
}

}  // extern "C"
