// The Debian package installed for real, but into a throwaway root: an
// overlay of this machine's file system in a mount namespace of its own,
// so that nothing of the machine changes. There dpkg installs the package
// (user, group, game directory, city), a telnet caller plays through the
// socket's service as the game's user, the daily job runs, and an upgrade,
// a removal and a purge do what each should to the world. It needs root
// and overlayfs; elsewhere it is skipped.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.h"
#include "records/layouts.h"
#include "tests/process_harness.h"

namespace {

using namespace proc;

struct Throwaway {
  ScratchDir scratch{"nfroot"};
  fs::path upper = scratch.path / "upper", work = scratch.path / "work",
           merged = scratch.path / "merged";
  std::string deb;  // the package's path inside the root

  // Runs script with /bin/sh inside the root, the fds handed down as given.
  void Start(Door& run, const std::string& script, const std::vector<std::pair<int, int>>& fds) {
    const std::string setup =
        "mount -t overlay overlay -o lowerdir=/,upperdir='" + upper.string() + "',workdir='" +
        work.string() + "' '" + merged.string() + "' && mount -t proc proc '" + merged.string() +
        "/proc' && mount --rbind /dev '" + merged.string() + "/dev' && exec chroot '" +
        merged.string() + "' /bin/sh -ec \"$PHASE\"";
    run.Spawn("/usr/bin/unshare", "/", {"-m", "--propagation", "private", "/bin/sh", "-ec", setup},
              {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"PHASE", script}, {"LC_ALL", "C"}}, fds);
  }

  // Runs script to its end; its standard output.
  std::string Run(const std::string& script, int* status) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    Door run;
    run.TakeCaller(out[0]);
    Start(run, script, {{1, out[1]}});
    ::close(out[1]);
    EXPECT_TRUE(run.WaitExit(120));
    Door::Drain(run.caller, &run.seen);
    *status = run.status;
    return run.seen + run.err;
  }
};

// A throwaway root with the package, packed as `make deb` packs it, put
// into it; false (with why) where there can be none.
bool Prepare(Throwaway& root, std::string* why) {
  for (const fs::path& d : {root.upper, root.work, root.merged}) fs::create_directories(d);
  int status = -1;
  *why = root.Run("true", &status);
  if (status != 0) return false;
  const fs::path packs = root.scratch.path / "deb";
  const std::string log = Shell("cpack --config '" NIGHTFANG_BUILD_DIR "/CPackConfig.cmake' -G DEB -B '" +
                                    packs.string() + "' 2>&1",
                                &status);
  EXPECT_EQ(status, 0) << log;
  for (const auto& entry : fs::directory_iterator(packs)) {
    if (entry.path().extension() == ".deb") {
      fs::copy_file(entry.path(), root.upper / "nightfang.deb");
      root.deb = "/nightfang.deb";
    }
  }
  EXPECT_NE(root.deb, "") << log;
  return true;
}

// Each test in a throwaway root of its own with the package in it.
class PackageInstall : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a throwaway root (overlayfs) - not tried";
    std::string why;
    if (!Prepare(root, &why)) GTEST_SKIP() << "no overlay root here: " << why;
    ASSERT_NE(root.deb, "");
  }
  Throwaway root;
};

TEST_F(PackageInstall, SetsUpPlaysUpgradesRemovesAndPurges) {
  int status = -1;

  const std::string install = root.Run(
      "dpkg -i " + root.deb + " >/dev/null 2>&1\n"
      "[ -L /etc/systemd/system/timers.target.wants/nightfang-daily.timer ] && echo timer enabled\n"
      "stat -c '%U:%G %a' /var/games/nightfang\n"
      "stat -c '%U:%G' /var/games/nightfang/map.dat /var/games/nightfang/nf-door\n"
      "getent passwd nightfang | cut -d: -f6,7\n",
      &status);
  ASSERT_EQ(status, 0) << install;
  EXPECT_EQ(install,
            "timer enabled\nnightfang:nightfang 2775\nnightfang:nightfang\nnightfang:nightfang\n"
            "/var/games/nightfang:/usr/sbin/nologin\n");
  const fs::path game = root.upper / "var" / "games" / "nightfang";
  EXPECT_EQ(fs::file_size(game / "map.dat"), 200u * 129u) << "a fresh city";
  for (const char* f : {"HELP", "HELPG", "menu1", "menu1G", "MAP.LST", "weapons.dat", "nightfang.ini"}) {
    EXPECT_TRUE(fs::exists(game / f)) << f;
  }

  // A telnet caller on the socket's service, run as its unit says.
  {
    TcpPair tcp;
    Door caller;
    caller.TakeCaller(tcp.TakeClient());
    root.Start(caller,
               "unit=/lib/systemd/system/nightfang@.service\n"
               "user=$(sed -n 's/^User=//p' $unit)\n"
               "command=$(sed -n 's/^ExecStart=//p' $unit | sed 's/%i/1-127.0.0.1:2323-127.0.0.1:40000/')\n"
               "export REMOTE_ADDR=127.0.0.1\n"
               "exec setpriv --reuid=$user --regid=$user --init-groups $command\n",
               {{0, tcp.server}, {1, tcp.server}});
    ::close(std::exchange(tcp.server, -1));
    ASSERT_TRUE(caller.WaitFor("Press [", 20)) << Escaped(caller.seen) << caller.err;
    caller.matched = 0;
    ASSERT_NO_FATAL_FAILURE(Enrol(caller));
    ASSERT_NO_FATAL_FAILURE(Quit(caller));
    ASSERT_TRUE(caller.WaitFor("Returning to My BBS.")) << Escaped(caller.seen);
    ASSERT_TRUE(caller.WaitExit(20));
    EXPECT_EQ(caller.status, 0) << caller.err;
  }
  const std::string player = ReadFile(game / "player.dat");
  ASSERT_EQ(player.size(), kPlayerRecordLength);
  EXPECT_EQ(Trim(DecodePlayer(player).BbsLastName), "127.0.0.1");

  // The daily job as its unit runs it, then an upgrade, a removal and a
  // purge.
  const std::string rest = root.Run(
      "unit=/lib/systemd/system/nightfang-daily.service\n"
      "user=$(sed -n 's/^User=//p' $unit)\n"
      "setpriv --reuid=$user --regid=$user --init-groups $(sed -n 's/^ExecStart=//p' $unit)\n"
      "stat -c '%U:%G' /var/games/nightfang/bulletins/nightfang.html\n"
      "before=$(md5sum < /var/games/nightfang/player.dat)\n"
      "dpkg -i " + root.deb + " >/dev/null 2>&1\n"
      "[ \"$(md5sum < /var/games/nightfang/player.dat)\" = \"$before\" ] && echo upgrade kept the world\n"
      "dpkg -r nightfang >/dev/null 2>&1\n"
      "[ -s /var/games/nightfang/player.dat ] && echo removal kept the world\n"
      "[ ! -e /usr/games/nightfang ] && echo the programs are gone\n"
      "dpkg -P nightfang >/dev/null 2>&1\n"
      "[ ! -e /var/games/nightfang ] && echo purge took the world\n",
      &status);
  EXPECT_EQ(status, 0) << rest;
  EXPECT_EQ(rest,
            "nightfang:nightfang\nupgrade kept the world\nremoval kept the world\n"
            "the programs are gone\npurge took the world\n");
}

// A game directory the sysop made before the package (here owned by the
// user games) stays his: the city and the files the package adds there
// are his user's, and the directory keeps its owner.
TEST_F(PackageInstall, KeepsTheOwnerOfAGameDirectoryThatWasThere) {
  int status = -1;
  const std::string out = root.Run(
      "install -d -o games -g games -m 0755 /var/games/nightfang\n"
      "dpkg -i " + root.deb + " >/dev/null 2>&1\n"
      "stat -c '%U:%G %a' /var/games/nightfang /var/games/nightfang/map.dat "
      "/var/games/nightfang/player.dat /var/games/nightfang/HELP\n",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "games:games 755\n");
  EXPECT_EQ(out.find("nightfang:"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
}

}  // namespace
