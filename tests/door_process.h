// A program run as a BBS runs a door: chosen descriptors handed down,
// every other one closed, standard error collected; and the caller's end of
// the line, read with deadlines.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace door_process {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

inline std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (c == 27) {
      out += "\\e";
    } else if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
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

inline void Drain(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into->append(buf, static_cast<size_t>(n));
  }
}

// A temporary directory, removed with everything in it.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "nfdoor.XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// One run of a program.
struct Process {
  pid_t pid = -1;
  int errFd = -1;
  std::string err;
  int status = -1;

  ~Process() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (errFd >= 0) close(errFd);
  }

  // Starts argv in dir with exactly env. Each pair of fds is (descriptor
  // in the child, ours to hand down); standard input and output not named
  // there are /dev/null, standard error is collected, the rest is closed.
  void Spawn(const fs::path& dir, const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env,
             const std::vector<std::pair<int, int>>& fds) {
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Move what is handed down out of the way first, then into place.
      std::vector<std::pair<int, int>> moved;
      for (const auto& [child, ours] : fds) moved.emplace_back(child, fcntl(ours, F_DUPFD, 900));
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(errPipe[1], 2);
      for (const auto& [child, copy] : moved) dup2(copy, child);
      for (int fd = 3; fd < 1024; ++fd) {
        bool keep = false;
        for (const auto& [child, copy] : moved) keep = keep || fd == child;
        if (!keep) close(fd);
      }
      if (chdir(dir.c_str()) != 0) _exit(120);
      std::vector<std::string> envStore;
      for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
      std::vector<char*> envp;
      for (auto& e : envStore) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<std::string> argStore = argv;
      std::vector<char*> args;
      for (auto& a : argStore) args.push_back(a.data());
      args.push_back(nullptr);
      execve(args[0], args.data(), envp.data());
      _exit(121);
    }
    close(errPipe[1]);
    errFd = errPipe[0];
    fcntl(errFd, F_SETFL, O_NONBLOCK);
  }

  // Waits for the end; false when it still runs after the deadline.
  bool WaitExit(double seconds = 10) {
    const auto deadline = Steady::now() + std::chrono::duration<double>(seconds);
    while (Steady::now() < deadline) {
      Drain(errFd, &err);
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        Drain(errFd, &err);
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      }
      pollfd p = {errFd, POLLIN, 0};
      poll(&p, 1, 20);
    }
    return false;
  }
};

// Our end of the caller's line.
struct Caller {
  int fd = -1;
  std::string seen;  // every byte received
  size_t matched = 0;

  explicit Caller(int f = -1) : fd(f) {
    if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Caller() {
    if (fd >= 0) close(fd);
  }

  // Reads until text has arrived after the last text waited for, or the
  // deadline passes.
  bool WaitFor(const std::string& text, double seconds = 10) {
    const auto deadline = Steady::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      const size_t at = seen.find(text, matched);
      if (at != std::string::npos) {
        matched = at + text.size();
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return false;
      pollfd p = {fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
      if (p.revents & POLLIN) {
        const size_t before = seen.size();
        Drain(fd, &seen);
        if (seen.size() == before) return seen.find(text, matched) != std::string::npos;
      } else if (p.revents & (POLLHUP | POLLERR)) {
        return seen.find(text, matched) != std::string::npos;
      }
    }
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
};

// A connected pair of TCP sockets on the loopback interface: the BBS's
// end (server) and the caller's client.
struct TcpPair {
  int server = -1, client = -1;
  TcpPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    server = accept(listener, nullptr, nullptr);
    EXPECT_GE(server, 0);
    close(listener);
  }
  ~TcpPair() {
    if (server >= 0) close(server);
    if (client >= 0) close(client);
  }
  // Hands the client end over to a Caller.
  int TakeClient() { return std::exchange(client, -1); }
};

// The keys of a new caller's enrolment: past the title, clan 1, no alias,
// past the stats. enter is what the caller's terminal sends for Enter.
inline void Enrol(Caller& c, const std::string& enter = "\r") {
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

inline const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :";

// Leaves the game from the prompt.
inline void Quit(Caller& c, const std::string& enter = "\r") {
  ASSERT_TRUE(c.WaitFor(kPrompt)) << Escaped(c.seen);
  c.Type("q" + enter);
  ASSERT_TRUE(c.WaitFor("] :")) << Escaped(c.seen);
  c.Type("y" + enter);
}

}  // namespace door_process
