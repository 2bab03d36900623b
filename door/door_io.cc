// The two-sided terminal: every text goes to the caller (unless the call is
// local) and to the sysop's window; every answer comes from whichever side
// types first.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/regular_file.h"
#include "door/door.h"
#include "door/session/door_files.h"
#include "door/sysop.h"

namespace {

constexpr char kWhite[] = "\x1b[0;1;37m";
constexpr char kYellow[] = "\x1b[0;1;33m";
constexpr char kRed[] = "\x1b[0;1;31m";
constexpr std::string_view kClearCode = "\x1b[2J";
// VT100-style terminals clear without moving the cursor; ANSI.SYS homes it.
// Both start the next screen at the top left with the cursor home sent too.
constexpr std::string_view kClearAndHome = "\x1b[2J\x1b[H";

constexpr std::string_view kMorePromptAnsi =
    "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, "
    "[\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR\x1b[33m]edisplay\x1b[0m ";
constexpr std::string_view kMorePromptPlain = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";
constexpr int kMorePromptWidth = 45;
constexpr char kMoreRemoveAnsi[] = "\x1b[45D\x1b[K";

constexpr std::string_view kAnyKeyPromptAnsi =
    "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
constexpr std::string_view kAnyKeyPromptPlain = "Press [Any Key] To Continue ";
constexpr int kAnyKeyPromptWidth = 28;
constexpr char kAnyKeyRemoveAnsi[] = "\x1b[28D\x1b[K";

constexpr int64_t kIdleLimitSeconds = 240;
constexpr int64_t kLongestWaitSeconds = 60;
constexpr int64_t kClockRowSeconds = 60;  // DoorUpdateClock's step
// Continuous output looks for a key at every line end, a few hundred times
// in a street view that takes a millisecond to write: the line is asked
// once in this long, and a key typed meanwhile stops the output that much
// later. Keys already taken in from the line are seen at every look.
constexpr int64_t kLineLookMs = 10;
constexpr size_t kFileBlock = 1024;

constexpr int kCtrlK = 11;
constexpr int kCtrlX = 24;

bool IsLocal(const DoorContext& d) { return d.s.LocalMode == 1; }

int UpperCase(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

int16_t AddMinutes(int16_t value, int delta) {
  const int sum = std::clamp(value + delta, -32768, 32767);
  return static_cast<int16_t>(sum);
}

// Sysop keys that take effect at every line end, even while nothing reads
// the keyboard: F1-F10, Home, PgUp, End and PgDn.
bool IsLineEndSysopKey(int code) {
  return (code >= key::kF1 && code <= key::kF10) || code == key::kHome ||
         code == key::kPgUp || code == key::kEnd || code == key::kPgDn;
}

// A look for a key between lines of output that go on by themselves
// (continuous output, a file shown): the sysop's keyboard is looked at
// each time, the line once in kLineLookMs. A look that found nothing there
// stands until then unless a wait or a key read from the line comes
// first: nothing else takes bytes in from the line, so its buffer is still
// as empty as that look found it.
bool LineEndKeyWaiting(DoorContext& d) {
  if (d.platform.console->PeekKey() != 0) return true;
  if (IsLocal(d) || !d.channel) return false;
  const int64_t now = d.platform.clock->MonotonicMs();
  if (now < d.lineLooksQuietUntilMs) return false;
  if (d.channel->Available() > 0) return true;
  d.lineLooksQuietUntilMs = now + kLineLookMs;
  return false;
}

// Everything waiting from the caller is thrown away; returns the first
// character, or -1 when there was none. Only what waits now is taken, so
// that a caller who keeps typing cannot hold the door here.
int DrainChannel(DoorContext& d) {
  int first = -1;
  if (IsLocal(d) || !d.channel) return first;
  DoorCarrierCheck(d);
  for (int left = d.channel->Available(); left > 0; --left) {
    const int c = d.channel->ReadByte();
    if (c < 0) break;
    if (first < 0) first = c;
  }
  return first;
}

void FlushOutput(DoorContext& d) {
  if (!IsLocal(d) && d.channel) d.channel->Flush();
  d.platform.console->Flush();
}

void CheckStop(DoorContext& d) {
  if (d.platform.clock->StopRequested()) {
    d.stopSignalled = true;
    DoorNoteEnd(d, EndReason::kStopSignal);
    DoorLostCarrier(d);
  }
}

// The signals about the local terminal: before the door stops on a
// suspend the terminal is put back; once continued it is raw again and
// redrawn; a new window size redraws the whole screen for that size.
void TerminalSignals(DoorContext& d) {
  Clock& clock = *d.platform.clock;
  int got = clock.TakeTerminalSignals();
  if (got == 0) return;
  LocalConsole& console = *d.platform.console;
  if (got & terminal_signal::kSuspend) {
    FlushOutput(d);
    console.Suspend();
    clock.StopProcess();
    // The continue that woke it is this one.
    got |= clock.TakeTerminalSignals() | terminal_signal::kContinue;
  }
  if (got & terminal_signal::kContinue) console.Resume();
  if (got & terminal_signal::kResize) console.Resize();
  DoorStatusLine(d, d.statusMode);
  console.Flush();
}

// Door-clock seconds to milliseconds from now until the start of second
// at; at least 1.
int MsUntil(int64_t at, int64_t nowSeconds, int nowMs) {
  const int64_t ms = (at - nowSeconds) * 1000 - nowMs;
  return static_cast<int>(std::clamp<int64_t>(ms, 1, INT32_MAX));
}

// How long a wait for input may block: until the next moment at which
// the door has something to do although nobody typed. Each is a whole
// second of the door clock (the checks read whole seconds) still to come:
// the end of the no-response limit, the status-row clock (while the row
// shows it), the time-left warning and the expiry. At most a minute. A
// pending key sequence of the console and a carrier that must be looked at
// shorten it.
int WaitTimeoutMs(DoorContext& d) {
  const int64_t nowMs = d.platform.clock->MonotonicMs();
  const int64_t seconds = nowMs / 1000;
  int64_t next = seconds + kLongestWaitSeconds;
  auto consider = [&](int64_t at) {
    if (at > seconds && at < next) next = at;
  };
  consider(d.s.LastActivity + kIdleLimitSeconds + 1);
  if (d.s.StatusShowsInfo == 1 && d.clockNoted) consider(d.clockNotedAt + kClockRowSeconds);
  consider(DoorNextTimeCheck(d));
  int timeout = MsUntil(next, seconds, static_cast<int>(nowMs % 1000));
  const int pending = d.platform.console->PendingKeyTimeoutMs();
  if (pending >= 0 && pending < timeout) timeout = std::max(pending, 1);
  if (!IsLocal(d) && d.channel) {
    const int carrier = d.channel->CarrierCheckMs();
    if (carrier >= 0 && carrier < timeout) timeout = std::max(carrier, 1);
  }
  return timeout;
}

// The directory part of a path (with its trailing "/") and the name.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir->clear();
    *name = path;
  } else {
    *dir = path.substr(0, slash + 1);
    *name = path.substr(slash + 1);
  }
}

// A text file being shown, read block by block at its offsets. One that
// cannot be opened (or is no regular file) reads as empty.
class ShownFile {
 public:
  explicit ShownFile(const std::string& path) {
    const RegularFile file = OpenRegularFileForReading(path);
    fd_ = file.fd;
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && st.st_size > 0) {
      size_ = static_cast<size_t>(st.st_size);
    }
  }
  ShownFile(const ShownFile&) = delete;
  ShownFile& operator=(const ShownFile&) = delete;
  ~ShownFile() {
    if (fd_ >= 0) close(fd_);
  }

  size_t Size() const { return size_; }

  // At most count bytes from offset at; fewer when the file has shrunk.
  std::string Read(size_t at, size_t count) const {
    if (fd_ < 0) return {};
    std::string data(count, '\0');
    data.resize(ReadAt(fd_, at, data.data(), count));
    return data;
  }

 private:
  int fd_ = -1;
  size_t size_ = 0;
};

std::string ExistingFile(const std::string& path) {
  std::string dir, name;
  SplitPath(path, &dir, &name);
  return FindFile(dir, name);
}

}  // namespace

void DoorInit(DoorContext& d, const Platform& p) { d.platform = p; }

void DoorNoteEnd(DoorContext& d, EndReason reason, std::string detail, int number) {
  const bool error = reason == EndReason::kDoorError || reason == EndReason::kGameError;
  if (d.end.reason != EndReason::kNone && !error) return;
  d.end = SessionEnd{reason, std::move(detail), number};
}

// --- Output ----------------------------------------------------------------

void LocalWrite(DoorContext& d, std::string_view text) {
  if (text.empty()) return;
  d.platform.console->Write(text);
}

void LocalMessage(DoorContext& d, std::string_view before, std::string_view text,
                  std::string_view after) {
  std::string all(before);
  all += text;
  all += after;
  LocalWrite(d, all);
  d.platform.console->Notice(text);
}

void DoorCheckStop(DoorContext& d) { CheckStop(d); }

void DoorCarrierCheck(DoorContext& d) {
  if (IsLocal(d)) return;
  CheckStop(d);
  if (d.channel && !d.channel->Carrier()) DoorLostCarrier(d);
}

void DoorChannelWrite(DoorContext& d, std::string_view bytes) {
  if (!d.channel || bytes.empty()) return;
  if (d.s.Ansi == 1) {
    d.channel->Write(bytes);
    return;
  }
  const std::string plain = d.callerStrip.Filter(bytes);
  if (!plain.empty()) d.channel->Write(plain);
}

void DoorSend(DoorContext& d, std::string_view bytes) {
  if (IsLocal(d)) return;
  DoorCarrierCheck(d);
  DoorChannelWrite(d, bytes);
}

void DoorPrint(DoorContext& d, std::string_view text, int bell, int newLine) {
  DoorSend(d, text);
  LocalWrite(d, text);
  if (newLine == 1) DoorNewLine(d, 1);
  if (bell == 1) DoorSend(d, "\a");
}

void DoorNewLine(DoorContext& d, int count) {
  do {
    DoorSend(d, kLineEnd);
    LocalWrite(d, kLineEnd);
    DoorMorePause(d);
    --count;
  } while (count > 0);
}

void DoorSendAnsi(DoorContext& d, std::string_view sequence) {
  if (d.s.Ansi == 0) return;
  DoorSend(d, sequence);
  LocalWrite(d, sequence);
}

void DoorBackspace(DoorContext& d, int count) {
  std::string erase;
  for (int i = 0; i < count; ++i) erase += "\b \b";
  LocalWrite(d, erase);
  DoorSend(d, erase);
}

void DoorClearScreen(DoorContext& d) {
  d.platform.console->ClearWindow();
  DoorSend(d, d.s.Ansi == 1 ? kClearAndHome : std::string_view("\f"));
}

// --- Input -----------------------------------------------------------------

int DoorKeyWaiting(DoorContext& d) {
  if (d.platform.console->PeekKey() != 0) return 1;
  if (!IsLocal(d) && d.channel && d.channel->Available() > 0) return 1;
  return 0;
}

// Before the door sleeps for the caller: when the heap has grown since
// the door last handed its free pages back (a log-on, a command that
// needed much), what is free in it now goes back to the system, so that a
// caller at the prompt costs only what the session holds. A caller who
// keeps waiting, or whose commands fit in what the heap holds, costs no
// system call here: the look at the heap's size is a read of the
// allocator's own counts. Under AddressSanitizer the allocator is the
// sanitizer's own: the C library's arenas are not in use, and trimming
// them while other sessions of a test process allocate has crashed.
namespace {
void GiveBackGrownHeap(DoorContext& d) {
#if !defined(__SANITIZE_ADDRESS__)
  if (mallinfo2().arena <= d.heapKept) return;
  malloc_trim(0);
  d.heapKept = mallinfo2().arena;
#else
  (void)d;
#endif
}
}  // namespace

void DoorWaitForInput(DoorContext& d) {
  CheckStop(d);
  TerminalSignals(d);
  FlushOutput(d);
  const bool remote = !IsLocal(d) && d.channel;
  // A line found down by the flush ends the call now.
  if (remote) DoorCarrierCheck(d);
  // The last look before blocking, after everything that can fill the
  // channel's buffer: a key already taken in from the line is answered
  // now, not after the wait.
  if (DoorKeyWaiting(d) == 1) return;
  if (remote) {
    // What the look took in may have wanted an answer (a telnet
    // negotiation): it goes out before the door sleeps.
    d.channel->Flush();
    DoorCarrierCheck(d);
    if (d.channel->InputEnded()) DoorLostCarrier(d);
  }
  GiveBackGrownHeap(d);
  const int timeout = WaitTimeoutMs(d);
  std::vector<int> fds;
  const int lineFd = remote ? d.channel->WaitFd() : -1;
  if (lineFd >= 0) fds.push_back(lineFd);
  const int keyFd = d.platform.console->WaitFd();
  if (keyFd >= 0) fds.push_back(keyFd);
  const unsigned ready = d.platform.clock->Wait(fds, timeout);
  ++d.waitsForInput;
  d.lineLooksQuietUntilMs = 0;
  // The poll's answer stands for the line: when it reported nothing there,
  // the looks right after need not ask the kernel again; when it reported
  // input, the next look reads it.
  if (lineFd >= 0) {
    if ((ready & 1u) != 0) {
      d.channel->NoteReady();
    } else {
      d.channel->NoteQuiet();
    }
  }
  CheckStop(d);
  TerminalSignals(d);
}

int DoorGetKey(DoorContext& d) {
  DoorUpdateClock(d);
  DoorCheckTime(d);

  if (!IsLocal(d) && d.channel) {
    DoorCarrierCheck(d);
    if (d.channel->Available() > 0) {
      d.lineLooksQuietUntilMs = 0;
      const int c = d.channel->ReadByte();
      if (c <= 0) return 0;
      if (d.s.KeepCase == 0 && d.s.InChat == 0) return UpperCase(c);
      return c;
    }
    // Every key the caller sent before his input ended has been played.
    if (d.channel->InputEnded()) DoorLostCarrier(d);
  }

  LocalConsole& console = *d.platform.console;
  if (console.PeekKey() == 0) return 0;
  const int k = console.ReadKey();
  switch (k) {
    case 0:
      return 0;
    case key::kEsc:
      return key::kEsc;
    case key::kF5:
      DoorShell(d);
      return 13;  // a pending input completes with what was typed
    case key::kF8:
      DoorTwit(d);  // ends the session
    case key::kF10:
      if (d.s.InChat == 1) return 0;
      DoorChat(d);
      return 13;  // a pending input completes with what was typed
    case key::kCtrlF10:
      return key::kCtrlF10;
    case key::kHome:
      DoorStatusLine(d, 0);
      return -2;
    case key::kEnd:
      DoorStatusLine(d, 2);
      return -2;
    case key::kPgDn:
      DoorStatusLine(d, 4);
      return -2;
    case key::kUp:
      d.s.MinutesAdjust = AddMinutes(d.s.MinutesAdjust, 5);
      return 0;
    case key::kDown:
      d.s.MinutesAdjust = AddMinutes(d.s.MinutesAdjust, -5);
      return 0;
    default:
      if (d.s.InChat == 0 && d.s.KeepCase == 0) return UpperCase(k);
      return k;
  }
}

void DoorCheckIdle(DoorContext& d) {
  d.s.Now = DoorClock(d);
  if (d.s.Now - d.s.LastActivity > kIdleLimitSeconds) {
    DoorNoteEnd(d, EndReason::kNoResponse);
    DoorSendAnsi(d, kRed);
    DoorPrint(d, std::string(kLineEnd) + kLineEnd + "No Response In 4 Minutes!", 1, 1);
    DoorSendAnsi(d, kYellow);
    DoorDelay(d, 2);
    DoorReturnToBBS(d);
  }
  DoorCheckTime(d);
}

std::string DoorInput(DoorContext& d, int width) {
  DoorSendAnsi(d, kWhite);
  const size_t size = width > 0 ? static_cast<size_t>(width) : 0;
  std::string line(size, ' ');
  size_t pos = 0;
  d.s.LastActivity = DoorClock(d);
  for (;;) {
    int k = DoorGetKey(d);
    while (k == 0) {
      DoorCheckIdle(d);
      DoorWaitForInput(d);
      k = DoorGetKey(d);
    }
    if (k == -2) {
      DoorSendAnsi(d, kWhite);
      continue;
    }
    if (k == 13) break;
    if (k == 8) {
      if (pos > 0) {
        DoorBackspace(d, 1);
        --pos;
        line[pos] = ' ';
      }
    } else if (k >= 32 && k <= 126 && pos < size) {
      if (d.s.KeepCase != 1) k = UpperCase(k);
      const char c = static_cast<char>(k);
      line[pos] = c;
      LocalWrite(d, std::string_view(&c, 1));
      DoorSend(d, std::string_view(&c, 1));
      ++pos;
    }
  }
  if (!line.empty() && line.back() == '\0') line.back() = ' ';
  const size_t last = line.find_last_not_of(' ');
  line.erase(last == std::string::npos ? 0 : last + 1);
  DoorNewLine(d, 1);
  return line;
}

void DoorPressAnyKey(DoorContext& d) {
  const bool ansi = d.s.Ansi == 1;
  DoorPrint(d, ansi ? kAnyKeyPromptAnsi : kAnyKeyPromptPlain);
  d.s.LastActivity = DoorClock(d);
  for (;;) {
    DoorCheckIdle(d);
    const int k = DoorGetKey(d);
    if ((k >= 32 && k <= 126) || k == kCtrlK || k == kCtrlX || k == 13) break;
    if (k == 0) DoorWaitForInput(d);
  }
  if (ansi) {
    DoorSendAnsi(d, kAnyKeyRemoveAnsi);
  } else {
    DoorBackspace(d, kAnyKeyPromptWidth);
  }
  DoorSendAnsi(d, kYellow);
}

void DoorMorePause(DoorContext& d) {
  DoorSession& s = d.s;
  ++s.LineCount;
  if (IsLineEndSysopKey(d.platform.console->PeekKey())) DoorGetKey(d);
  if (s.LineCount < s.PageLength) return;
  s.LineCount = 0;
  if (s.PageLength == 0) s.Continuous = 1;
  if (s.Continuous == 1) {
    if (LineEndKeyWaiting(d)) {
      if (d.platform.console->PeekKey() != 0) d.platform.console->ReadKey();
      DrainChannel(d);
      s.Continuous = 0;
    }
    if (s.Continuous == 1) return;
  }
  s.LastActivity = DoorClock(d);
  if (s.MoreOn == 0) return;

  LocalConsole& console = *d.platform.console;
  console.ShowCursor(true);
  if (s.FileKind == 2) {
    DoorPressAnyKey(d);
    console.ShowCursor(false);
    return;
  }
  const bool ansi = s.Ansi == 1;
  DoorPrint(d, ansi ? kMorePromptAnsi : kMorePromptPlain);
  int k = 0;
  for (;;) {
    DoorCheckIdle(d);
    k = DoorGetKey(d);
    if (k == 13 || k == 'Y' || k == 'N' || k == 'C' || k == ' ' || k == 'R') break;
    if (k == 0) DoorWaitForInput(d);
  }
  if (ansi) {
    DoorSendAnsi(d, kMoreRemoveAnsi);
  } else {
    DoorBackspace(d, kMorePromptWidth);
  }
  DoorSendAnsi(d, kYellow);
  if (k == 'N') {
    DoorNewLine(d, 1);
    s.Abort = 1;
    s.Continuous = 0;
  } else if (k == 'C') {
    s.Continuous = 1;
  } else if (k == 'R') {
    s.Redisplay = 1;
  }
  console.ShowCursor(false);
}

// --- Files -----------------------------------------------------------------

bool DoorStopKeyTyped(DoorContext& d) {
  if (!LineEndKeyWaiting(d)) return false;
  LocalConsole& console = *d.platform.console;
  int local = 0;
  if (console.PeekKey() != 0) local = console.ReadKey();
  const int remote = DrainChannel(d);
  return local == kCtrlK || local == kCtrlX || remote == kCtrlK || remote == kCtrlX;
}

void DoorEndShownText(DoorContext& d) {
  DoorSession& s = d.s;
  s.MoreOn = 0;
  s.Abort = 0;
  s.FileKind = 0;
  s.Redisplay = 0;
  DoorStatusLine(d, 0);
  d.platform.console->ShowCursor(true);
  DoorNewLine(d, 1);
}

void DoorShowFile(DoorContext& d, const std::string& path) {
  std::string chosen;
  if (d.s.Ansi == 1) {
    chosen = ExistingFile(path + "G");
    if (DoorFileMissing(chosen) == 1) chosen = ExistingFile(path);
  } else {
    chosen = ExistingFile(path);
  }
  if (DoorFileMissing(chosen) == 1) return;

  DoorNewLine(d, 1);
  DoorUpdateClock(d);

  ShownFile file(chosen);
  const size_t size = file.Size();
  const size_t blocks = (size + kFileBlock - 1) / kFileBlock;

  DoorSession& s = d.s;
  LocalConsole& console = *d.platform.console;
  DoorSendAnsi(d, kYellow);
  s.Abort = 0;
  s.Continuous = 0;
  s.LineCount = 0;
  s.MoreOn = 1;
  console.ShowCursor(false);

  bool firstPiece = true;
  bool stopped = false;
  size_t block = 0;
  bool firstBlock = true;
  while (block < blocks && s.Abort == 0 && !stopped) {
    if (!firstBlock) {
      // However long the file, the session's end comes on time: the line,
      // the time limit and the stop signals act between blocks.
      CheckStop(d);
      DoorCarrierCheck(d);
      DoorCheckTime(d);
    }
    firstBlock = false;
    const size_t at = block * kFileBlock;
    const std::string data = file.Read(at, std::min(kFileBlock, size - at));
    // A file that has shrunk since it was opened ends where its bytes end.
    if (data.empty()) break;

    bool restart = false;
    size_t start = 0;
    while (start < data.size() && s.Abort == 0) {
      const size_t lf = data.find('\n', start);
      const size_t end = lf == std::string::npos ? data.size() : lf + 1;
      std::string piece = data.substr(start, end - start);
      start = end;

      size_t clearAt = std::string::npos;
      if (firstPiece) {
        firstPiece = false;
        clearAt = piece.find(kClearCode);
        if (piece[0] == '{') {
          piece[0] = '\0';
          s.MoreOn = 0;
        } else if (piece[0] == '@') {
          piece[0] = '\0';
          s.FileKind = 2;
        } else {
          s.FileKind = 1;
        }
      }

      DoorSend(d, piece);
      if (clearAt != std::string::npos) {
        // The screen clear must not reach the status rows: clear the window
        // and blank the sequence in the local copy.
        std::string local = piece;
        local.replace(clearAt, kClearCode.size(), kClearCode.size(), '\0');
        console.ClearWindow();
        LocalWrite(d, local);
      } else {
        LocalWrite(d, piece);
      }

      if (piece.back() == '\n') DoorMorePause(d);
      if (s.Redisplay == 1) {
        s.Redisplay = 0;
        restart = true;
      }

      if (s.FileKind != 2 && DoorStopKeyTyped(d)) {
        s.LineCount = 0;
        DoorNewLine(d, 1);
        stopped = true;
      }
      if (stopped || restart) break;
    }
    if (restart && !stopped) {
      block = 0;
    } else {
      ++block;
    }
  }

  DoorEndShownText(d);
}

// --- The end of a call -----------------------------------------------------

void DoorLostCarrier(DoorContext& d) {
  const std::string twoEnds = std::string(kLineEnd) + kLineEnd;
  DoorNoteEnd(d, EndReason::kCarrierLost);
  LocalMessage(d, twoEnds, "Lost Carrier!", twoEnds);
  d.s.LocalMode = 1;
  DoorReturnToBBS(d);
}
