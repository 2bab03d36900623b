#include "door/console_term.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>

#include "common/log_file.h"
#include "door/cp437.h"
#include "door/error_output.h"
#include "door/keys.h"
#include "door/local_screen.h"

namespace {

constexpr int kColumns = 80;
constexpr size_t kOutputLimit = 4096;
// The local screen never holds the session up. Output waits for a screen
// that keeps up at most this long at a time; a screen that falls behind is
// written only as far as it takes at once, and once more than
// kScreenBacklog bytes wait (two full screens), they are dropped and the
// screen is drawn anew from the model when it takes output again, which
// is then shorter than the backlog.
constexpr int kScreenGraceMs = 100;
constexpr size_t kScreenBacklog = 16 * 1024;
// Before the terminal changes hands (the end, the sysop's shell) a screen
// that keeps up gets a little longer for the last of the output.
constexpr int kScreenEndMs = 1000;
// A screen without a description of its own is written in pieces no
// larger than a terminal takes at once after reporting room.
constexpr size_t kGuardedChunk = 256;
// The door's screen from scratch: colours reset, cleared, rows 1 to 23 the
// window, the cursor at its top.
constexpr char kFreshScreen[] = "\x1b[0m\x1b[2J\x1b[1;23r\x1b[1;1H";

long long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

// Whether two stats describe the same file: for terminals and other
// character devices the same device, for everything else the same inode.
bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameDescriptorFile(int fd, int other) {
  struct stat a {}, b {};
  return fd == other || (fstat(fd, &a) == 0 && fstat(other, &b) == 0 && SameFile(a, b));
}

// A description of standard output's terminal of the door's own, made
// non-blocking without changing the one the door shares with the sysop's
// shell; -1 when the terminal cannot be opened again.
int OpenOwnScreen() {
  if (const int fd = ReopenNonBlocking(STDOUT_FILENO); fd >= 0) return fd;
  const char* path = ttyname(STDOUT_FILENO);
  if (path == nullptr) return -1;
  const int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (SameDescriptorFile(fd, STDOUT_FILENO)) return fd;
  close(fd);
  return -1;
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
    screenFd_ = OpenOwnScreen();
    if (screenFd_ < 0) {
      screenFd_ = STDOUT_FILENO;
      guarded_ = true;
    }
    EnterDoorModes();
    // A terminal of another size than the door's screen (an 80x24 window)
    // gets the screen fitted to it from the first flush, as after a resize.
    FitToTerminal();
    Emit(kFreshScreen);
    Flush();
  }

  ~TerminalConsole() override {
    Restore();
    if (!guarded_) close(screenFd_);
  }

  void Write(std::string_view bytes) override { Emit(filter_.Filter(bytes)); }

  void Notice(std::string_view) override {}  // already on the screen

  void ClearWindow() override { Emit(WindowClearSequence()); }

  void ClearScreen() override { Emit("\x1b[2J\x1b[1;23r\x1b[1;1H"); }

  void DrawStatus(std::string_view row24, std::string_view row25) override {
    Emit(StatusWrite(24, 1, row24, true));
    Emit(StatusWrite(25, 1, row25, true));
  }

  void WriteStatus(int row, int col, std::string_view text) override {
    if (row < 24 || row > 25 || col < 1 || col > kColumns) return;
    Emit(StatusWrite(row, col, text, false));
  }

  void ShowCursor(bool visible) override { Emit(visible ? "\x1b[?25h" : "\x1b[?25l"); }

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

  void Flush() override { Send(behind_ ? 0 : kScreenGraceMs); }

  void Restore() override {
    if (restored_) return;
    restored_ = true;
    Emit("\x1b[r\x1b[?25h\x1b[0m\x1b[25;1H\r\n");
    Send(EndGraceMs());
    LeaveDoorModes();
    keyboard_ = false;
  }

  void RunShell() override {
    // Only a sysop at the keyboard can be in the shell (and leave it).
    if (!keyboard_ || !outTty_ || restored_) return;
    // The shell gets a plain, cleared screen that scrolls as a whole.
    Emit("\x1b[r\x1b[0m\x1b[?25h\x1b[2J\x1b[1;1H");
    Send(EndGraceMs());
    LeaveDoorModes();
    RunInteractiveShell();
    EnterDoorModes();
    // What the shell left on the screen is cleared away: the model holds
    // the screen again from here.
    Emit(kFreshScreen);
    Flush();
  }

  void Suspend() override {
    if (restored_) return;
    Send(EndGraceMs());
    // Past the model: what the screen shows while the door is stopped is
    // not the door's, and Resume draws it anew from the model.
    out_ += "\x1b[r\x1b[0m\x1b[?25h\x1b[25;1H\r\n";
    Send(EndGraceMs());
    out_.clear();
    stale_ = true;
    LeaveDoorModes();
  }

  void Resume() override {
    if (restored_) return;
    EnterDoorModes();
    stale_ = true;
    Flush();
  }

  void Resize() override {
    if (restored_ || !FitToTerminal()) return;
    // The terminal moved or cut what it showed: drawn anew in any case.
    out_.clear();
    stale_ = true;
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
    if (fitted_) {
      // The screen first, then the bell past the drawing.
      Flush();
      out_ += '\a';
    } else {
      Emit("\a");  // past the window filter, which drops bells in door output
    }
    Flush();
  }

 private:
  // Reads the terminal's size. The door's screen of 25 rows by 80 columns
  // goes out as it is made only to a terminal of that size (or wider); on
  // any other it is drawn from the model for the terminal's size at each
  // flush. False when the screen is no terminal or tells no size.
  bool FitToTerminal() {
    if (!outTty_) return false;
    winsize size{};
    if (ioctl(screenFd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
      return false;
    }
    rows_ = size.ws_row;
    columns_ = size.ws_col;
    fitted_ = rows_ != LocalScreenModel::kRows || columns_ < LocalScreenModel::kColumns;
    return true;
  }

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

  // Everything for the screen goes through here: into the model of what
  // it shows, and into the queue unless the screen is to be drawn anew.
  void Emit(std::string_view bytes) {
    if (bytes.empty()) return;
    model_.Feed(bytes);
    if (fitted_ && !gone_) stale_ = true;  // drawn for the terminal's size at the flush
    if (stale_ || gone_) return;
    out_.append(bytes);
    if (out_.size() > kScreenBacklog) {
      // The screen stopped reading: what waits is dropped; the model
      // draws the screen again once it reads.
      out_.clear();
      stale_ = true;
    } else if (out_.size() > kOutputLimit) {
      Flush();
    }
  }

  // Writes what the screen takes, waiting for it at most graceMs; the rest
  // stays queued. A screen whose output was dropped is drawn anew from the
  // model as soon as it takes output again.
  void Send(int graceMs) {
    if (gone_) {
      out_.clear();
      return;
    }
    const long long deadline = MonotonicMs() + graceMs;
    if (stale_) {
      if (!WaitWritable(deadline)) return;
      out_ = fitted_ ? model_.Redraw(rows_, columns_) : model_.Redraw();
      stale_ = false;
    }
    size_t done = 0;
    while (done < out_.size()) {
      done += WriteNow(std::string_view(out_).substr(done));
      if (gone_ || done == out_.size() || !WaitWritable(deadline)) break;
    }
    out_.erase(0, done);
    if (gone_) out_.clear();
    behind_ = !out_.empty();
  }

  // The wait for the screen before the terminal changes hands: a screen
  // that keeps up gets a little longer to take the last of it, one that
  // stopped reading none.
  int EndGraceMs() const { return (stale_ && !fitted_) || behind_ ? 0 : kScreenEndMs; }

  // Whether the screen takes output now or before the deadline. A signal
  // ends the wait at once: the door has to act on it.
  bool WaitWritable(long long deadline) const {
    const long long left = std::max(0LL, deadline - MonotonicMs());
    pollfd p{screenFd_, POLLOUT, 0};
    return poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & POLLOUT) != 0;
  }

  // Writes what the screen takes at once, never blocking; a screen that
  // fails (hung up) takes nothing more.
  size_t WriteNow(std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
      size_t length = data.size() - done;
      if (guarded_) {
        if (!WaitWritable(0)) break;
        length = std::min(length, kGuardedChunk);
      }
      const ssize_t n = write(screenFd_, data.data() + done, length);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      gone_ = true;
      break;
    }
    return done;
  }

  LocalScreenFilter filter_;
  KeyDecoder decoder_;
  LocalScreenModel model_;
  std::string out_;       // for the screen, not yet taken by it
  int screenFd_ = -1;     // standard output's terminal, non-blocking
  bool guarded_ = false;  // screenFd_ is standard output itself: written in pieces
  bool behind_ = false;   // the screen did not take everything last time
  bool stale_ = false;    // output was dropped: the screen is to be drawn anew
  bool gone_ = false;     // writing failed: the screen is gone
  termios inSaved_{}, outSaved_{};
  bool keyboard_ = false;  // keys are read from standard input
  bool inRaw_ = false;     // standard input's terminal was made raw
  bool outTty_ = false, shared_ = false;
  bool speaker_ = false;   // the screen is a Linux virtual console
  // The terminal's size as a resize left it, and whether the screen is
  // drawn from the model for it (any size but 25 rows of 80 or more).
  int rows_ = LocalScreenModel::kRows, columns_ = LocalScreenModel::kColumns;
  bool fitted_ = false;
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
  explicit HeadlessConsole(ErrorOutput& err) : err_(err) {}
  void Write(std::string_view) override {}
  // A notice goes to the BBS's log as the session lines do: the program's
  // name and the local time first.
  void Notice(std::string_view text) override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    err_.Line(LogStamp(LocalTimeFromTm(local)) + " " + PlainNotice(text));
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

 private:
  ErrorOutput& err_;
};

}  // namespace

namespace {

// The descriptor number of a DOORCOM "fd:N" or "telnet:N", or -1.
int DoorcomDescriptor(const std::string& d) {
  std::string_view number;
  if (d.rfind("fd:", 0) == 0) {
    number = std::string_view(d).substr(3);
  } else if (d.rfind("telnet:", 0) == 0) {
    number = std::string_view(d).substr(7);
  } else {
    return -1;
  }
  int fd = -1;
  const char* end = number.data() + number.size();
  const auto r = std::from_chars(number.data(), end, fd);
  if (number.empty() || r.ec != std::errc() || r.ptr != end) return -1;
  return fd;
}

// Whether fd is on the caller's line as the settings name it, whatever the
// name: DOORCOM (stdio, a descriptor, a device path), else the handle of a
// DOOR32.SYS telnet call.
bool IsCallerLine(int fd, const std::optional<std::string>& doorcom,
                  std::optional<int> door32Handle) {
  if (doorcom && !doorcom->empty()) {
    const std::string& d = *doorcom;
    if (d == "stdio") {
      return SameDescriptorFile(fd, STDIN_FILENO) || SameDescriptorFile(fd, STDOUT_FILENO);
    }
    const int lineFd = DoorcomDescriptor(d);
    if (lineFd >= 0) return SameDescriptorFile(fd, lineFd);
    if (d.rfind("fd:", 0) == 0 || d.rfind("telnet:", 0) == 0) return false;
    struct stat line {}, mine {};
    if (stat(d.c_str(), &line) != 0 || fstat(fd, &mine) != 0) return false;
    // /dev/tty is whichever terminal controls the process.
    if (S_ISCHR(line.st_mode) && line.st_rdev == makedev(5, 0)) {
      return isatty(fd) && tcgetpgrp(fd) >= 0;
    }
    return SameFile(line, mine);
  }
  return door32Handle && *door32Handle >= 0 && SameDescriptorFile(fd, *door32Handle);
}

}  // namespace

bool LocalScreenAvailable(const std::optional<std::string>& doorcom,
                          std::optional<int> door32Handle) {
  return isatty(STDOUT_FILENO) && !IsCallerLine(STDOUT_FILENO, doorcom, door32Handle);
}

bool StderrIsTheScreen() { return SameTerminal(STDERR_FILENO, STDOUT_FILENO); }

bool StderrIsCallerLine(const std::optional<std::string>& doorcom,
                        std::optional<int> door32Handle) {
  return IsCallerLine(STDERR_FILENO, doorcom, door32Handle);
}

bool LocalKeyboardAvailable(const std::optional<std::string>& doorcom,
                            std::optional<int> door32Handle) {
  return isatty(STDIN_FILENO) && !IsCallerLine(STDIN_FILENO, doorcom, door32Handle);
}

std::unique_ptr<LocalConsole> OpenTerminalConsole(bool useKeyboard) {
  return std::make_unique<TerminalConsole>(useKeyboard);
}

std::unique_ptr<LocalConsole> MakeHeadlessConsole(ErrorOutput& err) {
  return std::make_unique<HeadlessConsole>(err);
}
