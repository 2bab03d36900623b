// A league on directories alone: a hub and members, each a directory with
// its league.ini and keys (a member's is a small city: player.dat, map.dat,
// mess.dat), and a network that carries the files from each outbox to the
// other end's inbox, as binkd would, and can drop, duplicate, delay and
// reorder them. Polls run in this process on a clock the test moves.
// Header only, for the league's tests.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "league/commands.h"
#include "league/poll.h"
#include "records/layouts.h"
#include "records/league_files.h"
#include "records/league_raids.h"
#include "records/record_file.h"
#include "records/world_lock.h"
#include "tests/process_harness.h"

namespace league_test {

namespace fs = std::filesystem;
using proc::ReadFile;
using proc::WriteFile;

constexpr int64_t kSecond = 1000000000;

struct Master {
  std::string bbsFirst, bbsLast, first, last;
  int clan = 1;
  int strength = 10;
};

inline void WriteKey(const fs::path& path, const std::string& key) {
  WriteFile(path, key + "\n");
  ::chmod(path.c_str(), 0600);
}

// A city of masters in dir: player.dat, 200 streets (the first guarded by
// clan 1, streets 2 and 3 by clan 2), an empty mess.dat.
inline void WriteCity(const fs::path& dir, const std::vector<Master>& masters) {
  std::string players;
  for (const Master& m : masters) {
    PlayerRecord r;
    r.LastPlayed = "12-24-2026";
    r.BbsFirstName = m.bbsFirst;
    r.BbsLastName = m.bbsLast;
    r.FirstName = m.first;
    r.LastName = m.last;
    r.Clan = m.clan;
    r.Ninjas = 10;
    r.Turns = 50;
    r.Rank = "Novice";
    r.Weapon = "Fists";
    r.Street = 1;
    r.Power = 100;
    r.Strength = m.strength;
    players += EncodePlayer(r);
  }
  WriteFile(dir / "player.dat", players);
  std::string streets;
  for (int n = 1; n <= 200; ++n) {
    StreetRecord s;
    s.Links[0] = n % 200 + 1;
    if (n == 1) s.Guards = 5, s.GuardClan = 1, s.GuardOwner = 1;
    if (n == 2 || n == 3) s.Guards = 3, s.GuardClan = 2, s.GuardOwner = 2;
    streets += EncodeStreet(s);
  }
  WriteFile(dir / "map.dat", streets);
  WriteFile(dir / "mess.dat", "");
}

// The letters in dir's mess.dat addressed to the BBS user first last.
inline std::vector<MailRecord> LettersFor(const fs::path& dir, const std::string& bbsFirst,
                                          const std::string& bbsLast) {
  std::vector<MailRecord> out;
  const std::string bytes = ReadFile(dir / "mess.dat");
  for (size_t at = 0; at + kMailRecordLength <= bytes.size(); at += kMailRecordLength) {
    const MailRecord m = DecodeMail(std::string_view(bytes).substr(at, kMailRecordLength));
    if (TrimRight(m.FromFirst) == "@") continue;
    if (TrimRight(m.ToBbsFirst) == bbsFirst && TrimRight(m.ToBbsLast) == bbsLast) {
      out.push_back(m);
    }
  }
  return out;
}

// What the network does with one file it carries.
enum class Fate { kDeliver, kDrop, kDuplicate, kDelay };

struct Node {
  std::string name;
  std::string address;
  fs::path dir;
  fs::path inbox;
  bool hub = false;
  // Outboxes of this node, each with the node whose inbox it feeds.
  std::vector<std::pair<fs::path, std::string>> outboxes;
  bool away = false;  // neither polls nor is reached
};

class LeagueNet {
 public:
  // A hub at 21:100/1 and members named in cities (21:100/2, /3, ...),
  // each with the masters given.
  explicit LeagueNet(const std::vector<std::pair<std::string, std::vector<Master>>>& cities,
                     const std::string& extraSettings = "snapshot_minutes = 0\nresend_seconds = 60\n") {
    Node hub{"hub", "21:100/1", root_.path / "hub", root_.path / "hub" / "in", true, {}, false};
    fs::create_directories(hub.inbox);
    std::string hubIni = "role = hub\nleague = TEST\naddress = 21:100/1\ninbox = in\n" +
                         extraSettings;
    int n = 2;
    for (const auto& [city, masters] : cities) {
      const std::string address = "21:100/" + std::to_string(n);
      Node m{city, address, root_.path / city, root_.path / city / "in", false, {}, false};
      fs::create_directories(m.inbox);
      fs::create_directories(m.dir / "out");
      WriteCity(m.dir, masters);
      const std::string key = "secret-of-" + city + "-link";
      WriteKey(m.dir / "hub.key", key);
      WriteFile(m.dir / "league.ini", "league = TEST\naddress = " + address + "\ncity = " + city +
                                          "\nhub = 21:100/1\noutbox = out\ninbox = in\n"
                                          "key_file = hub.key\n" + extraSettings);
      m.outboxes.push_back({m.dir / "out", "hub"});
      const std::string box = "to-" + std::to_string(n);
      fs::create_directories(hub.dir / box);
      WriteKey(hub.dir / (box + ".key"), key);
      hubIni += "[member " + address + "]\noutbox = " + box + "\nkey_file = " + box + ".key\n";
      hub.outboxes.push_back({hub.dir / box, city});
      nodes_.push_back(m);
      ++n;
    }
    WriteFile(hub.dir / "league.ini", hubIni);
    nodes_.insert(nodes_.begin(), hub);
  }

  Node& At(const std::string& name) {
    for (Node& n : nodes_) {
      if (n.name == name) return n;
    }
    throw std::runtime_error("no node " + name);
  }
  std::vector<Node>& Nodes() { return nodes_; }

  PollClock Clock() const {
    PollClock c;
    c.monoNs = monoNs_;
    c.wallSeconds = wall_;
    c.local = LocalTimeOf(wall_);
    c.bootId = "test-boot";
    return c;
  }
  void Advance(int64_t seconds) {
    monoNs_ += seconds * kSecond;
    wall_ += seconds;
  }

  // Runs the program in a node's directory; out and err collected.
  int Run(const std::string& name, const std::vector<std::string>& args, std::string* out = nullptr,
          std::string* err = nullptr) {
    std::ostringstream o, e;
    const int status = RunLeague(At(name).dir.string(), args, Clock(), o, e);
    if (out != nullptr) *out = o.str();
    if (err != nullptr) *err = e.str();
    return status;
  }

  // One poll of a node; the test fails when it fails.
  void Poll(const std::string& name) {
    std::string err;
    const int status = Run(name, {"poll"}, nullptr, &err);
    ASSERT_EQ(status, 0) << name << ": " << err;
  }

  // Carries every file waiting in the outboxes to the inboxes; fate says
  // what happens to each (by the order they are carried in, from 0).
  // Delayed files wait for the next Carry. Files for an away node wait.
  void Carry(const std::function<Fate(int)>& fate = nullptr) {
    std::vector<std::pair<fs::path, fs::path>> moves;  // file, target inbox
    for (Node& n : nodes_) {
      for (const auto& [box, to] : n.outboxes) {
        Node& target = At(to);
        if (target.away || n.away) continue;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(box)) {
          if (e.path().filename().string()[0] != '.') files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) moves.push_back({f, target.inbox});
      }
    }
    std::vector<std::pair<fs::path, fs::path>> delayed;
    for (auto& [file, inbox] : delayed_) moves.insert(moves.begin(), {file, inbox});
    delayed_.clear();
    for (auto& [file, inbox] : moves) {
      const Fate f = fate ? fate(carried_++) : Fate::kDeliver;
      if (f == Fate::kDelay) {
        const fs::path parked =
            root_.path / ("parked-" + std::to_string(parked_++)) / file.filename();
        fs::create_directories(parked.parent_path());
        fs::rename(file, parked);
        delayed.push_back({parked, inbox});
        continue;
      }
      if (f == Fate::kDrop) {
        fs::remove(file);
        continue;
      }
      Deliver(file, inbox, f == Fate::kDuplicate);
    }
    delayed_ = delayed;
  }

  // Polls every node that is not away, then carries, rounds times.
  void Rounds(int rounds, const std::function<Fate(int)>& fate = nullptr, int64_t step = 61) {
    for (int i = 0; i < rounds; ++i) {
      for (Node& n : nodes_) {
        if (!n.away) Poll(n.name);
      }
      Carry(fate);
      Advance(step);
    }
  }

  // A letter written in from's city as X writes it.
  void QueueLetter(const std::string& from, const std::string& to, int record,
                   const std::string& toFirst, const std::string& toLast, const std::string& text) {
    LeagueLetter l;
    l.toRecord = record;
    l.toFirst = toFirst;
    l.toLast = toLast;
    l.fromFirst = "Red";
    l.fromLast = "Crow";
    l.fromCity = from;
    l.date = "12-25-2026";
    l.lines[0] = text;
    std::string err;
    ASSERT_TRUE(QueueEvent(At(from).dir.string(), {"letter", At(to).address, LetterJson(l)}, &err))
        << err;
  }

  LeagueStandings Standings(const std::string& name) {
    LeagueStandings s;
    std::string err;
    EXPECT_TRUE(ReadStandings(At(name).dir.string(), &s, &err)) << err;
    return s;
  }

  fs::path Root() const { return root_.path; }

 private:
  // Into the inbox as binkd does: a name already there gets ".1", ".2" ...
  void Deliver(const fs::path& file, const fs::path& inbox, bool twice) {
    const std::string bytes = ReadFile(file);
    fs::remove(file);
    for (int copy = 0; copy < (twice ? 2 : 1); ++copy) {
      fs::path target = inbox / file.filename();
      for (int n = 1; fs::exists(target); ++n) {
        target = inbox / (file.filename().string() + "." + std::to_string(n));
      }
      WriteFile(target, bytes);
    }
  }

  proc::ScratchDir root_{"nfleague"};
  std::vector<Node> nodes_;
  std::vector<std::pair<fs::path, fs::path>> delayed_;
  int carried_ = 0;
  int parked_ = 0;
  int64_t monoNs_ = 1000 * kSecond;
  int64_t wall_ = 1798200000;  // 2026-12-25
};

// A band of ninjas sent from master record of the city in dir to raid
// street of the city at target, as command J sends it: gone from his
// record and under way in the ledger, inside an exclusive world section
// as J writes them (which first settles a step a killed poll left).
// Returns the raid's id.
inline std::string SendRaid(const fs::path& dir, const std::string& address, const std::string& city,
                            int record, const std::string& target, const std::string& targetCity,
                            int street, int ninjas, int64_t now) {
  std::string err;
  WorldLock lock;
  EXPECT_TRUE(lock.Open(dir.string(), &err)) << err;
  WorldSection section(lock);
  RaidLedger ledger;
  EXPECT_TRUE(ReadRaidLedger(dir.string(), &ledger, &err)) << err;
  RecordFile players;
  EXPECT_TRUE(players.Open((dir / "player.dat").string(), kPlayerRecordLength, &err)) << err;
  PlayerRecord p = DecodePlayer(players.Read(record));
  EXPECT_GE(p.Ninjas, ninjas);
  p.Ninjas -= ninjas;
  players.Write(record, EncodePlayer(p));
  LeagueRaid r;
  r.id = address + "#r" + std::to_string(ledger.next++);
  r.record = record;
  r.first = TrimRight(p.FirstName);
  r.last = TrimRight(p.LastName);
  r.city = city;
  r.clan = p.Clan;
  r.strength = p.Strength;
  r.ninjas = ninjas;
  r.target = target;
  r.targetCity = targetCity;
  r.street = street;
  r.started = now;
  ledger.underWay.push_back(r);
  ledger.sentNinjas += ninjas;
  EXPECT_TRUE(ReplaceFile(dir.string(), kLeagueRaidsName, RaidLedgerBytes(ledger), 0644, &err)) << err;
  return r.id;
}

inline RaidLedger LedgerOf(const fs::path& dir) {
  RaidLedger ledger;
  std::string err;
  EXPECT_TRUE(ReadRaidLedger(dir.string(), &ledger, &err)) << err;
  return ledger;
}

// Street n of the city in dir as it is on disk.
inline StreetRecord StreetOf(const fs::path& dir, int n) {
  const std::string bytes = ReadFile(dir / "map.dat");
  return DecodeStreet(std::string_view(bytes).substr((n - 1) * kStreetRecordLength, kStreetRecordLength));
}

// A street of the city that leads to street 1, with guards of owner's
// clan stationed.
inline StreetRecord Guarded(int guards, int owner, int clan) {
  StreetRecord s;
  s.Links[0] = 1;
  s.Guards = guards;
  s.GuardOwner = owner;
  s.GuardClan = clan;
  return s;
}

inline void WriteStreetOf(const fs::path& dir, int n, const StreetRecord& s) {
  RecordFile streets;
  std::string err;
  ASSERT_TRUE(streets.Open((dir / "map.dat").string(), kStreetRecordLength, &err)) << err;
  streets.Write(n, EncodeStreet(s));
}

// The ninjas of every master of the city in dir.
inline int64_t NinjasOfMasters(const fs::path& dir) {
  const std::string bytes = ReadFile(dir / "player.dat");
  int64_t n = 0;
  for (size_t at = 0; at + kPlayerRecordLength <= bytes.size(); at += kPlayerRecordLength) {
    n += DecodePlayer(std::string_view(bytes).substr(at, kPlayerRecordLength)).Ninjas;
  }
  return n;
}

// A poll of node in a child process, SIGKILLed delayUs microseconds after
// it starts: at a chosen moment of its run, not after a wait for output.
inline void PollKilledAfter(LeagueNet& net, const std::string& node, int delayUs) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ostringstream out, err;
    ::_exit(RunLeague(net.At(node).dir.string(), {"poll"}, net.Clock(), out, err));
  }
  struct timespec ts {0, static_cast<long>(delayUs) * 1000};
  ::nanosleep(&ts, nullptr);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace league_test
