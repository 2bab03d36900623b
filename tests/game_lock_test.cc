// One game at a time: a session holds the game's lock from the command-line
// check to its end, a second caller is turned away untouched, and the city
// cannot be reset under a running game.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/game_lock.h"
#include "common/random.h"
#include "game/game.h"
#include "records/layouts.h"
#include "streetgen/streetgen.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

namespace fs = std::filesystem;

// The whole notice with its colour code in front and its line end behind, so one search checks
// wording, colour and line break together. Tests append the text that must follow it directly.
const std::string kInUse =
    "\x1b[0;1;31mThe game is in use on another node. Please try again in a few minutes.\r\n";

// Holds the lock the way another node's process would: its own open file
// description of the lock file, locked with flock.
class OtherNode {
 public:
  // flock ties a lock to the open file description, not to the process, so this separate open
  // conflicts with a session's lock even inside one test process. LOCK_NB makes a held lock fail
  // at once instead of blocking the test, and O_CREAT lets the node come first, before there is a
  // lock file.
  explicit OtherNode(const std::string& dir) {
    fd_ = ::open(GameLockPath(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  // Closing the only descriptor of the description drops the lock, so the node holds it exactly as
  // long as the object lives. The descriptor is closed too when the open worked but the lock was
  // refused.
  ~OtherNode() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Locked() const { return locked_; }

 private:
  int fd_ = -1;
  // False when another holder has the lock and also when the lock file could not be opened.
  // LockIsFree therefore answers false in both cases.
  bool locked_ = false;
};

// True when nobody holds the game's lock in dir.
bool LockIsFree(const std::string& dir) {
  // The probe takes the lock itself and gives it back when it goes out of scope on return, so
  // asking does not leave the game locked.
  OtherNode probe(dir);
  return probe.Locked();
}

// Whole file contents by name, so two snapshots are equal only if no byte of these five files
// differs. The lock file is left out because taking the lock may create it.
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
    // Records are numbered from 1, hence the loop runs up to and including kStreetCount. Each
    // street gets the same bytes.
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
  // Being turned away counts as a normal end, status 0, unlike the missing-file endings below.
  EXPECT_EQ(RunSession(), 0);

  // This search and the next both contain the notice: the first ties it to the cleared screen
  // before it, the second to the farewell after it.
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
  // fs::remove returns false for a file that is not there instead of throwing, so the test starts
  // without the file either way.
  fs::remove(GameFile("camps.dat"));
  fs::remove(GameFile("shops.dat"));
  OtherNode node(GameDir());
  ASSERT_TRUE(node.Locked());
  EXPECT_EQ(RunSession(), 0);
  EXPECT_NE(Output().find(kInUse), std::string::npos);
  EXPECT_TRUE(fs::exists(GameFile("camps.dat")));
  // Size 0 shows that the file was made but no record was put in it before the caller was turned
  // away.
  EXPECT_EQ(fs::file_size(GameFile("camps.dat")), 0u);
  EXPECT_EQ(fs::file_size(GameFile("shops.dat")), 0u);
}

// The lock is held while the session runs and is free again however the
// session ended.
struct Ending {
  // Also becomes the last part of the test's name, so it may hold only letters, digits and
  // underscores, and must be unique among the endings.
  const char* name;
  void (*script)(SessionHarness& h);
  int status;
};

// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class GameLockEnding : public GameLockTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(GameLockEnding, LockIsFreeAfterTheSession) {
  // The fixture is itself a SessionHarness, so the script queues its keys on this very test. The
  // hang-up after it ends the sessions whose script does not, such as the empty HangUpAtTitle one.
  GetParam().script(*this);
  HangUp();
  EXPECT_EQ(RunSession(), GetParam().status);
  // Asked in the process that ran the session, so the lock must have been released by the
  // session's own end and not by a process exit.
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
  // Starts false, so the test also fails if the shell is never run.
  bool heldInShell = false;
  // Runs while RunNightfang is still on the stack. The probe's own attempt to lock fails there
  // exactly because the session has the lock.
  console.shell = [&] { heldInShell = !LockIsFree(GameDir()); };
  // The key comes at 100 ms and the line drops at 300 ms of the fake clock, so the shell runs
  // before the hang-up ends the session.
  console.PressKey(key::kF5, 100);
  channel.HangUpAt(300);
  Platform platform;
  platform.console = &console;
  platform.clock = &clock;
  platform.openChannel = [&channel](const DoorSession&, std::string*) {
    // openChannel must hand over a unique_ptr, which deletes what it owns, but channel lives on
    // this stack. The wrapper only forwards calls, so deleting it leaves the real fake intact.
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
                 // The flag keeps RunSession from writing the drop files, and the removal takes
                 // away a DOOR.SYS that is already there.
                 h.writeDropFiles = false;
                 fs::remove(h.DropDir() + "/DOOR.SYS");
               }, kExitMissingFile}),
    [](const ::testing::TestParamInfo<Ending>& p) { return p.param.name; });

TEST_F(GameLockTest, NoCommandLineTakesNoLock) {
  // With the lock held elsewhere, a run that tried to take it would report the game in use. The
  // missing .CNF message instead shows that the command line is checked first.
  OtherNode node(GameDir());
  ASSERT_TRUE(node.Locked());
  EXPECT_EQ(RunSession(""), kExitMissingFile);
  EXPECT_NE(Screen().find("You must state a .CNF file!"), std::string::npos);
  EXPECT_EQ(Screen().find("in use"), std::string::npos);
}

// --- streetgen ---------------------------------------------------------------

struct StreetgenRun {
  int status;
  std::string out, err;
};

// Runs streetgen inside the test process, with answer as its entire input and both output streams
// captured. Its lock still conflicts with an OtherNode, as that has a description of its own.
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
    // The enclosing block closes the stream, so all 1200 numbers are on disk before streetgen is
    // run.
    std::ofstream list(GameFile("MAP.LST"));
    for (int i = 0; i < 1200; ++i) list << "1 ";
  }
  // Removed before the snapshot, so that a refused run which opened the record files anyway would
  // show by creating it again.
  fs::remove(GameFile("camps.dat"));
  const auto before = Snapshot(*this);

  {
    // Lives only to the end of this block, which frees the lock for the second run below.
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

TEST(GameLock, TakenOnceReleasedOnDestructionAndReportsItsErrors) {
  std::string tmpl = (fs::temp_directory_path() / "nflock.XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in tmpl itself, so dir may be copied only after
  // this call.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  std::string err;
  {
    GameLock first;
    EXPECT_EQ(first.Take(dir, &err), LockResult::kTaken);
    GameLock second;
    // A second object in the same process is refused like another node would be: the lock belongs
    // to its holder, not to the process.
    EXPECT_EQ(second.Take(dir, &err), LockResult::kBusy);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(fs::file_size(GameLockPath(dir)), 0u) << "the lock file stays empty";
  }
  GameLock again;
  // Works only because the destructors of first and second ran at the end of the block, leaving
  // nothing locked.
  EXPECT_EQ(again.Take(dir, &err), LockResult::kTaken);
  again.Release();

  GameLock nowhere;
  // A lock file that cannot be opened is an error, told apart from kBusy, and the message names
  // the full path.
  EXPECT_EQ(nowhere.Take(dir + "/no/such/dir", &err), LockResult::kError);
  EXPECT_NE(err.find("no/such/dir/nightfang.lck"), std::string::npos) << err;
  fs::remove_all(dir);
}

// --- Two real programs ----------------------------------------------------

TEST(GameLockProcess, SecondNodeIsTurnedAwayAndStreetgenRefuses) {
  proc::GameDir g;
  // A fatal assertion inside a helper returns only from the helper; this macro stops the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());

  proc::Door first;
  proc::SpawnOnPty(first, g);
  ASSERT_TRUE(first.WaitFor("Press [")) << proc::Escaped(first.seen);
  first.Type(" ");
  ASSERT_TRUE(first.WaitFor("(1,2,3)? "));
  first.Type("2\r");
  ASSERT_TRUE(first.WaitFor("Do you wish to use an alias? "));
  first.Type("N\r");
  ASSERT_TRUE(first.WaitFor("Press ["));
  first.Type(" ");
  ASSERT_TRUE(first.WaitFor(proc::kPrompt)) << proc::Escaped(first.seen);

  std::map<std::string, std::string> before;
  for (const auto& [name, length] : proc::RecordFiles()) before[name] = g.File(name);
  // Exactly one record: Jane is already saved when the files are read, so the later comparison
  // covers her record too.
  ASSERT_EQ(before["player.dat"].size(), kPlayerRecordLength);

  // Another caller on another node while Jane plays.
  g.doorSys[9] = "JOHN DOE";
  g.doorSys[3] = "2";
  g.WriteDoorSys();
  proc::Door second;
  proc::SpawnOnStdio(second, g);
  ASSERT_TRUE(second.WaitFor(kInUse + "\x1b[0;1;33m\r\n\r\nReturning to Test Point BBS.\r\n"))
      << proc::Escaped(second.seen) << second.err;
  ASSERT_TRUE(second.WaitExit(5));
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.seen.find("Nightfang ]["), std::string::npos) << proc::Escaped(second.seen);

  // The sysop tries to reset the city meanwhile.
  proc::Door reset;
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  reset.Spawn(proc::BinaryDir() / "streetgen", g.dir, {}, proc::BaseEnv(), in[0], -1);
  ::close(in[0]);
  ASSERT_EQ(::write(in[1], "Y\n", 2), 2);
  ::close(in[1]);
  ASSERT_TRUE(reset.WaitExit(5));
  // Status 1 is the refusal. A declined question ends with 0, as the last run below shows.
  EXPECT_EQ(reset.status, 1);
  EXPECT_NE(reset.err.find("the city cannot be reset while a game runs"), std::string::npos)
      << reset.err;

  for (const auto& [name, length] : proc::RecordFiles()) {
    EXPECT_EQ(g.File(name), before[name]) << name << " changed under the running game";
  }

  // Jane plays on undisturbed and leaves; then the city can be reset.
  first.Type("I\r");
  ASSERT_TRUE(first.WaitFor("           Name: \x1b[0;1;37mJANE ROE")) << proc::Escaped(first.seen);
  ASSERT_TRUE(first.WaitFor(proc::kPrompt));
  first.Type("Q\r");
  ASSERT_TRUE(first.WaitFor("] :"));
  first.Type("Y\r");
  ASSERT_TRUE(first.WaitExit(5));
  EXPECT_EQ(first.status, 0) << first.err;

  proc::Door later;
  int in2[2];
  ASSERT_EQ(::pipe(in2), 0);
  later.Spawn(proc::BinaryDir() / "streetgen", g.dir, {}, proc::BaseEnv(), in2[0], -1);
  ::close(in2[0]);
  // Answering N resets nothing, yet status 0 proves the lock was free, since a held lock ends in
  // status 1 before the question is asked.
  ASSERT_EQ(::write(in2[1], "N\n", 2), 2);
  ::close(in2[1]);
  ASSERT_TRUE(later.WaitExit(5));
  EXPECT_EQ(later.status, 0) << later.err;
}

}  // namespace
