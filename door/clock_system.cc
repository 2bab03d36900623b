#include "door/clock_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// A signal handler can reach nothing but process-wide state: the flag it
// sets and the pipe it writes to wake a poll() in progress.
volatile std::sig_atomic_t gStopSignal = 0;
int gWakePipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  gStopSignal = 1;
  if (gWakePipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gWakePipe[1], &byte, 1);
  }
  errno = saved;
}

void InstallStopHandlers() {
  if (gWakePipe[0] < 0) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      gWakePipe[0] = fds[0];
      gWakePipe[1] = fds[1];
    }
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a poll() in progress returns
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

class SystemClock : public Clock {
 public:
  LocalTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    LocalTime now;
    now.year = t.tm_year + 1900;
    now.month = t.tm_mon + 1;
    now.day = t.tm_mday;
    now.hour = t.tm_hour;
    now.minute = t.tm_min;
    now.second = t.tm_sec;
    now.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return now;
  }

  void Wait(const std::vector<int>& fds, int timeoutMs) override {
    if (gStopSignal) return;
    std::vector<pollfd> polled;
    for (const int fd : fds) {
      if (fd >= 0) polled.push_back(pollfd{fd, POLLIN, 0});
    }
    if (gWakePipe[0] >= 0) polled.push_back(pollfd{gWakePipe[0], POLLIN, 0});
    poll(polled.data(), polled.size(), timeoutMs);
    // The flag keeps the stop; the pipe only has to wake the next poll
    // for a new signal.
    char drain[64];
    while (gWakePipe[0] >= 0 && read(gWakePipe[0], drain, sizeof drain) > 0) {
    }
  }

  bool StopRequested() override { return gStopSignal != 0; }
};

}  // namespace

std::unique_ptr<Clock> MakeSystemClock() {
  InstallStopHandlers();
  return std::make_unique<SystemClock>();
}
