// The league's poll at scale, on directories: a hub with 100 members and
// 10,000 letters between them, carried from outbox to inbox as binkd would.
// Reports the poll time per packet at the hub and at the members, the
// largest resident memory of a poll, and then keeps one member away for
// three simulated days while letters for it pile up at the hub: once it is
// back, every letter must arrive exactly once and in the order written.
//
//   make bench   (or: cmake --build build --target league_hub &&
//                 build/bench/league_hub [MEMBERS] [LETTERS], defaults 100
//                 and 10000)
//
// The polls run in this process on a clock the bench moves (so days pass
// at once); each poll syncs its files as it does in production.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "league/commands.h"
#include "league/poll.h"
#include "records/layouts.h"
#include "records/league_files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Member {
  std::string name, address;
  fs::path dir;
  bool away = false;
};

struct Net {
  fs::path root, hub;
  std::vector<Member> members;
  int64_t monoNs = 1000000000000LL;
  int64_t wall = 1798200000;
  double hubSeconds = 0, memberSeconds = 0;
  long hubPackets = 0, memberPackets = 0;

  PollClock Now() const {
    PollClock c;
    c.monoNs = monoNs;
    c.wallSeconds = wall;
    c.local = LocalTimeOf(wall);
    c.bootId = "bench";
    return c;
  }

  void Advance(int64_t seconds) {
    monoNs += seconds * 1000000000LL;
    wall += seconds;
  }

  // One poll of dir; returns the packet files it read.
  int Poll(const fs::path& dir, double* seconds) {
    std::ostringstream out, err;
    const auto start = Clock::now();
    const int status = RunLeague(dir.string(), {"poll"}, Now(), out, err);
    *seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (status != 0) {
      std::fprintf(stderr, "poll of %s failed: %s\n", dir.c_str(), err.str().c_str());
      std::exit(1);
    }
    int files = 0;
    std::sscanf(out.str().c_str(), "read %d", &files);
    return files;
  }

  static void Move(const fs::path& from, const fs::path& toDir) {
    for (const auto& e : fs::directory_iterator(from)) {
      const std::string name = e.path().filename().string();
      if (name[0] == '.') continue;
      fs::rename(e.path(), toDir / name);
    }
  }

  void Carry() {
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i].away) continue;
      Move(members[i].dir / "out", hub / "in");
      Move(hub / ("to-" + std::to_string(i)), members[i].dir / "in");
    }
  }

  void Round(int64_t step) {
    for (Member& m : members) {
      if (!m.away) memberPackets += Poll(m.dir, &memberSeconds);
    }
    Carry();
    hubPackets += Poll(hub, &hubSeconds);
    Carry();
    Advance(step);
  }
};

void MakeCity(const fs::path& dir, int index) {
  std::string players;
  for (int i = 0; i < 3; ++i) {
    PlayerRecord r;
    r.BbsFirstName = "USER" + std::to_string(i);
    r.BbsLastName = "OF" + std::to_string(index);
    r.FirstName = "Master" + std::to_string(i);
    r.LastName = "City" + std::to_string(index);
    r.Clan = i % 3 + 1;
    r.Strength = 10 * (i + 1) + index;
    players += EncodePlayer(r);
  }
  Write(dir / "player.dat", players);
  std::string streets;
  for (int n = 1; n <= kStreetCount; ++n) streets += EncodeStreet(StreetRecord{});
  Write(dir / "map.dat", streets);
  Write(dir / "mess.dat", "");
}

// The first lines of the letters in dir's mess.dat, in order.
std::vector<std::string> LettersIn(const fs::path& dir) {
  std::vector<std::string> out;
  const std::string bytes = Read(dir / "mess.dat");
  for (size_t at = 0; at + kMailRecordLength <= bytes.size(); at += kMailRecordLength) {
    const MailRecord m = DecodeMail(std::string_view(bytes).substr(at, kMailRecordLength));
    if (TrimRight(m.FromFirst) != "@") out.push_back(TrimRight(m.Lines[0]));
  }
  return out;
}

long MaxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  const int letters = argc > 2 ? std::atoi(argv[2]) : 10000;
  char pattern[] = "/tmp/nfleaguebench.XXXXXX";
  Net net;
  net.root = ::mkdtemp(pattern);
  net.hub = net.root / "hub";
  fs::create_directories(net.hub / "in");
  std::string hubIni = "role = hub\nleague = BENCH\naddress = 21:1/1\ninbox = in\n"
                       "snapshot_minutes = 0\nresend_seconds = 600\n";
  for (int i = 0; i < count; ++i) {
    Member m{"City" + std::to_string(i), "21:1/" + std::to_string(i + 2),
             net.root / ("m" + std::to_string(i)), false};
    fs::create_directories(m.dir / "in");
    fs::create_directories(m.dir / "out");
    fs::create_directories(net.hub / ("to-" + std::to_string(i)));
    MakeCity(m.dir, i);
    const std::string key = "bench-secret-of-link-" + std::to_string(i);
    Write(m.dir / "hub.key", key + "\n");
    ::chmod((m.dir / "hub.key").c_str(), 0600);
    Write(net.hub / ("to-" + std::to_string(i) + ".key"), key + "\n");
    ::chmod((net.hub / ("to-" + std::to_string(i) + ".key")).c_str(), 0600);
    Write(m.dir / "league.ini", "league = BENCH\naddress = " + m.address + "\ncity = " + m.name +
                                    "\nhub = 21:1/1\noutbox = out\ninbox = in\nkey_file = hub.key\n"
                                    "snapshot_minutes = 0\nresend_seconds = 600\n");
    hubIni += "[member " + m.address + "]\noutbox = to-" + std::to_string(i) + "\nkey_file = to-" +
              std::to_string(i) + ".key\n";
    net.members.push_back(m);
  }
  Write(net.hub / "league.ini", hubIni);

  // Everybody joins and learns the others' standings.
  for (int i = 0; i < 3; ++i) net.Round(61);
  net.hubSeconds = net.memberSeconds = 0;
  net.hubPackets = net.memberPackets = 0;

  // The letters: from a random city to another, to its first master; one
  // member is away for three days while a tenth of them are written.
  std::mt19937 random(42);
  const int away = count / 2;
  int written = 0;
  std::map<int, std::vector<std::string>> expected;  // by target, in order written
  auto queue = [&](int from, int to, int n) {
    LeagueLetter l;
    l.toRecord = 1;
    l.toFirst = "Master0";
    l.toLast = "City" + std::to_string(to);
    l.fromFirst = "Master1";
    l.fromLast = "City" + std::to_string(from);
    l.fromCity = net.members[static_cast<size_t>(from)].name;
    l.date = "12-25-2026";
    l.lines[0] = "letter " + std::to_string(n) + " from " + std::to_string(from);
    std::string err;
    if (!QueueEvent(net.members[static_cast<size_t>(from)].dir.string(),
                    {"letter", net.members[static_cast<size_t>(to)].address, LetterJson(l)}, &err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      std::exit(1);
    }
    expected[to].push_back(l.lines[0]);
  };
  const int perRound = std::max(1, letters / 40);
  int rounds = 0;
  auto writeSome = [&](int n, bool skipAway) {
    for (int k = 0; k < n && written < letters; ++k) {
      int from = static_cast<int>(random() % static_cast<unsigned>(count));
      if (skipAway && from == away) from = (from + 1) % count;
      int to = static_cast<int>(random() % static_cast<unsigned>(count - 1));
      if (to >= from) ++to;
      queue(from, to, ++written);
    }
  };
  const auto start = Clock::now();
  // Half the letters with every member there, a fifth while one member is
  // away for three days (24 rounds of three hours), the rest after.
  while (written < letters / 2) {
    writeSome(perRound, false);
    net.Round(61);
    ++rounds;
  }
  net.members[static_cast<size_t>(away)].away = true;
  for (int i = 0; i < 24; ++i) {
    writeSome(letters / 5 / 24, true);
    net.Round(3 * 3600);
    ++rounds;
  }
  net.members[static_cast<size_t>(away)].away = false;
  while (written < letters) {
    writeSome(perRound, false);
    net.Round(61);
    ++rounds;
  }
  for (int i = 0; i < 40; ++i) {
    net.Round(601);
    ++rounds;
  }
  const double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();

  // One more burst, and the hub's poll as a process of its own, for its
  // memory.
  for (int i = 0; i < count; ++i) queue(i, (i + 1) % count, ++written);
  for (Member& m : net.members) net.Poll(m.dir, &net.memberSeconds);
  net.Carry();
  // The program beside the bench, or in the build directory above it.
  const fs::path self = fs::absolute(argv[0]).parent_path();
  fs::path binary = self / "nightfang-league";
  if (!fs::exists(binary)) binary = self.parent_path() / "nightfang-league";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(net.hub.c_str()) != 0) ::_exit(120);
    ::execl(binary.c_str(), binary.c_str(), "poll", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  int status = 0;
  rusage hubUsage{};
  ::wait4(child, &status, 0, &hubUsage);
  net.Carry();
  for (int i = 0; i < 10; ++i) net.Round(601);

  // Letters of one sender arrive in the order he wrote them; letters of
  // two senders travel on two links and may pass each other.
  auto bySender = [](const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& l : lines) out[l.substr(l.rfind(' ') + 1)].push_back(l);
    return out;
  };
  int wrong = 0;
  long delivered = 0;
  for (int i = 0; i < count; ++i) {
    const std::vector<std::string> got = LettersIn(net.members[static_cast<size_t>(i)].dir);
    delivered += static_cast<long>(got.size());
    if (bySender(got) != bySender(expected[i])) {
      ++wrong;
      std::fprintf(stderr, "city %d: %zu letters, %zu expected, or out of order\n", i, got.size(),
                   expected[i].size());
    }
  }
  std::printf("members %d, letters %d, rounds %d, %.1f s in all\n", count, letters, rounds,
              wallSeconds);
  std::printf("hub:     %ld packets, %.3f ms per packet (poll time / packets read)\n",
              net.hubPackets, 1000.0 * net.hubSeconds / static_cast<double>(std::max(1L, net.hubPackets)));
  std::printf("members: %ld packets, %.3f ms per packet\n", net.memberPackets,
              1000.0 * net.memberSeconds / static_cast<double>(std::max(1L, net.memberPackets)));
  std::printf("hub poll as a process (%d files waiting): largest resident memory %ld kB%s\n",
              count, hubUsage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (FAILED)");
  std::printf("largest resident memory of the bench process: %ld kB\n", MaxRssKb());
  std::printf("member away three days: %zu letters for it, %s\n",
              expected[away].size(),
              bySender(LettersIn(net.members[static_cast<size_t>(away)].dir)) == bySender(expected[away])
                  ? "all applied once, in order"
                  : "NOT as written");
  std::printf("delivered %ld of %d letters; cities wrong: %d\n", delivered, written, wrong);
  fs::remove_all(net.root);
  return wrong == 0 && delivered == written ? 0 : 1;
}
