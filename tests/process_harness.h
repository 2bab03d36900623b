// The real programs driven as a BBS and a caller would: a game directory
// with a city, the shipped texts and weapon catalogue and the BBS's files,
// and one run of a program with chosen descriptors handed down, every other
// one closed, standard error collected, and the caller's end of the line
// (a pty master, a socket) read with deadlines; closing it is a hang-up.
// Header only, for the process-level tests.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/random.h"
#include "records/layouts.h"
#include "streetgen/streetgen.h"

namespace proc {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

inline std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n\n";
    else if (c == 27) out += "\\e";
    else if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a shell command; its standard output, and its exit status in *status
// (-1 when it did not exit).
inline std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The bytes this process has read so far (read, pread and the like), as
// the kernel counts them: how much of a file a call read, without timing.
inline long long BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// text with every from replaced by to.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The fenced block of a guide (a Markdown file) that follows the marker
// "<!-- KIND: NAME -->" (a "run" block is a shell script, a "conf" block a
// configuration), without its fences; empty when the guide has none.
inline std::string GuideBlock(const fs::path& guide, const std::string& kind,
                              const std::string& name) {
  const std::string text = ReadFile(guide);
  const size_t marker = text.find("<!-- " + kind + ": " + name + " -->\n```");
  if (marker == std::string::npos) return "";
  const size_t start = text.find('\n', text.find("```", marker)) + 1;
  const size_t end = text.find("\n```\n", start);
  return text.substr(start, end - start + 1);
}

inline std::string Pad(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// A temporary directory, removed with everything in it.
struct ScratchDir {
  fs::path path;
  explicit ScratchDir(const std::string& prefix = "nfdoor") {
    std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// The directory of the programs this build made.
inline fs::path BinaryDir() { return fs::path(NIGHTFANG_BINARY).parent_path(); }

// The record files of the game and their record lengths.
inline const std::map<std::string, size_t>& RecordFiles() {
  static const std::map<std::string, size_t> files = {
      {"player.dat", kPlayerRecordLength}, {"map.dat", kStreetRecordLength},
      {"camps.dat", kDojoRecordLength},    {"shops.dat", kStoreRecordLength},
      {"mess.dat", kMailRecordLength}};
  return files;
}

// Builds the city of dir from the shipped MAP.LST (copied there) as
// streetgen does, with a fixed seed: the same city every time.
inline void BuildCityIn(const fs::path& dir) {
  const fs::path list = dir / "MAP.LST";
  if (!fs::exists(list)) fs::copy_file(fs::path(NIGHTFANG_SOURCE_DIR) / "data" / "MAP.LST", list);
  std::istringstream in("Y\n");
  std::ostringstream out, err;
  Random random = MakeRandom("11");
  ASSERT_EQ(RunStreetgen(dir.string(), in, out, err, false, random), 0) << err.str();
}

// A game directory: the city built by streetgen from the shipped MAP.LST
// (fixed seed), the shipped texts and weapons.dat, the BBS configuration,
// GAPBBS.CNF and a DOOR.SYS for a remote ANSI caller. The door plays no
// game without a city, so every game directory starts with one.
struct GameDir {
  ScratchDir scratch{"nfgame"};
  fs::path dir = scratch.path;
  fs::path drop;
  std::vector<std::string> doorSys;

  GameDir() {
    drop = dir / "drop";
    fs::create_directories(drop);
    const fs::path data = fs::path(NIGHTFANG_SOURCE_DIR) / "data";
    for (const char* f : {"HELP", "HELPG", "menu1", "menu1G", "HELPL", "HELPLG", "menu1L", "menu1LG", "MAP.LST"}) {
      fs::copy_file(data / f, dir / f);
    }
    fs::copy_file(BinaryDir() / "weapons.dat", dir / "weapons.dat");
    WriteFile(dir / "bbs.cfg", drop.string() + "\r\nTest Point BBS\r\n");
    std::string gap = Pad("SYSOP", 16) + std::string(13, ' ');
    for (int i = 0; i < 12; ++i) gap += std::string("n\0", 2);
    gap.resize(232, ' ');
    gap += Pad(drop.string(), 26);
    WriteFile(drop / "GAPBBS.CNF", gap);
    doorSys = {"COM1:", "38400", "8", "1", "N", "Y", "N", "N", "N", "JANE ROE",
               "Osaka", "555-0100", "555-0101", "SECRET", "50", "7", "12/01/26",
               "3600", "60", "GR", "0", "N", "1", "1", "12/31/99", "3", "Z",
               "0", "0", "0", "1024"};
    WriteDoorSys();
    BuildCity();
  }

  void WriteDoorSys() {
    std::string text;
    for (const auto& line : doorSys) text += line + "\r\n";
    WriteFile(drop / "DOOR.SYS", text);
  }

  // Builds the city (all 200 streets and the stores) as streetgen does;
  // again, the same city.
  void BuildCity() { BuildCityIn(dir); }

  std::string File(const std::string& name) const { return ReadFile(dir / name); }
};

// One run of a program with the caller on a descriptor we hold. Without a
// run it is just our end of a line.
struct Door {
  pid_t pid = -1;
  int caller = -1;    // our end of the caller's line
  int errFd = -1;     // the program's standard error
  int ptySlave = -1;  // our copy of the pty's door side, if any
  std::string seen;   // everything the caller received
  std::string err;
  int status = -1;    // exit status, or 128 + signal
  size_t matched = 0;
  // The program gets a process group of its own, as a shell's job does
  // (so that a stop signal stops it).
  bool ownGroup = false;

  Door() = default;
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;
  ~Door() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    CloseCaller();
    if (errFd >= 0) ::close(errFd);
    if (ptySlave >= 0) ::close(ptySlave);
  }

  // Starts program in dir with args and env; its standard input and output
  // are in and out (-1: /dev/null).
  void Spawn(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, int in, int out) {
    std::vector<std::pair<int, int>> fds;
    if (in >= 0) fds.emplace_back(0, in);
    if (out >= 0) fds.emplace_back(1, out);
    Spawn(program, dir, args, env, fds);
  }

  // Starts program in dir with args and exactly env. Each pair of fds is
  // (descriptor in the child, ours to hand down); standard input and output
  // not named there are /dev/null, standard error is collected.
  void Spawn(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env,
             const std::vector<std::pair<int, int>>& fds) {
    int errPipe[2];
    ASSERT_EQ(::pipe(errPipe), 0);
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (ownGroup) ::setpgid(0, 0);
      // Move what is handed down out of the way first, then into place.
      std::vector<std::pair<int, int>> moved;
      for (const auto& [child, ours] : fds) moved.emplace_back(child, ::fcntl(ours, F_DUPFD, 900));
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(errPipe[1], 2);
      for (const auto& [child, copy] : moved) ::dup2(copy, child);
      // Like a BBS, hand the program only what it is given: a copy of the
      // pty's master would keep the line up after the caller hangs up.
      for (int fd = 3; fd < 1024; ++fd) {
        bool keep = false;
        for (const auto& [child, copy] : moved) keep = keep || fd == child;
        if (!keep) ::close(fd);
      }
      if (::chdir(dir.c_str()) != 0) ::_exit(120);
      std::vector<std::string> envStore;
      for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
      std::vector<char*> envp;
      for (auto& e : envStore) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<std::string> argStore = {program.string()};
      argStore.insert(argStore.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : argStore) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(121);
    }
    ::close(errPipe[1]);
    errFd = errPipe[0];
    ::fcntl(errFd, F_SETFL, O_NONBLOCK);
  }

  // Takes fd (a socket, a pty master) as our end of the caller's line.
  void TakeCaller(int fd) {
    CloseCaller();
    caller = fd;
    ::fcntl(caller, F_SETFL, O_NONBLOCK);
  }

  void CloseCaller() {
    if (caller >= 0) ::close(caller);
    caller = -1;
  }

  static void Drain(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      into->append(buf, static_cast<size_t>(n));
    }
  }

  // Reads until the caller has seen text after what the last WaitFor
  // matched, or the deadline passes.
  bool WaitFor(const std::string& text, double seconds = 10) {
    const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
    const size_t from = matched;
    for (;;) {
      const size_t at = seen.find(text, from);
      if (at != std::string::npos) {
        matched = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - SteadyClock::now()).count();
      if (left <= 0 || caller < 0) return false;
      pollfd p[2] = {{caller, POLLIN, 0}, {errFd, POLLIN, 0}};
      ::poll(p, 2, static_cast<int>(left));
      bool ended = (p[0].revents & (POLLHUP | POLLERR)) != 0;
      if (p[0].revents & POLLIN) {
        // Readable with nothing to read is the end of the line too.
        const size_t before = seen.size();
        Drain(caller, &seen);
        ended = seen.size() == before;
      }
      if (ended) {
        Drain(errFd, &err);
        const size_t last = seen.find(text, from);
        if (last != std::string::npos) matched = last + text.size();
        return last != std::string::npos;
      }
      if (p[1].revents & POLLIN) Drain(errFd, &err);
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(::write(caller, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Waits for the program to end; false when it still runs at the deadline.
  bool WaitExit(double seconds = 10) {
    const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
    while (SteadyClock::now() < deadline) {
      if (caller >= 0) Drain(caller, &seen);
      Drain(errFd, &err);
      int st;
      const pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        Drain(errFd, &err);
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      }
      pollfd p = {errFd, POLLIN, 0};
      ::poll(&p, 1, 5);
    }
    return false;
  }
};

inline std::map<std::string, std::string> BaseEnv() {
  return {{"PATH", "/usr/bin:/bin"}, {"NIGHTFANG_SEED", "7"}};
}

// Starts nightfang in g with the caller on a new pty named by DOORCOM.
inline void SpawnOnPty(Door& door, const GameDir& g,
                       std::map<std::string, std::string> env = BaseEnv()) {
  int master, slave;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The caller's side of the pty must not cook what it receives either.
  termios t;
  ::tcgetattr(master, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(master, TCSANOW, &t);
  env["DOORCOM"] = name;
  door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, -1, -1);
  // The door opens the slave by its name. Our copy stays open until the
  // run ends, so that the line exists before the door opens it; closing
  // the master is what hangs up.
  door.ptySlave = slave;
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  door.caller = master;
}

// Starts nightfang in g with the caller on standard input and output.
inline void SpawnOnStdio(Door& door, const GameDir& g,
                         std::map<std::string, std::string> env = BaseEnv()) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  env["DOORCOM"] = "stdio";
  door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, sv[1], sv[1]);
  ::close(sv[1]);
  ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
  door.caller = sv[0];
}

// A connected pair of TCP sockets on the loopback interface: the BBS's
// end (server) and the caller's client.
struct TcpPair {
  int server = -1, client = -1;
  TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    server = ::accept(listener, nullptr, nullptr);
    EXPECT_GE(server, 0);
    ::close(listener);
  }
  ~TcpPair() {
    if (server >= 0) ::close(server);
    if (client >= 0) ::close(client);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
  // Hands the client end over, for Door::TakeCaller.
  int TakeClient() { return std::exchange(client, -1); }
};

// The main prompt, as the caller receives it.
inline const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :";

// The keys of a new caller's enrolment: past the title, clan 1, no alias,
// past the stats. enter is what the caller's terminal sends for Enter.
inline void Enrol(Door& c, const std::string& enter = "\r") {
  ASSERT_TRUE(c.WaitFor("Press [")) << Escaped(c.seen);
  c.Type(" ");
  ASSERT_TRUE(c.WaitFor("(1,2,3)? ")) << Escaped(c.seen);
  c.Type("1" + enter);
  ASSERT_TRUE(c.WaitFor("Do you wish to use an alias? ")) << Escaped(c.seen);
  c.Type("n" + enter);
  ASSERT_TRUE(c.WaitFor("Your Stats")) << Escaped(c.seen);
  ASSERT_TRUE(c.WaitFor("Press [")) << Escaped(c.seen);
  c.Type(" ");
}

// Waits, with a deadline, until done() holds; what it looks at (a
// process's state) is looked at every few milliseconds.
inline bool Until(const std::function<bool()>& done, double seconds) {
  const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
  while (SteadyClock::now() < deadline) {
    if (done()) return true;
    ::poll(nullptr, 0, 5);
  }
  return done();
}

// True while the process blocks in the system call number nr.
inline bool InSystemCall(pid_t pid, long nr) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  long at = -1;
  return static_cast<bool>(f >> at) && at == nr;
}

// Command J from the prompt, in a league: a raid on street of the city
// numbered city in C's list with ninjas of his band, confirmed with y.
inline void RaidFromThePrompt(Door& c, int city, int street, int ninjas) {
  c.Type("j\r");
  ASSERT_TRUE(c.WaitFor("City to raid (its number in C)? ")) << Escaped(c.seen);
  c.Type(std::to_string(city) + "\r");
  ASSERT_TRUE(c.WaitFor("Street to raid (1-200)? ")) << Escaped(c.seen);
  c.Type(std::to_string(street) + "\r");
  ASSERT_TRUE(c.WaitFor("How many will you send? ")) << Escaped(c.seen);
  c.Type(std::to_string(ninjas) + "\r");
  ASSERT_TRUE(c.WaitFor(" against street " + std::to_string(street) + " of ")) << Escaped(c.seen);
  ASSERT_TRUE(c.WaitFor("]? ")) << Escaped(c.seen);
  c.Type("y\r");
}

// Leaves the game from the prompt.
inline void Quit(Door& c, const std::string& enter = "\r") {
  ASSERT_TRUE(c.WaitFor(kPrompt)) << Escaped(c.seen);
  c.Type("q" + enter);
  ASSERT_TRUE(c.WaitFor("] :")) << Escaped(c.seen);
  c.Type("y" + enter);
}

}  // namespace proc
