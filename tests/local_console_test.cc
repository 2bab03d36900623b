// The door on a real terminal: nightfang in a tmux pane of 80 by 25 as the
// sysop's screen and keyboard, the caller on a pty named by DOORCOM. The
// pane is read back with capture-pane.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process_harness.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kRows = 25;

// Runs a program found on PATH with standard input and error on /dev/null
// and returns its standard output, or nothing when it could not be run,
// failed, or took longer than 10 seconds.
std::optional<std::string> RunProgram(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(devnull, 2);
    // Nothing of ours reaches the tmux server: not the caller's pty, not
    // the pipe (which would never see its end).
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    unsetenv("TMUX");  // never a client of a tmux the tests run under
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  const auto deadline = Steady::now() + std::chrono::seconds(10);
  bool open = true;
  while (open && Steady::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    poll(&p, 1, 100);
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<size_t>(n));
    if (n == 0) open = false;
  }
  close(out[0]);
  if (open) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (open || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Pad(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// A game directory with the city, the BBS configuration, GAPBBS.CNF,
// DOOR.SYS (a caller with ANSI on COM1 at 38400, no page pauses) and the
// help texts.
struct GameDir {
  fs::path dir;

  GameDir() {
    std::string tmpl = (fs::temp_directory_path() / "nfcons.XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    const fs::path drop = dir / "drop";
    fs::create_directories(drop);
    for (const char* f : {"HELP", "HELPG", "menu1", "menu1G"}) {
      fs::copy_file(fs::path(NIGHTFANG_SOURCE_DIR) / "data" / f, dir / f);
    }
    proc::BuildCityIn(dir);
    WriteFile(dir / "bbs.cfg", drop.string() + "\r\nTest Point BBS\r\n");
    std::string gap = Pad("SYSOP", 16) + std::string(13, ' ');
    for (int i = 0; i < 12; ++i) gap += std::string("n\0", 2);
    gap.resize(232, ' ');
    gap += Pad(drop.string(), 26);
    WriteFile(drop / "GAPBBS.CNF", gap);
    const char* doorSys[] = {"COM1:", "38400", "8", "1", "N", "Y", "N", "N", "N", "JANE ROE",
                             "Osaka", "555-0100", "555-0101", "SECRET", "50", "7", "12/01/26",
                             "3600", "60", "GR", "0", "N", "1", "1", "12/31/99", "3", "Z",
                             "0", "0", "0", "1024"};
    std::string text;
    for (const char* line : doorSys) text += std::string(line) + "\r\n";
    WriteFile(drop / "DOOR.SYS", text);
  }
  ~GameDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The caller's end of a pty; the door opens the other end by its name.
struct Caller {
  int master = -1, slave = -1;
  std::string name, seen;
  size_t matched = 0;

  Caller() {
    char path[128];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return;
    name = path;
    termios t;
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Caller() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  // Takes what the door sent, waiting up to ms for the first of it.
  void Read(int ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
      seen.append(buf, static_cast<size_t>(n));
    }
  }

  // Waits until text arrives after what was matched before.
  bool WaitFor(const std::string& text, double seconds = 10) {
    const auto deadline = Steady::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      const size_t at = seen.find(text, matched);
      if (at != std::string::npos) {
        matched = at + text.size();
        return true;
      }
      if (Steady::now() >= deadline) return false;
      Read(50);
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
};

// A tmux server of the test's own, on a socket in the game directory.
class Tmux {
 public:
  explicit Tmux(const fs::path& dir) : socket_((dir / "tmux.sock").string()) {
    conf_ = (dir / "tmux.conf").string();
    // No status bar of tmux's own: the pane is the whole 80 by 25. A pane
    // whose program ended stays readable.
    WriteFile(conf_, "set -g status off\nset -g remain-on-exit on\n");
  }
  ~Tmux() { Command({"kill-server"}); }

  std::optional<std::string> Command(std::vector<std::string> args) {
    std::vector<std::string> argv = {"tmux", "-u", "-S", socket_, "-f", conf_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }

  // The pane's rows (25 unless it was resized) as text, row 1 first; with
  // colours asks for the attributes as escape sequences too.
  std::vector<std::string> Screen(const std::string& pane = "door", bool colours = false,
                                  size_t height = kRows) {
    std::vector<std::string> rows;
    std::vector<std::string> args = {"capture-pane", "-p", "-t", pane};
    if (colours) args.push_back("-e");
    const std::optional<std::string> text = Command(args);
    if (!text) return rows;
    size_t start = 0;
    while (start < text->size()) {
      const size_t end = text->find('\n', start);
      const size_t length = end == std::string::npos ? std::string::npos : end - start;
      rows.push_back(text->substr(start, length));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    rows.resize(height);
    return rows;
  }

 private:
  std::string socket_, conf_;
};

std::string Shown(const std::vector<std::string>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) out += std::to_string(i + 1) + "|" + rows[i] + "\n";
  return out;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Whether any window row (1 to 23) holds text.
bool InWindow(const std::vector<std::string>& rows, const std::string& text) {
  for (int i = 0; i < kRows - 2; ++i) {
    if (rows[static_cast<size_t>(i)].find(text) != std::string::npos) return true;
  }
  return false;
}

const std::string kInfoRow24 = " 0 (38400) JANE ROE                    ";
const std::string kKeysRow24 =
    "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat";
const std::string kKeysRow25 = "          [Home] = User Info      [CF10] = Answer Page      [";
const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :";

class LocalConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!RunProgram({"tmux", "-V"})) GTEST_SKIP() << "tmux is not installed";
    ASSERT_FALSE(caller.name.empty()) << "no pty for the caller";
    tmux.emplace(game.dir);
    const std::string height = std::to_string(StartRows());
    ASSERT_TRUE(tmux->Command({"new-session", "-d", "-s", "door", "-x", "80", "-y", height, "-c",
                               game.dir.string(), "env", "DOORCOM=" + caller.name,
                               "NIGHTFANG_SEED=7", "SHELL=/bin/sh", NIGHTFANG_BINARY, "bbs.cfg"}));
    const std::optional<std::string> size =
        tmux->Command({"display-message", "-p", "-t", "door", "#{pane_width}x#{pane_height}"});
    ASSERT_TRUE(size);
    ASSERT_EQ(*size, "80x" + height + "\n");
  }

  // The window's height when the door starts.
  virtual int StartRows() const { return 25; }

  // Waits until the pane shows what ok() looks for, taking the caller's
  // output meanwhile; the rows last seen are in rows.
  bool WaitScreen(const std::function<bool(const std::vector<std::string>&)>& ok,
                  double seconds = 10) {
    const auto deadline = Steady::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      rows = tmux->Screen();
      if (rows.size() == kRows && ok(rows)) return true;
      if (Steady::now() >= deadline) return false;
      caller.Read(20);
    }
  }

  bool StatusRow24(const std::string& start) {
    return WaitScreen([&](const auto& r) { return StartsWith(r[23], start); });
  }

  void SysopKey(const std::string& name) {
    ASSERT_TRUE(tmux->Command({"send-keys", "-t", "door", name}));
  }

  void SysopTypes(const std::string& text) {
    ASSERT_TRUE(tmux->Command({"send-keys", "-t", "door", "-l", text}));
  }

  GameDir game;
  Caller caller;
  std::optional<Tmux> tmux;
  std::vector<std::string> rows;
};

TEST_F(LocalConsoleTest, StatusRowsStayPutAndSysopKeysReachTheDoor) {
  // A new caller enrols and reads the help: more than a window of text.
  ASSERT_TRUE(caller.WaitFor("Press [")) << caller.seen;
  caller.Type(" ");
  ASSERT_TRUE(caller.WaitFor("(1,2,3)? "));
  caller.Type("1\r");
  ASSERT_TRUE(caller.WaitFor("Do you wish to use an alias? "));
  caller.Type("n\r");
  ASSERT_TRUE(caller.WaitFor("Your Stats"));
  ASSERT_TRUE(caller.WaitFor("Press ["));
  caller.Type(" ");
  ASSERT_TRUE(caller.WaitFor(kPrompt));
  caller.Type("h\r");
  ASSERT_TRUE(caller.WaitFor("View it again? "));

  ASSERT_TRUE(WaitScreen([](const auto& r) {
    return r[22].find("View it again?") != std::string::npos;
  })) << Shown(rows);
  // The window scrolled the top of the help away; the status rows are
  // where they were drawn, once.
  EXPECT_FALSE(InWindow(rows, "Nightfang ][  -  Help")) << Shown(rows);
  EXPECT_TRUE(InWindow(rows, "The menu of commands")) << Shown(rows);
  EXPECT_TRUE(StartsWith(rows[23], kInfoRow24)) << Shown(rows);
  EXPECT_TRUE(StartsWith(rows[24], " 12/01/26  TO =")) << Shown(rows);
  EXPECT_NE(rows[24].find("[End]=Keys"), std::string::npos) << Shown(rows);
  EXPECT_FALSE(InWindow(rows, "JANE ROE   ")) << Shown(rows);

  // End shows the key help, PgDn the caller's details without his
  // password, Home the information again; the window stays as it was.
  SysopKey("End");
  ASSERT_TRUE(StatusRow24(kKeysRow24)) << Shown(rows);
  EXPECT_TRUE(StartsWith(rows[24], kKeysRow25)) << Shown(rows);
  EXPECT_NE(rows[22].find("View it again?"), std::string::npos) << Shown(rows);
  SysopKey("PgDn");
  ASSERT_TRUE(StatusRow24(" Osaka  ")) << Shown(rows);
  EXPECT_TRUE(StartsWith(rows[24], " Pwrd : ********")) << Shown(rows);
  EXPECT_EQ(Shown(rows).find("SECRET"), std::string::npos);
  SysopKey("Home");
  ASSERT_TRUE(StatusRow24(kInfoRow24)) << Shown(rows);

  // F5: the sysop's shell runs on the terminal in its normal mode (lines
  // are echoed and Enter ends them); leaving it brings the door back, and
  // the caller's pending answer is complete.
  SysopKey("F5");
  ASSERT_TRUE(caller.WaitFor("SYSOP Has Exited To Dos, Please Wait ...")) << caller.seen;
  SysopTypes("echo shell-$((6*7))");
  SysopKey("Enter");
  ASSERT_TRUE(WaitScreen([](const auto& r) {
    for (const std::string& row : r) {
      if (row == "shell-42") return true;
    }
    return false;
  })) << Shown(rows);
  SysopTypes("exit");
  SysopKey("Enter");
  ASSERT_TRUE(caller.WaitFor("I'm Back!")) << caller.seen;
  ASSERT_TRUE(caller.WaitFor(kPrompt)) << caller.seen;
  ASSERT_TRUE(WaitScreen([](const auto& r) {
    return InWindow(r, "I'm Back!") && StartsWith(r[23], kInfoRow24) &&
           r[24].find("[End]=Keys") != std::string::npos;
  })) << Shown(rows);
  EXPECT_FALSE(InWindow(rows, "shell-42")) << "the screen was cleared\n" << Shown(rows);

  caller.Type("q\r");
  ASSERT_TRUE(caller.WaitFor("] :"));
  caller.Type("y\r");
  ASSERT_TRUE(caller.WaitFor("Returning to Test Point BBS.")) << caller.seen;
  // The door ends; its exit status is in the session log below. tmux marks
  // the pane dead when the program's end closes the terminal and learns the
  // status when it reaps the process, which under a heavy load of other
  // processes may come later than any deadline here: a status it has must
  // be 0.
  const auto deadline = Steady::now() + std::chrono::seconds(10);
  std::optional<std::string> dead;
  while (Steady::now() < deadline) {
    dead = tmux->Command(
        {"display-message", "-p", "-t", "door", "#{pane_dead} #{pane_dead_status}"});
    if (dead && *dead != "0 \n" && *dead != "1 \n") break;
    caller.Read(20);
  }
  ASSERT_TRUE(dead);
  EXPECT_TRUE(*dead == "1 0\n" || *dead == "1 \n") << *dead << Shown(tmux->Screen());

  // Standard error is this very terminal: the session log's lines went to
  // nightfang.log alone, not into the sysop's screen.
  rows = tmux->Screen();
  EXPECT_EQ(Shown(rows).find("\"JANE ROE\""), std::string::npos) << Shown(rows);
  std::ifstream logFile(game.dir / "nightfang.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(logFile)), {});
  EXPECT_NE(log.find(" start \"JANE ROE\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" exit 0: quit\n"), std::string::npos) << log;
}

// Enrols a new caller and reads the help, ten times over (more output
// than the local screen holds back), then asks to quit.
void PlayToTheQuitQuestion(Caller& c) {
  ASSERT_TRUE(c.WaitFor("Press [")) << c.seen;
  c.Type(" ");
  ASSERT_TRUE(c.WaitFor("(1,2,3)? ")) << c.seen;
  c.Type("1\r");
  ASSERT_TRUE(c.WaitFor("Do you wish to use an alias? ")) << c.seen;
  c.Type("n\r");
  ASSERT_TRUE(c.WaitFor("Your Stats")) << c.seen;
  ASSERT_TRUE(c.WaitFor("Press [")) << c.seen;
  c.Type(" ");
  ASSERT_TRUE(c.WaitFor(kPrompt)) << c.seen;
  c.Type("h\r");
  for (int again = 1; again < 10; ++again) {
    ASSERT_TRUE(c.WaitFor("View it again? ")) << c.seen;
    c.Type("y\r");
  }
  ASSERT_TRUE(c.WaitFor("View it again? ")) << c.seen;
  c.Type("n\r");
  ASSERT_TRUE(c.WaitFor(kPrompt)) << c.seen;
  c.Type("q\r");
  ASSERT_TRUE(c.WaitFor("] :")) << c.seen;
}

TEST_F(LocalConsoleTest, AScreenThatStopsReadingHoldsNothingUpAndIsDrawnAgain) {
  // The same call on a second pane whose screen always reads, to compare.
  GameDir otherGame;
  Caller other;
  ASSERT_FALSE(other.name.empty());
  ASSERT_TRUE(tmux->Command({"new-session", "-d", "-s", "ref", "-x", "80", "-y", "25", "-c",
                             otherGame.dir.string(), "env", "DOORCOM=" + other.name,
                             "NIGHTFANG_SEED=7", NIGHTFANG_BINARY, "bbs.cfg"}));

  ASSERT_TRUE(StatusRow24(kInfoRow24)) << Shown(rows);
  // The door's pane stops taking output, as a terminal on XOFF does.
  const std::optional<std::string> tty =
      tmux->Command({"display-message", "-p", "-t", "door", "#{pane_tty}"});
  ASSERT_TRUE(tty && tty->size() > 1);
  const int paneTty = open(tty->substr(0, tty->size() - 1).c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(paneTty, 0);
  ASSERT_EQ(tcflow(paneTty, TCOOFF), 0);

  // The caller's session goes on meanwhile.
  ASSERT_NO_FATAL_FAILURE(PlayToTheQuitQuestion(caller));
  ASSERT_NO_FATAL_FAILURE(PlayToTheQuitQuestion(other));

  // The screen reads again; the door's next output (its answer to "no")
  // finds it and draws it anew.
  ASSERT_EQ(tcflow(paneTty, TCOON), 0);
  close(paneTty);
  caller.Type("n\r");
  other.Type("n\r");
  ASSERT_TRUE(caller.WaitFor(kPrompt)) << caller.seen;
  ASSERT_TRUE(other.WaitFor(kPrompt)) << other.seen;

  // Both panes show the same: window, colours and status rows (row 25 holds
  // the clock and the time left, which may differ by a minute).
  std::vector<std::string> expected;
  const bool same = WaitScreen([&](const auto& r) {
    if (!InWindow(r, "Nightfang ][ [?=HELP] :")) return false;
    expected = tmux->Screen("ref", true);
    const std::vector<std::string> shown = tmux->Screen("door", true);
    return expected.size() == kRows && shown.size() == kRows &&
           std::equal(shown.begin(), shown.begin() + 24, expected.begin());
  });
  EXPECT_TRUE(same) << "shown:\n" << Shown(tmux->Screen("door", true)) << "expected:\n"
                    << Shown(expected);
  EXPECT_TRUE(StartsWith(rows[23], kInfoRow24)) << Shown(rows);
}

// The sysop's window changes size with the prompt on the window's bottom
// row: each time the whole screen is drawn anew for the new size, the game
// above and the status rows on the bottom two rows, the cursor after the
// prompt, and what the caller types next echoes there, never into the
// status rows.
TEST_F(LocalConsoleTest, AResizedWindowIsDrawnAnewForItsSize) {
  ASSERT_TRUE(caller.WaitFor("Press [")) << caller.seen;
  caller.Type(" ");
  ASSERT_TRUE(caller.WaitFor("(1,2,3)? "));
  caller.Type("1\r");
  ASSERT_TRUE(caller.WaitFor("Do you wish to use an alias? "));
  caller.Type("n\r");
  ASSERT_TRUE(caller.WaitFor("Press ["));
  caller.Type(" ");
  ASSERT_TRUE(caller.WaitFor(kPrompt));
  // The help scrolls the window: the prompt after it is on row 23.
  caller.Type("h\r");
  ASSERT_TRUE(caller.WaitFor("View it again? "));
  caller.Type("n\r");
  ASSERT_TRUE(caller.WaitFor(kPrompt));
  const std::string prompt = "Nightfang ][ [?=HELP] :";
  ASSERT_TRUE(WaitScreen([&](const auto& r) { return StartsWith(r[22], prompt); })) << Shown(rows);

  std::string typed;
  for (const int height : {30, 24, 25}) {
    SCOPED_TRACE(std::to_string(height) + " rows");
    ASSERT_TRUE(tmux->Command({"resize-window", "-t", "door", "-x", "80", "-y",
                               std::to_string(height)}));
    const auto h = static_cast<size_t>(height);
    const auto laidOut = [&] {
      rows = tmux->Screen("door", false, h);
      const std::optional<std::string> cursor =
          tmux->Command({"display-message", "-p", "-t", "door", "#{cursor_y} #{cursor_x}"});
      return rows.size() == h && StartsWith(rows[h - 2], kInfoRow24) &&
             rows[h - 1].find("[End]=Keys") != std::string::npos &&
             rows[h - 3] == prompt + typed && cursor &&
             *cursor == std::to_string(height - 3) + " " +
                            std::to_string(prompt.size() + typed.size()) + "\n";
    };
    const auto deadline = Steady::now() + std::chrono::seconds(10);
    bool shown = false;
    while (!(shown = laidOut()) && Steady::now() < deadline) caller.Read(20);
    ASSERT_TRUE(shown) << Shown(rows);
    // The rows above the prompt are the game's, as before the resize.
    EXPECT_NE(rows[h - 6].find("View it again? N"), std::string::npos) << Shown(rows);

    // The caller's key echoes after the prompt.
    caller.Type("w");
    typed += "W";
    ASSERT_TRUE(caller.WaitFor("W"));
    while (!(shown = laidOut()) && Steady::now() < deadline + std::chrono::seconds(5)) {
      caller.Read(20);
    }
    EXPECT_TRUE(shown) << "the echo is after the prompt\n" << Shown(rows);
  }
}

// A window of 24 rows from the start: the status rows are its last two and
// the game's rows stand above them, without waiting for a resize.
class LocalConsoleShortWindowTest : public LocalConsoleTest {
 protected:
  int StartRows() const override { return 24; }
};

TEST_F(LocalConsoleShortWindowTest, TheStatusRowsAreTheLastTwoFromTheStart) {
  ASSERT_TRUE(caller.WaitFor("Press [")) << caller.seen;
  const auto laidOut = [&] {
    rows = tmux->Screen("door", false, 24);
    return rows.size() == 24 && StartsWith(rows[22], kInfoRow24) &&
           rows[23].find("[End]=Keys") != std::string::npos &&
           std::any_of(rows.begin(), rows.begin() + 22,
                       [](const std::string& row) { return StartsWith(row, "Press [Any Key]"); });
  };
  const auto deadline = Steady::now() + std::chrono::seconds(10);
  bool shown = false;
  while (!(shown = laidOut()) && Steady::now() < deadline) caller.Read(20);
  EXPECT_TRUE(shown) << Shown(rows);
}

}  // namespace
