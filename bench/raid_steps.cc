// What the raids' crash safety costs under the world lock, on this disk:
//
//   check    an exclusive world section with no journal left behind (the
//            settling check every exclusive section makes), against the
//            check alone
//   leave    a band leaving (J's step): the master's record and the raid
//            ledger, journaled, synced and committed, inside one section
//   fight    a raid fought by the poll: the street, the notice and the
//            ledger journaled, the poll's state saved (the commit) and the
//            journal removed, all inside one section: how long the world
//            lock is held, which every session waits behind
//
// Run: cmake --build build --target raid_steps && build/bench/raid_steps
// [count] (default 200; make bench runs it too). Prints p50, p99 and max
// of each in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "league/raids.h"
#include "league/state.h"
#include "records/layouts.h"
#include "records/league_files.h"
#include "records/league_raids.h"
#include "records/world_journal.h"
#include "records/world_lock.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void Report(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
  std::printf("%-6s n=%zu p50=%.1f us p99=%.1f us max=%.1f us\n", what, us.size(), at(0.5), at(0.99),
              us.back());
}

double Since(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

void WriteCity(const fs::path& dir) {
  std::string players, streets;
  for (int n = 1; n <= 16; ++n) {
    PlayerRecord r;
    r.BbsFirstName = "USER" + std::to_string(n);
    r.BbsLastName = "BENCH";
    r.FirstName = "Master";
    r.LastName = std::to_string(n);
    r.Clan = 1 + n % 3;
    r.Ninjas = 1000000;
    r.Strength = 20;
    players += EncodePlayer(r);
  }
  for (int n = 1; n <= 200; ++n) streets += EncodeStreet(StreetRecord{});
  std::string err;
  ReplaceFile(dir.string(), "player.dat", players, 0644, &err);
  ReplaceFile(dir.string(), "map.dat", streets, 0644, &err);
  ReplaceFile(dir.string(), "mess.dat", "", 0644, &err);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(std::atoi(argv[1]), 10) : 200;
  char pattern[] = "/tmp/nfraidbench.XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  WriteCity(dir);
  std::string err;
  CityWorld city;
  bool busy = false;
  if (!OpenCityWorld(dir.string(), 1000, &city, &busy, &err)) {
    std::fprintf(stderr, "raid_steps: %s\n", err.c_str());
    return 1;
  }

  std::vector<double> sections, checks, leaves, fights;
  for (int i = 0; i < count * 10; ++i) {
    const auto t = Clock::now();
    { WorldSection s(city.lock); }
    sections.push_back(Since(t));
    const auto c = Clock::now();
    RecoverWorldJournal(dir.string(), &err);
    checks.push_back(Since(c));
  }

  for (int i = 0; i < count; ++i) {
    const auto t = Clock::now();
    WorldSection s(city.lock);
    RaidLedger ledger;
    ReadRaidLedger(dir.string(), &ledger, &err);
    LeagueRaid r;
    r.id = "21:100/2#r" + std::to_string(ledger.next++);
    r.record = 1 + i % 16;
    r.first = "Master";
    r.last = std::to_string(r.record);
    r.city = "Bench";
    r.clan = 1;
    r.strength = 20;
    r.ninjas = 5;
    r.target = "21:100/3";
    r.targetCity = "Other";
    r.street = 1 + i % 200;
    ledger.underWay.push_back(r);
    WorldJournal journal(dir.string());
    journal.KeepRecord(city.players, r.record);
    journal.KeepFile(kLeagueRaidsName);
    PlayerRecord p = DecodePlayer(city.players.Read(r.record));
    p.Ninjas -= 5;
    if (!journal.Begin(&err)) break;
    city.players.Write(r.record, EncodePlayer(p));
    if (!ReplaceFile(dir.string(), kLeagueRaidsName, RaidLedgerBytes(ledger), 0644, &err) ||
        !journal.Sync(&err) || !journal.Done(&err)) {
      break;
    }
    leaves.push_back(Since(t));
  }

  LeagueState state;
  state.links.push_back({"21:100/1", {}, 0, 0});
  Random random = MakeRandom("7");
  LocalTime local;
  local.year = 2026;
  local.month = 12;
  local.day = 25;
  const std::string address = "21:100/2", cityName = "Bench", hub = "21:100/1";
  for (int i = 0; i < count; ++i) {
    // A guarded street for each raid, as a caller stations them.
    {
      WorldSection s(city.lock);
      StreetRecord street = DecodeStreet(city.streets.Read(1 + i % 200));
      street.Guards = 40;
      street.GuardOwner = 1 + i % 16;
      street.GuardClan = 2;
      city.streets.Write(1 + i % 200, EncodeStreet(street));
    }
    LeagueRaid r;
    r.id = "21:100/3#r" + std::to_string(i + 1);
    r.first = "Raider";
    r.last = "Bench";
    r.city = "Other";
    r.clan = 3;
    r.strength = 30;
    r.ninjas = 25;
    r.street = 1 + i % 200;
    const LeagueEvent e{"21:100/3#" + std::to_string(i + 1), kRaidEvent, "21:100/3", address,
                        RaidEventJson(r)};
    MemberRaids m{dir.string(), address, cityName, hub, city, state, local, random};
    RaidStep step;
    const auto t = Clock::now();
    if (!RunMemberRaids(m, {e}, &step, &err) || !WriteState(dir.string(), state, &err)) break;
    step.news.clear();
    if (!FinishRaidStep(step, dir.string(), local, 7, &err)) break;
    fights.push_back(Since(t));
    state.links[0].link = LinkState{};  // the result events are not sent here
  }
  if (!err.empty()) std::fprintf(stderr, "raid_steps: %s\n", err.c_str());
  Report("section", sections);
  Report("check", checks);
  Report("leave", leaves);
  Report("fight", fights);
  fs::remove_all(dir);
  return 0;
}
