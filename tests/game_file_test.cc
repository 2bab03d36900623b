// Files and directories made in a game directory belong to its owner and
// group whoever makes them; a link is never followed where the caller says
// so; a process that could not give its files away is told whom to run as.
// Giving files away needs root: the tests skip without it.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/game_file.h"

namespace {

namespace fs = std::filesystem;

// Ids no account on the machine has: the owner of the game directory.
constexpr uid_t kOwner = 54321;
constexpr gid_t kGroup = 54322;
constexpr uid_t kStranger = 54323;
constexpr gid_t kOtherGroup = 54324;

struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "nfowned.XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

struct stat StatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs body in a child process that has given up root for uid and gid
// (and no other groups); the child's result and text come back.
struct ChildResult {
  bool ok = false;
  std::string text;
};
ChildResult RunAs(uid_t uid, gid_t gid, const std::function<bool(std::string*)>& body) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string text;
    bool ok = ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
              ::setresuid(uid, uid, uid) == 0;
    if (!ok) text = "cannot change identity";
    if (ok) ok = body(&text);
    const std::string reply = (ok ? "1" : "0") + text;
    (void)!::write(pipeFds[1], reply.data(), reply.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string reply;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult result;
  if (!reply.empty()) {
    result.ok = reply[0] == '1';
    result.text = reply.substr(1);
  }
  return result;
}

class GameFileTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
    // Other users must reach the game directory.
    ASSERT_EQ(::chmod(scratch.path.c_str(), 0755), 0);
    game = scratch.path / "game";
    fs::create_directory(game);
    ASSERT_EQ(::chown(game.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(game.c_str(), 0755), 0);
  }
  Scratch scratch;
  fs::path game;
};

// Every way of making something in the game directory, run by root with a
// umask that would leave the owner unable to read or write it.
struct MakeCase {
  const char* name;
  std::function<bool(const fs::path&)> make;
  mode_t ownerBits;
};

void PrintTo(const MakeCase& c, std::ostream* os) { *os << c.name; }

class MadeByRoot : public GameFileTest, public testing::WithParamInterface<MakeCase> {};

TEST_P(MadeByRoot, BelongsToTheDirectorysOwnerAndGroup) {
  const MakeCase& c = GetParam();
  const fs::path path = game / "made";
  const mode_t old = ::umask(0277);
  const bool made = c.make(path);
  ::umask(old);
  ASSERT_TRUE(made);
  const struct stat st = StatOf(path);
  EXPECT_EQ(st.st_uid, kOwner);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & c.ownerBits, c.ownerBits);
  // The umask still rules the others' bits.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

bool Opened(const RegularFile& file) {
  if (file.result != FileOpen::kOpened) return false;
  ::close(file.fd);
  return true;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MadeByRoot,
    testing::Values(
        MakeCase{"RecordFile",
                 [](const fs::path& p) { return Opened(OpenGameFile(p, O_RDWR | O_CREAT)); },
                 S_IRUSR | S_IWUSR},
        MakeCase{"AppendedFile",
                 [](const fs::path& p) {
                   return Opened(OpenGameFile(p, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW));
                 },
                 S_IRUSR | S_IWUSR},
        MakeCase{"WrittenWhole",
                 [](const fs::path& p) {
                   std::string err;
                   return WriteGameFile(p, O_TRUNC, "bytes\n", &err);
                 },
                 S_IRUSR | S_IWUSR},
        MakeCase{"Directory",
                 [](const fs::path& p) {
                   std::string err;
                   return MakeGameDirectory(p, &err);
                 },
                 S_IRWXU}),
    [](const testing::TestParamInfo<MakeCase>& each) { return std::string(each.param.name); });

TEST_F(GameFileTest, AFileThatIsThereKeepsItsOwnerAndItsBytes) {
  const fs::path path = game / "player.dat";
  std::ofstream(path) << "kept";
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  const RegularFile file = OpenGameFile(path, O_RDWR | O_CREAT);
  ASSERT_EQ(file.result, FileOpen::kOpened);
  ::close(file.fd);
  EXPECT_EQ(StatOf(path).st_uid, 0u);
  EXPECT_EQ(Contents(path), "kept");
}

TEST_F(GameFileTest, ALinkIsRefusedAndWhatItPointsToIsUntouched) {
  const fs::path target = scratch.path / "elsewhere";
  std::ofstream(target) << "private\n";
  fs::create_symlink(target, game / "news.txt");
  fs::create_symlink(scratch.path / "not-yet", game / "dangling");

  const RegularFile file = OpenGameFile(game / "news.txt", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
  EXPECT_EQ(file.result, FileOpen::kNotRegular);
  std::string err;
  EXPECT_FALSE(WriteGameFile(game / "news.txt", O_APPEND | O_NOFOLLOW, "planted\n", &err));
  EXPECT_EQ(err, (game / "news.txt").string() + " is not a regular file");
  EXPECT_FALSE(WriteGameFile(game / "dangling", O_EXCL | O_NOFOLLOW, "planted\n", &err));
  EXPECT_EQ(Contents(target), "private\n");
  EXPECT_FALSE(fs::exists(scratch.path / "not-yet"));
  EXPECT_FALSE(MakeGameDirectory(game / "news.txt", &err));
}

struct WhoCase {
  const char* name;
  uid_t uid;
  gid_t gid;
  bool setGroupId;  // the directory hands its group down
  bool ok;
  std::string message;  // after "the game directory DIR "
};

void PrintTo(const WhoCase& c, std::ostream* os) { *os << c.name; }

class WhoRuns : public GameFileTest, public testing::WithParamInterface<WhoCase> {};

// Asked before anything is changed: who may make the game's files.
TEST_P(WhoRuns, IsToldWhetherHisFilesCanBelongToTheGame) {
  const WhoCase& c = GetParam();
  if (c.setGroupId) {
    ASSERT_EQ(::chmod(game.c_str(), 02755), 0);
  }
  const std::string dir = game.string();
  const ChildResult r = RunAs(c.uid, c.gid, [&](std::string* text) {
    return CanMakeGameFiles(dir, text);
  });
  EXPECT_EQ(r.ok, c.ok) << r.text;
  EXPECT_EQ(r.text, c.ok ? "" : "the game directory " + dir + " " + c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Users, WhoRuns,
    testing::Values(
        WhoCase{"OwnerInTheGroup", kOwner, kGroup, false, true, ""},
        WhoCase{"OwnerInTheGroupTheDirectoryHandsDown", kOwner, kOtherGroup, true, true, ""},
        WhoCase{"OwnerOutsideTheGroup", kOwner, kOtherGroup, false, false,
                "has the group group 54322, which user 54321 is not in, and what is made there "
                "must be that group's: run this as root, or give the directory a group of user "
                "54321's"},
        WhoCase{"AnotherUser", kStranger, kGroup, false, false,
                "belongs to user 54321, and what is made there must be user 54321's: run this "
                "as user 54321"}),
    [](const testing::TestParamInfo<WhoCase>& each) { return std::string(each.param.name); });

TEST_F(GameFileTest, RootMayMakeFilesInAnyonesDirectory) {
  std::string err;
  EXPECT_TRUE(CanMakeGameFiles(game.string(), &err)) << err;
  EXPECT_FALSE(CanMakeGameFiles((game / "missing").string(), &err));
}

// A user who may write in the directory but cannot give his files away
// leaves nothing behind when he tries.
TEST_F(GameFileTest, AFileThatCannotBeGivenAwayIsTakenBack) {
  ASSERT_EQ(::chmod(game.c_str(), 0777), 0);
  const fs::path path = game / "news.lck";
  const ChildResult r = RunAs(kStranger, kOtherGroup, [&](std::string* text) {
    const RegularFile file = OpenGameFile(path, O_RDWR | O_CREAT);
    *text = std::to_string(file.error);
    return file.result == FileOpen::kOpened;
  });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, std::to_string(EPERM));
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace

// A replacement leaves the new bytes under the file's name and no
// temporary file behind; each step that fails is named, with its errno,
// and takes its temporary file back (one that was there is left alone).
TEST(ReplaceGameFile, ReplacesWholeOrNamesTheStepThatFailed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& temp, const fs::path& path)> setUp;
    GameFileReplace result;
    int error;
    bool tempLeft;
  };
  const Case cases[] = {
      {"replaced", [](const fs::path&, const fs::path& path) { std::ofstream(path) << "old"; },
       GameFileReplace::kReplaced, 0, false},
      {"temp already there",
       [](const fs::path& temp, const fs::path&) { std::ofstream(temp) << "leftover"; },
       GameFileReplace::kCreate, EEXIST, true},
      {"link at temp",
       [](const fs::path& temp, const fs::path& path) { fs::create_symlink(path, temp); },
       GameFileReplace::kCreate, EEXIST, true},
      {"directory at the name",
       [](const fs::path&, const fs::path& path) {
         fs::create_directory(path);
         std::ofstream(path / "inside") << "x";
       },
       GameFileReplace::kRename, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const fs::path temp = dir.path / ".page.tmp", path = dir.path / "page";
    c.setUp(temp, path);
    const GameFileReplaced done = ReplaceGameFile(temp, path, "new bytes\n", 0644);
    EXPECT_EQ(done.result, c.result);
    if (c.error != 0) { EXPECT_EQ(done.error, c.error); }
    if (c.result == GameFileReplace::kRename) { EXPECT_NE(done.error, 0); }
    EXPECT_EQ(fs::exists(fs::symlink_status(temp)), c.tempLeft);
    if (c.result == GameFileReplace::kReplaced) { EXPECT_EQ(Contents(path), "new bytes\n"); }
    // Nothing is written through a link at the temporary name.
    if (c.result == GameFileReplace::kCreate) { EXPECT_FALSE(fs::exists(path)); }
  }
}
