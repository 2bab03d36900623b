// Record sections: which sections exclude which, how they nest, and that a
// whole-world read, a queued writer and a journal of a stopped step stay
// safe while single records are changed in parallel.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/function_ref.h"
#include "records/record_file.h"
#include "records/world_journal.h"
#include "records/world_lock.h"

namespace {

namespace fs = std::filesystem;

constexpr RecordKey Player(int n) { return {RecordKind::kPlayer, n}; }
constexpr RecordKey Street(int n) { return {RecordKind::kStreet, n}; }

class LockDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nfrecords.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Open(WorldLock& lock, int waitMs = kLockWaitMs) {
    std::string err;
    ASSERT_TRUE(lock.Open(dir_, &err)) << err;
    lock.SetWait(LockWait{waitMs, {}});
  }
  std::string dir_;
};

// A section of one kind, entered on lock (and left by Leave).
struct Section {
  enum Kind { kWrite, kRead, kWorld, kWorldRead } kind;
  std::vector<RecordKey> keys;
  void Enter(WorldLock& lock) const {
    switch (kind) {
      case kWrite: lock.EnterRecords(keys.data(), keys.size(), true); break;
      case kRead: lock.EnterRecords(keys.data(), keys.size(), false); break;
      case kWorld: lock.Enter(); break;
      case kWorldRead: lock.EnterShared(); break;
    }
  }
};

Section Writes(std::vector<RecordKey> keys) { return {Section::kWrite, std::move(keys)}; }
Section Reads(std::vector<RecordKey> keys) { return {Section::kRead, std::move(keys)}; }
const Section kWorld{Section::kWorld, {}};
const Section kWorldRead{Section::kWorldRead, {}};

// True when lock (which does not wait) can enter s now; left again.
bool CanEnter(WorldLock& lock, const Section& s) {
  try {
    s.Enter(lock);
  } catch (const WorldLockRefused& e) {
    EXPECT_EQ(e.why, LockRefusal::kBusy);
    EXPECT_FALSE(lock.InSection());
    return false;
  }
  lock.Leave();
  return true;
}

TEST_F(LockDirTest, RecordSectionsExcludeWhatTheyMust) {
  struct Case {
    const char* name;
    Section held, asked;
    bool excluded;
  };
  const int kLast = kMostRecordKey;
  for (const Case& c : {
           Case{"same record written twice", Writes({Player(1)}), Writes({Player(1)}), true},
           Case{"other records", Writes({Player(1)}), Writes({Player(2)}), false},
           Case{"same number, other file", Writes({Player(3)}), Writes({Street(3)}), false},
           Case{"one of two records in common", Writes({Player(1), Street(7)}),
                Writes({Street(7), Player(5)}), true},
           Case{"the last record number", Writes({Street(kLast)}), Writes({Street(kLast)}), true},
           Case{"a read of a record written", Writes({Player(1)}), Reads({Player(1)}), true},
           Case{"a write of a record read", Reads({Player(1)}), Writes({Player(1)}), true},
           Case{"reads of one record", Reads({Player(1)}), Reads({Player(1)}), false},
           Case{"a read beside a write", Reads({Player(1)}), Writes({Player(2)}), false},
           Case{"a world section over a record writer", Writes({Player(1)}), kWorld, true},
           Case{"a record writer in a world section", kWorld, Writes({Player(9)}), true},
           Case{"a record reader in a world section", kWorld, Reads({Player(9)}), true},
           Case{"a world read over a record writer", Writes({Player(1)}), kWorldRead, true},
           Case{"a record writer in a world read", kWorldRead, Writes({Street(2)}), true},
           Case{"a record reader in a world read", kWorldRead, Reads({Street(2)}), false},
           Case{"a world read over a record reader", Reads({Street(2)}), kWorldRead, false},
           Case{"world reads", kWorldRead, kWorldRead, false},
           Case{"a world read in a world section", kWorld, kWorldRead, true},
       }) {
    SCOPED_TRACE(c.name);
    WorldLock holder, other;
    Open(holder);
    Open(other, 0);
    c.held.Enter(holder);
    EXPECT_EQ(CanEnter(other, c.asked), !c.excluded);
    holder.Leave();
    EXPECT_TRUE(CanEnter(other, c.asked)) << "everything was let go";
    EXPECT_TRUE(CanEnter(other, kWorld));
  }
}

TEST_F(LockDirTest, RecordSectionsNestOnlyOnWhatIsHeld) {
  struct Case {
    const char* name;
    Section outer, inner;
    bool nests;
  };
  for (const Case& c : {
           Case{"any record in a world section", kWorld, Writes({Player(4), Street(1)}), true},
           Case{"a record among the held", Writes({Player(1), Street(2)}), Writes({Street(2)}),
                true},
           Case{"a read of a record held", Writes({Player(1)}), Reads({Player(1)}), true},
           Case{"a record not held", Writes({Player(1)}), Writes({Player(2)}), false},
           Case{"a write in a record read", Reads({Player(1)}), Writes({Player(1)}), false},
           Case{"a read in a record read", Reads({Player(1), Player(2)}), Reads({Player(2)}), true},
           Case{"a record read in a world read", kWorldRead, Reads({Street(8)}), true},
           Case{"a record write in a world read", kWorldRead, Writes({Street(8)}), false},
           Case{"a world section in a record section", Writes({Player(1)}), kWorld, false},
           Case{"a world read in a record section", Writes({Player(1)}), kWorldRead, false},
       }) {
    SCOPED_TRACE(c.name);
    WorldLock lock, other;
    Open(lock);
    Open(other, 0);
    c.outer.Enter(lock);
    if (c.nests) {
      c.inner.Enter(lock);
      lock.Leave();
    } else {
      EXPECT_THROW(c.inner.Enter(lock), std::logic_error);
    }
    // The outer section is held as before, and goes whole.
    ASSERT_TRUE(lock.InSection());
    EXPECT_FALSE(CanEnter(other, kWorld));
    lock.Leave();
    EXPECT_FALSE(lock.InSection());
    EXPECT_TRUE(CanEnter(other, kWorld));
  }
  WorldLock lock;
  Open(lock);
  for (const RecordKey key : {Player(-1), Player(kMostRecordKey + 1),
                              RecordKey{static_cast<RecordKind>(kRecordKinds), 1}}) {
    EXPECT_THROW(RecordSection(lock, {key}), std::invalid_argument);
    EXPECT_FALSE(lock.InSection());
  }
}

// Waits until f is true, up to a few seconds.
bool Eventually(const std::function<bool()>& f) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::yield();
  }
  return f();
}

// True when thread tid (0: not started yet) is in system call nr now.
bool InSyscall(pid_t tid, long nr) {
  if (tid == 0) return false;
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long seen = -1;
  return static_cast<bool>(f >> seen) && seen == nr;
}

// Two records that one section always writes together, as a pair of
// equal numbers.
struct Pair {
  RecordFile file;
  explicit Pair(const std::string& dir) {
    std::string err;
    EXPECT_TRUE(file.Open(dir + "/pair.dat", 8, &err)) << err;
  }
  static std::string Record(int n) {
    const std::string text = std::to_string(n);
    return std::string(8 - text.size(), '0') + text;
  }
  void Write(int n) {
    file.Write(1, Record(n));
    file.Write(2, Record(n));
  }
};

// A lock-free read (of the world, or of the records alone) that a record
// writer overlaps is made again or under the lock, never returned half;
// with the writer in his section it waits for him.
TEST_F(LockDirTest, AReadNeverSeesHalfARecordWrite) {
  using ReadWith = std::function<void(WorldLock&, FunctionRef<void()>)>;
  const std::pair<const char*, ReadWith> reads[] = {
      {"Read", [](WorldLock& l, FunctionRef<void()> f) { l.Read(f); }},
      {"ReadRecords",
       [](WorldLock& l, FunctionRef<void()> f) { l.ReadRecords({Player(1), Player(2)}, f); }},
  };
  for (const auto& [name, readWith] : reads) {
    SCOPED_TRACE(name);
    WorldLock writer, reader;
    Open(writer);
    Open(reader);
    Pair w(dir_), r(dir_);
    w.Write(0);
    std::atomic<bool> done{false};
    std::thread writing([&] {
      for (int n = 1; !done.load(); ++n) {
        RecordSection section(writer, {Player(1), Player(2)});
        w.Write(n);
      }
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
      std::string first, second;
      readWith(reader, [&] {
        first = r.file.Read(1);
        second = r.file.Read(2);
      });
      torn += first != second ? 1 : 0;
    }
    done = true;
    writing.join();
    EXPECT_EQ(torn, 0) << "reads saw half a record section";
    EXPECT_TRUE(reader.Stats().sections > 0 || reader.Stats().totalWaitNs > 0)
        << "some reads met the writer and waited for him";

    const WorldLockStats quiet = reader.Stats();
    readWith(reader, [&] { r.file.Read(1); });
    EXPECT_EQ(reader.Stats().optimisticReads, quiet.optimisticReads + 1) << "no writer: no lock";

    reader.SetWait(LockWait{200, {}});
    RecordSection section(writer, {Player(1)});
    EXPECT_THROW(readWith(reader, [&] { r.file.Read(1); }), WorldLockRefused);
    EXPECT_FALSE(reader.InSection());
  }
}

// A read of some records does not wait for the writers of others; it
// waits for an exclusive writer and for a writer of its own records.
TEST_F(LockDirTest, AReadOfRecordsMeetsOnlyTheirWriters) {
  WorldLock writer, reader;
  Open(writer);
  Open(reader, 0);  // a read that needs the lock is refused at once
  const WorldLockStats before = reader.Stats();
  auto canRead = [&](std::initializer_list<RecordKey> keys) {
    try {
      reader.ReadRecords(keys, [] {});
    } catch (const WorldLockRefused& e) {
      EXPECT_EQ(e.why, LockRefusal::kBusy);
      return false;
    }
    return true;
  };
  {
    RecordSection section(writer, {Player(1), Street(4)});
    EXPECT_TRUE(canRead({Player(2), Street(1), Player(4)}));
    EXPECT_FALSE(canRead({Player(2), Street(4)})) << "a writer of one of them is in";
    EXPECT_FALSE(canRead({Player(1)}));
  }
  EXPECT_TRUE(canRead({Player(1), Street(4)})) << "the writer left";
  {
    WorldSection section(writer);
    EXPECT_FALSE(canRead({Player(9)})) << "an exclusive writer may write any record";
  }
  EXPECT_EQ(reader.Stats().optimisticReads, before.optimisticReads + 2);
  EXPECT_EQ(reader.Stats().sections, before.sections);
  EXPECT_THROW(reader.ReadRecords({Player(kMostRecordKey + 1)}, [] {}), std::invalid_argument);
}

// A Read that finds a record writer in waits for him to leave without
// queueing for the lock (a queued reader would hold up every record
// section behind him), and counts the wait as a lock wait.
TEST_F(LockDirTest, AReadWaitsForRecordWritersWithoutTheLock) {
  Pair r(dir_);
  r.Write(1);
  WorldLock writer;
  Open(writer);
  // The reader must be seen asleep in the kernel (a futex) before the
  // writer leaves, within the few milliseconds it waits so: on a loaded
  // machine that takes a few tries.
  bool asleep = false;
  for (int attempt = 0; attempt < 50 && !asleep; ++attempt) {
    WorldLock reader;
    Open(reader);
    std::optional<RecordSection> section;
    section.emplace(writer, std::initializer_list<RecordKey>{Player(1)});
    std::atomic<pid_t> tid{0};
    std::string read;
    std::thread reading([&] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      reader.Read([&] { read = r.file.Read(2); });
    });
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
         !asleep && std::chrono::steady_clock::now() < end;) {
      asleep = InSyscall(tid, SYS_futex);
    }
    section.reset();
    reading.join();
    EXPECT_EQ(read, Pair::Record(1));
    if (!asleep) continue;
    EXPECT_EQ(reader.Stats().sections, 0) << "the reader took no lock";
    EXPECT_EQ(reader.Stats().optimisticReads, 1);
    EXPECT_GT(reader.Stats().longestWaitNs, 0);
  }
  EXPECT_TRUE(asleep) << "the reader never waited";
}

// A record writer killed in his section leaves nothing locked; reads take
// the lock (and read right) until a section that has every record byte
// counts him out: the first whole-world read, after waiting for him in vain.
TEST_F(LockDirTest, ARecordWriterKilledInHisSectionHoldsNothingUp) {
  Pair r(dir_);
  r.Write(5);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WorldLock mine;
    std::string e;
    if (!mine.Open(dir_, &e)) _exit(2);
    Writes({Player(1), Player(2)}).Enter(mine);
    Pair w(dir_);
    w.file.Write(1, Pair::Record(6));  // half of his change
    if (::write(ready[1], "x", 1) != 1) _exit(3);
    ::pause();
    _exit(4);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  WorldLock probe;
  Open(probe, 0);
  EXPECT_FALSE(CanEnter(probe, Writes({Player(2)}))) << "the child is in";
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  WorldLock lock;
  Open(lock);
  EXPECT_TRUE(CanEnter(lock, Writes({Player(1), Player(2)})));
  std::string first;
  lock.ReadRecords({Player(1)}, [&] { first = r.file.Read(1); });
  EXPECT_EQ(first, Pair::Record(6));
  lock.Read([&] { first = r.file.Read(2); });
  EXPECT_EQ(first, Pair::Record(5));
  EXPECT_EQ(lock.Stats().optimisticReads, 0) << "a writer counted in: the reads took the lock";
  lock.Read([&] { first = r.file.Read(1); });
  lock.ReadRecords({Player(1), Player(2)}, [&] { first = r.file.Read(2); });
  EXPECT_EQ(lock.Stats().optimisticReads, 2) << "counted out by the world read";
}

// A journal that a stopped step left makes a record writer the exclusive
// section that rolls it back, before he writes anything.
TEST_F(LockDirTest, AJournalLeftBehindIsRecoveredBeforeARecordWrite) {
  Pair r(dir_);
  r.Write(1);
  WorldLock lock, probe;
  Open(lock);
  Open(probe, 0);
  // This writer found no journal before the step began: he looks again.
  { RecordSection before(lock, {Player(2)}); }
  {
    WorldLock stopped;
    Open(stopped);
    WorldSection section(stopped);
    WorldJournal journal(dir_);
    journal.KeepRecord(r.file, 1);
    journal.KeepRecord(r.file, 2);
    std::string err;
    ASSERT_TRUE(journal.Begin(&err)) << err;
    r.file.Write(1, Pair::Record(2));  // stopped after half the step
  }
  ASSERT_TRUE(fs::exists(fs::path(dir_) / kWorldJournalName));
  {
    RecordSection section(lock, {Player(1)});
    EXPECT_FALSE(fs::exists(fs::path(dir_) / kWorldJournalName));
    EXPECT_EQ(r.file.Read(1), Pair::Record(1)) << "the half step was rolled back first";
    EXPECT_FALSE(CanEnter(probe, Reads({Street(40)}))) << "as an exclusive section";
    r.file.Write(1, Pair::Record(3));
  }
  EXPECT_EQ(r.file.Read(1), Pair::Record(3));
  // With no journal a record writer is one again.
  RecordSection section(lock, {Player(1)});
  EXPECT_TRUE(CanEnter(probe, Reads({Street(40)})));
}

// A section that waits for one of its records has none of the others
// meanwhile: nobody waits behind a waiter (a chain, every link a wake-up).
// Player 2 is tried first (the last part first), Player 1 is taken.
TEST_F(LockDirTest, ASectionWaitingForARecordHasNoneOfTheOthers) {
  WorldLock holder, waiter, other;
  Open(holder);
  Open(waiter);
  Open(other, 0);
  Writes({Player(1)}).Enter(holder);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> in{false};
  std::thread waiting([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    RecordSection section(waiter, {Player(1), Player(2)});
    in = true;
  });
  ASSERT_TRUE(Eventually([&] { return InSyscall(tid, SYS_fcntl); })) << "the section never waited";
  EXPECT_TRUE(CanEnter(other, Writes({Player(2)}))) << "the waiter kept the record he had";
  EXPECT_FALSE(in.load());
  holder.Leave();
  waiting.join();
  EXPECT_TRUE(in.load());
  EXPECT_TRUE(CanEnter(other, Writes({Player(1), Player(2)}))) << "everything was let go";
}

// A writer, or a whole-world reader, who waits for record sections in
// theirs goes in before the record sections that came after him, although
// those want other records.
TEST_F(LockDirTest, AWaitingWorldSectionIsNotPassedByLaterRecordSections) {
  for (const Section& waiting : {kWorld, kWorldRead}) {
    SCOPED_TRACE(waiting.kind == Section::kWorld ? "writer" : "reader");
    WorldLock holder, world, late, probe;
    Open(holder);
    Open(world);
    Open(late);
    Open(probe, 0);
    Writes({Player(1)}).Enter(holder);
    std::mutex order;
    std::vector<std::string> turns;
    std::thread first([&] {
      waiting.Enter(world);
      {
        std::lock_guard<std::mutex> hold(order);
        turns.push_back("world");
      }
      world.Leave();
    });
    // Once he waits, a record section on another record that will not
    // wait is turned away, although nobody holds that record.
    ASSERT_TRUE(Eventually([&] { return !CanEnter(probe, Writes({Player(2)})); }))
        << "a record section went past the waiting one";
    std::atomic<pid_t> tid{0};
    std::thread second([&] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      RecordSection section(late, {Player(3)});
      std::lock_guard<std::mutex> hold(order);
      turns.push_back("record");
    });
    ASSERT_TRUE(Eventually([&] { return InSyscall(tid, SYS_fcntl); }))
        << "the later record section never waited";
    holder.Leave();
    first.join();
    second.join();
    EXPECT_EQ(turns, (std::vector<std::string>{"world", "record"}));
    EXPECT_TRUE(CanEnter(probe, kWorld)) << "everything was let go";
    // Nobody waits: a record section goes in without the queue again.
    EXPECT_TRUE(CanEnter(probe, Writes({Player(2)})));
  }
}

}  // namespace
