// The sysop's guide, run as written: its game-directory set-up on a fresh
// install of this build, its launcher script, and every BBS command line
// it gives, each with the caller where that BBS puts him (standard I/O, the
// telnet socket named in door32.sys, a tty the door opens, a telnet
// connection on standard I/O as socat and inetd give it). Only the
// guide's placeholders are replaced: the game directory, the data
// directory, NODEDIR and TTY.
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/process_harness.h"

namespace {

using namespace proc;

const fs::path kGuide = fs::path(NIGHTFANG_SOURCE_DIR) / "docs" / "sysop.md";
constexpr const char* kGameDir = "/var/games/nightfang";
constexpr const char* kDataDir = "/usr/share/games/nightfang";

// The shell block that follows the marker "<!-- run: name -->".
std::string GuideBlock(const std::string& name) { return proc::GuideBlock(kGuide, "run", name); }

// Every launcher command line the guide gives, once each.
std::vector<std::string> GuideCommands() {
  const std::string guide = ReadFile(kGuide);
  const std::regex command(std::string(kGameDir) + "/nf-door [a-z0-9]+ [A-Za-z0-9:/]+ NODEDIR");
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(guide.begin(), guide.end(), command);
       it != std::sregex_iterator(); ++it) {
    if (seen.insert(it->str()).second) out.push_back(it->str());
  }
  return out;
}

std::map<std::string, std::string> BaseEnv(const fs::path& prefix) {
  return {{"PATH", (prefix / "games").string() + ":/usr/bin:/bin"}, {"NIGHTFANG_SEED", "7"}};
}

// This build installed into a prefix of its own, and a game directory made
// there by the guide's set-up, with the guide's launcher saved in it.
struct Installed {
  ScratchDir root;
  fs::path prefix, game;

  void Make() {
    prefix = root.path / "usr";
    game = root.path / "game";
    fs::create_directories(game);
    Door install;
    install.Spawn("/bin/sh", root.path,
                  {"-c", "cmake --install '" NIGHTFANG_BUILD_DIR "' --prefix '" +
                             prefix.string() + "'"},
                  BaseEnv(prefix), {});
    ASSERT_TRUE(install.WaitExit(60));
    ASSERT_EQ(install.status, 0) << install.err;

    const std::string setup = GuideBlock("setup");
    ASSERT_NE(setup, "") << "the guide lost its set-up block";
    std::string script = Replaced(setup, kGameDir, game.string());
    script = Replaced(script, kDataDir, (prefix / "share" / "games" / "nightfang").string());
    Door run;
    run.Spawn("/bin/sh", root.path, {"-ec", script}, BaseEnv(prefix), {});
    ASSERT_TRUE(run.WaitExit(30));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::file_size(game / "map.dat"), 200u * 129u) << "a fresh city";
    for (const char* f :
         {"HELP", "HELPG", "menu1", "menu1G", "MAP.LST", "weapons.dat", "nightfang.ini"}) {
      EXPECT_TRUE(fs::exists(game / f)) << f;
    }
    // The installed checker finds the fresh world clean.
    Door check;
    check.Spawn(prefix / "games" / "nightfang-admin", game, {"check"}, BaseEnv(prefix), {});
    ASSERT_TRUE(check.WaitExit(30));
    EXPECT_EQ(check.status, 0) << check.err;

    const std::string launcher = GuideBlock("launcher");
    ASSERT_EQ(launcher.rfind("#!/bin/sh\n", 0), 0u) << "the guide lost its launcher";
    WriteFile(game / "nf-door", launcher);
    fs::permissions(game / "nf-door", fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
  }
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// DOOR.SYS of a remote ANSI caller on COM1 with an hour left.
std::string DoorSys() {
  return Lines({"COM1:", "38400", "8", "1", "N", "Y", "N", "N", "N", "JANE ROE", "Osaka",
                "555-0100", "555-0101", "SECRET", "50", "7", "12/01/26", "3600", "60", "GR",
                "0", "N", "1", "1", "12/31/99", "3", "Z", "0", "0", "0", "1024"});
}

std::string Door32Sys(int commType, int handle) {
  return Lines({std::to_string(commType), std::to_string(handle), "38400", "Test BBS", "3",
                "JANE ROE", "jr", "50", "60", "1", "1"});
}

constexpr int kSocketHandle = 5;

class GuideCommand : public testing::TestWithParam<std::string> {};

TEST(Guide, GivesEveryKindOfSetUp) {
  std::set<std::string> kinds;
  for (const std::string& c : GuideCommands()) {
    const std::string rest = c.substr(std::string(kGameDir).size() + 1);
    kinds.insert(rest.substr(0, rest.rfind(' ')));
  }
  const std::set<std::string> expected = {"nf-door door32 stdio", "nf-door doorsys stdio",
                                          "nf-door door32 socket", "nf-door door32 TTY",
                                          "nf-door doorsys TTY", "nf-door doorsys telnet:0"};
  EXPECT_EQ(kinds, expected);
}

// The command line run by /bin/sh with the caller where the BBS of that
// line puts him; a whole session from enrolment to the goodbye.
TEST_P(GuideCommand, RunsAWholeSession) {
  Installed inst;
  ASSERT_NO_FATAL_FAILURE(inst.Make());
  const fs::path node = inst.root.path / "node1";
  fs::create_directories(node);
  const std::string& command = GetParam();
  const bool door32 = command.find(" door32 ") != std::string::npos;
  std::string line = command.substr(0, command.rfind(' '));
  line = line.substr(line.rfind(' ') + 1);

  std::string shell = Replaced(command, kGameDir, inst.game.string());
  shell = Replaced(shell, "NODEDIR", node.string());
  Door door;
  std::vector<std::pair<int, int>> handed;
  int sv[2] = {-1, -1};
  TcpPair tcp;
  int ptySlave = -1;
  if (line == "stdio") {
    // A stdio BBS still writes some handle; the door must not use it.
    WriteFile(node / (door32 ? "door32.sys" : "door.sys"), door32 ? Door32Sys(2, -1) : DoorSys());
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    handed = {{0, sv[1]}, {1, sv[1]}};
    door.TakeCaller(sv[0]);
  } else if (line == "telnet:0") {
    // socat's EXEC (or inetd): the connection on standard input and output.
    WriteFile(node / "door.sys", DoorSys());
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    handed = {{0, sv[1]}, {1, sv[1]}};
    door.TakeCaller(sv[0]);
  } else if (line == "socket") {
    WriteFile(node / "door32.sys", Door32Sys(2, kSocketHandle));
    handed = {{kSocketHandle, tcp.server}};
    door.TakeCaller(tcp.TakeClient());
  } else {
    ASSERT_EQ(line, "TTY");
    WriteFile(node / (door32 ? "door32.sys" : "door.sys"), door32 ? Door32Sys(1, -1) : DoorSys());
    int master = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &ptySlave, name, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    shell = Replaced(shell, " TTY ", std::string(" ") + name + " ");
    door.TakeCaller(master);
  }
  // A BBS of the DOOR.SYS family writes its own GAPBBS.CNF (here one whose
  // BBS directory holds a node lock file): the launcher keeps it.
  std::string bbsCnf;
  if (!door32) {
    fs::create_directories(node / "main");
    WriteFile(node / "main" / "DUMMYLOK.DAT", "");
    bbsCnf = std::string(16, ' ');
    bbsCnf.replace(0, 7, "NODEBBS");
    bbsCnf.resize(232, ' ');
    bbsCnf += (node / "main").string();
    bbsCnf.resize(258, ' ');
    WriteFile(node / "GAPBBS.CNF", bbsCnf);
  }
  door.Spawn("/bin/sh", inst.root.path, {"-c", shell}, BaseEnv(inst.prefix), handed);
  if (sv[1] >= 0) close(sv[1]);

  ASSERT_TRUE(door.WaitFor("Press [", 15)) << Escaped(door.seen) << door.err;
  const std::string announcement("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 12);
  if (line == "socket" || line == "telnet:0") {
    EXPECT_EQ(door.seen.substr(0, announcement.size()), announcement);
  } else {
    EXPECT_EQ(door.seen.find('\xff'), std::string::npos) << "a plain byte stream";
  }
  door.matched = 0;
  ASSERT_NO_FATAL_FAILURE(Enrol(door));
  ASSERT_NO_FATAL_FAILURE(Quit(door));
  ASSERT_TRUE(door.WaitFor("Returning to My BBS.")) << Escaped(door.seen);
  ASSERT_TRUE(door.WaitExit());
  EXPECT_EQ(door.status, 0) << door.err;
  EXPECT_EQ(ReadFile(node / "nightfang.cfg"), node.string() + "\r\nMy BBS\r\n");
  EXPECT_EQ(fs::file_size(inst.game / "player.dat"), 183u) << "one player enrolled";
  if (!door32) {
    EXPECT_EQ(ReadFile(node / "GAPBBS.CNF"), bbsCnf) << "the BBS's own file";
  }
  // The log names the node the drop file gives.
  EXPECT_NE(ReadFile(inst.game / "nightfang.log").find(" node 1 start \"JANE ROE\"\n"),
            std::string::npos)
      << ReadFile(inst.game / "nightfang.log");
  if (ptySlave >= 0) close(ptySlave);
}

INSTANTIATE_TEST_SUITE_P(Guide, GuideCommand, testing::ValuesIn(GuideCommands()),
                         [](const testing::TestParamInfo<std::string>& p) {
                           std::string name;
                           for (char c : p.param.substr(p.param.find("nf-door"))) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
