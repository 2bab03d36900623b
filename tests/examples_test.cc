// The examples shipped in share/doc/nightfang/examples, each run as the
// system would run it, on this build installed into a prefix of its own
// with a game directory made from the installed data files. Only the
// examples' own paths are replaced (the prefix /usr, the game directory,
// the game's user where the test cannot be him).
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "common/text.h"
#include "records/layouts.h"
#include "tests/process_harness.h"

namespace {

using namespace proc;

constexpr const char* kGameDir = "/var/games/nightfang";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool Have(const std::string& program) {
  int status = 0;
  return !Shell("command -v " + program, &status).empty();
}

// The value of the first "Key=" line of a unit file.
std::string UnitValue(const std::string& unit, const std::string& key) {
  const size_t at = unit.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  return unit.substr(start, unit.find('\n', start) - start);
}

// This build installed into root/usr, and a game directory root/game set
// up as the package sets it up: the installed data files and a city.
struct Installed {
  ScratchDir root{"nfexamples"};
  fs::path prefix = root.path / "usr";
  fs::path game = root.path / "game";
  fs::path examples = prefix / "share" / "doc" / "nightfang" / "examples";

  void Make() {
    Door install;
    install.Spawn("/bin/sh", root.path,
                  {"-c", "cmake --install '" NIGHTFANG_BUILD_DIR "' --prefix '" + prefix.string() + "'"},
                  {{"PATH", "/usr/bin:/bin"}}, {});
    ASSERT_TRUE(install.WaitExit(60));
    ASSERT_EQ(install.status, 0) << install.err;
    fs::create_directories(game);
    for (const auto& entry : fs::directory_iterator(prefix / "share" / "games" / "nightfang")) {
      fs::copy(entry.path(), game / entry.path().filename());
    }
    Door city;
    city.Spawn("/bin/sh", game, {"-c", "echo Y | '" + (prefix / "games" / "streetgen").string() + "'"},
               Env(), {});
    ASSERT_TRUE(city.WaitExit(30));
    ASSERT_EQ(city.status, 0) << city.err;
  }

  // An example with its paths made this install's.
  std::string Example(const std::string& name) const {
    std::string text = ReadFile(examples / name);
    text = Replaced(text, "/usr/libexec/", (prefix / "libexec").string() + "/");
    text = Replaced(text, "/usr/games/", (prefix / "games").string() + "/");
    return Replaced(text, kGameDir, game.string());
  }

  std::map<std::string, std::string> Env() const {
    return {{"PATH", "/usr/bin:/bin"}, {"NIGHTFANG_SEED", "7"}, {"TMPDIR", root.path.string()}};
  }
};

// The launcher among the examples and in the data files is the guide's.
TEST(Examples, LauncherIsTheGuides) {
  Installed inst;
  ASSERT_NO_FATAL_FAILURE(inst.Make());
  const std::string guide = ReadFile(fs::path(NIGHTFANG_SOURCE_DIR) / "docs" / "sysop.md");
  const std::string launcher = ReadFile(inst.examples / "nf-door");
  ASSERT_TRUE(launcher.starts_with("#!/bin/sh\n"));
  EXPECT_NE(guide.find("<!-- run: launcher -->\n```sh\n" + launcher + "```\n"), std::string::npos);
  EXPECT_EQ(ReadFile(inst.game / "nf-door"), launcher);
  EXPECT_NE(fs::status(inst.game / "nf-door").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(Examples, SystemdUnitsVerify) {
  if (!Have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed (apt-get install systemd)";
  Installed inst;
  ASSERT_NO_FATAL_FAILURE(inst.Make());
  const fs::path units = inst.root.path / "units";
  fs::create_directories(units);
  for (const char* unit : {"nightfang.socket", "nightfang@.service", "nightfang-daily.timer",
                           "nightfang-daily.service"}) {
    WriteFile(units / unit, inst.Example(unit));
  }
  int status = -1;
  // The game's user need not exist here; everything else must hold.
  const std::string report = Shell("cd '" + units.string() +
                                       "' && systemd-analyze verify --man=no nightfang.socket "
                                       "nightfang@.service nightfang-daily.timer "
                                       "nightfang-daily.service 2>&1",
                                   &status);
  EXPECT_EQ(status, 0) << report;
  std::string left;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("nightfang") != std::string::npos && line.find("User=") == std::string::npos) left += line + "\n";
  }
  EXPECT_EQ(left, "");

  const std::string socket = ReadFile(inst.examples / "nightfang.socket");
  EXPECT_EQ(UnitValue(socket, "Accept"), "yes");
  const std::string door = ReadFile(inst.examples / "nightfang@.service");
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"User", "nightfang"},
                                                        {"NoNewPrivileges", "yes"},
                                                        {"ProtectSystem", "strict"},
                                                        {"ReadWritePaths", kGameDir},
                                                        {"PrivateTmp", "yes"},
                                                        {"StandardInput", "socket"}}) {
    EXPECT_EQ(UnitValue(door, key), value) << key;
  }
}

// A telnet client on the port plays a whole session: the command of the
// socket's service, or of the inetd line, with the accepted loopback
// connection as its standard input and output as systemd and inetd give it.
struct PortCase {
  const char* name;
  bool inetd;
};

class TelnetPort : public testing::TestWithParam<PortCase> {};

TEST_P(TelnetPort, PlaysASessionOnALoopbackConnection) {
  Installed inst;
  ASSERT_NO_FATAL_FAILURE(inst.Make());
  std::vector<std::string> argv;
  std::map<std::string, std::string> env = inst.Env();
  if (GetParam().inetd) {
    // service type protocol wait user program argv...
    std::string line;
    std::istringstream text(inst.Example("inetd.conf"));
    for (std::string l; std::getline(text, l);) {
      if (!l.empty() && l[0] != '#') line = l;
    }
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    ASSERT_GE(f.size(), 7u) << line;
    EXPECT_EQ(f[3], "nowait");
    EXPECT_EQ(f[4], "nightfang");
    ASSERT_EQ(f[5], "/bin/sh");
    const size_t quote = line.find('"');
    argv = {"-c", line.substr(quote + 1, line.rfind('"') - quote - 1)};
  } else {
    const std::string exec = UnitValue(inst.Example("nightfang@.service"), "ExecStart");
    const std::string instance = "3-127.0.0.1:2323-127.0.0.1:40000";
    argv = {"-c", "exec " + Replaced(exec, "%i", instance)};
    // systemd names the caller's address to a service of an Accept=yes socket.
    env["REMOTE_ADDR"] = "127.0.0.1";
  }
  TcpPair tcp;
  Door door;
  door.TakeCaller(tcp.TakeClient());
  std::vector<std::pair<int, int>> fds = {{0, tcp.server}, {1, tcp.server}};
  if (GetParam().inetd) fds.emplace_back(2, tcp.server);
  door.Spawn("/bin/sh", "/", argv, env, fds);
  ::close(std::exchange(tcp.server, -1));

  ASSERT_TRUE(door.WaitFor("Press [", 15)) << Escaped(door.seen) << door.err;
  EXPECT_TRUE(door.seen.starts_with(std::string("\xff\xfb\x01", 3))) << "telnet: the door echoes";
  door.matched = 0;
  ASSERT_NO_FATAL_FAILURE(Enrol(door));
  ASSERT_NO_FATAL_FAILURE(Quit(door));
  ASSERT_TRUE(door.WaitFor("Returning to My BBS.")) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitExit(10));
  EXPECT_EQ(door.status, 0) << door.err;
  const std::string players = ReadFile(inst.game / "player.dat");
  ASSERT_EQ(players.size(), kPlayerRecordLength);
  const PlayerRecord p = DecodePlayer(players);
  EXPECT_EQ(Trim(p.BbsFirstName) + " " + Trim(p.BbsLastName),
            GetParam().inetd ? "GUEST CALLER" : "GUEST 127.0.0.1");
  // Each connection's node directory is gone with it.
  for (const auto& entry : fs::directory_iterator(inst.root.path)) {
    EXPECT_EQ(entry.path().filename().string().find("nightfang-node"), std::string::npos);
  }
  if (GetParam().inetd) {
    EXPECT_TRUE(fs::exists(inst.game / "door-errors.log"));
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, TelnetPort,
                         testing::Values(PortCase{"SystemdSocket", false}, PortCase{"Inetd", true}),
                         [](const testing::TestParamInfo<PortCase>& p) { return std::string(p.param.name); });

TEST(Examples, LogrotateRotatesTheSessionLog) {
  if (!Have("logrotate")) GTEST_SKIP() << "logrotate is not installed (apt-get install logrotate)";
  Installed inst;
  ASSERT_NO_FATAL_FAILURE(inst.Make());
  // The test runs as whoever it runs as, not as the game's user.
  const passwd* me = getpwuid(geteuid());
  const group* mine = getgrgid(getegid());
  ASSERT_TRUE(me != nullptr && mine != nullptr);
  const std::string conf = Replaced(inst.Example("nightfang.logrotate"), "su nightfang nightfang",
                                    std::string("su ") + me->pw_name + " " + mine->gr_name);
  const fs::path confPath = inst.root.path / "logrotate.conf";
  WriteFile(confPath, conf);
  fs::permissions(confPath, fs::perms::owner_read | fs::perms::owner_write);
  const std::string state = (inst.root.path / "state").string();
  int status = -1;
  std::string out = Shell("logrotate -d -s '" + state + "' '" + confPath.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  WriteFile(inst.game / "nightfang.log", "2026-12-22 14:00:00 node 1 start \"JANE ROE\"\n");
  out = Shell("logrotate -f -s '" + state + "' '" + confPath.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(fs::exists(inst.game / "nightfang.log")) << "the game starts a new one";
  int rotated = 0;
  for (const auto& entry : fs::directory_iterator(inst.game)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("nightfang.log-")) {
      ++rotated;
      EXPECT_EQ(ReadFile(entry.path()), "2026-12-22 14:00:00 node 1 start \"JANE ROE\"\n");
    }
  }
  EXPECT_EQ(rotated, 1);
}

// The daily job, as the timer's service and the cron line run it: quiet
// on a clean world, fresh bulletins and pruned news either way, and the
// check's report to the sysop (mail with --mail, else printed for cron)
// only when it finds a problem.
struct DailyCase {
  const char* name;
  bool damaged;
  bool timer;  // the service's command with --mail, else the cron line
};

class Daily : public testing::TestWithParam<DailyCase> {};

TEST_P(Daily, ChecksPrunesAndWritesBulletins) {
  Installed inst;
  ASSERT_NO_FATAL_FAILURE(inst.Make());
  WriteFile(inst.game / "news.txt",
            "2000-01-01 10:00 A story of long ago.\n2999-01-01 10:00 A story yet to come.\n");
  if (GetParam().damaged) {
    std::ofstream(inst.game / "player.dat", std::ios::app | std::ios::binary) << "half a record";
  }
  // sendmail that keeps the mail it is given.
  const fs::path bin = inst.root.path / "bin";
  fs::create_directories(bin);
  const fs::path mail = inst.root.path / "mail";
  WriteFile(bin / "sendmail", "#!/bin/sh\ncat > '" + mail.string() + "'\n");
  fs::permissions(bin / "sendmail", fs::perms::owner_all);
  std::map<std::string, std::string> env = inst.Env();
  env["PATH"] = bin.string() + ":/usr/bin:/bin";

  std::string command;
  if (GetParam().timer) {
    command = UnitValue(inst.Example("nightfang-daily.service"), "ExecStart");
    EXPECT_EQ(UnitValue(inst.Example("nightfang-daily.timer"), "OnCalendar"), "daily");
  } else {
    std::istringstream text(inst.Example("nightfang.cron"));
    for (std::string l; std::getline(text, l);) {
      if (l.empty() || l[0] == '#' || l.find('=') < l.find(' ')) continue;
      std::istringstream fields(l);
      std::string w;
      for (int i = 0; i < 5 && fields >> w; ++i) {}
      fields >> w;
      EXPECT_EQ(w, "nightfang") << "the game's user runs it";
      std::getline(fields, command);
    }
  }
  ASSERT_NE(command, "");
  Door job;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  job.TakeCaller(pipeFds[0]);
  job.Spawn("/bin/sh", "/", {"-c", command}, env, {{1, pipeFds[1]}});
  ::close(pipeFds[1]);
  ASSERT_TRUE(job.WaitExit(60));
  Door::Drain(job.caller, &job.seen);  // the rest of what it printed

  const bool damaged = GetParam().damaged;
  EXPECT_EQ(job.status, damaged ? 1 : 0) << job.seen << job.err;
  EXPECT_EQ(job.err, "");
  const std::string report = GetParam().timer ? ReadFile(mail) : job.seen;
  if (damaged) {
    EXPECT_NE(report.find("player.dat"), std::string::npos) << report;
    EXPECT_NE(report.find("check --repair"), std::string::npos) << report;
    if (GetParam().timer) {
      EXPECT_TRUE(report.starts_with("To: root\n")) << report;
      EXPECT_EQ(job.seen, "");
    }
  } else {
    EXPECT_EQ(report, "");
    EXPECT_FALSE(fs::exists(mail));
  }
  EXPECT_EQ(ReadFile(inst.game / "news.txt"), "2999-01-01 10:00 A story yet to come.\n");
  for (const char* f : {"nightfang.ans", "nightfang.asc", "nightfang.html", "nightfang.json"}) {
    EXPECT_TRUE(fs::exists(inst.game / "bulletins" / f)) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, Daily,
                         testing::Values(DailyCase{"CronCleanWorld", false, false},
                                         DailyCase{"CronDamagedWorld", true, false},
                                         DailyCase{"TimerCleanWorld", false, true},
                                         DailyCase{"TimerDamagedWorld", true, true}),
                         [](const testing::TestParamInfo<DailyCase>& p) { return std::string(p.param.name); });

}  // namespace
