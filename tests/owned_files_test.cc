// The real programs in a game directory that belongs to the game's user:
// whatever root makes there with streetgen, the door and every
// nightfang-admin command is that user's afterwards, and a caller playing
// as that user can read and write all of it; a user who could not give
// his files away is refused before anything changes. Needs root.
#include <sys/stat.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "door/session_log.h"
#include "records/news_file.h"
#include "tests/process_harness.h"

namespace {

using namespace proc;

// The game's user (nobody: an account setpriv can become).
constexpr uid_t kGameUser = 65534;
constexpr gid_t kGameGroup = 65534;

struct Result {
  int status = -1;
  std::string out;  // what the program wrote to its standard output
  std::string err;
};

// Runs program (one of this build's) in dir with args, input on its
// standard input, as root or, with asGameUser, as the game's user.
Result RunProgram(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
           const std::string& input = "", bool asGameUser = false) {
  const fs::path binary = BinaryDir() / program;
  std::vector<std::string> argv = args;
  fs::path runner = binary;
  if (asGameUser) {
    argv = {"--reuid=" + std::to_string(kGameUser), "--regid=" + std::to_string(kGameGroup),
            "--clear-groups", "--", binary.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    runner = "/usr/bin/setpriv";
  }
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Door run;
  run.Spawn(runner, dir, argv, BaseEnv(), sv[1], sv[1]);
  ::close(sv[1]);
  run.TakeCaller(sv[0]);
  if (!input.empty()) run.Type(input);
  ::shutdown(sv[0], SHUT_WR);
  EXPECT_TRUE(run.WaitExit(30)) << program << " still runs";
  return {run.status, run.seen, run.err};
}

// Plays one caller through the door (a newcomer's enrolment or a known
// caller's log-on, then Q), as root or as the game's user; the door's exit
// status.
int Play(const GameDir& g, bool asGameUser, bool newcomer) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto env = BaseEnv();
  env["DOORCOM"] = "stdio";
  Door door;
  if (asGameUser) {
    door.Spawn("/usr/bin/setpriv", g.dir,
               {"--reuid=" + std::to_string(kGameUser), "--regid=" + std::to_string(kGameGroup),
                "--clear-groups", "--", NIGHTFANG_BINARY, "bbs.cfg"},
               env, sv[1], sv[1]);
  } else {
    door.Spawn(NIGHTFANG_BINARY, g.dir, {"bbs.cfg"}, env, sv[1], sv[1]);
  }
  ::close(sv[1]);
  door.TakeCaller(sv[0]);
  EXPECT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen) << door.err;
  door.Type(" ");
  if (newcomer) {
    EXPECT_TRUE(door.WaitFor("(1,2,3)? ")) << Escaped(door.seen);
    door.Type("1\r");
    EXPECT_TRUE(door.WaitFor("Do you wish to use an alias? ")) << Escaped(door.seen);
    door.Type("n\r");
  }
  EXPECT_TRUE(door.WaitFor("Press [")) << Escaped(door.seen);
  door.Type(" ");
  Quit(door);
  EXPECT_TRUE(door.WaitExit()) << Escaped(door.seen);
  return door.status;
}

// Every file and directory in dir: its owner, group and mode.
std::map<std::string, std::tuple<uid_t, gid_t, mode_t>> Owners(const fs::path& dir) {
  std::map<std::string, std::tuple<uid_t, gid_t, mode_t>> owners;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    owners[fs::relative(entry.path(), dir).string()] = {st.st_uid, st.st_gid, st.st_mode};
  }
  return owners;
}

// Every file in dir with its owner and bytes, to tell that nothing changed.
std::map<std::string, std::pair<uid_t, std::string>> Contents(const fs::path& dir) {
  std::map<std::string, std::pair<uid_t, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    files[fs::relative(entry.path(), dir).string()] = {
        st.st_uid, S_ISREG(st.st_mode) ? ReadFile(entry.path()) : std::string()};
  }
  return files;
}

void GiveTree(const fs::path& dir, uid_t uid, gid_t gid) {
  ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
}

class OwnedFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "runs programs as root and as another user";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv (util-linux)";
  }
};

TEST_F(OwnedFilesTest, WhatRootMakesBelongsToTheGameAndItsUserPlaysOn) {
  GameDir g;
  // The sysop's set-up: the directory and the files he copied are the
  // game user's; the city is not built yet.
  ASSERT_EQ(::chmod(g.dir.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(GiveTree(g.dir, kGameUser, kGameGroup));

  // Root builds the city, plays, has the log rotated, and runs every
  // command of nightfang-admin, the repair with a record file missing
  // and the prune with no news at all.
  Result r = RunProgram(g.dir, "streetgen", {}, "Y\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(Play(g, false, true), 0);
  ASSERT_EQ(::truncate((g.dir / kSessionLogName).c_str(), kSessionLogLimit), 0);
  ASSERT_EQ(Play(g, false, false), 0);
  ASSERT_TRUE(fs::exists(g.dir / kSessionLogOldName));
  const std::vector<std::pair<std::vector<std::string>, int>> commands = {
      {{"players"}, 0},         {{"player", "1"}, 0},     {{"streets"}, 0},
      {{"street", "1"}, 0},     {{"mail"}, 0},            {{"dojos"}, 0},
      {{"check"}, 0},           {{"fame"}, 0},            {{"news"}, 0},
      {{"set", "1", "Money=5"}, 0},
      {{"delete", "1"}, 0},         {{"bulletin", "bulletins"}, 0},
  };
  for (const auto& [args, status] : commands) {
    r = RunProgram(g.dir, "nightfang-admin", args);
    EXPECT_EQ(r.status, status) << args[0] << ": " << r.out << r.err;
  }
  fs::remove(g.dir / kNewsFileName);
  fs::remove(g.dir / kNewsLockName);
  r = RunProgram(g.dir, "nightfang-admin", {"news", "--prune"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  fs::remove(g.dir / "camps.dat");
  r = RunProgram(g.dir, "nightfang-admin", {"check", "--repair"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = RunProgram(g.dir, "nightfang-admin", {"reset", "--yes"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  const auto owners = Owners(g.dir);
  for (const char* made : {"player.dat", "mess.dat", "map.dat", "shops.dat", "camps.dat",
                           "nightfang.lck", "sessions.lck", "online.lck", "nightfang.log", "nightfang.log.1", "news.lck",
                           "halloffame.txt", "bulletins/nightfang.html"}) {
    EXPECT_TRUE(owners.count(made)) << made << " was not made";
  }
  bool backup = false;
  for (const auto& [name, owner] : owners) {
    SCOPED_TRACE(name);
    const auto& [uid, gid, mode] = owner;
    EXPECT_EQ(uid, kGameUser);
    EXPECT_EQ(gid, kGameGroup);
    const mode_t needed = S_ISDIR(mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
    EXPECT_EQ(mode & needed, needed);
    backup = backup || (name.rfind("backup-", 0) == 0 && name.find('/') != std::string::npos);
  }
  EXPECT_TRUE(backup) << "check --repair made no backup";

  // A caller plays as the game's user: every file can be read and written.
  ASSERT_EQ(Play(g, true, true), 0);
  const std::string log = ReadFile(g.dir / kSessionLogName);
  EXPECT_NE(log.find("exit 0: quit"), std::string::npos) << log;
  EXPECT_NE(ReadFile(g.dir / kNewsFileName).find(" joins "), std::string::npos);
}

// In a directory of root's that anyone may write in, the game's user
// cannot give his files to root: each program that would make files says
// whom to run as and changes nothing.
TEST_F(OwnedFilesTest, AUserWhoCannotGiveHisFilesAwayIsRefused) {
  GameDir g;
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());
  ASSERT_EQ(Play(g, false, true), 0);
  ASSERT_EQ(::chmod(g.dir.c_str(), 0777), 0);
  for (const auto& entry : fs::recursive_directory_iterator(g.dir)) {
    fs::permissions(entry.path(), fs::perms::all);
  }
  const auto before = Contents(g.dir);
  const std::string owner = "the game directory . belongs to root, and what is made there must "
                            "be root's: run this as root";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"streetgen", {}, "Y\n", "Cannot build the city here: " + owner},
      {"nightfang-admin", {"set", "1", "Money=5"}, "", "nightfang-admin: " + owner + "; nothing was changed"},
      {"nightfang-admin", {"delete", "1"}, "", "nightfang-admin: " + owner + "; nothing was changed"},
      {"nightfang-admin", {"check", "--repair"}, "", "nightfang-admin: " + owner + "; nothing was changed"},
      {"nightfang-admin", {"reset", "--yes"}, "", "nightfang-admin: " + owner + "; nothing was changed"},
      {"nightfang-admin", {"news", "--prune"}, "", "nightfang-admin: " + owner + "; nothing was changed"},
      {"nightfang", {"bbs.cfg"}, "", "Cannot play here: " + owner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args[0]));
    const Result r = RunProgram(g.dir, c.program, c.args, c.input, true);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Contents(g.dir), before);
  }
}

}  // namespace
