#include "records/world_lock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "common/game_file.h"
#include "records/world_journal.h"

namespace {

// Byte offsets in the lock files. The files stay empty: the kernel locks
// ranges beyond their end as well. In nightfang.lck:
constexpr off_t kQueueBase = 0x100000;  // + ticket, modulo kQueueBytes
constexpr uint64_t kQueueBytes = 1 << 20;

off_t QueueByte(uint64_t ticket) { return kQueueBase + static_cast<off_t>(ticket % kQueueBytes); }
// The record bytes: kRecordBase + kind * 2^24 + record number. The world
// lock is all of them in one range.
constexpr off_t kRecordBase = 0x200000;
constexpr int kRecordKindShift = 24;
constexpr off_t kRecordEnd = kRecordBase + (static_cast<off_t>(kRecordKinds) << kRecordKindShift);
constexpr off_t kWorldFirst = kRecordBase;
constexpr off_t kWorldLast = kRecordEnd - 1;
static_assert(kQueueBase + static_cast<off_t>(kQueueBytes) <= kRecordBase);

off_t RecordByte(const RecordKey& k) {
  return kRecordBase + (static_cast<off_t>(k.kind) << kRecordKindShift) + k.n;
}
// The record bytes are spread over this many lock files by record number
// (parts), the first of them nightfang.lck itself; every holder locks in
// them from the last part to the first, nightfang.lck last.
constexpr int kRecordParts = 4;
int PartOf(const RecordKey& k) { return k.n % kRecordParts; }
constexpr uint32_t kAllParts = (1u << kRecordParts) - 1;
// In sessions.lck:
constexpr off_t kHoldByte = 0;
constexpr off_t kOnlineBase = 0x10000;  // + player number
constexpr off_t kInUseBase = 0x20000;   // + player number
// In online.lck:
constexpr off_t kSlotBase = 0x30000;    // + presence slot
constexpr int kMostPlayer = 32767;

constexpr int kOptimisticTries = 2;
constexpr uint32_t kMostPasses = 4;
constexpr uint64_t kRecordWriterIn = 1;
constexpr uint64_t kRecordWriterLeft = (uint64_t{1} << 32) - 1;  // in - 1, left + 1
constexpr uint64_t kRecordWritersMask = 0xffffffff;
// How long a Read waits, without a lock, for a moment with no record
// writer in his section: their sections are short, but when a hundred
// callers log on at once there are writers in for milliseconds on end, and
// a reader who gives up and queues holds up every record section begun
// after him (at 100 sessions in bench/shared_world.py, 5 ms here left the
// longest lock wait at 14-21 ms, 10 ms at 9-14). One who died in his
// section is waited for this long once: the reader then takes the lock
// and counts him out.
constexpr int64_t kRecordWritersWaitNs = 10'000'000;
// The record words: one per record, by kind and number, modulo this (as
// many as fill the first page of nightfang.lck).
constexpr size_t kRecordWordSlots = 480;
size_t RecordWordSlot(const RecordKey& k) {
  return (static_cast<size_t>(k.n) * kRecordKinds + static_cast<size_t>(k.kind)) %
         kRecordWordSlots;
}
// The futex a Read waits on is the record writers' count, the low half of
// their word.
static_assert(std::endian::native == std::endian::little);
uint32_t* WritersCount(uint64_t& records) { return reinterpret_cast<uint32_t*>(&records); }
void WakeWaitingReads(uint64_t& records) {
  ::syscall(SYS_futex, WritersCount(records), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Ends the section of lock that the scope entered.
struct LeaveAtEnd {
  WorldLock& lock;
  ~LeaveAtEnd() { lock.Leave(); }
};

}  // namespace

inline constexpr uint64_t kKinds = 64;
inline constexpr uint64_t kKindTicketMask = 0x3fff;
// What a ticket's holder waits for, as the queue marks it.
inline constexpr int kQueuedReader = 0;  // a shared world section
inline constexpr int kQueuedWriter = 1;  // an exclusive one
inline constexpr int kQueuedRecords = 2;  // a record section of either kind

// The words of nightfang.lck that every holder maps: the world's version
// (odd while a writer is in his section, so that a read that saw the same
// even version before and after read nothing half written) with the
// record writers' word beside it (read together by a Read), and the
// queue's words, each on a cache line of its own.
struct WorldShared {
  // (Small, one page: a lock file the first session makes on a disk that
  // is nearly full must fit.)
  alignas(64) uint64_t version;
  // The low 32 bits: record writers in their sections; the high 32: how
  // many have left theirs. A read that sees no writer in and the same
  // word before and after met none.
  uint64_t records;
  // Reads waiting for the record writers in to leave (AwaitRecordWriters):
  // the last writer out wakes them.
  uint32_t recordWaiters;
  alignas(64) uint64_t tickets;
  // 1 + the last ticket whose holder got in; every ticket below it has
  // got in (or given up) too, but for a moment now and then.
  uint64_t turn;
  uint32_t passes;
  // Who drew a ticket, at ticket % kKinds: 4 * the ticket's low 14 bits,
  // + what he waits for (kQueuedReader, ...).
  alignas(64) uint16_t kinds[kKinds];
  // The record words (RecordWordSlot), counted as records is: the low 32
  // bits the writers in, the high 32 those who left.
  alignas(64) uint64_t recordWords[kRecordWordSlots];
};
static_assert(sizeof(WorldShared) == 4096);

namespace {

constexpr char kReplacedText[] =
    " was deleted or replaced while the game had it open; the game will not run on "
    "without it (never delete it while anyone plays)";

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

// True when some other description has a lock on the byte that a lock of
// type would conflict with.
bool LockedByOther(int fd, off_t at, short type = F_WRLCK) {
  struct flock fl = Range(type, at);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// The lock on one byte through a deadline: tried at once, waited for when
// another holder has it.
LockWaitResult TakeByte(LockDeadline& deadline, int fd, short type, off_t at, int* error) {
  return deadline.Take(
      [fd, type, at](bool block) {
        struct flock fl = Range(type, at);
        return ::fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
      },
      error);
}

}  // namespace

namespace {

std::string InDir(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

std::string WorldLockPath(const std::string& dir) { return InDir(dir, kWorldLockName); }
std::string SessionLockPath(const std::string& dir) { return InDir(dir, kSessionLockName); }
std::string OnlineLockPath(const std::string& dir) { return InDir(dir, kOnlineLockName); }

namespace {

// Opens (creating when missing) one lock file of the game directory.
// Opened for reading and writing: fcntl needs write access for an
// exclusive lock. Close-on-exec: a program the sysop starts from the
// door's shell must not inherit the description and keep our locks. A
// FIFO in its place would block the open until a writer came, with the
// node held: only a regular file is taken.
bool OpenLockFile(const std::string& path, int* fd, dev_t* dev, ino_t* ino, std::string* err) {
  const RegularFile file = OpenGameFile(path, O_RDWR | O_CREAT, 0664);
  if (file.result == FileOpen::kNotRegular) {
    *err = NotRegularFileMessage(path);
    return false;
  }
  if (file.result != FileOpen::kOpened) {
    *err = path + ": " + std::strerror(file.error);
    return false;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    *err = path + ": " + std::strerror(errno);
    ::close(file.fd);
    return false;
  }
  *fd = file.fd;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

bool NamesFile(const std::string& path, dev_t dev, ino_t ino) {
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && named.st_dev == dev && named.st_ino == ino;
}

}  // namespace

bool WorldLock::Open(const std::string& dir, std::string* err) {
  Close();
  const std::string path = WorldLockPath(dir);
  const std::string sessionsPath = SessionLockPath(dir);
  if (!OpenLockFile(path, &fd_, &dev_, &ino_, err)) return false;
  if (!MapShared(path, err) ||
      !OpenLockFile(sessionsPath, &sessionsFd_, &sessionsDev_, &sessionsIno_, err)) {
    UnmapShared();
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  online_.path = OnlineLockPath(dir);
  if (!OpenLockFile(online_.path, &online_.fd, &online_.dev, &online_.ino, err)) {
    path_ = path;
    Close();
    return false;
  }
  parts_.assign(kRecordParts - 1, PartFile{});
  for (int i = 1; i < kRecordParts; ++i) {
    PartFile& f = parts_[i - 1];
    f.path = InDir(dir, ("nightfang." + std::to_string(i) + ".lck").c_str());
    if (!OpenLockFile(f.path, &f.fd, &f.dev, &f.ino, err)) {
      path_ = path;
      Close();
      return false;
    }
  }
  path_ = path;
  sessionsPath_ = sessionsPath;
  dir_ = dir;
  journalPath_ = InDir(dir, kWorldJournalName);
  noJournalAt_ = 1;
  replaced_ = false;
  return true;
}

void WorldLock::Close() {
  if (fd_ < 0) return;
  // The only descriptors of their descriptions: every lock goes.
  UnmapShared();
  ::close(fd_);
  if (sessionsFd_ >= 0) ::close(sessionsFd_);
  for (PartFile& f : parts_) {
    if (f.fd >= 0) ::close(f.fd);
  }
  parts_.clear();
  if (online_.fd >= 0) ::close(online_.fd);
  online_ = PartFile{};
  fd_ = -1;
  sessionsFd_ = -1;
  hold_ = false;
  depth_ = 0;
}

LockResult WorldLock::HoldShared(int waitMs, std::string* err) {
  if (fd_ < 0) {
    *err = "lock file not open";
    return LockResult::kError;
  }
  LockWait wait = wait_;
  wait.deadlineMs = waitMs;
  LockDeadline deadline(wait, &timer_);
  int error = 0;
  LockResult r = LockResult::kBusy;
  switch (TakeByte(deadline, sessionsFd_, F_RDLCK, kHoldByte, &error)) {
    case LockWaitResult::kTaken: r = LockResult::kTaken; break;
    case LockWaitResult::kTimedOut:
    case LockWaitResult::kStopped: r = LockResult::kBusy; break;
    case LockWaitResult::kError:
      *err = sessionsPath_ + ": " + std::strerror(error);
      r = LockResult::kError;
      break;
  }
  r = Checked(r, sessionsFd_, kHoldByte, err);
  hold_ = r == LockResult::kTaken;
  return r;
}

LockResult WorldLock::HoldExclusive(std::string* err) {
  if (fd_ < 0) {
    *err = "lock file not open";
    return LockResult::kError;
  }
  std::string why;
  LockResult r = TryLock(sessionsFd_, F_WRLCK, kHoldByte, &why);
  if (r == LockResult::kError) *err = sessionsPath_ + ": " + why;
  r = Checked(r, sessionsFd_, kHoldByte, err);
  hold_ = r == LockResult::kTaken;
  return r;
}

void WorldLock::ReleaseHold() {
  if (fd_ < 0 || !hold_) return;
  Unlock(sessionsFd_, kHoldByte);
  hold_ = false;
}

void WorldLock::Enter() {
  // A shared section cannot become exclusive without letting go first,
  // which would break the section it nests in; nor can a record section.
  if (depth_ > 0 && mode_ != Mode::kExclusive) {
    throw std::logic_error(mode_ == Mode::kShared ? "world lock: write inside a read"
                                                  : "world lock: world section inside a record section");
  }
  if (depth_++ > 0) return;
  Take(Mode::kExclusive);
  mode_ = Mode::kExclusive;
  // Odd while this writer may be writing. Already odd: a writer died in
  // his section; it stays odd until this one leaves.
  std::atomic_ref<uint64_t> version(shared_->version);
  const uint64_t v = version.load();
  if (v % 2 == 0) version.store(v + 1);
  ForgetDeadRecordWriters();
  // A step that a stopped process left half done is settled before this
  // section reads or writes anything (records/world_journal.h).
  std::string why;
  if (!RecoverWorldJournal(dir_, &why)) {
    Leave();
    throw std::runtime_error("world journal: " + why);
  }
}

void WorldLock::EnterShared() {
  if (depth_ > 0) {
    if (mode_ == Mode::kExclusive || mode_ == Mode::kShared) {
      ++depth_;
      return;
    }
    throw std::logic_error("world lock: world read inside a record section");
  }
  depth_ = 1;
  Take(Mode::kShared);
  mode_ = Mode::kShared;
  ForgetDeadRecordWriters();
}

namespace {

// A key without a byte of its own is no record of a section.
void CheckKeys(const RecordKey* keys, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!HasRecordByte(keys[i])) throw std::invalid_argument("world lock: no such record");
  }
}

}  // namespace

// Inside a section that has every record byte (exclusive or shared) no
// record writer can be in: one counted in (in the writers' word and his
// records' words) died in his section. Counted out, so that reads go
// without the lock again, and the reads waiting for him woken. (Two
// readers may do it at once: each word is changed only from what was read.)
void WorldLock::ForgetDeadRecordWriters() {
  auto countOut = [](uint64_t& word) {
    std::atomic_ref<uint64_t> w(word);
    uint64_t seen = w.load();
    while ((seen & kRecordWritersMask) != 0 &&
           !w.compare_exchange_weak(seen, (seen & ~kRecordWritersMask) + (uint64_t{1} << 32))) {
    }
  };
  if ((std::atomic_ref<uint64_t>(shared_->records).load() & kRecordWritersMask) == 0) return;
  countOut(shared_->records);
  for (uint64_t& word : shared_->recordWords) countOut(word);
  WakeWaitingReads(shared_->records);
}

bool WorldLock::Holds(const RecordKey* keys, size_t count) const {
  for (size_t i = 0; i < count; ++i) {
    if (std::find(held_.begin(), held_.end(), keys[i]) == held_.end()) return false;
  }
  return true;
}

void WorldLock::EnterRecords(const RecordKey* keys, size_t count, bool write) {
  if (depth_ > 0) {
    const bool nests = mode_ == Mode::kExclusive || (!write && mode_ == Mode::kShared) ||
                       ((mode_ == Mode::kRecordWrite || !write) &&
                        (mode_ == Mode::kRecordWrite || mode_ == Mode::kRecordRead) &&
                        Holds(keys, count));
    if (!nests) {
      throw std::logic_error(mode_ == Mode::kShared || mode_ == Mode::kRecordRead
                                 ? "world lock: write inside a read"
                                 : "world lock: record section on records not held");
    }
    ++depth_;
    return;
  }
  CheckKeys(keys, count);
  if (fd_ < 0) throw std::runtime_error("world lock: lock file not open");
  // By part (the last first), then kind, then number: the order they are
  // tried in, and let go in one call a part.
  held_.assign(keys, keys + count);
  std::sort(held_.begin(), held_.end(), [](const RecordKey& a, const RecordKey& b) {
    return std::pair(-PartOf(a), RecordByte(a)) < std::pair(-PartOf(b), RecordByte(b));
  });
  held_.erase(std::unique(held_.begin(), held_.end()), held_.end());
  depth_ = 1;
  const int64_t start = NowNs();
  int error = 0;
  LockWaitResult r = LockWaitResult::kTaken;
  bool queued = false;
  uint64_t ticket = 0;
  {
    LockDeadline deadline(wait_, &timer_);
    // Nobody queued: straight to the records. A holder who draws a ticket
    // a moment later finds this one in, as he would have a moment earlier.
    if (std::atomic_ref<uint64_t>(shared_->tickets).load() !=
        std::atomic_ref<uint64_t>(shared_->turn).load()) {
      ticket = Queue(kQueuedRecords);
      queued = true;
      r = PassAhead(deadline, ticket, kQueuedRecords, &error);
      deadline.Disarm();
    }
    r = TakeRecordBytes(deadline, write ? F_WRLCK : F_RDLCK, &error);
  }
  if (r != LockWaitResult::kTaken) {
    UnlockAll();
    held_.clear();
  } else if (queued) {
    InQueue(ticket);
  }
  Entered(r, error, start, true);
  mode_ = write ? Mode::kRecordWrite : Mode::kRecordRead;
  if (!write) return;
  // A journal of a stopped step: its rollback, by the next exclusive
  // section, would write over whatever this section writes to the records
  // it names. This one is that exclusive section. (No exclusive section,
  // which alone writes a journal, runs while this one has its records.)
  // Looked for once after each exclusive section: while the world's
  // version is the even one this holder last found no journal at, no
  // exclusive section has run since, and so none wrote one. (Odd, a
  // writer died in his section, very likely in the middle of a step.)
  const uint64_t version = std::atomic_ref<uint64_t>(shared_->version).load();
  if (version % 2 != 0 || version != noJournalAt_) {
    if (::access(journalPath_.c_str(), F_OK) == 0 || errno != ENOENT) {
      UnlockParts(partsHeld_);
      held_.clear();
      depth_ = 0;
      Enter();
      return;
    }
    if (version % 2 == 0) noJournalAt_ = version;
  }
  std::atomic_ref<uint64_t>(shared_->records).fetch_add(kRecordWriterIn);
  for (const RecordKey& k : held_) {
    std::atomic_ref<uint64_t>(shared_->recordWords[RecordWordSlot(k)]).fetch_add(kRecordWriterIn);
  }
}

// Takes the bytes of held_, never waiting while it has any of them: a
// byte found taken is waited for alone, with the others let go, and then
// the others are tried again. So nobody ever waits behind a holder who is
// himself waiting (two sections that each had one record and waited for
// the other's would wait in a chain, every link a wake-up), and the order
// of taking does not matter for deadlocks either.
LockWaitResult WorldLock::TakeRecordBytes(LockDeadline& deadline, short type, int* error) {
  partsHeld_ = 0;
  const size_t count = held_.size();
  auto byte = [this](size_t i, short t) {
    struct flock fl = Range(t, RecordByte(held_[i]));
    int rc;
    do {
      rc = ::fcntl(PartFd(PartOf(held_[i])), F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc;
  };
  // This holder has the bytes before the one tried and, once it waited
  // for one, that one.
  size_t waited = count;
  for (;;) {
    size_t busy = count;
    for (size_t i = 0; i < count && busy == count; ++i) {
      if (i == waited) continue;
      if (byte(i, type) == 0) {
        partsHeld_ |= 1u << PartOf(held_[i]);
      } else if (IsBusy(errno)) {
        busy = i;
      } else {
        *error = errno;
        return LockWaitResult::kError;
      }
    }
    if (busy == count) return LockWaitResult::kTaken;
    for (size_t i = 0; i < busy; ++i) byte(i, F_UNLCK);
    if (waited > busy && waited < count) byte(waited, F_UNLCK);
    const int part = PartOf(held_[busy]);
    partsHeld_ |= 1u << part;
    const LockWaitResult r = TakeByte(deadline, PartFd(part), type, RecordByte(held_[busy]), error);
    if (r != LockWaitResult::kTaken) return r;
    waited = busy;
  }
}

// Draws a ticket for a wait of the given kind and takes its byte.
uint64_t WorldLock::Queue(int kind) {
  std::atomic_ref<uint64_t> tickets(shared_->tickets);
  const uint64_t ticket = tickets.fetch_add(1);
  queueFirst_ = queueLast_ = QueueByte(ticket);
  std::atomic_ref<uint16_t>(shared_->kinds[ticket % kKinds])
      .store(static_cast<uint16_t>(4 * (ticket & kKindTicketMask) + kind));
  std::string why;
  const LockResult own = TryLock(fd_, F_WRLCK, queueLast_, &why);
  if (own == LockResult::kError) {
    depth_ = 0;
    queueFirst_ = queueLast_ = -1;
    throw std::runtime_error("world lock: " + why);
  }
  // A reader or record holder behind this one who got in in the moment
  // between the ticket and its byte may have moved the turn past it: back
  // to this ticket, so that nobody takes this one for in.
  std::atomic_ref<uint64_t> turn(shared_->turn);
  uint64_t seen = turn.load();
  while (seen > ticket && !turn.compare_exchange_weak(seen, ticket)) {
  }
  return ticket;
}

// A reader or record holder who came through the queue is in: he lets the
// next in, and moves the turn on when every ticket before his is in too
// (a reader lets one of his kind go in ahead of him, who must not move it
// past him).
void WorldLock::InQueue(uint64_t ticket) {
  LeaveQueue();
  std::atomic_ref<uint64_t> turn(shared_->turn);
  uint64_t seen = turn.load();
  if (seen >= ticket + 1) return;
  if (ticket > seen && ticket - seen >= kQueueBytes / 2) return;
  if (ticket > seen) {
    // Every byte from the turn's ticket to the one before this holder's
    // free: those holders are in (or gone).
    auto free = [this](off_t a, off_t b) {
      struct flock fl = Range(F_RDLCK, a);
      fl.l_len = b - a + 1;
      return ::fcntl(fd_, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
    };
    const off_t from = QueueByte(seen), to = QueueByte(ticket - 1);
    const bool allIn = from <= to ? free(from, to)
                                  : free(from, kQueueBase + kQueueBytes - 1) && free(kQueueBase, to);
    if (!allIn) return;
  }
  while (seen < ticket + 1 && !turn.compare_exchange_weak(seen, ticket + 1)) {
  }
}

bool WorldLock::StillNamed(std::string* gone, bool heldPartsOnly) {
  const uint32_t parts = heldPartsOnly ? partsHeld_ : kAllParts;
  for (int part = 1; part < kRecordParts; ++part) {
    const PartFile& f = parts_[part - 1];
    if ((parts & (1u << part)) != 0 && !NamesFile(f.path, f.dev, f.ino)) {
      *gone = f.path;
      replaced_ = true;
      return false;
    }
  }
  if ((parts & 1u) != 0 && !NamesFile(path_, dev_, ino_)) {
    *gone = path_;
  } else if (heldPartsOnly) {
    return true;
  } else if (!NamesFile(sessionsPath_, sessionsDev_, sessionsIno_)) {
    *gone = sessionsPath_;
  } else if (!NamesFile(online_.path, online_.dev, online_.ino)) {
    *gone = online_.path;
  } else {
    return true;
  }
  replaced_ = true;
  return false;
}

LockResult WorldLock::Checked(LockResult taken, int fd, off_t at, std::string* err) {
  std::string gone;
  if (taken != LockResult::kTaken || StillNamed(&gone)) return taken;
  Unlock(fd, at);
  *err = gone + kReplacedText;
  return LockResult::kError;
}


void WorldLock::Take(Mode mode) {
  if (fd_ < 0) {
    depth_ = 0;
    throw std::runtime_error("world lock: lock file not open");
  }
  const int64_t start = NowNs();
  LockDeadline deadline(wait_, &timer_);
  int error = 0;
  const bool exclusive = mode == Mode::kExclusive;
  // The queue: a ticket, this holder's byte for it, and the wait for the
  // byte of the ticket before (held by whoever drew it until he is in and,
  // for a writer, out again). Then the world lock itself, which is what
  // excludes: a holder that died or gave up his place lets the one behind
  // him on early, to wait for the world lock instead.
  // A writer who finds the world lock free takes it at once, a few times
  // between two who came through the queue; a reader, when nobody is
  // queued (who finds a record writer in queues, and so keeps later ones
  // out of the record bytes until he is in).
  std::atomic_ref<uint32_t> passes(shared_->passes);
  const bool tryFirst = exclusive ? passes.load() < kMostPasses
                                  : std::atomic_ref<uint64_t>(shared_->tickets).load() ==
                                        std::atomic_ref<uint64_t>(shared_->turn).load();
  if (tryFirst) {
    int rc = 0;
    for (int part = kRecordParts - 1; part >= 0 && rc == 0; --part) {
      struct flock fl = Range(exclusive ? F_WRLCK : F_RDLCK, kWorldFirst);
      fl.l_len = kWorldLast - kWorldFirst + 1;
      do {
        rc = ::fcntl(PartFd(part), F_OFD_SETLK, &fl);
      } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
      const int e = errno;
      UnlockAll();
      if (!IsBusy(e)) {
        depth_ = 0;
        throw std::runtime_error(std::string("world lock: ") + std::strerror(e));
      }
    }
    if (rc == 0) {
      partsHeld_ = kAllParts;
      if (exclusive) passes.fetch_add(1);
      Entered(LockWaitResult::kTaken, 0, start);
      return;
    }
  }
  const uint64_t ticket = Queue(exclusive ? kQueuedWriter : kQueuedReader);
  // Then the byte of the ticket before, let go when its holder is in (a
  // reader) or through (a writer), gives up his place or dies. In the last
  // two cases he did not get in, and the wait goes on, in one call, for the
  // bytes of every ticket from the last holder that got in to his.
  std::atomic_ref<uint64_t> turn(shared_->turn);
  LockWaitResult r = LockWaitResult::kTaken;
  if (!exclusive) {
    // A reader waits only for the writers and record holders queued ahead
    // of him (nearest first: he holds his byte until he is out, and so
    // the ones before him are out too), so that readers queued together
    // go in together.
    r = PassAhead(deadline, ticket, kQueuedReader, &error);
  } else if (ticket > 0) {
    queueFirst_ = QueueByte(ticket - 1);
    r = TakeByte(deadline, fd_, F_WRLCK, queueFirst_, &error);
    uint64_t in = turn.load();  // 1 + the last ticket that got in
    if (r == LockWaitResult::kTaken && in < ticket && ticket >= 2) {
      // Never further back than half the queue's bytes, which would take
      // in the bytes of those queued behind this one.
      const uint64_t last = ticket - 2;
      uint64_t first = in == 0 ? 0 : in - 1;
      if (last - first > kQueueBytes / 2) first = last - kQueueBytes / 2;
      const off_t from = QueueByte(first), to = QueueByte(last);
      queueFirst_ = from;
      if (from <= to) {
        r = TakeRange(deadline, fd_, F_WRLCK, from, to, &error);
      } else {
        r = TakeRange(deadline, fd_, F_WRLCK, from, kQueueBase + kQueueBytes - 1, &error);
        if (r == LockWaitResult::kTaken) r = TakeRange(deadline, fd_, F_WRLCK, kQueueBase, to, &error);
      }
    }
  }
  // The world lock is free as a rule once the queue let this holder on
  // (the one before let it go first): the queue wait's timer ends before
  // it is taken, not inside the section. Record sections in theirs are
  // waited for (a reader waits for the writing ones).
  deadline.Disarm();
  for (int part = kRecordParts - 1; part >= 0 && r == LockWaitResult::kTaken; --part) {
    r = TakeRange(deadline, PartFd(part), exclusive ? F_WRLCK : F_RDLCK, kWorldFirst, kWorldLast,
                  &error);
  }
  partsHeld_ = kAllParts;
  deadline.Disarm();
  if (r != LockWaitResult::kTaken) {
    // One who is refused gives up his place (and what he had taken).
    UnlockAll();
  } else if (exclusive) {
    // A writer keeps his place until he leaves.
    uint64_t seen = turn.load();
    while (seen < ticket + 1 && !turn.compare_exchange_weak(seen, ticket + 1)) {
    }
  } else {
    InQueue(ticket);
  }
  if (r == LockWaitResult::kTaken) passes.store(0);
  Entered(r, error, start);
}

LockWaitResult WorldLock::TakeRange(LockDeadline& deadline, int fd, short type, off_t first,
                                    off_t last, int* error) {
  return deadline.Take(
      [fd, type, first, last](bool block) {
        struct flock fl = Range(type, first);
        fl.l_len = last - first + 1;
        return ::fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
      },
      error);
}

int WorldLock::PartFd(int part) const { return part == 0 ? fd_ : parts_[part - 1].fd; }

// The end of a wait for a section: counted when it was taken, else (or
// when the lock file was replaced meanwhile) everything let go and the
// refusal thrown. A record section, which takes no lock on sessions.lck,
// asks only after nightfang.lck.
void WorldLock::Entered(LockWaitResult r, int error, int64_t start, bool recordsOnly) {
  std::string gone;
  if (r == LockWaitResult::kTaken && !StillNamed(&gone, recordsOnly)) {
    UnlockAll();
    held_.clear();
    depth_ = 0;
    throw WorldLockRefused(LockRefusal::kReplaced, gone + kReplacedText);
  }
  if (r != LockWaitResult::kTaken) {
    depth_ = 0;
    const std::string text = LockWaitText(r, error, wait_.deadlineMs);
    if (r == LockWaitResult::kTimedOut) {
      throw WorldLockRefused(LockRefusal::kBusy, "the city is busy: the world lock was " + text);
    }
    if (r == LockWaitResult::kStopped) {
      throw WorldLockRefused(LockRefusal::kStopped, "world lock: " + text);
    }
    throw std::runtime_error("world lock: " + text);
  }
  enteredNs_ = NowNs();
  const int64_t waited = enteredNs_ - start;
  ++stats_.sections;
  stats_.totalWaitNs += waited;
  if (waited > stats_.longestWaitNs) {
    stats_.longestWaitNs = waited;
    stats_.longestWaitAt = stats_.sections;
  }
}

LockWaitResult WorldLock::PassAhead(LockDeadline& deadline, uint64_t ticket, int kind, int* error) {
  std::atomic_ref<uint64_t> turn(shared_->turn);
  uint64_t ahead = ticket;
  for (;;) {
    // The nearest ticket before ahead, not yet known to be in, whose
    // holder this one must not pass: a writer, or a holder of the other
    // kind (a reader for a record holder, a record holder for a reader),
    // or one not yet marked (counted as a writer).
    const uint64_t in = turn.load();
    bool blocks = false;
    while (ahead > in && ahead + kKinds > ticket + 1) {
      --ahead;
      const uint16_t mark = std::atomic_ref<uint16_t>(shared_->kinds[ahead % kKinds]).load();
      if (mark / 4 != (ahead & kKindTicketMask) || mark % 4 != kind) {
        blocks = true;
        break;
      }
    }
    if (!blocks) return LockWaitResult::kTaken;
    const off_t at = QueueByte(ahead);
    const LockWaitResult r = TakeByte(deadline, fd_, F_RDLCK, at, error);
    if (r != LockWaitResult::kTaken) return r;
    Unlock(fd_, at);
    // He is through (and every ticket before his); or he gave up or died
    // before he got in, or one of his kind passed him, and the next one
    // before him is waited for.
    if (turn.load() > ahead) return LockWaitResult::kTaken;
  }
}

void WorldLock::LeaveQueue() {
  if (queueLast_ < 0) return;
  // The bytes from the first ticket waited for to this holder's own, in
  // one call; when the range wraps round the queue's end, in two.
  auto unlockRange = [this](off_t first, off_t last) {
    struct flock fl = Range(F_UNLCK, first);
    fl.l_len = last - first + 1;
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
    }
  };
  if (queueFirst_ < 0 || queueFirst_ > queueLast_) {
    if (queueFirst_ >= 0) unlockRange(queueFirst_, kQueueBase + kQueueBytes - 1);
    unlockRange(kQueueBase, queueLast_);
  } else {
    unlockRange(queueFirst_, queueLast_);
  }
  queueFirst_ = queueLast_ = -1;
}

// Every lock of this holder in the lock files of the parts given (a bit
// each), one call a file (the whole file: the kernel needs no spare
// entries to split a lock then).
void WorldLock::UnlockParts(uint32_t parts) {
  for (int part = 0; part < kRecordParts; ++part) {
    if ((parts & (1u << part)) == 0) continue;
    struct flock fl = Range(F_UNLCK, 0);
    fl.l_len = 0;
    while (::fcntl(PartFd(part), F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
    }
  }
  partsHeld_ = 0;
}

// Every lock of this holder in the lock files but sessions.lck.
void WorldLock::UnlockAll() {
  UnlockParts(kAllParts);
  queueFirst_ = queueLast_ = -1;
}

void WorldLock::Leave() {
  if (depth_ == 0 || --depth_ > 0) return;
  const int64_t held = NowNs() - enteredNs_;
  if (mode_ == Mode::kExclusive) {
    std::atomic_ref<uint64_t> version(shared_->version);
    version.store(version.load() + 1);
  } else if (mode_ == Mode::kRecordWrite) {
    for (const RecordKey& k : held_) {
      std::atomic_ref<uint64_t>(shared_->recordWords[RecordWordSlot(k)])
          .fetch_add(kRecordWriterLeft);
    }
    // The last writer out wakes the reads that wait for a moment with none.
    const uint64_t now =
        std::atomic_ref<uint64_t>(shared_->records).fetch_add(kRecordWriterLeft) +
        kRecordWriterLeft;
    if ((now & kRecordWritersMask) == 0 &&
        std::atomic_ref<uint32_t>(shared_->recordWaiters).load() != 0) {
      WakeWaitingReads(shared_->records);
    }
  }
  // A record section came through the queue and left it on the way in.
  if (mode_ == Mode::kRecordWrite || mode_ == Mode::kRecordRead) {
    UnlockParts(partsHeld_);
  } else {
    UnlockAll();
  }
  held_.clear();
  stats_.totalHoldNs += held;
  if (held > stats_.longestHoldNs) {
    stats_.longestHoldNs = held;
    stats_.longestHoldAt = stats_.sections;
  }
}

void WorldLock::Read(FunctionRef<void()> read) {
  if (depth_ > 0) {
    read();
    return;
  }
  if (fd_ < 0) throw std::runtime_error("world lock: lock file not open");
  std::atomic_ref<uint64_t> version(shared_->version);
  std::atomic_ref<uint64_t> records(shared_->records);
  // The clock is read only when the read waits for record writers.
  int64_t waitUntil = 0;  // set by the first wait for record writers
  int64_t waitedFrom = 0;
  int64_t waitedTo = 0;
  for (int attempt = 0; attempt < kOptimisticTries;) {
    const uint64_t before = version.load();
    const uint64_t recordsBefore = records.load();
    if (before % 2 != 0) break;
    if ((recordsBefore & kRecordWritersMask) != 0) {
      if (waitedFrom == 0) waitedFrom = NowNs();
      const bool again = AwaitRecordWriters(recordsBefore, &waitUntil);
      waitedTo = NowNs();
      if (!again) break;
      continue;
    }
    RefuseReadIfReplaced();
    read();
    if (records.load() == recordsBefore && version.load() == before) {
      ++stats_.optimisticReads;
      if (waitedFrom != 0) NoteReadWait(waitedTo - waitedFrom);
      return;
    }
    ++attempt;
  }
  // A writer is in his section (or record writers stayed in all the
  // wait): the read is made in a shared world section, which waits for
  // them to leave.
  if (waitedFrom != 0) NoteReadWait(NowNs() - waitedFrom);
  EnterShared();
  const LeaveAtEnd leaving{*this};
  read();
}

// Waits until the record writers' count is no longer the one in seen
// (the last writer out wakes the waiters), until *untilNs (set at the
// first wait, kRecordWritersWaitNs on). False once that has passed. A
// stop signal ends the wait with WorldLockRefused.
bool WorldLock::AwaitRecordWriters(uint64_t seen, int64_t* untilNs) {
  const int64_t now = NowNs();
  if (*untilNs == 0) *untilNs = now + std::min<int64_t>(kRecordWritersWaitNs,
                                                        int64_t{wait_.deadlineMs} * 1000000);
  if (now >= *untilNs) return false;
  const int64_t left = *untilNs - now;
  struct timespec timeout {};
  timeout.tv_sec = static_cast<time_t>(left / 1000000000);
  timeout.tv_nsec = static_cast<long>(left % 1000000000);
  std::atomic_ref<uint32_t> waiters(shared_->recordWaiters);
  waiters.fetch_add(1);
  // Counted as a waiter before the count is asked again: a writer who
  // leaves after this sees the waiter and wakes him, one who left before
  // changed the count and the wait returns at once.
  const uint32_t writers = static_cast<uint32_t>(seen & kRecordWritersMask);
  const long rc =
      ::syscall(SYS_futex, WritersCount(shared_->records), FUTEX_WAIT, writers, &timeout, nullptr, 0);
  const int e = errno;
  waiters.fetch_sub(1);
  if (rc != 0 && e == EINTR && wait_.stopRequested && wait_.stopRequested()) {
    throw WorldLockRefused(LockRefusal::kStopped,
                           "world lock: " + LockWaitText(LockWaitResult::kStopped, 0));
  }
  return rc == 0 || e != ETIMEDOUT;
}

// Before a read without a lock: only nightfang.lck matters here, as the
// words the read trusts are mapped from it, and every writer, whichever
// lock files his records are on, marks himself in them.
void WorldLock::RefuseReadIfReplaced() {
  if (NamesFile(path_, dev_, ino_)) return;
  replaced_ = true;
  throw WorldLockRefused(LockRefusal::kReplaced, path_ + kReplacedText);
}

// A read's wait for record writers counts as a wait for the lock.
void WorldLock::NoteReadWait(int64_t waitedNs) {
  stats_.totalWaitNs += waitedNs;
  if (waitedNs > stats_.longestWaitNs) {
    stats_.longestWaitNs = waitedNs;
    stats_.longestWaitAt = stats_.sections;
  }
}

void WorldLock::ReadRecords(const RecordKey* keys, size_t count, FunctionRef<void()> read) {
  if (depth_ > 0) {
    read();
    return;
  }
  if (fd_ < 0) throw std::runtime_error("world lock: lock file not open");
  constexpr size_t kMostWords = 8;
  CheckKeys(keys, count);
  std::atomic_ref<uint64_t> version(shared_->version);
  uint64_t seen[kMostWords];
  auto word = [this, keys](size_t i) {
    return std::atomic_ref<uint64_t>(shared_->recordWords[RecordWordSlot(keys[i])]);
  };
  for (int attempt = 0; attempt < kOptimisticTries && count <= kMostWords; ++attempt) {
    const uint64_t before = version.load();
    bool writerIn = before % 2 != 0;
    for (size_t i = 0; i < count && !writerIn; ++i) {
      seen[i] = word(i).load();
      writerIn = (seen[i] & kRecordWritersMask) != 0;
    }
    if (writerIn) break;
    RefuseReadIfReplaced();
    read();
    bool same = version.load() == before;
    for (size_t i = 0; i < count && same; ++i) same = word(i).load() == seen[i];
    if (same) {
      ++stats_.optimisticReads;
      return;
    }
  }
  // A writer of one of them is in: a reading record section waits for him.
  EnterRecords(keys, count, false);
  const LeaveAtEnd leaving{*this};
  read();
}


bool WorldLock::MapShared(const std::string& path, std::string* err) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  // The words' blocks are allocated before they are mapped (a first write
  // to a page of a file with a hole, on a full disk, would be a SIGBUS),
  // and nothing a holder has written yet is overwritten.
  if (st.st_size < static_cast<off_t>(sizeof(WorldShared))) {
    const int e = ::posix_fallocate(fd_, 0, sizeof(WorldShared));
    if (e != 0) {
      *err = path + ": " + std::strerror(e);
      return false;
    }
  }
  void* at = ::mmap(nullptr, sizeof(WorldShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (at == MAP_FAILED) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  shared_ = static_cast<WorldShared*>(at);
  return true;
}

void WorldLock::UnmapShared() {
  if (shared_ == nullptr) return;
  ::munmap(shared_, sizeof(WorldShared));
  shared_ = nullptr;
}

LockResult WorldLock::MarkOnline(int player, PlayerUse* use, std::string* err) {
  if (fd_ < 0 || player < 1 || player > kMostPlayer) {
    *err = "no such player mark";
    return LockResult::kError;
  }
  LockResult r = TryLock(sessionsFd_, F_WRLCK, kInUseBase + player, err);
  if (r == LockResult::kBusy) {
    *use = LockedByOther(sessionsFd_, kOnlineBase + player) ? PlayerUse::kOnline : PlayerUse::kInUse;
    return r;
  }
  if (r != LockResult::kTaken) return r;
  r = TryLock(sessionsFd_, F_WRLCK, kOnlineBase + player, err);
  if (r != LockResult::kTaken) {
    // Nobody takes the online mark without the in-use one first; busy here
    // means a holder that does not follow the rules. Counted as online.
    Unlock(sessionsFd_, kInUseBase + player);
    *use = PlayerUse::kOnline;
    return r;
  }
  r = Checked(r, sessionsFd_, kOnlineBase + player, err);
  if (r != LockResult::kTaken) Unlock(sessionsFd_, kInUseBase + player);
  return r;
}

LockResult WorldLock::MarkInUse(int player, std::string* err) {
  if (fd_ < 0 || player < 1 || player > kMostPlayer) {
    *err = "no such player mark";
    return LockResult::kError;
  }
  return Checked(TryLock(sessionsFd_, F_WRLCK, kInUseBase + player, err), sessionsFd_,
                 kInUseBase + player, err);
}

void WorldLock::Unmark(int player) {
  if (fd_ < 0 || player < 1 || player > kMostPlayer) return;
  Unlock(sessionsFd_, kOnlineBase + player);
  Unlock(sessionsFd_, kInUseBase + player);
}

LockResult WorldLock::MarkSlot(int slot, std::string* err) {
  if (fd_ < 0 || slot < 0 || slot > kMostPresenceSlot) {
    *err = "no such presence mark";
    return LockResult::kError;
  }
  return Checked(TryLock(online_.fd, F_WRLCK, kSlotBase + slot, err), online_.fd, kSlotBase + slot,
                 err);
}

void WorldLock::UnmarkSlot(int slot) {
  if (fd_ < 0 || slot < 0 || slot > kMostPresenceSlot) return;
  Unlock(online_.fd, kSlotBase + slot);
}

bool WorldLock::SlotHeldByOther(int slot) const {
  if (fd_ < 0 || slot < 0 || slot > kMostPresenceSlot) return false;
  return LockedByOther(online_.fd, kSlotBase + slot);
}

PlayerUse WorldLock::UseOf(int player) const {
  if (fd_ < 0 || player < 1 || player > kMostPlayer) return PlayerUse::kFree;
  if (LockedByOther(sessionsFd_, kOnlineBase + player)) return PlayerUse::kOnline;
  if (LockedByOther(sessionsFd_, kInUseBase + player)) return PlayerUse::kInUse;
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
  FindOnline(sessionsFd_, 1, upTo, online);
  return online;
}
