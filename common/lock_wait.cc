#include "common/lock_wait.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

int64_t NowNs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool IsBusy(int e) { return e == EAGAIN || e == EACCES || e == EWOULDBLOCK; }

// The signal that ends a wait at its deadline: a timer of the waiting
// thread sends it, and its handler does nothing but interrupt the wait.
int WakeSignal() { return SIGRTMIN + 1; }
extern "C" void OnWake(int) {}

void InstallWakeHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = OnWake;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait must return EINTR
    ::sigaction(WakeSignal(), &sa, nullptr);
  });
}

bool Stopped(const LockWait& wait) { return wait.stopRequested && wait.stopRequested(); }

}  // namespace

LockTimer::~LockTimer() {
  if (made_ && pid_ == ::getpid()) ::timer_delete(id_);
}

// A timer that sends the wake signal to the calling thread.
bool LockDeadline::MakeTimer(int* error) {
  LockTimer& t = timer_ != nullptr ? *timer_ : own_;
  // (One made before a fork is not the child's to delete.)
  if (t.made_ && t.pid_ == ::getpid()) ::timer_delete(t.id_);
  t.made_ = false;
  struct sigevent sev {};
  sev.sigev_notify = SIGEV_THREAD_ID;
  sev.sigev_signo = WakeSignal();
  sev.sigev_notify_thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
  if (::timer_create(CLOCK_MONOTONIC, &sev, &t.id_) != 0) {
    *error = errno;
    return false;
  }
  t.made_ = true;
  t.thread_ = pthread_self();
  t.pid_ = ::getpid();
  return true;
}

bool LockDeadline::Arm(int* error) {
  if (armed_) return true;
  const int64_t now = NowNs();
  if (deadlineNs_ == 0) deadlineNs_ = now + static_cast<int64_t>(wait_.deadlineMs) * 1000000;
  // What is left of the deadline (at least 1 ns: a zero value would not
  // arm the timer at all).
  const int64_t left = std::max<int64_t>(deadlineNs_ - now, 1);
  InstallWakeHandler();
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, WakeSignal());
  pthread_sigmask(SIG_UNBLOCK, &wake, &savedMask_);
  LockTimer& t = timer_ != nullptr ? *timer_ : own_;
  struct itimerspec its {};
  its.it_value.tv_sec = static_cast<time_t>(left / 1000000000);
  its.it_value.tv_nsec = static_cast<long>(left % 1000000000);
  // The holder's timer as it is, when it was made for this thread in this
  // process; else a new one.
  if (!t.made_ || t.pid_ != ::getpid() || !pthread_equal(t.thread_, pthread_self())) {
    if (!MakeTimer(error)) {
      pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
      return false;
    }
  }
  if (::timer_settime(t.id_, 0, &its, nullptr) != 0) {
    *error = errno;
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    return false;
  }
  armed_ = true;
  return true;
}

LockDeadline::~LockDeadline() { Disarm(); }

void LockDeadline::Disarm() {
  if (!armed_) return;
  // A wake signal still on its way is taken by this call, while it is
  // unblocked, and so never interrupts a later wait of the program.
  LockTimer& t = timer_ != nullptr ? *timer_ : own_;
  const struct itimerspec off {};
  ::timer_settime(t.id_, 0, &off, nullptr);
  pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
  armed_ = false;
}

LockWaitResult LockDeadline::Take(FunctionRef<int(bool block)> lock, int* error) {
  for (;;) {
    if (lock(false) == 0) return LockWaitResult::kTaken;
    if (errno != EINTR) break;
  }
  if (!IsBusy(errno)) {
    *error = errno;
    return LockWaitResult::kError;
  }
  if (Stopped(wait_)) return LockWaitResult::kStopped;
  if (wait_.deadlineMs <= 0) return LockWaitResult::kTimedOut;
  if (!Arm(error)) return LockWaitResult::kError;
  for (;;) {
    if (NowNs() >= deadlineNs_) return LockWaitResult::kTimedOut;
    if (lock(true) == 0) return LockWaitResult::kTaken;
    if (errno != EINTR) {
      *error = errno;
      return LockWaitResult::kError;
    }
    if (Stopped(wait_)) return LockWaitResult::kStopped;
    // Another signal (a window resize, the timer of an earlier step) or
    // the deadline: the loop's test says which.
  }
}

std::string LockWaitText(LockWaitResult result, int error, int deadlineMs) {
  switch (result) {
    case LockWaitResult::kTaken:
      return "taken";
    case LockWaitResult::kTimedOut:
      if (deadlineMs % 1000 != 0) {
        return "held by another process for more than " + std::to_string(deadlineMs) + " ms";
      }
      return "held by another process for more than " + std::to_string(deadlineMs / 1000) +
             (deadlineMs == 1000 ? " second" : " seconds");
    case LockWaitResult::kStopped:
      return "the wait was ended by a signal";
    case LockWaitResult::kError:
      return std::strerror(error);
  }
  return "";
}
