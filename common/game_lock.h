// One game at a time. The record files are shared without any locking of
// their own, so two sessions on two nodes (or a session and a city reset)
// would overwrite each other's streets, mail slots and new players. Every
// program that touches them first takes an exclusive advisory lock on a
// lock file in the game directory and holds it until it ends; the kernel
// drops the lock when the process dies, so no stale lock can remain.
#pragma once

#include <string>

inline constexpr char kGameLockName[] = "nightfang.lck";

enum class LockResult {
  kTaken,  // this process holds the game now
  kBusy,   // another process holds it
  kError,  // the lock file cannot be opened or locked (*err says why)
};

class GameLock {
 public:
  GameLock() = default;
  GameLock(const GameLock&) = delete;
  GameLock& operator=(const GameLock&) = delete;
  ~GameLock() { Release(); }

  // Opens (creating when missing) the lock file in dir and tries once,
  // without waiting, to lock it exclusively. Writes nothing into the file.
  LockResult Take(const std::string& dir, std::string* err);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The lock file's path in dir.
std::string GameLockPath(const std::string& dir);
