// The locks every program takes on one game directory, all of them
// advisory locks on byte ranges of lock files. On nightfang.lck and its
// three parts nightfang.1.lck to nightfang.3.lck what a section needs:
//
//   record bytes      one byte per record (a player, a street, a dojo, a
//                     mail slot, a presence slot) and per hash of a
//                     player's BBS name and of his alias (a newcomer's
//                     checks that no one has them), at 0x200000 + kind *
//                     2^24 + number, in the part of its number modulo 4. A
//                     record section changes a few records while other
//                     record sections change others: it takes the bytes of
//                     its records exclusive (a reading one shared), and
//                     never waits for one while it has another (a byte
//                     found taken is waited for alone, the others let go
//                     and tried again once it is had), so that sections
//                     never wait in a chain, nor in a circle.
//   the world lock    all record bytes, in one range in each part (the
//                     last part first, nightfang.lck last): exclusive and
//                     short for one read-modify-write of records that
//                     another session may change at the same moment (read
//                     as on disk now, change, write) where the records are
//                     not known beforehand (a search for a free one) or
//                     are many; shared for a read of the whole world,
//                     which so waits for the record writers in their
//                     sections and sees no record half written. Never held
//                     across a wait for the caller.
//   the queue         in front of both, on nightfang.lck: who has to wait
//                     draws a ticket and holds the queue's byte for it,
//                     then waits until the bytes of the tickets before his
//                     are let go (by a reader or a record section once he
//                     is in, by a writer once he is out, by anyone who
//                     gives up his place or dies). So waiters go in the
//                     order they came: readers and record sections begun
//                     while a writer waits go after him and never starve
//                     him, record sections never starve a waiting reader
//                     (who needs every record byte free of writers), and
//                     no writer is passed by later ones more than a few
//                     times (kMostPasses in the .cc: a writer who finds
//                     the world lock free may take it at once, a few times
//                     between two who came through the queue, which spares
//                     most of them a wake-up). Readers do not wait for
//                     readers queued ahead, nor record sections for record
//                     sections. With nobody queued a record section takes
//                     no ticket: it goes straight to its records.
//   the world's words the file's first bytes, mapped by every holder: the
//                     queue's next ticket, and the world's version, odd
//                     while a writer is in his section, and beside it the
//                     record writers in their sections and a count of
//                     those who left. A Read that sees the same even
//                     version and no record writer, before and after, read
//                     no half of a section, and so takes no lock at all.
//                     A Read that finds record writers in waits (a futex
//                     on their count, woken by the last one out) up to
//                     10 ms for a moment with none, rather than
//                     queue for the world lock: a reader queued holds up
//                     every record section begun after him.
//   the record words  after them, a word per record (by kind and number,
//                     modulo kRecordWordSlots; two records may share one),
//                     counted like the record writers' word by the
//                     writers of its records: a ReadRecords that sees no
//                     writer in and the same word before and after read
//                     those records whole, without a lock
//
// and on sessions.lck the locks a session keeps for its whole run:
//
//   the game hold     shared by every session for its whole run; exclusive
//                     for a city reset, which so never runs while anyone
//                     plays and keeps new sessions out while it runs
//   player marks      per player record: "online" while a session plays
//                     him, "in use" while a session plays him or fights him
//
// and on online.lck one more of them:
//
//   presence marks    per slot of the presence record (records/presence.h),
//                     held by the session whose slot it is
//
// Several files, because the kernel keeps one list of the locks of each
// file and walks it, under one spin lock per file, for every lock taken,
// left or asked about: with a hundred sessions the marks and holds are
// some four hundred entries, which the world lock, taken several times a
// command by every session, then need not walk; and W, which asks after
// every session's presence mark, walks a list of one entry a session, not
// of four. And few locks taken at
// all, because under that spin lock a hundred processes that each take
// one several times a command spend most of their time spinning: record
// sections in parallel on one file spent four fifths of their time there
// (bench/record_store), so their bytes are spread over four files, at the
// cost of four ranges for the world lock.
//
// The locks are Linux open-file-description locks: each WorldLock opens the
// file on its own, so two WorldLocks exclude each other exactly as two
// processes do (two sessions in one test process, a tool and the game), and
// the kernel drops every lock when its holder closes the file or dies, so a
// crash or a SIGKILL never leaves a stale mark or holds up the queue. A
// writer who dies in his section leaves the version odd, a record writer
// the counts of record writers up: reads then take the lock, until the
// next exclusive section is through, or (a record writer) the next section
// that has every record byte, exclusive or shared, counts him out. sessions.lck is never written,
// nightfang.lck only in its mapped words.
//
// A record section never writes over a step that a stopped process left
// half done: a journal of one (records/world_journal.h) is settled by the
// next exclusive section only, and so a record writer that finds one lets
// go of his records and runs as an exclusive section instead.
//
// No wait for any of them lasts longer than its deadline (kLockWaitMs, see
// common/lock_wait.h): a holder that is stopped while it has the world lock
// costs the others one refused command, not their sessions. And each time
// a lock is taken, the file it is taken on must still be the file by that
// name: locks on a file that was deleted or replaced exclude nobody who
// opened the new one, so they are refused.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/function_ref.h"
#include "common/lock_wait.h"

inline constexpr char kWorldLockName[] = "nightfang.lck";
inline constexpr char kSessionLockName[] = "sessions.lck";
inline constexpr char kOnlineLockName[] = "online.lck";
inline constexpr int kMostPresenceSlot = 32767;

enum class LockResult {
  kTaken,  // this holder has it now
  kBusy,   // another holder has it
  kError,  // the lock cannot be taken at all (the error text says why)
};

// Why a world section could not be entered.
enum class LockRefusal {
  kBusy,      // another holder kept the world lock past the deadline
  kStopped,   // a stop signal came during the wait
  kReplaced,  // a lock file is no longer the file this holder locks
};

// Thrown by WorldLock::Enter and EnterShared when the section cannot be
// had; nothing of the section has run.
struct WorldLockRefused : std::runtime_error {
  WorldLockRefused(LockRefusal r, const std::string& what) : std::runtime_error(what), why(r) {}
  LockRefusal why;
};

// What a player record is to the sessions on this directory.
enum class PlayerUse {
  kFree,    // nobody plays or fights him
  kInUse,   // a session fights him (he is the opponent of an attack)
  kOnline,  // a session plays him
};

// Counters kept by every WorldLock for the world lock, in nanoseconds of
// the monotonic clock. Cheap enough to keep always.
struct WorldLockStats {
  int64_t sections = 0;       // world lock sections entered
  int64_t longestHoldNs = 0;  // longest time between taking and leaving
  int64_t longestWaitNs = 0;  // longest time spent waiting to take it
  int64_t totalHoldNs = 0;
  int64_t totalWaitNs = 0;
  int64_t optimisticReads = 0;  // Reads made without taking the lock
  int64_t longestWaitAt = 0;  // which section (1 the first) had the longest wait
  int64_t longestHoldAt = 0;  // and the longest hold
};

struct WorldShared;

// The records a record section locks: a kind (the file) and a record
// number (a presence slot counts from 0).
// kBbsName and kAlias are no records of a file: their number is a hash of
// a player's name (game/shared_world.h, NameKeys), which serialises those
// who write that name into player.dat with those who look for it there.
enum class RecordKind : uint8_t { kPlayer, kStreet, kDojo, kMail, kPresence, kBbsName, kAlias };
inline constexpr int kRecordKinds = 7;
// Record numbers from 0 to this have a byte of their own.
inline constexpr int kMostRecordKey = (1 << 24) - 1;

struct RecordKey {
  RecordKind kind;
  int n;
  friend bool operator==(const RecordKey&, const RecordKey&) = default;
};

// True when k has a byte of its own (a section may lock it).
constexpr bool HasRecordByte(const RecordKey& k) {
  return static_cast<int>(k.kind) < kRecordKinds && k.n >= 0 && k.n <= kMostRecordKey;
}

class WorldLock {
 public:
  WorldLock() = default;
  WorldLock(const WorldLock&) = delete;
  WorldLock& operator=(const WorldLock&) = delete;
  ~WorldLock() { Close(); }

  // Opens (creating when missing) the lock files in dir, each with a
  // description of its own. Takes no lock.
  bool Open(const std::string& dir, std::string* err);
  // Drops every lock of this holder.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // How long the world lock is waited for and what ends the wait early
  // (by default kLockWaitMs and nothing).
  void SetWait(LockWait wait) { wait_ = std::move(wait); }
  // True once a lock was refused because a lock file is no longer the
  // file this holder opened (deleted, or another file put in its place).
  bool Replaced() const { return replaced_; }

  // --- The game hold -----------------------------------------------------
  // The shared hold of a session. While an exclusive holder has it, waits
  // up to waitMs (0: not at all) for it to end, then gives kBusy (also when
  // the stop check of SetWait ends the wait). kError when the lock file is
  // no longer the file by its name.
  LockResult HoldShared(int waitMs, std::string* err);
  // The exclusive hold of a city reset; never waits.
  LockResult HoldExclusive(std::string* err);
  void ReleaseHold();
  bool Holds() const { return hold_; }

  // --- The world lock ----------------------------------------------------
  // Waits while another holder has it, up to the deadline of SetWait;
  // throws WorldLockRefused when the wait ends without it or the lock file
  // was replaced, std::runtime_error when the kernel refuses the lock. Not
  // reentrant: use WorldSection, which nests.
  void Enter();
  // The same lock shared, for reading a record whole while no other holder
  // writes: readers do not wait for one another. Inside a section of this
  // holder (of either kind) it nests. Leave() ends it.
  void EnterShared();
  // A record section on keys (writing: each record exclusive; reading:
  // shared). Waits as Enter does and is refused as it is; a key out of
  // range is a std::invalid_argument. A writing one that finds a journal
  // of a stopped step is an exclusive section instead (and recovers).
  // Inside an exclusive section of this holder it nests; inside a record
  // section when its keys are among the ones held (a reading one also
  // inside a writing one or a shared world section); anything else is a
  // std::logic_error. Leave() ends it.
  void EnterRecords(const RecordKey* keys, size_t count, bool write);
  void Leave();
  bool InSection() const { return depth_ > 0; }
  // Runs read, which only reads records into the caller's own memory and
  // may be run again, so that what it read is one moment's world. Without
  // a lock when no writer of either kind is in his section meanwhile
  // (twice at most); else as a shared world section, in the queue's order
  // (ahead of it, it could wait for ever for the record bytes while
  // record writers come and go). Inside a section of this holder, read
  // just runs. Refused as EnterShared is; a lock file replaced refuses it
  // too.
  void Read(FunctionRef<void()> read);
  // The same for a read of the records of keys alone (read reads nothing
  // else): without a lock when no writer of them, nor an exclusive
  // writer, is in his section meanwhile (twice at most); else as a
  // reading record section on them, which waits for their writers only.
  // Inside a section of this holder, read just runs. A key out of range
  // is a std::invalid_argument; refused as EnterRecords is.
  void ReadRecords(const RecordKey* keys, size_t count, FunctionRef<void()> read);
  void ReadRecords(std::initializer_list<RecordKey> keys, FunctionRef<void()> read) {
    ReadRecords(keys.begin(), keys.size(), read);
  }

  // --- Player marks (record numbers 1 to 32767) ----------------------------
  // A session's own player: the in-use and online marks together. kBusy
  // when another session plays or fights him; *use then says which. The
  // marks never wait; kError (and Replaced()) when the lock file was
  // replaced.
  LockResult MarkOnline(int player, PlayerUse* use, std::string* err);
  // An opponent for the length of a fight: the in-use mark alone. kBusy
  // when he plays or another session fights him.
  LockResult MarkInUse(int player, std::string* err);
  // Drops this holder's marks of the player (both, when it has both).
  void Unmark(int player);

  // How the player stands, as another holder sees him. Marks of this very
  // holder do not count: a session sees its own player as free.
  PlayerUse UseOf(int player) const;
  // The players from 1 to upTo that some other holder has online, in order.
  std::vector<int> OnlinePlayers(int upTo) const;

  // --- Presence marks (slots 0 to kMostPresenceSlot of records/presence) --
  // A session's slot in the presence record, held for its whole run; never
  // waits: kBusy when another session holds it.
  LockResult MarkSlot(int slot, std::string* err);
  void UnmarkSlot(int slot);
  // True when another holder has the slot's mark: its session still runs.
  // A session that died (SIGKILL, a power cut) left no mark behind.
  bool SlotHeldByOther(int slot) const;

  const WorldLockStats& Stats() const { return stats_; }

 private:
  // What a holder is in, for the queue and for Leave.
  enum class Mode : uint8_t { kExclusive, kShared, kRecordWrite, kRecordRead };
  void Take(Mode mode);
  void Entered(LockWaitResult r, int error, int64_t start, bool recordsOnly = false);
  LockWaitResult PassAhead(LockDeadline& deadline, uint64_t ticket, int kind, int* error);
  uint64_t Queue(int kind);
  void InQueue(uint64_t ticket);
  bool Holds(const RecordKey* keys, size_t count) const;
  bool AwaitRecordWriters(uint64_t seen, int64_t* untilNs);
  void ForgetDeadRecordWriters();
  void NoteReadWait(int64_t waitedNs);
  void RefuseReadIfReplaced();
  LockWaitResult TakeRecordBytes(LockDeadline& deadline, short type, int* error);
  LockWaitResult TakeRange(LockDeadline& deadline, int fd, short type, off_t first, off_t last,
                           int* error);
  int PartFd(int part) const;
  void LeaveQueue();
  void UnlockParts(uint32_t parts);
  void UnlockAll();
  bool MapShared(const std::string& path, std::string* err);
  void UnmapShared();
  // False, with *gone the path of the file that is no longer the one
  // opened, when either file was deleted or replaced.
  bool StillNamed(std::string* gone, bool heldPartsOnly = false);
  // A lock just taken on sessions.lck at byte at, let go again when a file
  // was replaced.
  LockResult Checked(LockResult taken, int fd, off_t at, std::string* err);

  WorldShared* shared_ = nullptr;  // nightfang.lck's mapped words
  off_t queueFirst_ = -1;  // the queue's bytes this holder has
  off_t queueLast_ = -1;
  int fd_ = -1;  // nightfang.lck: the world lock, its queue, the world's words
  std::string path_;
  std::string dir_;  // where a journal of a stopped step is looked for
  dev_t dev_ = 0;  // the file opened, to tell it from one put in its place
  ino_t ino_ = 0;
  int sessionsFd_ = -1;  // sessions.lck: the game hold and the marks
  std::string sessionsPath_;
  dev_t sessionsDev_ = 0;
  ino_t sessionsIno_ = 0;
  std::string journalPath_;  // its journal, which a record writer looks for
  uint64_t noJournalAt_ = 1;  // the even version it last found none at (odd: not yet)
  bool hold_ = false;
  int depth_ = 0;
  Mode mode_ = Mode::kExclusive;
  std::vector<RecordKey> held_;  // a record section's keys, in lock order
  // The further lock files the record bytes are spread over (the first
  // part is in nightfang.lck), and the parts this holder has locks in.
  struct PartFile {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
  };
  std::vector<PartFile> parts_;
  PartFile online_;  // online.lck: the presence marks
  uint32_t partsHeld_ = 0;
  bool replaced_ = false;
  int64_t enteredNs_ = 0;
  LockWait wait_;
  LockTimer timer_;  // ends every wait of this holder at its deadline
  WorldLockStats stats_;
};

// Every exclusive section first settles a journal that a process stopped
// in the middle of a step left behind (records/world_journal.h).

// The world lock for one scope; nests within one holder.
class WorldSection {
 public:
  explicit WorldSection(WorldLock& lock) : lock_(lock) { lock_.Enter(); }
  ~WorldSection() { lock_.Leave(); }
  WorldSection(const WorldSection&) = delete;
  WorldSection& operator=(const WorldSection&) = delete;

 private:
  WorldLock& lock_;
};

// The world lock shared, for one scope (a read of a record another holder
// may be writing).
class WorldReadSection {
 public:
  explicit WorldReadSection(WorldLock& lock) : lock_(lock) { lock_.EnterShared(); }
  ~WorldReadSection() { lock_.Leave(); }
  WorldReadSection(const WorldReadSection&) = delete;
  WorldReadSection& operator=(const WorldReadSection&) = delete;

 private:
  WorldLock& lock_;
};

// A record section for one scope: writing (the records exclusive) or
// reading (shared).
class RecordSection {
 public:
  RecordSection(WorldLock& lock, std::initializer_list<RecordKey> keys, bool write = true)
      : lock_(lock) {
    lock_.EnterRecords(keys.begin(), keys.size(), write);
  }
  // The keys known only at run time (a list made beforehand).
  RecordSection(WorldLock& lock, const std::vector<RecordKey>& keys, bool write = true)
      : lock_(lock) {
    lock_.EnterRecords(keys.data(), keys.size(), write);
  }
  ~RecordSection() { lock_.Leave(); }
  RecordSection(const RecordSection&) = delete;
  RecordSection& operator=(const RecordSection&) = delete;

 private:
  WorldLock& lock_;
};

// The lock files' paths in dir.
std::string WorldLockPath(const std::string& dir);
std::string SessionLockPath(const std::string& dir);
std::string OnlineLockPath(const std::string& dir);
