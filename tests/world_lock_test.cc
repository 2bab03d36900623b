// The game hold: a session holds the game shared from the command-line
// check to its end, a caller who arrives during a city reset is turned away
// untouched, and the city cannot be reset under a running game.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <cstring>

#include "common/random.h"
#include "game/game.h"
#include "records/layouts.h"
#include "records/record_file.h"
#include "records/world_lock.h"
#include "streetgen/streetgen.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

namespace fs = std::filesystem;

const std::string kInUse =
    "\x1b[0;1;31mThe game is in use on another node. Please try again in a few minutes.\r\n";

// Holds the game the way a city reset does: exclusively, with a lock file
// description of its own.
class OtherNode {
 public:
  explicit OtherNode(const std::string& dir) {
    std::string err;
    locked_ = lock_.Open(dir, &err) && lock_.HoldExclusive(&err) == LockResult::kTaken;
  }
  bool Locked() const { return locked_; }

 private:
  WorldLock lock_;
  bool locked_ = false;
};

// True when nobody holds the game's lock in dir.
bool LockIsFree(const std::string& dir) {
  OtherNode probe(dir);
  return probe.Locked();
}

std::map<std::string, std::string> Snapshot(const SessionHarness& h) {
  std::map<std::string, std::string> files;
  for (const char* name : {"player.dat", "map.dat", "camps.dat", "shops.dat", "mess.dat"}) {
    files[name] = h.FileBytes(name);
  }
  return files;
}

class GameLockTest : public SessionTest {
 protected:
  // A world with one returning player, a street and some mail for him, so
  // that a session which read or wrote anything would show it.
  void SetUp() override {
    WritePlayer(1, NewPlayer("JOHN", "DOE", "Johnny", "Blade", 2));
    RecordFile streets;
    std::string err;
    ASSERT_TRUE(streets.Open(GameFile("map.dat"), kStreetRecordLength, &err)) << err;
    StreetRecord s;
    s.Links = {2, 0, 0, 0, 0, 0};
    s.LastMaster = "Old Timer";
    for (int n = 1; n <= kStreetCount; ++n) streets.Write(n, EncodeStreet(s));
    RecordFile mail;
    ASSERT_TRUE(mail.Open(GameFile("mess.dat"), kMailRecordLength, &err)) << err;
    MailRecord m;
    m.FromFirst = "Police";
    m.FromLast = "HQ";
    m.ToBbsFirst = "JOHN";
    m.ToBbsLast = "DOE";
    m.Lines = {"hello", "", "", "", ""};
    m.Date = "12-01-2026";
    mail.Write(1, EncodeMail(m));
  }
};

TEST_F(GameLockTest, SecondCallerIsToldOnBothScreensAndNothingChanges) {
  const auto before = Snapshot(*this);
  OtherNode node(GameDir());
  ASSERT_TRUE(node.Locked());

  // Whatever the caller types, nothing is asked of him.
  Keys("\r");
  Keys("Q\r");
  EXPECT_EQ(RunSession(), 0);

  EXPECT_NE(Output().find("\x1b[2J\x1b[H\r\n" + kInUse), std::string::npos) << Printable(Output());
  EXPECT_NE(Output().find(kInUse + "\x1b[0;1;33m\r\n\r\nReturning to MOONLIT CRANE BBS.\r\n"),
            std::string::npos)
      << Printable(Output());
  EXPECT_EQ(Output().find("Nightfang ]["), std::string::npos) << "no title, no game";
  EXPECT_NE(Screen().find(kInUse), std::string::npos) << Printable(Screen());
  EXPECT_TRUE(Channel().closed);
  EXPECT_EQ(Snapshot(*this), before);
}

TEST_F(GameLockTest, MissingRecordFilesAreOnlyCreatedForTheSecondCaller) {
  fs::remove(GameFile("camps.dat"));
  fs::remove(GameFile("shops.dat"));
  OtherNode node(GameDir());
  ASSERT_TRUE(node.Locked());
  EXPECT_EQ(RunSession(), 0);
  EXPECT_NE(Output().find(kInUse), std::string::npos);
  EXPECT_TRUE(fs::exists(GameFile("camps.dat")));
  EXPECT_EQ(fs::file_size(GameFile("camps.dat")), 0u);
  EXPECT_EQ(fs::file_size(GameFile("shops.dat")), 0u);
}

// The lock is held while the session runs and is free again however the
// session ended.
struct Ending {
  const char* name;
  void (*script)(SessionHarness& h);
  int status;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class GameLockEnding : public GameLockTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(GameLockEnding, LockIsFreeAfterTheSession) {
  GetParam().script(*this);
  HangUp();
  EXPECT_EQ(RunSession(), GetParam().status);
  EXPECT_TRUE(LockIsFree(GameDir())) << "the lock outlived the session";
}

// The sysop's shell, run from the middle of a session, finds the game
// locked: another node calling now would be turned away.
TEST_F(GameLockTest, HeldWhileTheSessionRuns) {
  HangUp();
  RunSession();  // writes the drop files for the call below

  FakeClock clock;
  FakeChannel channel(clock);
  FakeConsole console(clock);
  bool heldInShell = false;
  console.shell = [&] { heldInShell = !LockIsFree(GameDir()); };
  console.PressKey(key::kF5, 100);
  channel.HangUpAt(300);
  Platform platform;
  platform.console = &console;
  platform.clock = &clock;
  platform.openChannel = [&channel](const DoorSession&, std::string*) {
    struct Borrowed : ::Channel {
      explicit Borrowed(::Channel& c) : c_(c) {}
      bool Carrier() override { return c_.Carrier(); }
      int Available() override { return c_.Available(); }
      int ReadByte() override { return c_.ReadByte(); }
      void Write(std::string_view b) override { c_.Write(b); }
      void Flush() override { c_.Flush(); }
      int WaitFd() const override { return -1; }
      void Close() override { c_.Close(); }
      ::Channel& c_;
    };
    return std::unique_ptr<::Channel>(std::make_unique<Borrowed>(channel));
  };
  EXPECT_EQ(RunNightfang(ConfigPath(), GameDir(), platform), 0);
  EXPECT_EQ(console.shells, 1);
  EXPECT_TRUE(heldInShell);
  EXPECT_TRUE(LockIsFree(GameDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, GameLockEnding,
    ::testing::Values(
        Ending{"Quit", [](SessionHarness& h) {
                 h.Keys("\r");
                 h.Keys(" ");
                 h.Keys(" ");
                 h.Keys("Q\r");
                 h.Keys("Y\r");
               }, 0},
        Ending{"HangUpAtTitle", [](SessionHarness&) {}, 0},
        Ending{"MissingDropFile", [](SessionHarness& h) {
                 h.writeDropFiles = false;
                 fs::remove(h.DropDir() + "/DOOR.SYS");
               }, kExitMissingFile}),
    [](const ::testing::TestParamInfo<Ending>& p) { return p.param.name; });

TEST_F(GameLockTest, NoCommandLineTakesNoLock) {
  OtherNode node(GameDir());
  ASSERT_TRUE(node.Locked());
  EXPECT_EQ(RunSession(""), kExitMissingFile);
  EXPECT_NE(Screen().find("You must state a .CNF file!"), std::string::npos);
  EXPECT_EQ(Screen().find("in use"), std::string::npos);
}

// A lock file that cannot be locked at all (here: a directory in its
// place; on a file system without advisory locks the kernel refuses the
// lock itself) stops the door before anything is read.
TEST_F(GameLockTest, ALockThatCannotBeTakenRefusesTheStart) {
  fs::create_directory(GameFile("nightfang.lck"));
  const auto before = Snapshot(*this);
  EXPECT_EQ(RunSession(), kExitMissingFile);
  EXPECT_NE(Screen().find("Cannot lock the game: " + GameFile("nightfang.lck")), std::string::npos)
      << Printable(Screen());
  ASSERT_FALSE(Notices().empty());
  EXPECT_EQ(Notices().back().rfind("Cannot lock the game: ", 0), 0u) << Notices().back();
  EXPECT_EQ(Output(), "") << "nothing reaches the caller's line";
  EXPECT_EQ(Snapshot(*this), before);
}

// --- streetgen ---------------------------------------------------------------

struct StreetgenRun {
  int status;
  std::string out, err;
};

StreetgenRun RunStreetgenIn(const std::string& dir, const std::string& answer) {
  std::istringstream in(answer);
  std::ostringstream out, err;
  Random random = MakeRandom("5");
  StreetgenRun r;
  r.status = RunStreetgen(dir, in, out, err, false, random);
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST_F(GameLockTest, StreetgenRefusesWhileAGameRunsAndWritesNothing) {
  {
    std::ofstream list(GameFile("MAP.LST"));
    for (int i = 0; i < 1200; ++i) list << "1 ";
  }
  fs::remove(GameFile("camps.dat"));
  const auto before = Snapshot(*this);

  {
    OtherNode node(GameDir());
    ASSERT_TRUE(node.Locked());
    const StreetgenRun r = RunStreetgenIn(GameDir(), "Y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "The game is in use on another node: the city cannot be reset while a game "
              "runs. Nothing was changed; try again when the game is over.\n");
    EXPECT_EQ(r.out, "") << "not even the question";
    EXPECT_FALSE(fs::exists(GameFile("camps.dat"))) << "no file created";
    EXPECT_EQ(Snapshot(*this), before);
  }

  // Once the game is over the reset goes through, and leaves the lock free.
  const StreetgenRun r = RunStreetgenIn(GameDir(), "Y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Snapshot(*this)["map.dat"], before.at("map.dat"));
  EXPECT_TRUE(LockIsFree(GameDir()));
}

TEST(WorldLockHold, ExclusiveAgainstSharedReleasedOnDestructionAndReportsItsErrors) {
  std::string tmpl = (fs::temp_directory_path() / "nflock.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  std::string err;
  {
    WorldLock first, second, reset;
    ASSERT_TRUE(first.Open(dir, &err) && second.Open(dir, &err) && reset.Open(dir, &err)) << err;
    EXPECT_EQ(first.HoldShared(0, &err), LockResult::kTaken);
    EXPECT_EQ(second.HoldShared(0, &err), LockResult::kTaken) << "sessions play at once";
    EXPECT_EQ(reset.HoldExclusive(&err), LockResult::kBusy);
    EXPECT_FALSE(reset.Holds());
    first.ReleaseHold();
    EXPECT_EQ(reset.HoldExclusive(&err), LockResult::kBusy) << "one session still plays";
    EXPECT_EQ(fs::file_size(SessionLockPath(dir)), 0u) << "the marks' lock file stays empty";
  }
  WorldLock again, late;
  ASSERT_TRUE(again.Open(dir, &err) && late.Open(dir, &err)) << err;
  EXPECT_EQ(again.HoldExclusive(&err), LockResult::kTaken);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(late.HoldShared(200, &err), LockResult::kBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200))
      << "waited for the reset to end";
  again.ReleaseHold();
  EXPECT_EQ(late.HoldShared(200, &err), LockResult::kTaken);

  WorldLock nowhere;
  EXPECT_FALSE(nowhere.Open(dir + "/no/such/dir", &err));
  EXPECT_NE(err.find("no/such/dir/nightfang.lck"), std::string::npos) << err;
  fs::remove_all(dir);
}

// What other holders see of one holder's marks, and that a holder's marks
// go when it closes.
TEST(WorldLockMarks, OnlineAndInUseMarksAsOthersSeeThem) {
  std::string tmpl = (fs::temp_directory_path() / "nfmarks.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  std::string err;
  WorldLock session, attacker, tool;
  ASSERT_TRUE(session.Open(dir, &err) && attacker.Open(dir, &err) && tool.Open(dir, &err)) << err;
  PlayerUse use = PlayerUse::kFree;
  ASSERT_EQ(session.MarkOnline(3, &use, &err), LockResult::kTaken);
  ASSERT_EQ(attacker.MarkInUse(5, &err), LockResult::kTaken);

  struct Case {
    int player;
    PlayerUse seen;
  };
  for (const Case& c : {Case{3, PlayerUse::kOnline}, Case{5, PlayerUse::kInUse},
                        Case{4, PlayerUse::kFree}}) {
    SCOPED_TRACE("player " + std::to_string(c.player));
    EXPECT_EQ(tool.UseOf(c.player), c.seen);
  }
  EXPECT_EQ(session.UseOf(3), PlayerUse::kFree) << "a holder does not see its own marks";
  EXPECT_EQ(tool.OnlinePlayers(10), std::vector<int>{3});

  // Nobody else may play or fight a marked player, and the refusal says why.
  EXPECT_EQ(attacker.MarkInUse(3, &err), LockResult::kBusy);
  EXPECT_EQ(tool.MarkOnline(3, &use, &err), LockResult::kBusy);
  EXPECT_EQ(use, PlayerUse::kOnline);
  EXPECT_EQ(tool.MarkOnline(5, &use, &err), LockResult::kBusy);
  EXPECT_EQ(use, PlayerUse::kInUse);
  EXPECT_EQ(tool.UseOf(5), PlayerUse::kInUse) << "a refused try leaves nothing behind";

  attacker.Unmark(5);
  EXPECT_EQ(tool.UseOf(5), PlayerUse::kFree);
  session.Close();
  EXPECT_EQ(tool.UseOf(3), PlayerUse::kFree);
  EXPECT_TRUE(tool.OnlinePlayers(10).empty());
  fs::remove_all(dir);
}

// The online search asks ranges, not single marks: marks held by many
// holders anywhere in the range (both ends, neighbours, taken in any order)
// are all found, in order, the asker's own passed over, in-use marks not
// counted.
TEST(WorldLockMarks, OnlinePlayersFindsEveryOtherHoldersMarkInOrder) {
  std::string tmpl = (fs::temp_directory_path() / "nfonline.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  std::string err;
  const std::vector<int> marked{32767, 2, 1, 500, 3, 499, 20000, 32766};
  std::vector<std::unique_ptr<WorldLock>> holders;
  for (int player : marked) {
    holders.push_back(std::make_unique<WorldLock>());
    ASSERT_TRUE(holders.back()->Open(dir, &err)) << err;
    PlayerUse use = PlayerUse::kFree;
    ASSERT_EQ(holders.back()->MarkOnline(player, &use, &err), LockResult::kTaken) << player;
  }
  WorldLock fighter, asker;
  ASSERT_TRUE(fighter.Open(dir, &err) && asker.Open(dir, &err)) << err;
  ASSERT_EQ(fighter.MarkInUse(700, &err), LockResult::kTaken);
  PlayerUse use = PlayerUse::kFree;
  ASSERT_EQ(asker.MarkOnline(498, &use, &err), LockResult::kTaken);

  struct Case {
    int upTo;
    std::vector<int> online;
  };
  for (const Case& c : {Case{32767, {1, 2, 3, 499, 500, 20000, 32766, 32767}},
                        Case{499, {1, 2, 3, 499}}, Case{1, {1}}, Case{0, {}}}) {
    SCOPED_TRACE("up to " + std::to_string(c.upTo));
    EXPECT_EQ(asker.OnlinePlayers(c.upTo), c.online);
  }
  holders[3]->Close();  // 500 leaves
  EXPECT_EQ(asker.OnlinePlayers(1000), (std::vector<int>{1, 2, 3, 499}));
  fs::remove_all(dir);
}

// --- Waits for the world lock -------------------------------------------

std::string LockDir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
  EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
  return tmpl;
}

// The refusal a section of lock gets, or nothing when it is entered (and
// then left again).
std::optional<LockRefusal> TryEnter(WorldLock& lock, bool exclusive) {
  try {
    if (exclusive) lock.Enter();
    else lock.EnterShared();
  } catch (const WorldLockRefused& e) {
    return e.why;
  }
  lock.Leave();
  return std::nullopt;
}

// A reader that comes while a writer waits for readers to leave queues
// behind the writer: he is not let in ahead of him, and once the first
// reader leaves the writer has his turn before him.
TEST(WorldLockWait, AReaderQueuesBehindAWaitingWriter) {
  const std::string dir = LockDir("nfturn");
  std::string err;
  WorldLock reading, writer, late, probe;
  for (WorldLock* l : {&reading, &writer, &late, &probe}) ASSERT_TRUE(l->Open(dir, &err)) << err;
  probe.SetWait(LockWait{0, {}});
  reading.EnterShared();
  EXPECT_EQ(TryEnter(probe, false), std::nullopt) << "readers share the lock";

  std::mutex order;
  std::vector<std::string> turns;
  std::thread writing([&] {
    WorldSection section(writer);
    std::lock_guard<std::mutex> hold(order);
    turns.push_back("writer");
  });
  // Once the writer waits, a reader that will not wait is turned away,
  // although only readers hold the lock.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::optional<LockRefusal> refused;
  while (!refused && std::chrono::steady_clock::now() < until) {
    refused = TryEnter(probe, false);
    std::this_thread::yield();
  }
  ASSERT_EQ(refused, LockRefusal::kBusy) << "a reader went past the waiting writer";
  std::thread reader([&] {
    WorldReadSection section(late);
    std::lock_guard<std::mutex> hold(order);
    turns.push_back("reader");
  });
  reading.Leave();
  writing.join();
  reader.join();
  EXPECT_EQ(turns, (std::vector<std::string>{"writer", "reader"}));
  EXPECT_EQ(writer.Stats().sections, 1);
  EXPECT_GT(writer.Stats().longestWaitNs, 0);
  EXPECT_EQ(TryEnter(probe, true), std::nullopt) << "everything was let go";
  fs::remove_all(dir);
}

// Writers who have to wait go in the order they came, and one that gave
// up his place (a wait of no time) or was killed while he waited holds
// nobody up.
TEST(WorldLockWait, WaitingWritersGoInTheOrderTheyCame) {
  const std::string dir = LockDir("nforder");
  std::string err;
  WorldLock holder, quitter;
  ASSERT_TRUE(holder.Open(dir, &err) && quitter.Open(dir, &err)) << err;
  holder.EnterShared();  // a reader in, so that every writer queues

  // A writer in another process queues first and is killed in the queue.
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    WorldLock mine;
    std::string e;
    if (!mine.Open(dir, &e)) _exit(2);
    mine.Enter();
    _exit(3);
  }
  WorldLock probe;
  ASSERT_TRUE(probe.Open(dir, &err)) << err;
  probe.SetWait(LockWait{0, {}});
  // Waits until a writer waits: a reader who will not wait is turned away.
  auto queued = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (TryEnter(probe, false) == LockRefusal::kBusy) return true;
      std::this_thread::yield();
    }
    return false;
  };
  ASSERT_TRUE(queued()) << "the writer in the other process never queued";

  std::mutex order;
  std::vector<int> turns;
  std::vector<std::unique_ptr<WorldLock>> writers;
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    writers.push_back(std::make_unique<WorldLock>());
    ASSERT_TRUE(writers.back()->Open(dir, &err)) << err;
    if (n == 2) {
      quitter.SetWait(LockWait{0, {}});
      EXPECT_EQ(TryEnter(quitter, true), LockRefusal::kBusy) << "gives up his place at once";
    }
    WorldLock& w = *writers.back();
    std::atomic<pid_t> tid{0};
    threads.emplace_back([&w, &order, &turns, &tid, n] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      WorldSection section(w);
      std::lock_guard<std::mutex> hold(order);
      turns.push_back(n);
    });
    // The next writer comes only once this one waits in the kernel.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto waiting = [&] {
      if (tid == 0) return false;
      std::ifstream f("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
      long nr = -1;
      return static_cast<bool>(f >> nr) && nr == SYS_fcntl;
    };
    while (!waiting() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(waiting()) << "writer " << n << " never waited";
  }
  ::kill(killed, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  EXPECT_TRUE(WIFSIGNALED(status));
  holder.Leave();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(turns, (std::vector<int>{0, 1, 2, 3}));
  fs::remove_all(dir);
}

// A read of records through Read sees each writer's section whole, never
// half of it, whether it was made without the lock or (while a writer was
// in) under it; reads that meet no writer take no lock at all.
TEST(WorldLockRead, AReadSeesEveryWriteWholeAndMostTakeNoLock) {
  const std::string dir = LockDir("nfread");
  std::string err;
  WorldLock writer, reader;
  RecordFile wfile, rfile;
  ASSERT_TRUE(writer.Open(dir, &err) && reader.Open(dir, &err)) << err;
  ASSERT_TRUE(wfile.Open(dir + "/pair.dat", 8, &err) && rfile.Open(dir + "/pair.dat", 8, &err));
  auto record = [](int n) {
    const std::string text = std::to_string(n);
    return std::string(8 - text.size(), '0') + text;
  };
  wfile.Write(1, record(0));
  wfile.Write(2, record(0));
  std::atomic<bool> done{false};
  std::thread writing([&] {
    for (int n = 1; !done.load(); ++n) {
      WorldSection section(writer);
      wfile.Write(1, record(n));
      wfile.Write(2, record(n));
    }
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string first, second;
    reader.Read([&] {
      first = rfile.Read(1);
      second = rfile.Read(2);
    });
    torn += first != second ? 1 : 0;
  }
  done = true;
  writing.join();
  EXPECT_EQ(torn, 0) << "reads saw half a section";
  EXPECT_GT(reader.Stats().optimisticReads, 0);
  EXPECT_FALSE(reader.InSection());

  // Quiet: every read is made without the lock.
  const WorldLockStats before = reader.Stats();
  for (int i = 0; i < 10; ++i) reader.Read([&] { rfile.Read(1); });
  EXPECT_EQ(reader.Stats().optimisticReads, before.optimisticReads + 10);
  EXPECT_EQ(reader.Stats().sections, before.sections);

  // A writer in his section keeps a read out until the deadline.
  reader.SetWait(LockWait{200, {}});
  writer.Enter();
  const auto start = std::chrono::steady_clock::now();
  try {
    reader.Read([&] { rfile.Read(1); });
    ADD_FAILURE() << "read while a writer was in";
  } catch (const WorldLockRefused& e) {
    EXPECT_EQ(e.why, LockRefusal::kBusy);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_FALSE(reader.InSection());
  writer.Leave();
  std::string after;
  reader.Read([&] { after = rfile.Read(1); });
  EXPECT_EQ(after.size(), 8u);
  fs::remove_all(dir);
}

extern "C" void Interrupt(int) {}

// A section that another holder keeps is refused at the deadline; a stop
// ends the wait at once. Either way nothing of the lock is left held.
TEST(WorldLockWait, AWaitEndsAtTheDeadlineOrAtOnceOnAStop) {
  struct sigaction sa {};
  sa.sa_handler = Interrupt;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, nullptr), 0);  // no SA_RESTART, as the door's
  struct Case {
    const char* name;
    bool holderExclusive, waiterExclusive, stop;
  };
  for (const Case& c : {Case{"reader behind a writer", true, false, false},
                        Case{"writer behind a writer", true, true, false},
                        Case{"writer behind a reader", false, true, false},
                        Case{"reader stopped", true, false, true},
                        Case{"writer stopped", false, true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string dir = LockDir("nfwait");
    std::string err;
    WorldLock holder, waiter, after;
    for (WorldLock* l : {&holder, &waiter, &after}) ASSERT_TRUE(l->Open(dir, &err)) << err;
    std::atomic<bool> stop{false};
    constexpr int kDeadlineMs = 300;
    waiter.SetWait(LockWait{c.stop ? 20000 : kDeadlineMs, [&stop] { return stop.load(); }});
    if (c.holderExclusive) holder.Enter();
    else holder.EnterShared();

    std::optional<LockRefusal> refused;
    const auto start = std::chrono::steady_clock::now();
    std::thread waiting([&] { refused = TryEnter(waiter, c.waiterExclusive); });
    if (c.stop) {
      // The stop comes while it waits: the writer behind a reader waits at
      // the world byte, a reader behind a writer in the queue.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      WorldLock probe;
      ASSERT_TRUE(probe.Open(dir, &err));
      probe.SetWait(LockWait{0, {}});
      while (std::chrono::steady_clock::now() < until &&
             (c.waiterExclusive ? TryEnter(probe, false) == std::nullopt
                                : waiter.Stats().sections == 0 &&
                                      std::chrono::steady_clock::now() - start <
                                          std::chrono::milliseconds(100))) {
        std::this_thread::yield();
      }
      stop = true;
      ::pthread_kill(waiting.native_handle(), SIGUSR1);
    }
    waiting.join();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(refused, c.stop ? LockRefusal::kStopped : LockRefusal::kBusy);
    if (c.stop) {
      EXPECT_LT(waited, std::chrono::seconds(5)) << "the stop ended the wait";
    } else {
      EXPECT_GE(waited, std::chrono::milliseconds(kDeadlineMs));
      EXPECT_LT(waited, std::chrono::seconds(5));
    }
    EXPECT_FALSE(waiter.InSection());
    holder.Leave();
    after.SetWait(LockWait{0, {}});
    EXPECT_EQ(TryEnter(after, true), std::nullopt) << "the refused waiter holds nothing";
    EXPECT_EQ(TryEnter(waiter, true), std::nullopt) << "and can take the lock once it is free";
    fs::remove_all(dir);
  }
}

// A deadline whose first wait blocked and was disarmed once it had the lock
// arms again for what is left of it, not for a whole new deadline: the
// world lock ends the queue wait's timer before it takes the world byte.
TEST(WorldLockWait, ADisarmedDeadlineKeepsItsEndForTheNextWait) {
  const std::string dir = LockDir("nfdisarm");
  const std::string path = dir + "/bytes";
  const int holder = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  const int waiter = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_GE(waiter, 0);
  auto lock = [](int fd, short type, off_t at, bool block) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return ::fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  };
  ASSERT_EQ(lock(holder, F_WRLCK, 0, false), 0);
  ASSERT_EQ(lock(holder, F_WRLCK, 1, false), 0);
  constexpr int kDeadlineMs = 600, kFirstMs = 300;
  const LockWait wait{kDeadlineMs, {}};
  const auto start = std::chrono::steady_clock::now();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kFirstMs));
    lock(holder, F_UNLCK, 0, false);
  });
  LockDeadline deadline(wait);
  int error = 0;
  EXPECT_EQ(deadline.Take([&](bool block) { return lock(waiter, F_WRLCK, 0, block); }, &error),
            LockWaitResult::kTaken);
  release.join();
  deadline.Disarm();
  EXPECT_EQ(deadline.Take([&](bool block) { return lock(waiter, F_WRLCK, 1, block); }, &error),
            LockWaitResult::kTimedOut);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kDeadlineMs));
  EXPECT_LT(waited, std::chrono::milliseconds(kDeadlineMs + kFirstMs - 50))
      << "the second wait ended at the first deadline, not a new one";
  ::close(waiter);
  ::close(holder);
  fs::remove_all(dir);
}

// A holder keeps one timer for its waits, made for the thread that
// waits: a wait ends at its deadline in whichever thread, and in a child
// forked from the holder's process, the holder waits in next.
TEST(WorldLockWait, AHoldersWaitEndsAtItsDeadlineInAnotherThreadOrAChild) {
  const std::string dir = LockDir("nftimer");
  std::string err;
  WorldLock holder, waiter;
  ASSERT_TRUE(holder.Open(dir, &err) && waiter.Open(dir, &err)) << err;
  constexpr int kDeadlineMs = 200;
  waiter.SetWait(LockWait{kDeadlineMs, {}});
  holder.Enter();
  auto refusedAtTheDeadline = [&] {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<LockRefusal> refused = TryEnter(waiter, true);
    const auto waited = std::chrono::steady_clock::now() - start;
    return refused == LockRefusal::kBusy && waited >= std::chrono::milliseconds(kDeadlineMs) &&
           waited < std::chrono::seconds(3);
  };
  EXPECT_TRUE(refusedAtTheDeadline()) << "in the thread that made the timer";
  bool inThread = false;
  std::thread other([&] { inThread = refusedAtTheDeadline(); });
  other.join();
  EXPECT_TRUE(inThread) << "in another thread";
  EXPECT_TRUE(refusedAtTheDeadline()) << "back in the first";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = false;
    try {
      ok = refusedAtTheDeadline();
    } catch (...) {
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "in a forked child";
  holder.Leave();
  EXPECT_EQ(TryEnter(waiter, true), std::nullopt);
  fs::remove_all(dir);
}

// A lock file deleted, or another file put in its place, under holders
// that have it open: their locks exclude nobody who opens the new file, so
// every lock they take from then on, on any of the files, is refused.
TEST(WorldLockFile, ALockFileDeletedOrReplacedIsRefused) {
  for (const auto& [name, replaced] :
       {std::pair{kWorldLockName, false}, std::pair{kWorldLockName, true},
        std::pair{kSessionLockName, false}, std::pair{kSessionLockName, true},
        std::pair{kOnlineLockName, false}, std::pair{kOnlineLockName, true}}) {
    SCOPED_TRACE(std::string(name) + (replaced ? " replaced" : " deleted"));
    const std::string dir = LockDir("nfgone");
    std::string err;
    WorldLock session, tool;
    ASSERT_TRUE(session.Open(dir, &err) && tool.Open(dir, &err)) << err;
    ASSERT_EQ(session.HoldShared(0, &err), LockResult::kTaken);
    const std::string path = dir + "/" + name;
    if (replaced) {
      proc::WriteFile(path + ".new", "");
      fs::rename(path + ".new", path);
    } else {
      fs::remove(path);
    }
    EXPECT_EQ(TryEnter(session, true), LockRefusal::kReplaced);
    EXPECT_EQ(TryEnter(session, false), LockRefusal::kReplaced);
    PlayerUse use = PlayerUse::kFree;
    EXPECT_EQ(session.MarkOnline(2, &use, &err), LockResult::kError);
    EXPECT_NE(err.find(std::string(name) + " was deleted or replaced"), std::string::npos) << err;
    EXPECT_EQ(tool.MarkInUse(3, &err), LockResult::kError);
    EXPECT_EQ(tool.MarkSlot(4, &err), LockResult::kError);
    EXPECT_NE(tool.HoldExclusive(&err), LockResult::kTaken);
    EXPECT_TRUE(session.Replaced());
    // A holder that opens the file by that name now works on it.
    WorldLock fresh;
    ASSERT_TRUE(fresh.Open(dir, &err)) << err;
    EXPECT_EQ(fresh.HoldShared(0, &err), LockResult::kTaken) << err;
    EXPECT_EQ(TryEnter(fresh, true), std::nullopt);
    EXPECT_EQ(fresh.MarkInUse(3, &err), LockResult::kTaken) << "the refused marks were let go";
    EXPECT_EQ(fresh.MarkSlot(4, &err), LockResult::kTaken) << err;
    EXPECT_FALSE(fresh.Replaced());
    fs::remove_all(dir);
  }
}

// --- Two real programs ----------------------------------------------------

// Logs a newcomer on through the clan and alias questions to the prompt.
void EnrolToPrompt(proc::Door& door) {
  ASSERT_TRUE(door.WaitFor("Press [")) << proc::Escaped(door.seen);
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor("(1,2,3)? ")) << proc::Escaped(door.seen);
  door.Type("2\r");
  ASSERT_TRUE(door.WaitFor("Do you wish to use an alias? "));
  door.Type("N\r");
  ASSERT_TRUE(door.WaitFor("Press ["));
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor(proc::kPrompt)) << proc::Escaped(door.seen);
}

int RunStreetgenProcess(const proc::GameDir& g, const char* answer, std::string* err) {
  proc::Door reset;
  int in[2];
  if (::pipe(in) != 0) return -1;
  reset.Spawn(proc::BinaryDir() / "streetgen", g.dir, {}, proc::BaseEnv(), in[0], -1);
  ::close(in[0]);
  const ssize_t put = ::write(in[1], answer, std::strlen(answer));
  ::close(in[1]);
  if (put < 0 || !reset.WaitExit(5)) return -1;
  *err = reset.err;
  return reset.status;
}

TEST(GameLockProcess, TwoNodesPlayAtOnceAndStreetgenRefusesUntilBothLeave) {
  proc::GameDir g;
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());

  proc::Door first;
  proc::SpawnOnPty(first, g);
  ASSERT_NO_FATAL_FAILURE(EnrolToPrompt(first));

  // Another caller on another node while Jane plays: he plays too.
  g.doorSys[9] = "JOHN DOE";
  g.doorSys[3] = "2";
  g.WriteDoorSys();
  proc::Door second;
  proc::SpawnOnPty(second, g);
  ASSERT_NO_FATAL_FAILURE(EnrolToPrompt(second));
  EXPECT_EQ(second.seen.find("in use on another node"), std::string::npos);
  EXPECT_EQ(g.File("player.dat").size(), 2 * kPlayerRecordLength) << "two records";

  // The sysop tries to reset the city meanwhile.
  const std::string mapBefore = g.File("map.dat");
  std::string err;
  EXPECT_EQ(RunStreetgenProcess(g, "Y\n", &err), 1);
  EXPECT_NE(err.find("the city cannot be reset while a game runs"), std::string::npos) << err;
  EXPECT_EQ(g.File("map.dat"), mapBefore);

  // Both play on and leave; then the city can be reset.
  for (proc::Door* door : {&first, &second}) {
    door->Type("I\r");
    ASSERT_TRUE(door->WaitFor(proc::kPrompt));
    door->Type("Q\r");
    ASSERT_TRUE(door->WaitFor("] :"));
    door->Type("Y\r");
    ASSERT_TRUE(door->WaitExit(5));
    EXPECT_EQ(door->status, 0) << door->err;
    if (door == &first) {
      EXPECT_EQ(RunStreetgenProcess(g, "N\n", &err), 1) << "John still plays";
    }
  }
  EXPECT_EQ(RunStreetgenProcess(g, "N\n", &err), 0) << err;
}

}  // namespace
