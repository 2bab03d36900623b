// The session log: a start line and an end line that says how the session
// ended, in nightfang.log and for the BBS's log, for every way a session
// ends; the log's rename when it grows; the lines of the real program on a
// hang-up and on SIGTERM.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/session_log.h"
#include "game/game.h"
#include "records/news_file.h"
#include "records/world_lock.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Enrol(SessionHarness& h) {
  h.Keys("\r");  // title
  h.Keys("1\r");
  h.Keys("N\r");
  h.Keys(" ");   // stats
}

StreetRecord Linked(std::array<int32_t, 6> links) {
  StreetRecord r;
  r.Links = links;
  r.LastMaster = "Old Timer";
  return r;
}

void WriteStreet(SessionHarness& h, int n, const StreetRecord& r) {
  std::fstream f(h.GameFile("map.dat"), std::ios::in | std::ios::out | std::ios::binary);
  if (!f) f.open(h.GameFile("map.dat"), std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(n - 1) * static_cast<std::streamoff>(kStreetRecordLength));
  f << EncodeStreet(r);
}

struct EndCase {
  const char* name;
  std::function<void(SessionHarness&)> script;
  int status;
  std::string reason;
  bool started = true;
};

TEST(SessionLogTest, EachWayASessionEndsIsLogged) {
  const std::vector<EndCase> cases = {
      {"quit", [](SessionHarness& h) { Enrol(h); h.Keys("Q\r"); h.Keys("Y\r"); },
       kExitNormal, "quit"},
      {"retired", [](SessionHarness& h) { Enrol(h); h.Keys("K\r"); h.Keys("Y\r"); },
       kExitNormal, "retired"},
      {"lost a fight",
       [](SessionHarness& h) {
         PlayerRecord me = SessionHarness::NewPlayer("JOHN", "DOE", "Kage", "Maru", 2);
         me.Street = 5;
         me.Power = 3;
         h.WritePlayer(1, me);
         PlayerRecord ann = SessionHarness::NewPlayer("ANN", "LEE", "Ann", "Lee", 1);
         ann.Street = 5;
         ann.Power = 1000;
         h.WritePlayer(2, ann);
         WriteStreet(h, 5, Linked({6, 0, 0, 0, 0, 0}));
         h.Keys("\r");
         h.Keys(" ");
         h.Keys("A\r");
         h.Keys("Y\r");
         h.Keys("Y\r");
         h.Keys(" ");
         h.Keys(" ");
       },
       kExitNormal, "lost a fight"},
      {"killed by a mine",
       [](SessionHarness& h) {
         PlayerRecord me = SessionHarness::NewPlayer("JOHN", "DOE", "Kage", "Maru", 2);
         me.Street = 1;
         me.Power = 0;
         h.WritePlayer(1, me);
         WriteStreet(h, 1, Linked({2, 0, 0, 0, 0, 0}));
         StreetRecord mined = Linked({1, 0, 0, 0, 0, 0});
         mined.StreetMines = 1;
         WriteStreet(h, 2, mined);
         h.Keys("\r");
         h.Keys(" ");
         h.Keys("M\r");
         h.Keys("2\r");
       },
       kExitNormal, "killed by a mine"},
      {"carrier lost", [](SessionHarness& h) { Enrol(h); h.HangUp(); }, kExitNormal,
       "carrier lost"},
      {"time up",
       [](SessionHarness& h) {
         h.doorSys.minutes = "2";
         Enrol(h);
         h.Advance(170);
         h.Keys("I\r");
       },
       kExitNormal, "time up"},
      {"no response", [](SessionHarness& h) { Enrol(h); h.Advance(300); h.Keys("I\r"); },
       kExitNormal, "no response"},
      {"sent back by the sysop", [](SessionHarness& h) { Enrol(h); h.SysopKey(key::kF8); },
       kExitNormal, "sent back by the sysop"},
      {"too many players",
       [](SessionHarness& h) {
         for (int n = 1; n <= kPlayerLimit; ++n) {
           h.WritePlayer(n, SessionHarness::NewPlayer("P" + std::to_string(n), "X", "P", "X"));
         }
         h.Keys("\r");
         h.Keys(" ");
       },
       kExitNormal, "turned away: too many players"},
      {"no drop file",
       [](SessionHarness& h) {
         h.HangUp();
         h.RunSession();  // writes the BBS files
         fs::remove(h.DropDir() + "/DOOR.SYS");
         h.writeDropFiles = false;
       },
       kExitMissingFile, "turned away: Could Not Read DOOR.SYS", false},
      {"door error",
       [](SessionHarness& h) {
         h.HangUp();
         h.RunSession();
         std::ofstream(h.DropDir() + "/DOOR.SYS", std::ios::trunc).close();
         h.writeDropFiles = false;
       },
       kExitDoorError, "door error 62", false},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    c.script(h);
    fs::remove(h.GameFile(kSessionLogName));
    ASSERT_EQ(h.RunSession(), c.status) << Printable(h.Output());
    const std::vector<std::string> lines = Lines(h.FileBytes(kSessionLogName));
    // The BBS's log gets the same lines.
    EXPECT_EQ(h.LogLines(), lines);
    ASSERT_EQ(lines.size(), c.started ? 2u : 1u) << h.FileBytes(kSessionLogName);
    // The node as DOOR.SYS gives it, though without the BBS's node lock
    // file the door's status row shows node 0.
    if (c.started) {
      EXPECT_EQ(lines[0], "2026-12-22 14:00:00 node 1 start \"JOHN DOE\"");
    }
    const std::string& end = lines.back();
    const std::string caller = c.started ? "\"JOHN DOE\"" : "\"\"";
    const std::string node = c.started ? " node 1 end " : " node 0 end ";
    EXPECT_EQ(end.substr(19, node.size() + caller.size() + 1), node + caller + " ") << end;
    EXPECT_TRUE(end.ends_with(" exit " + std::to_string(c.status) + ": " + c.reason) ||
                (c.reason.starts_with("door error") &&
                 end.find(" exit " + std::to_string(c.status) + ": " + c.reason) !=
                     std::string::npos))
        << end;
    // The length is the time from the run's start to the end line.
    const int h1 = std::stoi(end.substr(11, 2)), m1 = std::stoi(end.substr(14, 2)),
              s1 = std::stoi(end.substr(17, 2));
    const size_t at = 19 + 13 + caller.size();
    const int lh = std::stoi(end.substr(at, 2)), lm = std::stoi(end.substr(at + 3, 2)),
              ls = std::stoi(end.substr(at + 6, 2));
    EXPECT_EQ((h1 - 14) * 3600 + m1 * 60 + s1, lh * 3600 + lm * 60 + ls) << end;
    EXPECT_EQ(h.FileBytes(kSessionLogName).find("SECRET"), std::string::npos);
  }
}

TEST(SessionLogTest, ArrivalDuringAResetIsATurningAway) {
  SessionHarness h;
  WorldLock reset;
  std::string why;
  ASSERT_TRUE(reset.Open(h.GameDir(), &why)) << why;
  ASSERT_EQ(reset.HoldExclusive(&why), LockResult::kTaken);
  EXPECT_EQ(h.RunSession(), kExitNormal);
  const std::vector<std::string> lines = Lines(h.FileBytes(kSessionLogName));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("exit 0: turned away: the city is being reset"))
      << lines[1];
}

// The game's error on a full disk: the end line names it, and a log that
// cannot be written on that disk changes nothing of the end but reaches
// the BBS's log all the same.
TEST(SessionLogTest, GameErrorGivesItsMessageEvenWhenTheLogCannotBeWritten) {
  SessionHarness h;
  h.HangUp();
  ASSERT_EQ(h.RunSession(), kExitNormal);  // leaves the drop files
  h.writeDropFiles = false;
  fs::remove(h.GameFile(kSessionLogName));
  std::vector<std::string> sink;
  {
    FullDisk full(kPlayerRecordLength - 1);
    Enrol(h);
    EXPECT_EQ(h.RunSession(), kExitGameError);
    sink = h.LogLines();
  }
  ASSERT_EQ(sink.size(), 3u);
  EXPECT_EQ(sink[0], "2026-12-22 14:00:00 node 1 start \"JOHN DOE\"");
  EXPECT_EQ(sink[1].rfind("cannot write the session log: ", 0), 0u) << sink[1];
  EXPECT_NE(sink[2].find(" exit 1: game error: "), std::string::npos) << sink[2];
  EXPECT_NE(sink[2].find("player.dat"), std::string::npos) << sink[2];
  EXPECT_NE(sink[2].find("player.dat"), std::string::npos) << sink[2];
  EXPECT_EQ(Lines(h.FileBytes(kSessionLogName)), std::vector<std::string>{sink[0]});
}

TEST(SessionLogTest, LogIsRenamedBeforeItGrowsPastItsLimit) {
  proc::ScratchDir dir;
  const std::string log = (dir.path / "nightfang.log").string();
  const std::string old = (dir.path / "nightfang.log.1").string();
  std::string err;
  const std::string line(39, 'x');  // 40 bytes with its line end
  ASSERT_TRUE(AppendSessionLog(log, old, line, 100, &err)) << err;
  ASSERT_TRUE(AppendSessionLog(log, old, line, 100, &err)) << err;
  ASSERT_TRUE(AppendSessionLog(log, old, "abc", 100, &err)) << err;  // 84: still fits
  EXPECT_EQ(proc::ReadFile(log), line + "\n" + line + "\nabc\n");
  EXPECT_FALSE(fs::exists(old));
  ASSERT_TRUE(AppendSessionLog(log, old, line, 100, &err)) << err;  // 124 would not
  EXPECT_EQ(proc::ReadFile(old), line + "\n" + line + "\nabc\n");
  EXPECT_EQ(proc::ReadFile(log), line + "\n");
  // A line longer than the limit still goes into a log of its own, and the
  // older log goes: only one old log is kept.
  ASSERT_TRUE(AppendSessionLog(log, old, std::string(150, 'y'), 100, &err)) << err;
  EXPECT_EQ(proc::ReadFile(old), line + "\n");
  EXPECT_EQ(proc::ReadFile(log), std::string(150, 'y') + "\n");

  // The game's own limit is 1 MB.
  SessionHarness h;
  const std::string full(kSessionLogLimit - 10, 'z');
  proc::WriteFile(h.GameFile(kSessionLogName), full);
  h.HangUp();
  h.RunSession();
  EXPECT_EQ(h.FileBytes(kSessionLogOldName), full);
  EXPECT_EQ(Lines(h.FileBytes(kSessionLogName)).size(), 2u);
}

// A line of the log or of the news whose lock another process keeps (one
// stopped while it appends) is dropped at the deadline, or at once when a
// stop comes; the file is left as it was.
TEST(LockedLinesTest, ALineThatCannotHaveItsLockInTimeIsDropped) {
  struct Case {
    const char* name;
    const char* lockFile;  // the file the other process holds locked
    bool (*append)(const std::string& dir, const LockWait& wait, std::string* err);
    const char* written;   // the file the line goes to
  };
  const Case cases[] = {
      {"session log", "nightfang.log",
       [](const std::string& dir, const LockWait& wait, std::string* err) {
         return AppendSessionLog(dir + "/nightfang.log", dir + "/nightfang.log.1", "a line",
                                 kSessionLogLimit, err, wait);
       },
       "nightfang.log"},
      {"news", "news.lck",
       [](const std::string& dir, const LockWait& wait, std::string* err) {
         return AppendNews(dir, LocalTime{2026, 12, 24, 17, 40, 0, 0}, 7, "A line.", err, wait);
       },
       "news.txt"},
  };
  for (const Case& c : cases) {
    for (const bool stop : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stop ? ", stopped" : ", deadline"));
      proc::ScratchDir dir;
      const std::string held = (dir.path / c.lockFile).string();
      proc::WriteFile(held, "");
      const int other = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(other, 0);
      ASSERT_EQ(::flock(other, LOCK_EX), 0);
      const std::string before = proc::ReadFile(dir.path / c.written);

      constexpr int kDeadlineMs = 200;
      const LockWait wait{stop ? 20000 : kDeadlineMs, [stop] { return stop; }};
      std::string err;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(c.append(dir.path.string(), wait, &err));
      const auto waited = std::chrono::steady_clock::now() - start;
      EXPECT_NE(err.find("cannot lock"), std::string::npos) << err;
      if (!stop) {
        EXPECT_GE(waited, std::chrono::milliseconds(kDeadlineMs));
      }
      EXPECT_LT(waited, std::chrono::seconds(5));
      EXPECT_EQ(proc::ReadFile(dir.path / c.written), before) << "the line was dropped";

      ::close(other);
      EXPECT_TRUE(c.append(dir.path.string(), wait, &err)) << err;
      EXPECT_NE(proc::ReadFile(dir.path / c.written), before) << "and the next one goes in";
    }
  }
}

// A link planted in place of the log is refused like a special file; one
// in place of the old log is replaced by the rotation, never written
// through.
TEST(SessionLogTest, ALinkInPlaceOfTheLogIsNeverWrittenThrough) {
  proc::ScratchDir dir, outside;
  const fs::path target = outside.path / "elsewhere";
  const std::string log = (dir.path / kSessionLogName).string();
  const std::string old = (dir.path / kSessionLogOldName).string();
  proc::WriteFile(target, "not the game's\n");
  fs::create_symlink(target, log);
  std::string err;
  EXPECT_FALSE(AppendSessionLog(log, old, "a line", 100, &err));
  EXPECT_EQ(err, log + " is not a regular file");
  EXPECT_EQ(proc::ReadFile(target), "not the game's\n");

  fs::remove(log);
  fs::create_symlink(target, old);
  const std::string line(59, 'x');
  ASSERT_TRUE(AppendSessionLog(log, old, line, 100, &err)) << err;
  ASSERT_TRUE(AppendSessionLog(log, old, line, 100, &err)) << err;  // rotates
  EXPECT_FALSE(fs::is_symlink(old));
  EXPECT_EQ(proc::ReadFile(old), line + "\n");
  EXPECT_EQ(proc::ReadFile(log), line + "\n");
  EXPECT_EQ(proc::ReadFile(target), "not the game's\n");
}

TEST(SessionLogTest, FifoInTheLogsPlaceDoesNotHoldTheSessionUp) {
  SessionHarness h;
  ASSERT_EQ(::mkfifo(h.GameFile(kSessionLogName).c_str(), 0600), 0);
  h.HangUp();
  EXPECT_EQ(h.RunSession(), kExitNormal);
  ASSERT_EQ(h.LogLines().size(), 4u);
  EXPECT_EQ(h.LogLines()[0].rfind("cannot write the session log: ", 0), 0u) << h.LogLines()[0];
  EXPECT_NE(h.LogLines()[3].find(" exit 0: carrier lost"), std::string::npos);
}

// A page of the sysop is a line of its own, whether he answers or not.
TEST(SessionLogTest, APageOfTheSysopIsLogged) {
  SessionHarness h;
  Enrol(h);
  h.Keys("P\r");
  h.Advance(40);  // the page's 30 seconds run out
  h.Keys(" ");    // "... is not in at the moment."
  Quit(h);
  ASSERT_EQ(h.RunSession(), kExitNormal) << Printable(h.Output());
  const std::vector<std::string> lines = Lines(h.FileBytes(kSessionLogName));
  ASSERT_EQ(lines.size(), 3u) << h.FileBytes(kSessionLogName);
  EXPECT_EQ(lines[1].substr(19), " node 1 page \"JOHN DOE\": paged the sysop");
  EXPECT_NE(lines[2].find(" exit 0: quit"), std::string::npos) << lines[2] << Printable(h.Output());
  EXPECT_EQ(h.LogLines(), lines);
}

TEST(SessionLogTest, ControlCharactersInTheCallersNameCannotForgeALine) {
  SessionHarness h;
  h.doorSys.callerName = "EVIL\x1b[2J\"X";
  h.HangUp();
  h.RunSession();
  const std::vector<std::string> lines = Lines(h.FileBytes(kSessionLogName));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2026-12-22 14:00:00 node 1 start \"EVIL?[2J'X\"");
}

// --- The real program --------------------------------------------------------

struct RealEnd {
  const char* name;
  std::function<void(proc::Door&)> end;
  std::string reason;
};

TEST(SessionLogProcess, HangUpAndSigtermAreLoggedOnStandardErrorAndInTheFile) {
  const std::vector<RealEnd> cases = {
      {"hang-up", [](proc::Door& d) { d.CloseCaller(); }, "carrier lost"},
      {"SIGTERM", [](proc::Door& d) { ::kill(d.pid, SIGTERM); },
       "stopped by a signal (hang-up or terminate)"},
  };
  for (const RealEnd& c : cases) {
    SCOPED_TRACE(c.name);
    proc::GameDir g;
    ASSERT_NO_FATAL_FAILURE(g.BuildCity());
    proc::Door door;
    proc::SpawnOnPty(door, g);
    ASSERT_NO_FATAL_FAILURE(proc::Enrol(door));
    ASSERT_TRUE(door.WaitFor(proc::kPrompt)) << proc::Escaped(door.seen);
    c.end(door);
    ASSERT_TRUE(door.WaitExit(10));
    EXPECT_EQ(door.status, 0) << door.err;
    const std::vector<std::string> lines = Lines(g.File(kSessionLogName));
    ASSERT_EQ(lines.size(), 2u) << g.File(kSessionLogName);
    EXPECT_NE(lines[0].find(" node 1 start \"JANE ROE\""), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" exit 0: " + c.reason)) << lines[1];
    // Standard error, the BBS's log, has both lines too (and the door's
    // own notices).
    for (const std::string& line : lines) {
      EXPECT_NE(door.err.find("nightfang: " + line + "\n"), std::string::npos) << door.err;
    }
    EXPECT_EQ(g.File(kSessionLogName).find("SECRET"), std::string::npos);
    EXPECT_EQ(door.seen.find("nightfang: "), std::string::npos) << "never to the caller";
  }
}

// A BBS that hands the door the caller on all three standard descriptors:
// the log's lines stay in nightfang.log and never reach the caller.
TEST(SessionLogProcess, StandardErrorOnTheCallersLineGetsNoLogLine) {
  proc::GameDir g;
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios t;
  ::tcgetattr(master, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(master, TCSANOW, &t);
  auto env = proc::BaseEnv();
  env["DOORCOM"] = "stdio";
  proc::Door door;
  door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, {{0, slave}, {1, slave}, {2, slave}});
  door.ptySlave = slave;
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  door.caller = master;
  ASSERT_NO_FATAL_FAILURE(proc::Enrol(door));
  ASSERT_TRUE(door.WaitFor(proc::kPrompt)) << proc::Escaped(door.seen);
  door.CloseCaller();
  ASSERT_TRUE(door.WaitExit(10));
  EXPECT_EQ(Lines(g.File(kSessionLogName)).size(), 2u) << g.File(kSessionLogName);
  EXPECT_EQ(door.seen.find("nightfang: "), std::string::npos) << proc::Escaped(door.seen);
}

}  // namespace
