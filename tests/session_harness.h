// Scripted sessions of the whole game, run in-process over the fake
// platform. A script is a list of steps:
//
//   Keys("1\r")      bytes the caller types; each run arrives after the
//                    door has asked for input (runs are never read ahead)
//   Advance(61)      the next keys (or hang-up) arrive that much later
//   HangUp()         the caller's line drops
//   SysopKey(code)   a key on the local keyboard
//   Expect("bytes")  exact bytes the caller receives
//
// RunSession() writes the BBS files, runs the game as one call and checks every
// Expect in order: its bytes must appear in the caller's output after the
// previous Expect's match, after the door began reading the Keys run before
// it, and before the door began reading the Keys run after it. A failure
// names the step's file and line and shows the output segment searched.
//
// The game and drop directories live for the whole harness, so several
// calls can follow one another (RunSession() again after a new script).
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "records/layouts.h"
#include "tests/fakes.h"

// The caller's DOOR.SYS: the usual lines by name, any line by number.
struct DoorSysSettings {
  std::string port = "COM1:";     // line 1; "COM0:" is a local call
  std::string baud = "2400";      // line 2
  std::string node = "1";         // line 4
  std::string callerName = "JOHN DOE";  // line 10
  std::string security = "10";    // line 15
  std::string minutes = "60";     // line 19
  std::string graphics = "GR";    // line 20; "NG" is plain text
  std::string pageLength = "0";   // line 21; 0 never pauses
  std::map<int, std::string> lines;  // overrides by line number, 1 to 31

  // The 31 lines of the file.
  std::vector<std::string> Lines() const;
};

class SessionHarness {
 public:
  SessionHarness();
  ~SessionHarness();
  SessionHarness(const SessionHarness&) = delete;
  SessionHarness& operator=(const SessionHarness&) = delete;

  // --- Settings (read at each RunSession) -------------------------------------
  DoorSysSettings doorSys;
  std::string bbsName = "MOONLIT CRANE BBS";
  std::string sysopName = "SYSOP";
  std::string bbsDir = "C:\\GAP\\MAIN";  // GAPBBS.CNF: where lock files are looked for
  // False: RunSession leaves GAPBBS.CNF and DOOR.SYS in DropDir() as the
  // test put them there (the settings above then do not reach the door).
  bool writeDropFiles = true;
  std::map<std::string, std::string> env{{"NIGHTFANG_SEED", "12345"}};

  // Plays in other's game directory from now on (two sessions, one world);
  // this harness keeps its own drop files.
  void ShareGameDirWith(const SessionHarness& other) { gameDir_ = other.gameDir_; }
  // Plays in dir from now on, a game directory another harness made (a
  // league member's city); dir is left as it is at the end.
  void PlayIn(const std::string& dir) { gameDir_ = dir; }
  // Called each time the door of this harness's session waits (for the
  // caller, mostly), on the session's thread; Output() so far is readable.
  std::function<void(SessionHarness&)> onWait;

  const std::string& GameDir() const { return gameDir_; }
  const std::string& DropDir() const { return dropDir_; }
  const std::string& ConfigPath() const { return configPath_; }
  std::string GameFile(const std::string& name) const { return gameDir_ + "/" + name; }

  // Copies the shipped help and menu texts into the game directory.
  void InstallDataFiles();

  // --- The script --------------------------------------------------------
  void Keys(std::string bytes, std::source_location where = std::source_location::current());
  void Advance(int seconds, std::source_location where = std::source_location::current());
  void HangUp(std::source_location where = std::source_location::current());
  void SysopKey(int code, std::source_location where = std::source_location::current());
  void Expect(std::string bytes, std::source_location where = std::source_location::current());

  // Runs the script as one call (the command line names the BBS
  // configuration file) and returns the exit status. The script is then
  // cleared for the next call; the fakes of this call stay readable.
  int RunSession();
  int RunSession(const std::string& commandLine);

  // --- What the last call left -------------------------------------------
  FakeClock& Clock() { return *clock_; }
  FakeChannel& Channel() { return *channel_; }
  FakeConsole& Console() { return *console_; }
  const std::string& Output() const { return channel_->output; }  // to the caller
  const std::string& Screen() const { return console_->screen; }  // local window
  const std::vector<std::string>& Notices() const { return console_->notices; }
  // The lines the last call gave the BBS's log (standard error).
  const std::vector<std::string>& LogLines() const { return logLines_; }

  // --- Record files --------------------------------------------------------
  std::vector<PlayerRecord> Players() const;
  PlayerRecord Player(int n) const;                     // record n (from 1)
  std::string PlayerBytes(int n) const;                 // its 183 bytes
  void WritePlayer(int n, const PlayerRecord& r);       // n from 1
  // Writes record n (from 1) of the game file name, of records length long.
  void WriteGameRecord(const std::string& name, size_t length, int n, const std::string& bytes) const;
  std::optional<StreetRecord> Street(int n) const;      // none beyond the end
  std::string FileBytes(const std::string& name) const;  // a game file, whole

  // A player record as the game enrols one, for seeding player.dat.
  static PlayerRecord NewPlayer(const std::string& bbsFirst, const std::string& bbsLast,
                                const std::string& first, const std::string& last,
                                int clan = 1);
  // A freed record, as command K leaves it.
  static PlayerRecord FreePlayer();

 private:
  enum class StepKind { kKeys, kAdvance, kHangUp, kSysopKey, kExpect };
  struct Step {
    StepKind kind;
    std::string bytes;
    int number = 0;
    std::source_location where;
  };

  void WriteBbsFiles() const;
  void CheckExpects() const;

  std::string root_, gameDir_, dropDir_, configPath_;
  std::vector<Step> steps_;
  std::vector<std::string> logLines_;
  std::unique_ptr<FakeClock> clock_;
  std::unique_ptr<FakeChannel> channel_;
  std::unique_ptr<FakeConsole> console_;
};

// The keys a caller types past the title and the stats screen at log-on.
inline void LogOn(SessionHarness& h) {
  h.Keys("\r");  // title
  h.Keys(" ");   // stats
}

// Q and Y: the caller leaves the game.
inline void Quit(SessionHarness& h) {
  h.Keys("Q\r");
  h.Keys("Y\r");
}

// A disk that is nearly full: while it lives, a write that would make a
// regular file longer than limit bytes fails (EFBIG, as a full disk fails
// with ENOSPC). Record files must be regular files, so a device that
// refuses writes cannot stand in for one.
struct FullDisk {
  rlimit saved{};
  void (*handler)(int) = nullptr;
  explicit FullDisk(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved);
    handler = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
  }
};

// Named moments that sessions on several threads pass to one another. A
// wait ends when the moment is posted, or after a deadline (false).
class Baton {
 public:
  void Post(const std::string& name);
  bool Posted(const std::string& name);
  bool WaitFor(const std::string& name, int ms = 10000);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> posted_;
};

// A GoogleTest fixture over the harness.
class SessionTest : public ::testing::Test, public SessionHarness {};

// Bytes with control characters and bytes above 126 written as escapes,
// for failure messages.
std::string Printable(std::string_view bytes);
