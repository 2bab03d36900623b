// Waiting for a lock with a deadline. Every lock the programs take on a
// game directory (the locks in nightfang.lck, news.lck, the session log's)
// is held for a moment only, but its holder may be stopped (SIGSTOP, a
// debugger, a frozen container, a hung disk) while it has it: no wait for
// it lasts longer than a few seconds, and a stop signal ends it at once.
//
// The wait blocks in the kernel (fcntl F_OFD_SETLKW, flock), never spins:
// a timer of the waiting thread interrupts it at the deadline with a signal
// whose handler does nothing, and a stop signal whose handler was installed
// without SA_RESTART (as the door's are) interrupts it too, after which
// stopRequested is asked. A stop signal that comes in the instant between
// that question and the wait itself is seen at the deadline.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/function_ref.h"

// How long any lock wait lasts at most, in milliseconds.
inline constexpr int kLockWaitMs = 5000;

enum class LockWaitResult {
  kTaken,     // the lock is held now
  kTimedOut,  // another holder kept it past the deadline
  kStopped,   // stopRequested said so during the wait
  kError,     // the kernel refused the lock (error says why)
};

struct LockWait {
  int deadlineMs = kLockWaitMs;  // 0: do not wait at all
  // True once the process has been asked to end (a hang-up, SIGTERM, ...).
  // Empty: nothing but the deadline ends the wait.
  std::function<bool()> stopRequested;
};

// The timer that ends the waits of one lock holder (a WorldLock), made at
// its first wait that blocks and armed again for each later one: a holder
// whose waits are many and short pays two timer calls a wait, not four.
// Made again when the thread that waits is another one, or the process
// another (a timer does not survive a fork).
class LockTimer {
 public:
  LockTimer() = default;
  ~LockTimer();
  LockTimer(const LockTimer&) = delete;
  LockTimer& operator=(const LockTimer&) = delete;

 private:
  friend class LockDeadline;
  bool made_ = false;
  timer_t id_{};
  pthread_t thread_{};
  pid_t pid_ = 0;
};

// One deadline for the locks of one step (a writer's turnstile and then
// the world byte share it). The deadline starts at the first lock that has
// to be waited for.
class LockDeadline {
 public:
  explicit LockDeadline(const LockWait& wait, LockTimer* timer = nullptr)
      : wait_(wait), timer_(timer) {}
  ~LockDeadline();
  LockDeadline(const LockDeadline&) = delete;
  LockDeadline& operator=(const LockDeadline&) = delete;

  // Takes a lock through lock(block): lock(false) tries without waiting,
  // lock(true) waits; both return 0 when the lock is taken, else -1 with
  // errno (EAGAIN, EACCES or EWOULDBLOCK for a lock another holder has,
  // EINTR for an interrupted wait). *error gets errno on kError.
  LockWaitResult Take(FunctionRef<int(bool block)> lock, int* error);
  // Ends the timer of a wait that blocked, so that a lock taken next,
  // when it is free, costs no timer calls while it is held. A later Take
  // that has to wait arms it again for what is left of the same deadline.
  void Disarm();

 private:
  bool Arm(int* error);
  bool MakeTimer(int* error);

  const LockWait& wait_;
  LockTimer* timer_;  // the holder's, or (null) one of this deadline's own
  LockTimer own_;
  bool armed_ = false;
  int64_t deadlineNs_ = 0;  // 0 until the first wait that blocks
  sigset_t savedMask_{};  // the thread's signal mask before arming
};

// Takes one lock with its own deadline.
inline LockWaitResult WaitForLock(const LockWait& wait,
                                  FunctionRef<int(bool block)> lock, int* error) {
  LockDeadline deadline(wait);
  return deadline.Take(lock, error);
}

// Words for a result that is not kTaken: "held by another process for
// more than 5 seconds" (for a wait of deadlineMs), "the wait was ended by a
// signal", or the kernel's error text.
std::string LockWaitText(LockWaitResult result, int error, int deadlineMs = kLockWaitMs);
