// The callers of bench/shared_world.py: many sessions of the door on one
// world at once, each on a pty of its own, driven from one thread that
// waits in poll for whichever door speaks next. Each caller enrols, then
// types a seeded stream of commands (search, street view, stationing, W,
// I, L), each after the prompt of the one before, and quits.
//
//   session_driver DOOR WORLD SESSIONS COMMANDS
//
// WORLD holds node1/bbs.cfg ... nodeN/bbs.cfg (bench/bench_world.py makes
// them). Prints one "key value" line per figure: the commands, the wall
// time, the latencies (from the last key of a command to the next prompt),
// and the CPU time of this driver and of the doors. A caller turned away,
// a door that ends early or a run past its deadline ends the driver with
// status 1 and says which.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kPrompt = "\x1b[0;1;32m] :";
constexpr std::string_view kStationQuestion = "stationed in this street? ";
constexpr std::string_view kQuitQuestion = "] :";
constexpr std::string_view kTurnedAway = "too many players";
constexpr std::string_view kBackToBbs = "Returning to Bench BBS.";
constexpr int kDeadlineSeconds = 300;

// Set by SIGCHLD: some door has ended, and the loop reaps.
volatile sig_atomic_t gChildEnded = 0;
extern "C" void OnChildEnded(int) { gChildEnded = 1; }

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "session_driver: %s\n", why.c_str());
  std::exit(1);
}

struct Step {
  std::string_view text;
  std::string_view keys;
};
constexpr Step kEnrolment[] = {
    {"To Continue", " "}, {"(1,2,3)? ", "1\r"}, {"alias? ", "n\r"}, {"To Continue", " "}};
constexpr std::string_view kCommands[] = {"S\r", "R\r", "F\r", "W\r", "I\r", "L\r"};

struct Caller {
  int number = 0;
  int master = -1, slave = -1;
  pid_t pid = -1;
  std::string seen;
  size_t mark = 0;
  // seen up to here was searched, from mark, for everything Feed looks for
  // and held none of it: a search starts again a pattern's length before.
  size_t searched = 0;
  size_t enrolled = 0;  // steps of kEnrolment done
  int left = 0;         // commands still to type
  std::mt19937 random;
  int64_t sentAt = -1;  // the last key of the command under way
  std::string_view last;
  std::vector<std::pair<int64_t, std::string_view>> latencies;
  bool done = false;
  bool retired = false;  // no longer waited for
  bool exited = false;  // reaped, its status in status
  int status = 0;

  void Type(std::string_view keys) {
    ssize_t n;
    while ((n = write(master, keys.data(), keys.size())) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(keys.size())) {
      Fail("caller " + std::to_string(number) + ": cannot type");
    }
  }

  size_t Find(std::string_view text) const {
    const size_t from = std::max(mark, searched >= text.size() ? searched - text.size() + 1 : 0);
    const size_t at = seen.find(text, from);
    return at == std::string::npos ? SIZE_MAX : at;
  }

  // Answers every question that has come.
  void Feed(int64_t now) {
    Answer(now);
    searched = seen.size();
  }

  // Drops what was answered, keeping a tail.
  void Trim() {
    if (mark <= (1 << 16)) return;
    const size_t dropped = mark - 64;
    seen.erase(0, dropped);
    mark -= dropped;
    searched = searched > dropped ? searched - dropped : 0;
  }

 private:
  void Answer(int64_t now) {
    if (Find(kTurnedAway) != SIZE_MAX) {
      Fail("caller " + std::to_string(number) + " was turned away: too many players");
    }
    if (Find(kBackToBbs) != SIZE_MAX) {
      done = true;
      return;
    }
    for (;;) {
      std::string_view keys;
      if (enrolled < std::size(kEnrolment)) {
        const size_t at = Find(kEnrolment[enrolled].text);
        if (at == SIZE_MAX) return;
        mark = at + kEnrolment[enrolled].text.size();
        keys = kEnrolment[enrolled++].keys;
        Type(keys);
        continue;
      }
      const size_t prompt = Find(kPrompt);
      const size_t station = Find(kStationQuestion);
      const size_t quit = Find(kQuitQuestion);
      const size_t first = std::min({prompt, station, quit});
      if (first == SIZE_MAX) return;
      bool timed = false;
      if (first == prompt) {
        mark = prompt + kPrompt.size();
        if (sentAt >= 0) latencies.emplace_back(now - sentAt, last);
        if (left == 0) {
          keys = "Q\r";
        } else {
          --left;
          keys = kCommands[random() % std::size(kCommands)];
          timed = true;
        }
        last = keys;
      } else if (first == station) {
        mark = station + kStationQuestion.size();
        static constexpr std::string_view kBands[] = {"0\r", "1\r", "2\r", "3\r", "4\r"};
        keys = kBands[random() % std::size(kBands)];
        timed = true;  // the answer ends the command's typing
      } else {
        mark = quit + kQuitQuestion.size();
        keys = "Y\r";  // the quit question: only asked at the end
      }
      Type(keys);
      sentAt = timed ? NowNs() : -1;
    }
  }
};

void Start(Caller& c, const std::string& door, const std::string& world, int sessions,
           const std::string& stats) {
  if (openpty(&c.master, &c.slave, nullptr, nullptr, nullptr) != 0) Fail("openpty");
  termios raw{};
  tcgetattr(c.master, &raw);
  cfmakeraw(&raw);
  tcsetattr(c.master, TCSANOW, &raw);
  fcntl(c.master, F_SETFD, FD_CLOEXEC);
  fcntl(c.slave, F_SETFD, FD_CLOEXEC);
  const std::string line = ttyname(c.slave);
  const std::string config = world + "/node" + std::to_string(c.number) + "/bbs.cfg";
  c.pid = fork();
  if (c.pid < 0) Fail("fork");
  if (c.pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(world.c_str()) != 0) _exit(127);
    const std::string env[] = {"PATH=/usr/bin:/bin", "DOORCOM=" + line,
                               "NIGHTFANG_SEED=" + std::to_string(c.number),
                               "NIGHTFANG_LOCK_STATS=" + stats,
                               "NIGHTFANG_PLAYER_LIMIT=" + std::to_string(sessions)};
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(door.c_str()), const_cast<char*>(config.c_str()),
                    nullptr};
    execve(door.c_str(), argv, envp.data());
    _exit(127);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: session_driver DOOR WORLD SESSIONS COMMANDS\n");
    return 2;
  }
  const std::string door = argv[1], world = argv[2];
  const int sessions = std::atoi(argv[3]);
  const int commands = std::atoi(argv[4]);
  const std::string stats = world + "/lock-stats.txt";
  signal(SIGPIPE, SIG_IGN);
  struct sigaction ended {};
  ended.sa_handler = OnChildEnded;
  sigemptyset(&ended.sa_mask);
  sigaction(SIGCHLD, &ended, nullptr);  // no SA_RESTART: the poll returns

  std::vector<Caller> callers(static_cast<size_t>(sessions));
  for (int n = 1; n <= sessions; ++n) {
    Caller& c = callers[static_cast<size_t>(n - 1)];
    c.number = n;
    c.left = commands;
    c.random.seed(static_cast<uint32_t>(n));
    Start(c, door, world, sessions, stats);
  }
  const int64_t start = NowNs();
  const int64_t deadline = start + int64_t{kDeadlineSeconds} * 1000000000;
  char buffer[1 << 16];
  // One epoll set of every line: a wake costs what is ready, not a look at
  // a hundred lines.
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) Fail("epoll_create1");
  for (size_t i = 0; i < callers.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, callers[i].master, &ev) != 0) Fail("epoll_ctl");
  }
  size_t running = callers.size();
  // A caller who is done is no longer waited for.
  auto retire = [&](Caller& c) {
    if (!c.done || c.retired) return;
    c.retired = true;
    epoll_ctl(ep, EPOLL_CTL_DEL, c.master, nullptr);
    --running;
  };
  auto readLine = [&](Caller& c) {
    ssize_t got;
    while ((got = read(c.master, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    return got;
  };
  // Reaps every door that has ended.
  auto reap = [&] {
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid <= 0) break;
      for (Caller& c : callers) {
        if (c.pid != pid) continue;
        c.exited = true;
        c.status = status;
        if (c.done) continue;
        // What it wrote before it ended is still in the line.
        pollfd p{c.master, POLLIN, 0};
        while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
          const ssize_t got = readLine(c);
          if (got <= 0) break;
          c.seen.append(buffer, static_cast<size_t>(got));
        }
        c.Feed(NowNs());
        if (!c.done) {
          Fail("caller " + std::to_string(c.number) + ": the door ended early (status " +
               std::to_string(status) + "); last bytes: " +
               c.seen.substr(c.seen.size() > 200 ? c.seen.size() - 200 : 0));
        }
        retire(c);
      }
    }
  };
  std::vector<epoll_event> ready(callers.size());
  while (running > 0) {
    if (NowNs() > deadline) Fail("the sessions did not finish in time");
    // The driver holds each line's other end open too, so a door that ends
    // is no end of its line: it is reaped, and a door that ends before its
    // caller is done ends the run with its last bytes. SIGCHLD cuts the
    // wait short; one that comes just before it is seen at its timeout.
    while (gChildEnded != 0) {
      gChildEnded = 0;
      reap();
    }
    const int n = epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 100);
    if (n < 0 && errno != EINTR) Fail("epoll_wait");
    const int64_t now = NowNs();
    for (int k = 0; k < n; ++k) {
      Caller& c = callers[ready[static_cast<size_t>(k)].data.u64];
      if (c.done) continue;
      const ssize_t got = readLine(c);
      if (got <= 0) {
        if (c.enrolled < std::size(kEnrolment) || c.left > 0) {
          Fail("caller " + std::to_string(c.number) + ": the door ended early; last bytes: " +
               c.seen.substr(c.seen.size() > 200 ? c.seen.size() - 200 : 0));
        }
        c.done = true;
        retire(c);
        continue;
      }
      c.seen.append(buffer, static_cast<size_t>(got));
      c.Feed(now);
      c.Trim();
      retire(c);
    }
  }
  close(ep);
  const int64_t wall = NowNs() - start;
  const double driverCpu = CpuSeconds(RUSAGE_SELF);
  for (Caller& c : callers) {
    int status = c.status;
    while (!c.exited && waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      Fail("caller " + std::to_string(c.number) + ": the door's status was " +
           std::to_string(status));
    }
    close(c.master);
    close(c.slave);
  }
  const double doorCpu = CpuSeconds(RUSAGE_CHILDREN);

  std::vector<int64_t> all;
  std::pair<int64_t, std::string_view> slowest{-1, {}};
  for (const Caller& c : callers) {
    for (const auto& l : c.latencies) {
      all.push_back(l.first);
      if (l.first > slowest.first) slowest = l;
    }
  }
  if (all.empty()) Fail("no command was timed");
  std::sort(all.begin(), all.end());
  auto at = [&](double q) {
    return all[std::min(all.size() - 1, static_cast<size_t>(static_cast<double>(all.size()) * q))];
  };
  std::string slowestName(slowest.second.substr(0, 1));
  std::printf("sessions %d\ncommands %zu\nwall_s %.3f\n", sessions, all.size(),
              static_cast<double>(wall) / 1e9);
  std::printf("p50_ms %.3f\np99_ms %.3f\nmax_ms %.3f\nslowest %s\n", static_cast<double>(at(0.5)) / 1e6,
              static_cast<double>(at(0.99)) / 1e6, static_cast<double>(all.back()) / 1e6, slowestName.c_str());
  std::printf("driver_cpu_s %.3f\ndoors_cpu_s %.3f\n", driverCpu, doorCpu);
  return 0;
}
