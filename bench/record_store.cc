// The record layer against SQLite in WAL mode, the store a developer would
// pick instead: N processes at once, each running the transactions of a
// game command on one shared store, through our record files (twice: with
// record sections, as the game writes its own player and street, and with
// the whole world locked for each change), then through SQLite.
//
//   record_store [--only ours|world|sqlite] DIR TRANSACTIONS N...
//
// (--only runs one store alone, for a profiler: perf record -g -- ...)
//
// Each process runs TRANSACTIONS transactions, half of each kind, in a
// seeded order:
//   a change: read a player and a street, change both (the player's money
//             and the street's guards go up by one), write both, as one
//             transaction (ours: a record section on the two records, or
//             in the second row an exclusive world section; SQLite's BEGIN
//             IMMEDIATE, with a busy timeout);
//   a read:   read a player and a street (ours: a ReadRecords of the two,
//             without a lock unless a writer of one of them is in, or in
//             the second row a Read of the world; a deferred SQLite
//             transaction).
// Records are the game's own (encoded and decoded by records/layouts) in
// files of 100 players and 200 streets, and in two SQLite tables of the
// same records as blobs (WAL, synchronous=NORMAL: like our files, a commit
// is not flushed to the disk by itself).
//
// For each store and N: transactions per second (all processes, from the
// moment they start together to the last one's end), p50, p99 and max latency
// of a transaction, and the check that no change was lost: the money and
// guards added up over all records must equal the changes made. For our
// stores also the share of changes that waited more than 20 us for their
// locks and the 98th percentile of the changes' lock waits (from the lock
// layer's own counters; SQLite's busy waits are not counted, "-").
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "records/layouts.h"
#include "records/record_file.h"
#include "records/world_lock.h"

namespace {

constexpr int kPlayers = 100;
constexpr int kStreets = 200;
constexpr int kBusyTimeoutMs = 10000;
constexpr int32_t kStartMoney = 50000;

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "record_store: %s\n", why.c_str());
  std::exit(1);
}

PlayerRecord SamplePlayer(int n) {
  PlayerRecord r;
  r.LastPlayed = "12-01-2026";
  r.BbsFirstName = "CALLER";
  r.BbsLastName = std::to_string(n);
  r.FirstName = "Shin";
  r.LastName = "No" + std::to_string(n);
  r.Clan = 1 + n % 3;
  r.Rank = "Level 1 Ninja Master";
  r.Weapon = "KNIFE";
  r.Street = 1 + n % kStreets;
  r.Power = 2000;
  r.Money = kStartMoney;
  return r;
}

StreetRecord SampleStreet(int n) {
  StreetRecord s;
  s.Links = {n % kStreets + 1, 0, 0, 0, 0, 0};
  s.LastMaster = "Nobody";
  return s;
}

// One transaction of a process: which player and street, and whether it
// changes them.
struct Transaction {
  int player;
  int street;
  bool change;
};

std::vector<Transaction> Plan(int process, int count) {
  std::mt19937 random(static_cast<uint32_t>(process));
  std::vector<Transaction> plan;
  for (int i = 0; i < count; ++i) {
    plan.push_back({static_cast<int>(random() % kPlayers) + 1,
                    static_cast<int>(random() % kStreets) + 1, i % 2 == 0});
  }
  std::shuffle(plan.begin(), plan.end(), random);
  return plan;
}

void Change(PlayerRecord& p, StreetRecord& s) {
  p.Money += 1;
  s.Guards += 1;
}

// --- Our record layer --------------------------------------------------------

// kRecords: record sections (as the game's own player and street); else
// the world lock for each change and the world's Read for each read.
template <bool kRecords>
struct OurStore {
  WorldLock lock;
  RecordFile players, streets;

  explicit OurStore(const std::string& dir) {
    std::string err;
    if (!lock.Open(dir, &err) || !players.Open(dir + "/player.dat", kPlayerRecordLength, &err) ||
        !streets.Open(dir + "/map.dat", kStreetRecordLength, &err)) {
      Fail(err);
    }
  }
  static void Create(const std::string& dir) {
    OurStore s(dir);
    for (int n = 1; n <= kPlayers; ++n) s.players.Write(n, EncodePlayer(SamplePlayer(n)));
    for (int n = 1; n <= kStreets; ++n) s.streets.Write(n, EncodeStreet(SampleStreet(n)));
  }
  // Time spent waiting for locks so far (the lock layer's counters).
  int64_t LockWaitNs() const { return lock.Stats().totalWaitNs; }
  static constexpr bool kCountsLockWaits = true;
  void Run(const Transaction& t) {
    if (t.change && kRecords) {
      RecordSection section(lock, {{RecordKind::kPlayer, t.player}, {RecordKind::kStreet, t.street}});
      PlayerRecord p = DecodePlayer(players.Read(t.player));
      StreetRecord s = DecodeStreet(streets.Read(t.street));
      Change(p, s);
      players.Write(t.player, EncodePlayer(p));
      streets.Write(t.street, EncodeStreet(s));
    } else if (t.change) {
      WorldSection section(lock);
      PlayerRecord p = DecodePlayer(players.Read(t.player));
      StreetRecord s = DecodeStreet(streets.Read(t.street));
      Change(p, s);
      players.Write(t.player, EncodePlayer(p));
      streets.Write(t.street, EncodeStreet(s));
    } else {
      std::string player, street;
      auto read = [&] {
        player = players.Read(t.player);
        street = streets.Read(t.street);
      };
      if (kRecords) {
        lock.ReadRecords({{RecordKind::kPlayer, t.player}, {RecordKind::kStreet, t.street}}, read);
      } else {
        lock.Read(read);
      }
      const PlayerRecord p = DecodePlayer(player);
      const StreetRecord s = DecodeStreet(street);
      if (p.Money < 0 && s.Guards < 0) Fail("impossible record");
    }
  }
  // Money and guards added over all records.
  std::pair<int64_t, int64_t> Added() {
    int64_t money = 0, guards = 0;
    for (int n = 1; n <= kPlayers; ++n) money += DecodePlayer(players.Read(n)).Money - kStartMoney;
    for (int n = 1; n <= kStreets; ++n) guards += DecodeStreet(streets.Read(n)).Guards;
    return {money, guards};
  }
};

// --- SQLite in WAL mode ---------------------------------------------------------

struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

struct SqliteStore {
  sqlite3* db = nullptr;
  Statement begin, beginRead, commit, getPlayer, getStreet, putPlayer, putStreet;

  explicit SqliteStore(const std::string& dir) {
    if (sqlite3_open((dir + "/world.db").c_str(), &db) != SQLITE_OK) Fail("cannot open world.db");
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec("CREATE TABLE IF NOT EXISTS players (id INTEGER PRIMARY KEY, rec BLOB NOT NULL)");
    Exec("CREATE TABLE IF NOT EXISTS streets (id INTEGER PRIMARY KEY, rec BLOB NOT NULL)");
    Prepare(begin, "BEGIN IMMEDIATE");
    Prepare(beginRead, "BEGIN");
    Prepare(commit, "COMMIT");
    Prepare(getPlayer, "SELECT rec FROM players WHERE id = ?");
    Prepare(getStreet, "SELECT rec FROM streets WHERE id = ?");
    Prepare(putPlayer, "UPDATE players SET rec = ? WHERE id = ?");
    Prepare(putStreet, "UPDATE streets SET rec = ? WHERE id = ?");
  }
  // close_v2: the statements, members destroyed after this, finalize last
  // and the connection closes with the last of them.
  ~SqliteStore() { sqlite3_close_v2(db); }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      Fail(std::string(sql) + ": " + (err ? err : "?"));
    }
  }
  void Prepare(Statement& st, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st.s, nullptr) != SQLITE_OK) {
      Fail(std::string(sql) + ": " + sqlite3_errmsg(db));
    }
  }
  void Step(Statement& st) {
    const int rc = sqlite3_step(st.s);
    sqlite3_reset(st.s);
    if (rc != SQLITE_DONE) Fail(std::string("step: ") + sqlite3_errstr(rc));
  }
  std::string Get(Statement& st, int id) {
    sqlite3_bind_int(st.s, 1, id);
    if (sqlite3_step(st.s) != SQLITE_ROW) Fail(std::string("read: ") + sqlite3_errmsg(db));
    std::string bytes(static_cast<const char*>(sqlite3_column_blob(st.s, 0)),
                      static_cast<size_t>(sqlite3_column_bytes(st.s, 0)));
    sqlite3_reset(st.s);
    return bytes;
  }
  void Put(Statement& st, int id, const std::string& bytes) {
    sqlite3_bind_blob(st.s, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int(st.s, 2, id);
    Step(st);
  }
  void Insert(const char* sql, int id, const std::string& rec) {
    Statement ins;
    Prepare(ins, sql);
    sqlite3_bind_int(ins.s, 1, id);
    sqlite3_bind_blob(ins.s, 2, rec.data(), static_cast<int>(rec.size()), SQLITE_TRANSIENT);
    Step(ins);
  }
  static void Create(const std::string& dir) {
    SqliteStore s(dir);
    s.Exec("BEGIN");
    for (int n = 1; n <= kPlayers; ++n) {
      s.Insert("INSERT INTO players (id, rec) VALUES (?, ?)", n, EncodePlayer(SamplePlayer(n)));
    }
    for (int n = 1; n <= kStreets; ++n) {
      s.Insert("INSERT INTO streets (id, rec) VALUES (?, ?)", n, EncodeStreet(SampleStreet(n)));
    }
    s.Exec("COMMIT");
  }
  int64_t LockWaitNs() const { return 0; }
  static constexpr bool kCountsLockWaits = false;
  void Run(const Transaction& t) {
    Step(t.change ? begin : beginRead);
    PlayerRecord p = DecodePlayer(Get(getPlayer, t.player));
    StreetRecord s = DecodeStreet(Get(getStreet, t.street));
    if (t.change) {
      Change(p, s);
      Put(putPlayer, t.player, EncodePlayer(p));
      Put(putStreet, t.street, EncodeStreet(s));
    }
    Step(commit);
  }
  std::pair<int64_t, int64_t> Added() {
    int64_t money = 0, guards = 0;
    for (int n = 1; n <= kPlayers; ++n) money += DecodePlayer(Get(getPlayer, n)).Money - kStartMoney;
    for (int n = 1; n <= kStreets; ++n) guards += DecodeStreet(Get(getStreet, n)).Guards;
    return {money, guards};
  }
};

struct Result {
  double perSecond = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  double maxMs = 0;
  double changeMaxMs = 0;  // the slowest change, and the slowest read
  double readMaxMs = 0;
  double changesWaitedPct = -1;  // -1: the store does not count its waits
  double changeWaitP98Ms = 0;
  bool nothingLost = false;
};

constexpr int64_t kWaitedNs = 20000;

// Runs `processes` processes of `count` transactions each on a fresh store
// in dir; each process writes its latencies and lock waits, a pair a
// transaction, to a file of its own.
template <typename Store>
Result Measure(const std::string& dir, int processes, int count) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Store::Create(dir);
  int go[2];
  if (pipe(go) != 0) Fail("pipe");
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
      close(go[1]);
      const std::vector<Transaction> plan = Plan(i + 1, count);
      std::vector<int64_t> latencies;
      latencies.reserve(2 * plan.size());
      {
        Store store(dir);
        char byte;
        if (read(go[0], &byte, 1) != 0) _exit(3);  // all start when the pipe closes
        for (const Transaction& t : plan) {
          const int64_t waited = store.LockWaitNs();
          const int64_t start = NowNs();
          store.Run(t);
          latencies.push_back(NowNs() - start);
          latencies.push_back(store.LockWaitNs() - waited);
        }
      }
      FILE* out = std::fopen((dir + "/latency." + std::to_string(i)).c_str(), "wb");
      if (out == nullptr ||
          std::fwrite(latencies.data(), sizeof(int64_t), latencies.size(), out) != latencies.size()) {
        _exit(4);
      }
      std::fclose(out);
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  usleep(200000);  // every process has opened its store
  const int64_t start = NowNs();
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("a process failed");
  }
  const int64_t wall = NowNs() - start;

  std::vector<int64_t> all, changeWaits;
  Result r;
  for (int i = 0; i < processes; ++i) {
    FILE* in = std::fopen((dir + "/latency." + std::to_string(i)).c_str(), "rb");
    if (in == nullptr) Fail("no latencies");
    const std::vector<Transaction> plan = Plan(i + 1, count);
    int64_t v[2];
    for (size_t k = 0; k < plan.size() && std::fread(v, sizeof v, 1, in) == 1; ++k) {
      all.push_back(v[0]);
      double& slowest = plan[k].change ? r.changeMaxMs : r.readMaxMs;
      slowest = std::max(slowest, static_cast<double>(v[0]) / 1e6);
      if (plan[k].change) changeWaits.push_back(v[1]);
    }
    std::fclose(in);
  }
  if (Store::kCountsLockWaits && !changeWaits.empty()) {
    std::sort(changeWaits.begin(), changeWaits.end());
    const auto waited = std::count_if(changeWaits.begin(), changeWaits.end(),
                                      [](int64_t w) { return w > kWaitedNs; });
    r.changesWaitedPct = 100.0 * static_cast<double>(waited) / static_cast<double>(changeWaits.size());
    r.changeWaitP98Ms = static_cast<double>(changeWaits[changeWaits.size() * 98 / 100]) / 1e6;
  }
  if (all.size() != static_cast<size_t>(processes) * static_cast<size_t>(count)) {
    Fail("latencies missing");
  }
  std::sort(all.begin(), all.end());
  r.perSecond = static_cast<double>(all.size()) / (static_cast<double>(wall) / 1e9);
  r.p50Ms = static_cast<double>(all[all.size() / 2]) / 1e6;
  r.p99Ms = static_cast<double>(all[all.size() * 99 / 100]) / 1e6;
  r.maxMs = static_cast<double>(all.back()) / 1e6;
  int64_t changes = 0;
  for (int i = 0; i < processes; ++i) {
    for (const Transaction& t : Plan(i + 1, count)) changes += t.change ? 1 : 0;
  }
  Store store(dir);
  const auto [money, guards] = store.Added();
  r.nothingLost = money == changes && guards == changes;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  if (argc > 2 && std::string(argv[1]) == "--only") {
    only = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 4 || (!only.empty() && only != "ours" && only != "world" && only != "sqlite")) {
    std::fprintf(stderr, "usage: record_store [--only ours|world|sqlite] DIR TRANSACTIONS N...\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);
  std::printf("%-10s %-26s %14s %10s %10s %10s %12s %12s %12s %14s %12s\n", "processes", "store",
              "transactions/s", "p50 ms", "p99 ms", "max ms", "change max", "read max", "updates",
              "changes waited", "wait p98");
  bool lost = false;
  for (int i = 3; i < argc; ++i) {
    const int n = std::atoi(argv[i]);
    std::vector<std::pair<const char*, Result>> results;
    if (only.empty() || only == "ours") {
      results.emplace_back("record files", Measure<OurStore<true>>(dir + "/ours", n, count));
    }
    if (only.empty() || only == "world") {
      results.emplace_back("record files, world section",
                           Measure<OurStore<false>>(dir + "/world", n, count));
    }
    if (only.empty() || only == "sqlite") {
      results.emplace_back("SQLite WAL", Measure<SqliteStore>(dir + "/sqlite", n, count));
    }
    for (const auto& [name, r] : results) {
      char waited[32] = "-", waitP98[32] = "-";
      if (r.changesWaitedPct >= 0) {
        std::snprintf(waited, sizeof waited, "%.1f%%", r.changesWaitedPct);
        std::snprintf(waitP98, sizeof waitP98, "%.3f", r.changeWaitP98Ms);
      }
      std::printf("%-10d %-26s %14.0f %10.3f %10.3f %10.3f %12.3f %12.3f %12s %14s %12s\n", n,
                  name, r.perSecond, r.p50Ms, r.p99Ms, r.maxMs, r.changeMaxMs, r.readMaxMs,
                  r.nothingLost ? "none lost" : "LOST", waited, waitP98);
      lost = lost || !r.nothingLost;
    }
    if (only.empty()) {
      std::printf("%-10d %-26s %13.2fx\n", n, "ours / SQLite",
                  results[0].second.perSecond / results[2].second.perSecond);
    }
  }
  std::filesystem::remove_all(dir);
  return lost ? 1 : 0;
}
