#include "door/console_term.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "door/cp437.h"
#include "door/keys.h"
#include "door/local_screen.h"

namespace {

constexpr int kColumns = 80;
constexpr size_t kOutputLimit = 4096;
constexpr int kWriteDeadlineMs = 5000;

long long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes all of data to fd, waiting while the terminal is busy, giving up
// after a deadline or on an error (a screen that is gone loses its output).
void WriteAll(int fd, std::string_view data) {
  const long long deadline = MonotonicMs() + kWriteDeadlineMs;
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const long long left = deadline - MonotonicMs();
      if (left <= 0) return;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return;
  }
}

// The character device behind fd, when it is one.
bool TerminalDevice(int fd, dev_t* rdev) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  *rdev = st.st_rdev;
  return true;
}

bool SameTerminal(int a, int b) {
  dev_t ra = 0, rb = 0;
  return TerminalDevice(a, &ra) && TerminalDevice(b, &rb) && ra == rb;
}

// Status-row text: each byte as its PC glyph, control codes included, cut
// or padded with blanks to the columns that are left.
std::string StatusText(std::string_view text, int columns) {
  std::string out;
  int used = 0;
  for (const char c : text) {
    if (used == columns) break;
    out += Cp437ToUtf8(static_cast<unsigned char>(c));
    ++used;
  }
  out.append(static_cast<size_t>(columns - used), ' ');
  return out;
}

std::string MoveTo(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// Saves the cursor and colour, writes text on a status row in black on
// light grey (padded with blanks to the end of the row when asked), and
// restores them.
std::string StatusWrite(int row, int col, std::string_view text, bool padToEnd) {
  const int room = kColumns + 1 - col;
  const int width = padToEnd ? room : static_cast<int>(std::min<size_t>(text.size(), room));
  return "\x1b" "7" + MoveTo(row, col) + "\x1b[0;30;47m" + StatusText(text, width) +
         "\x1b" "8";
}

// Only a Linux virtual console answers the keyboard-type request, and only
// there does the tone request reach the speaker; a terminal emulator or a
// pty refuses both.
bool IsVirtualConsole(int fd) {
  char type = 0;
  return ioctl(fd, KDGKBTYPE, &type) == 0;
}

// Runs $SHELL (or /bin/sh) on the terminal of standard input and output and
// waits until the sysop leaves it. Like system(), the door ignores the
// keyboard's interrupt and quit signals meanwhile; afterwards the terminal
// belongs to the door's process group again, whatever the shell did with
// it.
void RunInteractiveShell() {
  const char* env = std::getenv("SHELL");
  const std::string shell = env != nullptr && *env != '\0' ? env : "/bin/sh";
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction oldInt {}, oldQuit {};
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  const pid_t child = fork();
  if (child == 0) {
    // The shell gets the signals in their usual state (the door ignores
    // SIGPIPE) and its prompt and errors on the screen.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (const int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
      sigaction(sig, &standard, nullptr);
    }
    if (!SameTerminal(STDERR_FILENO, STDOUT_FILENO)) dup2(STDOUT_FILENO, STDERR_FILENO);
    execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }

  if (foreground == getpgrp() && tcgetpgrp(STDIN_FILENO) != foreground) {
    // Taking the terminal back from the background raises SIGTTOU unless
    // it is blocked.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetpgrp(STDIN_FILENO, foreground);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
}

class TerminalConsole : public LocalConsole {
 public:
  explicit TerminalConsole(bool useKeyboard) {
    outTty_ = isatty(STDOUT_FILENO) && tcgetattr(STDOUT_FILENO, &outSaved_) == 0;
    keyboard_ = useKeyboard && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &inSaved_) == 0;
    shared_ = keyboard_ && outTty_ && SameTerminal(STDIN_FILENO, STDOUT_FILENO);
    inRaw_ = keyboard_;
    speaker_ = outTty_ && IsVirtualConsole(STDOUT_FILENO);
    EnterDoorModes();
    out_ = "\x1b[0m\x1b[2J\x1b[1;23r\x1b[1;1H";
    Flush();
  }

  ~TerminalConsole() override { Restore(); }

  void Write(std::string_view bytes) override {
    out_ += filter_.Filter(bytes);
    if (out_.size() > kOutputLimit) Flush();
  }

  void Notice(std::string_view) override {}  // already on the screen

  void ClearWindow() override { out_ += WindowClearSequence(); }

  void ClearScreen() override { out_ += "\x1b[2J\x1b[1;23r\x1b[1;1H"; }

  void DrawStatus(std::string_view row24, std::string_view row25) override {
    out_ += StatusWrite(24, 1, row24, true);
    out_ += StatusWrite(25, 1, row25, true);
  }

  void WriteStatus(int row, int col, std::string_view text) override {
    if (row < 24 || row > 25 || col < 1 || col > kColumns) return;
    out_ += StatusWrite(row, col, text, false);
  }

  void ShowCursor(bool visible) override { out_ += visible ? "\x1b[?25h" : "\x1b[?25l"; }

  int PeekKey() override {
    ReadKeyboard();
    return decoder_.PeekKey();
  }

  int ReadKey() override {
    ReadKeyboard();
    return decoder_.TakeKey();
  }

  int WaitFd() const override { return keyboard_ ? STDIN_FILENO : -1; }

  int PendingKeyTimeoutMs() const override {
    return decoder_.PendingTimeoutMs(MonotonicMs());
  }

  void Flush() override {
    if (out_.empty()) return;
    WriteAll(STDOUT_FILENO, out_);
    out_.clear();
  }

  void Restore() override {
    if (restored_) return;
    restored_ = true;
    out_ += "\x1b[r\x1b[?25h\x1b[0m\x1b[25;1H\r\n";
    Flush();
    LeaveDoorModes();
    keyboard_ = false;
  }

  void RunShell() override {
    // Only a sysop at the keyboard can be in the shell (and leave it).
    if (!keyboard_ || !outTty_ || restored_) return;
    // The shell gets a plain, cleared screen that scrolls as a whole.
    out_ += "\x1b[r\x1b[0m\x1b[?25h\x1b[2J\x1b[1;1H";
    Flush();
    LeaveDoorModes();
    RunInteractiveShell();
    EnterDoorModes();
    out_ += "\x1b[0m\x1b[2J\x1b[1;23r\x1b[1;1H";
    Flush();
  }

  void Suspend() override {
    if (restored_) return;
    out_ += "\x1b[r\x1b[0m\x1b[?25h\x1b[25;1H\r\n";
    Flush();
    LeaveDoorModes();
  }

  void Resume() override {
    if (restored_) return;
    EnterDoorModes();
    out_ += "\x1b[0m\x1b[2J\x1b[1;23r\x1b[1;1H";
    Flush();
  }

  bool Tone(int hz, int ms) override {
    if (!speaker_ || hz <= 0 || ms <= 0) return false;
    // The request carries the PC timer's period for the frequency and the
    // length in milliseconds; the kernel stops the tone by itself.
    constexpr unsigned long kTimerHz = 1193180;
    const unsigned long period = kTimerHz / static_cast<unsigned long>(hz);
    const unsigned long length = static_cast<unsigned long>(std::min(ms, 0xFFFF));
    return ioctl(STDOUT_FILENO, KDMKTONE, (length << 16) | (period & 0xFFFF)) == 0;
  }

  void Bell() override {
    if (!outTty_ || restored_) return;
    out_ += "\a";  // past the window filter, which drops bells in door output
    Flush();
  }

 private:
  // Raw keyboard: every key a byte at once, no echo, and Ctrl+C, Ctrl+\,
  // Ctrl+Z, Ctrl+S are bytes like any other instead of signals. The door
  // writes its own CR LF; the terminal must not add to it.
  void EnterDoorModes() {
    if (inRaw_) {
      termios raw = inSaved_;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    if (outTty_ && !shared_) {
      termios t = outSaved_;
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(STDOUT_FILENO, TCSANOW, &t);
    }
  }

  // The terminal's modes as they were found.
  void LeaveDoorModes() {
    if (inRaw_) tcsetattr(STDIN_FILENO, TCSANOW, &inSaved_);
    if (outTty_ && !shared_) tcsetattr(STDOUT_FILENO, TCSANOW, &outSaved_);
  }

  // Takes whatever the keyboard has sent, without waiting.
  void ReadKeyboard() {
    while (keyboard_) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      if (p.revents & POLLIN) {
        char buf[256];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
          decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), MonotonicMs());
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      }
      // The terminal is gone (hung up, end of input): stop listening so
      // that a wait on it does not return at once forever.
      keyboard_ = false;
    }
    decoder_.Tick(MonotonicMs());
  }

  LocalScreenFilter filter_;
  KeyDecoder decoder_;
  std::string out_;
  termios inSaved_{}, outSaved_{};
  bool keyboard_ = false;  // keys are read from standard input
  bool inRaw_ = false;     // standard input's terminal was made raw
  bool outTty_ = false, shared_ = false;
  bool speaker_ = false;   // the screen is a Linux virtual console
  bool restored_ = false;
};

// Notice text as a plain line: without escape sequences, controls and
// surrounding line ends, CP437 letters as UTF-8.
std::string PlainNotice(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        i += 2;
        while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '\n' || c == '\t' || (c >= 32 && c < 127)) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 128) {
      out += Cp437ToUtf8(c);
    }
  }
  const size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('\n') + 1 - first);
}

class HeadlessConsole : public LocalConsole {
 public:
  void Write(std::string_view) override {}
  void Notice(std::string_view text) override {
    WriteAll(STDERR_FILENO, PlainNotice(text) + "\n");
  }
  void ClearWindow() override {}
  void ClearScreen() override {}
  void DrawStatus(std::string_view, std::string_view) override {}
  void WriteStatus(int, int, std::string_view) override {}
  void ShowCursor(bool) override {}
  int PeekKey() override { return 0; }
  int ReadKey() override { return 0; }
  int WaitFd() const override { return -1; }
  int PendingKeyTimeoutMs() const override { return -1; }
  void Flush() override {}
  void Restore() override {}
};

}  // namespace

bool LocalScreenAvailable(const std::optional<std::string>& doorcom) {
  if (!isatty(STDOUT_FILENO)) return false;
  if (!doorcom || doorcom->empty()) return true;
  const std::string& d = *doorcom;
  if (d == "stdio") return false;
  dev_t screen = 0, line = 0;
  if (!TerminalDevice(STDOUT_FILENO, &screen)) return true;
  if (d.rfind("fd:", 0) == 0) {
    int fd = -1;
    const char* end = d.data() + d.size();
    const auto r = std::from_chars(d.data() + 3, end, fd);
    if (r.ec != std::errc() || r.ptr != end || fd < 0) return true;
    return !(TerminalDevice(fd, &line) && line == screen);
  }
  struct stat st {};
  return !(stat(d.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == screen);
}

std::unique_ptr<LocalConsole> OpenTerminalConsole(bool useKeyboard) {
  return std::make_unique<TerminalConsole>(useKeyboard);
}

std::unique_ptr<LocalConsole> MakeHeadlessConsole() {
  return std::make_unique<HeadlessConsole>();
}
