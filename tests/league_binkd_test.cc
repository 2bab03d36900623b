// The league through real binkd, set up as docs/league.md tells: a hub and
// two member BBSes, each with a binkd of its own on a free loopback port.
// A letter written with X in a real door on one member reaches the other's
// mess.dat; a member's binkd stopped and started again gets what waited
// for it; a wrong password is refused by binkd and nothing is applied.
// Skipped, with a message, only when binkd is not installed.
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "league/state.h"
#include "records/league_files.h"
#include "records/league_raids.h"
#include "records/record_file.h"
#include "tests/process_harness.h"

namespace {

using namespace proc;

const fs::path kGuide = fs::path(NIGHTFANG_SOURCE_DIR) / "docs" / "league.md";


std::string GuideBlock(const std::string& kind, const std::string& name) {
  return proc::GuideBlock(kGuide, kind, name);
}

fs::path Binkd() {
  for (const char* p : {"/usr/sbin/binkd", "/usr/bin/binkd", "/usr/local/sbin/binkd"}) {
    if (fs::exists(p)) return p;
  }
  return {};
}

int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

std::map<std::string, std::string> Env() {
  return {{"PATH", BinaryDir().string() + ":/usr/bin:/bin"}, {"NIGHTFANG_SEED", "7"}};
}

// Waits until holds() is true, woken by every change in the directories
// watched (inotify), or until the deadline.
bool WaitUntil(const std::vector<fs::path>& dirs, const std::function<bool()>& holds,
               double seconds) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  for (const fs::path& d : dirs) {
    ::inotify_add_watch(fd, d.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  const auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
  bool ok = holds();
  while (!ok) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ok = holds();
  }
  ::close(fd);
  return ok;
}

int Shell(const fs::path& dir, const std::string& script, std::string* err) {
  Door sh;
  sh.Spawn("/bin/sh", dir, {"-ec", script}, Env(), {});
  if (!sh.WaitExit(30)) return -1;
  *err = sh.err;
  return sh.status;
}

// Letters in a game directory's mess.dat whose first line is text.
int LettersWith(const fs::path& game, const std::string& text) {
  const std::string bytes = ReadFile(game / "mess.dat");
  int count = 0;
  for (size_t at = 0; at + kMailRecordLength <= bytes.size(); at += kMailRecordLength) {
    const MailRecord m = DecodeMail(std::string_view(bytes).substr(at, kMailRecordLength));
    if (TrimRight(m.FromFirst) != "@" && TrimRight(m.Lines[0]) == text) ++count;
  }
  return count;
}

struct Instance {
  fs::path dir;  // its spool: conf, log, inbound, boxes
  int port = 0;
  std::string conf;
  std::unique_ptr<Door> process;

  void Start() {
    WriteFile(dir / "binkd.conf", conf);
    process = std::make_unique<Door>();
    process->Spawn(Binkd(), dir, {dir / "binkd.conf"}, Env(), {});
  }
  void Stop() {
    if (!process) return;
    ::kill(process->pid, SIGTERM);
    ASSERT_TRUE(process->WaitExit(10)) << "binkd in " << dir << " does not stop";
    process.reset();
  }
  // binkd's log, and what it said on standard error, for a failure.
  std::string Log() const {
    std::string err;
    if (process) {
      Door::Drain(process->errFd, &process->err);
      err = process->err;
    }
    return ReadFile(dir / "binkd.log") + err;
  }
};

// The spool paths of the guide's configurations, for this test's.
std::string Localised(std::string conf, const Instance& self, const std::string& spool) {
  conf = Replaced(conf, spool, self.dir.string());
  conf = Replaced(conf, "iport 24554", "iport " + std::to_string(self.port) +
                                            "\nlisten 127.0.0.1\nbindaddr 127.0.0.1");
  // Short waits between calls, as a test needs.
  conf = Replaced(conf, "call-delay 5", "call-delay 1");
  conf = Replaced(conf, "rescan-delay 5", "rescan-delay 1");
  conf = Replaced(conf, "hold 60s", "hold 1s");
  return conf;
}

class LeagueOverBinkd : public testing::Test {
 protected:
  void SetUp() override {
    if (Binkd().empty()) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  }

  // The hub and two members as the guide sets them up, a binkd of its own
  // for each, and a caller enrolled in the south whose standings have
  // reached the north through the hub.
  void StartLeague();
  // The cron line's poll in a game directory.
  void PollBy(const GameDir& game) {
    std::string why;
    EXPECT_EQ(Shell(root_.path, Replaced(cron, "/var/games/nightfang", game.dir.string()), &why), 0)
        << why;
  }
  std::string Logs() const {
    return "hub:\n" + hub.Log() + "\nnorth:\n" + north.Log() + "\nsouth:\n" + south.Log();
  }

  ScratchDir root_{"nfbinkd"};
  fs::path hubDir = root_.path / "hub";
  Instance hub{root_.path / "binkd-hub", FreePort(), "", nullptr};
  Instance north{root_.path / "binkd-north", FreePort(), "", nullptr};
  Instance south{root_.path / "binkd-south", FreePort(), "", nullptr};
  GameDir northGame, southGame;
  std::string cron;
};

void LeagueOverBinkd::StartLeague() {
  // The hub, as the guide sets it up, and a second member beside the first.
  std::string setup = GuideBlock("run", "hub-setup");
  ASSERT_NE(setup, "") << "the guide lost its hub set-up";
  setup = Replaced(setup, "/var/spool/nightfang-hub", hubDir.string());
  setup = Replaced(setup, "/var/spool/binkd-hub", hub.dir.string());
  std::string err;
  ASSERT_EQ(Shell(root_.path, setup, &err), 0) << err;
  fs::create_directories(hub.dir / "box" / "to-3");
  WriteFile(hubDir / "keys" / "21-100-3.key", "the-southern-link-secret\n");
  ::chmod((hubDir / "keys" / "21-100-3.key").c_str(), 0600);
  WriteFile(hubDir / "league.ini",
            ReadFile(hubDir / "league.ini") + "\n[member 21:100/3]\noutbox = " +
                (hub.dir / "box" / "to-3").string() + "\nkey_file = keys/21-100-3.key\n");

  // Two member cities, each a game directory with a city and a caller.
  ASSERT_NO_FATAL_FAILURE(northGame.BuildCity());
  ASSERT_NO_FATAL_FAILURE(southGame.BuildCity());
  fs::copy_file(hubDir / "keys" / "21-100-2.key", northGame.dir / "hub.key");
  fs::copy_file(hubDir / "keys" / "21-100-3.key", southGame.dir / "hub.key");
  const std::string memberSetup = GuideBlock("run", "member-setup");
  ASSERT_NE(memberSetup, "") << "the guide lost its member set-up";
  auto member = [&](const GameDir& game, const Instance& spool, bool second) {
    std::string s = Replaced(memberSetup, "/var/games/nightfang", game.dir.string());
    s = Replaced(s, "/var/spool/binkd", spool.dir.string());
    if (second) {
      s = Replaced(s, "21:100/2", "21:100/3");
      s = Replaced(s, "Moonlit Crane", "Silver Heron");
    }
    s = Replaced(s, "EOF\n", "snapshot_minutes = 0\nEOF\n");
    std::string why;
    ASSERT_EQ(Shell(root_.path, s, &why), 0) << why;
  };
  ASSERT_NO_FATAL_FAILURE(member(northGame, north, false));
  ASSERT_NO_FATAL_FAILURE(member(southGame, south, true));

  // The three binkd configurations from the guide's, on loopback ports.
  const std::string hubConf = GuideBlock("conf", "hub-binkd");
  const std::string memberConf = GuideBlock("conf", "member-binkd");
  ASSERT_NE(hubConf, "");
  ASSERT_NE(memberConf, "");
  hub.conf = Localised(hubConf, hub, "/var/spool/binkd-hub");
  hub.conf = Replaced(hub.conf, "/var/spool/nightfang-hub", hubDir.string());
  const std::string northNode = "node 21:100/2@fidonet crane.example.org:24554 pw-for-crane c " +
                                (hub.dir / "box" / "to-2").string() + " -\n";
  ASSERT_NE(hub.conf.find(northNode), std::string::npos) << hub.conf;
  hub.conf = Replaced(hub.conf, northNode,
                      "node 21:100/2@fidonet 127.0.0.1:" + std::to_string(north.port) +
                          " pw-for-crane c " + (hub.dir / "box" / "to-2").string() + " -\n" +
                          "node 21:100/3@fidonet 127.0.0.1:" + std::to_string(south.port) +
                          " pw-for-heron c " + (hub.dir / "box" / "to-3").string() + " -\n" +
                          "call-delay 1\nrescan-delay 1\ntry 100\nhold 1s\n");
  auto memberConfFor = [&](const Instance& self, const GameDir& game, bool second) {
    std::string c = Localised(memberConf, self, "/var/spool/binkd");
    c = Replaced(c, "/var/games/nightfang", game.dir.string());
    c = Replaced(c, "hub.example.org:24554", "127.0.0.1:" + std::to_string(hub.port));
    if (second) {
      c = Replaced(c, "21:100/2", "21:100/3");
      c = Replaced(c, "pw-for-crane", "pw-for-heron");
    }
    return c;
  };
  north.conf = memberConfFor(north, northGame, false);
  south.conf = memberConfFor(south, southGame, true);
  for (Instance* i : {&hub, &north, &south}) i->Start();

  // A caller enrols in the south, and the cron line's poll sends the
  // city's standings; they reach the north through the hub.
  {
    Door caller;
    ASSERT_NO_FATAL_FAILURE(SpawnOnPty(caller, southGame, Env()));
    ASSERT_NO_FATAL_FAILURE(Enrol(caller));
    ASSERT_NO_FATAL_FAILURE(Quit(caller));
    ASSERT_TRUE(caller.WaitExit());
  }
  cron = GuideBlock("run", "cron");
  ASSERT_EQ(cron.rfind("*/5 * * * * ", 0), 0u) << cron;
  cron = cron.substr(std::string("*/5 * * * * ").size());
  PollBy(southGame);
  PollBy(northGame);
  auto northKnowsSouth = [&] {
    LeagueStandings s;
    std::string why;
    if (!ReadStandings(northGame.dir.string(), &s, &why)) return false;
    for (const LeagueCity& c : s.cities) {
      if (c.snapshot.city == "Silver Heron" && !c.snapshot.masters.empty()) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil({northGame.dir}, northKnowsSouth, 30))
      << "hub:\n" << hub.Log() << "\nnorth:\n" << north.Log() << "\nsouth:\n" << south.Log();
}

TEST_F(LeagueOverBinkd, LettersTravelBetweenCitiesThroughTheHub) {
  ASSERT_NO_FATAL_FAILURE(StartLeague());

  // In the north, a caller writes to the south's master with X.
  {
    Door caller;
    ASSERT_NO_FATAL_FAILURE(SpawnOnPty(caller, northGame, Env()));
    ASSERT_NO_FATAL_FAILURE(Enrol(caller));
    ASSERT_TRUE(caller.WaitFor(kPrompt)) << Escaped(caller.seen);
    caller.Type("x\r");
    ASSERT_TRUE(caller.WaitFor("City to send it to (its number in C)? ")) << Escaped(caller.seen);
    caller.Type("2\r");
    ASSERT_TRUE(caller.WaitFor("Master to send it to? ")) << Escaped(caller.seen);
    caller.Type("1\r");
    ASSERT_TRUE(caller.WaitFor("-=> ")) << Escaped(caller.seen);
    caller.Type("greetings from the north\r");
    ASSERT_TRUE(caller.WaitFor("-=> ")) << Escaped(caller.seen);
    caller.Type("\r");
    ASSERT_TRUE(caller.WaitFor("Send this message? ")) << Escaped(caller.seen);
    caller.Type("y\r");
    ASSERT_TRUE(caller.WaitFor("with your letter.")) << Escaped(caller.seen);
    ASSERT_NO_FATAL_FAILURE(Quit(caller));
    ASSERT_TRUE(caller.WaitExit());
  }
  PollBy(northGame);
  const auto sent = SteadyClock::now();
  ASSERT_TRUE(WaitUntil({southGame.dir},
                        [&] { return LettersWith(southGame.dir, "GREETINGS FROM THE NORTH") == 1; }, 30))
      << "hub:\n" << hub.Log() << "\nsouth:\n" << south.Log();
  EXPECT_LT(std::chrono::duration<double>(SteadyClock::now() - sent).count(), 30);

  // The south's binkd stops: a letter waits at the hub, and arrives once it
  // is back.
  ASSERT_NO_FATAL_FAILURE(south.Stop());
  LeagueLetter l;
  l.toRecord = 1;
  std::string why;
  LeagueStandings s;
  ASSERT_TRUE(ReadStandings(northGame.dir.string(), &s, &why)) << why;
  for (const LeagueCity& c : s.cities) {
    if (c.snapshot.city == "Silver Heron") {
      l.toFirst = c.snapshot.masters[0].first;
      l.toLast = c.snapshot.masters[0].last;
    }
  }
  l.fromFirst = "Jane";
  l.fromLast = "Roe";
  l.fromCity = "Moonlit Crane";
  l.date = "12-25-2026";
  l.lines[0] = "WHILE YOU WERE AWAY";
  ASSERT_TRUE(QueueEvent(northGame.dir.string(), {"letter", "21:100/3", LetterJson(l)}, &why)) << why;
  PollBy(northGame);
  // The hub has it for the south, and cannot hand it over.
  ASSERT_TRUE(WaitUntil({hub.dir / "box" / "to-3"},
                        [&] {
                          for (const auto& e : fs::directory_iterator(hub.dir / "box" / "to-3")) {
                            if (e.path().filename().string()[0] != '.') return true;
                          }
                          return false;
                        },
                        30))
      << hub.Log();
  EXPECT_EQ(LettersWith(southGame.dir, "WHILE YOU WERE AWAY"), 0);
  south.Start();
  ASSERT_TRUE(WaitUntil({southGame.dir},
                        [&] { return LettersWith(southGame.dir, "WHILE YOU WERE AWAY") == 1; }, 30))
      << "hub:\n" << hub.Log() << "\nsouth:\n" << south.Log();

  // The north's binkd comes back with a wrong password: the hub refuses
  // the session, and what the north sends is never applied.
  ASSERT_NO_FATAL_FAILURE(north.Stop());
  LeagueState before;
  ASSERT_TRUE(ReadState(hubDir.string(), &before, &why)) << why;
  ASSERT_NE(before.Link("21:100/2"), nullptr);
  const uint64_t receivedBefore = before.Link("21:100/2")->link.received;
  north.conf = Replaced(north.conf, "pw-for-crane", "not-the-password");
  north.Start();
  l.lines[0] = "SENT WITH A WRONG PASSWORD";
  ASSERT_TRUE(QueueEvent(northGame.dir.string(), {"letter", "21:100/3", LetterJson(l)}, &why)) << why;
  PollBy(northGame);
  // Whichever end calls, the hub's log tells the refusal: "incorrect
  // password" when the north calls and the hub refuses it, "Bad password"
  // (the north's answer) when the hub calls the north. Only the first was
  // waited for once, and a hub that happened to call first made the wait
  // run out.
  ASSERT_TRUE(WaitUntil({hub.dir},
                        [&] {
                          const std::string log = hub.Log();
                          return log.find("incorrect password") != std::string::npos ||
                                 log.find("Bad password") != std::string::npos;
                        },
                        30))
      << Logs();
  LeagueState after;
  ASSERT_TRUE(ReadState(hubDir.string(), &after, &why)) << why;
  ASSERT_NE(after.Link("21:100/2"), nullptr);
  EXPECT_EQ(after.Link("21:100/2")->link.received, receivedBefore)
      << "the hub applied a packet of the refused session";
  EXPECT_EQ(LettersWith(southGame.dir, "SENT WITH A WRONG PASSWORD"), 0);
  for (Instance* i : {&hub, &north, &south}) ASSERT_NO_FATAL_FAILURE(i->Stop());
}

// A raid from a caller's J in the north on a guarded street of the south,
// end to end through the three binkd: fought there with the south's
// draws, the guards' master told, the band home in the north's ledger and
// its master's letter, each once, within a bound.
TEST_F(LeagueOverBinkd, ARaidIsFoughtInTheOtherCityAndItsBandComesHome) {
  ASSERT_NO_FATAL_FAILURE(StartLeague());
  {
    RecordFile streets;
    std::string err;
    ASSERT_TRUE(streets.Open((southGame.dir / "map.dat").string(), kStreetRecordLength, &err)) << err;
    StreetRecord s = DecodeStreet(streets.Read(20));
    s.Guards = 30;
    s.GuardOwner = 1;
    s.GuardClan = 1;
    streets.Write(20, EncodeStreet(s));
  }
  const auto northNinjas = [&] {
    return DecodePlayer(std::string_view(ReadFile(northGame.dir / "player.dat")).substr(0, kPlayerRecordLength))
        .Ninjas;
  };
  int before = 0;
  {
    Door caller;
    ASSERT_NO_FATAL_FAILURE(SpawnOnPty(caller, northGame, Env()));
    ASSERT_NO_FATAL_FAILURE(Enrol(caller));
    ASSERT_TRUE(caller.WaitFor(kPrompt)) << Escaped(caller.seen);
    before = northNinjas();
    ASSERT_NO_FATAL_FAILURE(RaidFromThePrompt(caller, 2, 20, 25));
    ASSERT_TRUE(caller.WaitFor("The raid is under way!")) << Escaped(caller.seen);
    ASSERT_NO_FATAL_FAILURE(Quit(caller));
    ASSERT_TRUE(caller.WaitExit());
  }
  // The band left his band as the raid went under way.
  EXPECT_EQ(northNinjas(), before - 25);
  PollBy(northGame);
  const auto sent = SteadyClock::now();
  RaidLedger ledger;
  ASSERT_TRUE(WaitUntil({northGame.dir},
                        [&] {
                          std::string why;
                          return ReadRaidLedger(northGame.dir.string(), &ledger, &why) &&
                                 ledger.home.size() == 1;
                        },
                        30))
      << Logs();
  EXPECT_LT(std::chrono::duration<double>(SteadyClock::now() - sent).count(), 30);
  EXPECT_TRUE(ledger.underWay.empty());
  const int home = ledger.home[0].ninjas;
  EXPECT_EQ(ledger.sentNinjas, 25);
  EXPECT_EQ(ledger.returnedNinjas, home);
  EXPECT_EQ(ledger.killedNinjas, 25 - home);
  EXPECT_EQ(LettersWith(northGame.dir, "Your raid on street 20 of Silver Heron is over."), 1);

  // The south's master has the notice; what it says his guards lost is
  // gone from the street.
  const std::string mail = ReadFile(southGame.dir / "mess.dat");
  int notices = 0, guardsKilled = -1, raidersKilled = -1;
  for (size_t at = 0; at + kMailRecordLength <= mail.size(); at += kMailRecordLength) {
    const MailRecord m = DecodeMail(std::string_view(mail).substr(at, kMailRecordLength));
    if (TrimRight(m.Lines[0]) != "A band of 25 ninjas from the city of Moonlit Crane raided street 20!") {
      continue;
    }
    ++notices;
    ASSERT_EQ(std::sscanf(m.Lines[2].c_str(), "Your guards cut down %d of the raiders and lost %d",
                          &raidersKilled, &guardsKilled),
              2)
        << m.Lines[2];
  }
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(raidersKilled, 25 - home);
  RecordFile streets;
  std::string err;
  ASSERT_TRUE(streets.Open((southGame.dir / "map.dat").string(), kStreetRecordLength, &err)) << err;
  EXPECT_EQ(DecodeStreet(streets.Read(20)).Guards, 30 - guardsKilled);
  for (Instance* i : {&hub, &north, &south}) ASSERT_NO_FATAL_FAILURE(i->Stop());
}

}  // namespace
