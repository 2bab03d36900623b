#include "door/clock_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace {

// A signal handler can reach nothing but process-wide state: the flags it
// sets and the pipe it writes to wake a poll() in progress.
volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gSuspend = 0;
volatile std::sig_atomic_t gContinue = 0;
volatile std::sig_atomic_t gResize = 0;
int gWakePipe[2] = {-1, -1};

void Wake() {
  if (gWakePipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gWakePipe[1], &byte, 1);
  }
}

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  gStopSignal = 1;
  Wake();
  errno = saved;
}

extern "C" void OnTerminalSignal(int sig) {
  const int saved = errno;
  if (sig == SIGTSTP) gSuspend = 1;
  if (sig == SIGCONT) gContinue = 1;
  if (sig == SIGWINCH) gResize = 1;
  Wake();
  errno = saved;
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a poll() in progress returns
  sigaction(sig, &sa, nullptr);
}

void InstallHandlers() {
  if (gWakePipe[0] < 0) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      gWakePipe[0] = fds[0];
      gWakePipe[1] = fds[1];
    }
  }
  // The keyboard's interrupt and quit keys are plain keys in raw mode; sent
  // as signals they end the session like a hang-up, so that the terminal
  // is put back on the way out.
  for (const int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) Handle(sig, OnStopSignal);
  for (const int sig : {SIGTSTP, SIGCONT, SIGWINCH}) Handle(sig, OnTerminalSignal);
  Handle(SIGPIPE, SIG_IGN);
}

// Reads and clears one flag; a second signal of the kind that comes in
// between merges with the first.
bool Take(volatile std::sig_atomic_t& flag) {
  if (flag == 0) return false;
  flag = 0;
  return true;
}

class SystemClock : public Clock {
 public:
  SystemClock() {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0) {
      coarseLagMs_ = static_cast<int>(res.tv_sec * 1000 + (res.tv_nsec + 999999) / 1000000);
    }
  }

  int64_t MonotonicMs() override {
    // Read for every key, like the calendar: the coarse clock.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  LocalTime Now() override {
    // The door reads the clock for every key: the coarse clock costs a
    // fraction of the precise one, and the calendar is worked out once a
    // second.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    if (ts.tv_sec != lastSecond_) {
      localtime_r(&ts.tv_sec, &last_);
      lastSecond_ = ts.tv_sec;
    }
    return LocalTimeFromTm(last_, static_cast<int>(ts.tv_nsec / 1000000));
  }

  unsigned Wait(const std::vector<int>& fds, int timeoutMs) override {
    if (gStopSignal) return 0;
    // A negative descriptor is skipped by poll() and keeps its place.
    polled_.clear();
    for (const int fd : fds) polled_.push_back(pollfd{fd, POLLIN, 0});
    const bool pipe = gWakePipe[0] >= 0;
    if (pipe) polled_.push_back(pollfd{gWakePipe[0], POLLIN, 0});
    // The coarse clock may lag by up to its resolution: a wait for a
    // moment of it lasts that much longer, so that it never wakes just
    // before the moment and has to wait again.
    if (timeoutMs > 0) timeoutMs += coarseLagMs_;
    // One system call per wake: what the poll reports is all the door
    // needs to know. Only a signal costs a read of the pipe besides.
    const int r = poll(polled_.data(), polled_.size(), timeoutMs);
    unsigned ready = 0;
    if (r > 0) {
      for (size_t i = 0; i < fds.size() && i < 32; ++i) {
        if (polled_[i].revents != 0) ready |= 1u << i;
      }
    }
    if (pipe && (r < 0 || (r > 0 && polled_.back().revents != 0))) {
      // The flags keep what came; the pipe only has to wake the next poll
      // for a new signal.
      char drain[64];
      while (read(gWakePipe[0], drain, sizeof drain) > 0) {
      }
    }
    return ready;
  }

  bool StopRequested() override { return gStopSignal != 0; }

  int TakeTerminalSignals() override {
    int got = 0;
    if (Take(gSuspend)) got |= terminal_signal::kSuspend;
    if (Take(gContinue)) got |= terminal_signal::kContinue;
    if (Take(gResize)) got |= terminal_signal::kResize;
    return got;
  }

  void StopProcess() override {
    // The default action stops the process (the kernel leaves a process
    // group that nobody could continue running); the handler is back once
    // it continues.
    struct sigaction standard {}, ours {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGTSTP, &standard, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
  }

 private:
  std::vector<pollfd> polled_;
  time_t lastSecond_ = -1;
  int coarseLagMs_ = 0;
  tm last_{};
};

}  // namespace

std::unique_ptr<Clock> MakeSystemClock() {
  InstallHandlers();
  return std::make_unique<SystemClock>();
}
