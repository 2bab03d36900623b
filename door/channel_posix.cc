#include "door/channel_posix.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "door/session/door32.h"
#include "door/telnet.h"
#include "door/utf8_channel.h"

namespace {

constexpr size_t kQueueLimit = 4096;       // Write sends by itself beyond this
constexpr size_t kQueueBlock = 1024;       // what the queue holds before it grows
constexpr size_t kInputLimit = 64 * 1024;  // more stays in the kernel
constexpr int kFlushDeadlineMs = 30000;    // then the line counts as lost
// A carrier read from the modem-status lines cannot wake a wait when it
// drops, so a wait on such a line ends after this long to look at it.
constexpr int kCarrierCheckMs = 1000;
// How long the word of a wait that found nothing to read stands: the looks
// between one wait and the next take microseconds.
constexpr long long kQuietMs = 20;
// A blocking descriptor gets no more per write than a terminal takes at
// once after reporting room, so that no write can hang.
constexpr size_t kBlockingChunk = 256;

long long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct SpeedCode {
  int bps;
  speed_t code;
};

constexpr SpeedCode kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

// The supported speed nearest to bps (the higher one of two as near).
bool NearestSpeed(long bps, speed_t* code) {
  if (bps <= 0) return false;
  long best = -1;
  for (const SpeedCode& s : kSpeeds) {
    const long distance = std::labs(s.bps - bps);
    if (best < 0 || distance <= best) {
      best = distance;
      *code = s.code;
    }
  }
  return true;
}

// Raw 8-bit mode: no echo, no line editing, no signals from control
// characters, no translation of CR or LF either way, 8N1.
void MakeRaw(termios* t) {
  cfmakeraw(t);
  t->c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB);
  t->c_cflag |= CS8 | CREAD;
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

bool HasModemLines(int fd) {
  int status = 0;
  return ioctl(fd, TIOCMGET, &status) == 0;
}

class PosixChannel : public Channel {
 public:
  struct Options {
    int in = -1, out = -1;
    bool ownsFd = false;   // the channel opened the descriptor and closes it
    bool serial = false;   // carrier from the modem-status lines
    bool restoreTermios = false;
    termios savedTermios{};
    int termiosFd = -1;
    bool restoreOutTermios = false;  // stdio with output on another tty
    termios savedOutTermios{};
  };

  explicit PosixChannel(const Options& o) : o_(o) {
    struct stat st {};
    socket_ = fstat(o_.out, &st) == 0 && S_ISSOCK(st.st_mode);
    const int flags = fcntl(o_.out, F_GETFL);
    outBlocking_ = flags < 0 || (flags & O_NONBLOCK) == 0;
    struct stat ist {};
    inSocket_ = fstat(o_.in, &ist) == 0 && S_ISSOCK(ist.st_mode);
    const int inFlags = fcntl(o_.in, F_GETFL);
    // A terminal in raw mode reads 0 bytes when it has none, like the end
    // of input: only a poll tells the two apart.
    pollFirst_ = inFlags < 0 || (inFlags & O_NONBLOCK) == 0 || isatty(o_.in);
    if (socket_) SetNoDelay();
    // The queue's block is taken once, at its full size, while the heap is
    // still empty: grown through every doubling, it would leave a block of
    // each size in the allocator's cache among the session's lasting
    // data. Only the bytes a burst of output writes are ever touched.
    out_.reserve(kQueueBlock);
  }

  ~PosixChannel() override { Close(); }

  bool Carrier() override {
    if (closed_ || writeFailed_) return false;
    if (!o_.serial) return true;
    int status = 0;
    if (ioctl(o_.in, TIOCMGET, &status) != 0) return false;
    return (status & TIOCM_CD) != 0;
  }

  // Known from the last read; asking the kernel is Available's part.
  bool InputEnded() override { return closed_ || (inputEnded_ && Buffered() == 0); }

  int Available() override {
    // While bytes wait the kernel is not asked for more: a burst costs a
    // system call per buffer, not per key.
    if (Buffered() == 0) Drain();
    return static_cast<int>(Buffered());
  }

  int ReadByte() override {
    if (Available() == 0) return -1;
    return static_cast<unsigned char>(in_[pos_++]);
  }

  void Write(std::string_view bytes) override {
    quiet_ = false;
    if (writeFailed_ || closed_) return;
    out_.append(bytes);
    if (out_.size() > kQueueLimit) SendQueue();
  }

  // Sends the queue; a queue that a long burst grew past its block is
  // given back, so that the burst's block does not stay with the session.
  void Flush() override {
    SendQueue();
    if (out_.capacity() > kQueueBlock) {
      std::string().swap(out_);
      out_.reserve(kQueueBlock);
    }
  }

  int WaitFd() const override { return closed_ || inputEnded_ ? -1 : o_.in; }

  // Writes what the queue holds, waiting for room up to the flush deadline.
  void SendQueue() {
    if (writeFailed_ || closed_) {
      out_.clear();
      return;
    }
    const long long deadline = MonotonicMs() + kFlushDeadlineMs;
    size_t sent = 0;
    while (sent < out_.size()) {
      size_t length = out_.size() - sent;
      if (outBlocking_ && !socket_) {
        // A blocking descriptor is written only once it reports room.
        if (!WaitWritable(deadline)) break;
        length = std::min(length, kBlockingChunk);
      }
      const ssize_t n = Send(out_.data() + sent, length);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitWritable(deadline)) break;
        continue;
      }
      writeFailed_ = true;  // EPIPE, EIO, ECONNRESET: the caller is gone
      break;
    }
    out_.clear();
  }

  void NoteQuiet() override {
    quiet_ = true;
    quietAt_ = MonotonicMs();
  }

  void NoteReady() override { quiet_ = false; }

  int CarrierCheckMs() const override { return o_.serial ? kCarrierCheckMs : -1; }

  void Close() override {
    if (closed_) return;
    SendQueue();
    closed_ = true;
    if (o_.serial) {
      // Keep the modem holding the call for the BBS: no drop of DTR when
      // the port closes, and DTR and RTS up.
      termios t{};
      if (o_.ownsFd && tcgetattr(o_.in, &t) == 0) {
        t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tcsetattr(o_.in, TCSANOW, &t);
      }
      int bits = TIOCM_DTR | TIOCM_RTS;
      ioctl(o_.in, TIOCMBIS, &bits);
    }
    if (noDelayChanged_) {
      // The BBS gets its socket back as it handed it over.
      setsockopt(o_.out, IPPROTO_TCP, TCP_NODELAY, &savedNoDelay_, sizeof savedNoDelay_);
    }
    if (o_.restoreTermios) tcsetattr(o_.termiosFd, TCSANOW, &o_.savedTermios);
    if (o_.restoreOutTermios) tcsetattr(o_.out, TCSANOW, &o_.savedOutTermios);
    if (o_.ownsFd) close(o_.in);
  }

 private:
  size_t Buffered() const { return in_.size() - pos_; }

  // The door batches its output and flushes before every wait, so each
  // flush goes out at once instead of waiting for the caller's
  // acknowledgement. Only TCP sockets have the option.
  void SetNoDelay() {
    socklen_t length = sizeof savedNoDelay_;
    if (getsockopt(o_.out, IPPROTO_TCP, TCP_NODELAY, &savedNoDelay_, &length) != 0) return;
    if (savedNoDelay_ != 0) return;
    const int on = 1;
    noDelayChanged_ = setsockopt(o_.out, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
  }

  ssize_t Send(const char* data, size_t length) {
    if (socket_) return send(o_.out, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    return write(o_.out, data, length);
  }

  // Waits for room to write until the deadline. False (and the line lost)
  // when the deadline passes or the line reports an error instead.
  bool WaitWritable(long long deadline) {
    for (;;) {
      const long long left = deadline - MonotonicMs();
      if (left <= 0) {
        writeFailed_ = true;
        return false;
      }
      pollfd p{o_.out, POLLOUT, 0};
      const int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        writeFailed_ = true;
        return false;
      }
      if (p.revents & POLLOUT) return true;
    }
  }

  // One read without waiting: a socket or a non-blocking pipe is read at
  // once, a blocking descriptor or a terminal only after a poll says it
  // has data. 0 at the end of input, -1 with errno set otherwise.
  ssize_t ReadNow(char* buf, size_t size) {
    if (inSocket_) return recv(o_.in, buf, size, MSG_DONTWAIT);
    if (!pollFirst_) return read(o_.in, buf, size);
    pollfd p{o_.in, POLLIN, 0};
    const int r = poll(&p, 1, 0);
    if (r < 0) return -1;
    if (r == 0) {
      errno = EAGAIN;
      return -1;
    }
    // A hang-up without data reads as the end (a pty gives EIO).
    return read(o_.in, buf, size);
  }

  // Moves what the kernel has received into our buffer, without waiting,
  // until the buffer holds kInputLimit bytes (the rest waits in the
  // kernel, and a socket slows its sender down). End of input, a read
  // error or a hang-up ends the input; the bytes that came before it stay
  // readable. Right after a wait that found nothing the kernel is not
  // asked again.
  void Drain() {
    if (quiet_ && MonotonicMs() - quietAt_ <= kQuietMs) return;
    quiet_ = false;
    // Called with the buffer used up: it starts afresh, no byte is moved.
    in_.clear();
    pos_ = 0;
    while (!inputEnded_ && !closed_ && Buffered() < kInputLimit) {
      // Small: a caller types a few bytes at a time, and a paste is read
      // in more calls rather than with a larger stack.
      char buf[512];
      const size_t room = std::min(sizeof buf, kInputLimit - Buffered());
      const ssize_t n = ReadNow(buf, room);
      if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < room) return;  // the kernel is empty
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // End of input, EIO, ECONNRESET: nothing more will come.
      inputEnded_ = true;
    }
  }

  Options o_;
  bool socket_ = false;
  bool inSocket_ = false;
  bool pollFirst_ = true;
  int savedNoDelay_ = 0;
  bool noDelayChanged_ = false;
  bool outBlocking_ = true;
  std::string in_;
  size_t pos_ = 0;
  std::string out_;
  bool inputEnded_ = false;
  bool writeFailed_ = false;
  bool closed_ = false;
  bool quiet_ = false;
  long long quietAt_ = 0;
};

bool IsStdio(const std::string& d) { return d == "stdio"; }

constexpr std::string_view kFdPrefix = "fd:";
constexpr std::string_view kTelnetPrefix = "telnet:";

bool HasPrefix(const std::string& d, std::string_view prefix) { return d.rfind(prefix, 0) == 0; }

// The descriptor of a DOORCOM "fd:N" or "telnet:N". With handedDown (the
// descriptors open when the program started), a number outside it names one
// of the door's own files or pipes, never the caller's line.
bool ParseFd(const std::string& d, std::string_view prefix, const HandedDown& handedDown, int* fd,
             std::string* err) {
  const char* begin = d.data() + prefix.size();
  const char* end = d.data() + d.size();
  const auto r = std::from_chars(begin, end, *fd);
  if (begin == end || r.ec != std::errc() || r.ptr != end || *fd < 0) {
    *err = "DOORCOM " + d + ": not a descriptor number";
    return false;
  }
  const bool inherited =
      !handedDown || std::binary_search(handedDown->begin(), handedDown->end(), *fd);
  if (!inherited || fcntl(*fd, F_GETFD) < 0) {
    *err = "DOORCOM " + d + ": descriptor " + std::to_string(*fd) + " is not open";
    return false;
  }
  return true;
}

// An inherited terminal is made raw (speed and flow control as the BBS
// set them) and put back on Close.
void RawInherited(int fd, bool* changed, termios* saved) {
  if (!isatty(fd) || tcgetattr(fd, saved) != 0) return;
  termios t = *saved;
  MakeRaw(&t);  // leaves the speed, CLOCAL and CRTSCTS alone
  *changed = tcsetattr(fd, TCSANOW, &t) == 0;
}

std::unique_ptr<Channel> OpenInherited(int in, int out) {
  PosixChannel::Options o;
  o.in = in;
  o.out = out;
  o.serial = HasModemLines(in);
  o.termiosFd = in;
  RawInherited(in, &o.restoreTermios, &o.savedTermios);
  if (out != in && isatty(out)) {
    struct stat a {}, b {};
    const bool same = fstat(in, &a) == 0 && fstat(out, &b) == 0 && S_ISCHR(a.st_mode) &&
                      S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
    if (!same) RawInherited(out, &o.restoreOutTermios, &o.savedOutTermios);
  }
  return std::make_unique<PosixChannel>(o);
}

std::unique_ptr<Channel> OpenDevice(const std::string& path, long speed, std::string* err) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *err = "Cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios t{};
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
    *err = path + " is not a terminal";
    close(fd);
    return nullptr;
  }
  PosixChannel::Options o;
  o.in = o.out = fd;
  o.ownsFd = true;
  o.serial = HasModemLines(fd);
  MakeRaw(&t);
  t.c_cc[VMIN] = 0;
  // The carrier is read from the modem-status lines by the door itself;
  // CLOCAL keeps the kernel from hanging the line up under it.
  t.c_cflag |= CLOCAL;
  if (o.serial) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  }
  speed_t code{};
  if (NearestSpeed(speed, &code)) {
    cfsetspeed(&t, code);  // both directions at once
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *err = "Cannot set up " + path + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixChannel>(o);
}

}  // namespace

std::unique_ptr<Channel> OpenCallerChannel(const DoorSession& s,
                                           const std::optional<std::string>& doorcom,
                                           std::string* err, const HandedDown& handedDown) {
  std::string device;
  if (doorcom && !doorcom->empty()) {
    device = *doorcom;
  } else {
    device = s.ComPort == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
  }
  if (IsStdio(device)) {
    if (fcntl(STDIN_FILENO, F_GETFD) < 0 || fcntl(STDOUT_FILENO, F_GETFD) < 0) {
      *err = "DOORCOM stdio: standard input or output is not open";
      return nullptr;
    }
    return OpenInherited(STDIN_FILENO, STDOUT_FILENO);
  }
  if (HasPrefix(device, kFdPrefix)) {
    int fd = -1;
    if (!ParseFd(device, kFdPrefix, handedDown, &fd, err)) return nullptr;
    return OpenInherited(fd, fd);
  }
  if (HasPrefix(device, kTelnetPrefix)) {
    int fd = -1;
    if (!ParseFd(device, kTelnetPrefix, handedDown, &fd, err)) return nullptr;
    return MakeTelnetChannel(OpenInherited(fd, fd));
  }
  return OpenDevice(device, s.PortSpeed, err);
}

std::unique_ptr<Channel> OpenCallerLine(const DoorSession& s, const EnvLookup& env,
                                        std::string* err, const HandedDown& handedDown) {
  std::optional<std::string> doorcom = env ? env("DOORCOM") : std::nullopt;
  if (doorcom && doorcom->empty()) doorcom.reset();
  std::unique_ptr<Channel> line;
  if (s.Family == DropFamily::kDoor32 && !doorcom) {
    if (s.CommType == kCommTelnet) {
      const std::string problem = Door32LineProblem(s, doorcom, handedDown);
      if (!problem.empty()) {
        *err = problem;
        return nullptr;
      }
      line = MakeTelnetChannel(OpenInherited(s.CommHandle, s.CommHandle));
    } else if (s.CommType == kCommSerial) {
      line = OpenDevice("/dev/ttyS0", s.PortSpeed, err);
    } else {
      *err = Door32LineProblem(s, doorcom);
      return nullptr;
    }
  } else {
    line = OpenCallerChannel(s, doorcom, err, handedDown);
  }
  if (line && WantsUtf8(env ? env("DOORCHARSET") : std::nullopt)) {
    line = MakeUtf8Channel(std::move(line));
  }
  return line;
}

std::unique_ptr<Channel> MakeDescriptorChannel(int in, int out) {
  PosixChannel::Options o;
  o.in = in;
  o.out = out;
  o.serial = HasModemLines(in);
  return std::make_unique<PosixChannel>(o);
}
