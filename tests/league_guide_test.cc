// The league's guide, docs/league.md, run as written without binkd: the
// hub's and a member's set-up, the status commands and the cron line's
// poll, with only the guide's directories replaced. (The binkd
// configurations it gives are run by the binkd test.)
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/process_harness.h"

namespace {

using namespace proc;

const fs::path kGuide = fs::path(NIGHTFANG_SOURCE_DIR) / "docs" / "league.md";


std::string GuideBlock(const std::string& name) { return proc::GuideBlock(kGuide, "run", name); }

struct ShellRun {
  int status = -1;
  std::string out, err;
};

ShellRun Shell(const fs::path& dir, const std::string& script) {
  ScratchDir outDir("nfguideout");
  const fs::path outFile = outDir.path / "out";
  Door sh;
  sh.Spawn("/bin/sh", dir, {"-ec", script + "\n"},
           {{"PATH", BinaryDir().string() + ":/usr/bin:/bin"}}, -1,
           ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  ShellRun r;
  EXPECT_TRUE(sh.WaitExit(30));
  r.status = sh.status;
  r.err = sh.err;
  r.out = ReadFile(outFile);
  return r;
}

TEST(LeagueGuide, SetsUpAHubAndAMemberAndPolls) {
  ScratchDir root("nfleagueguide");
  const fs::path hub = root.path / "hub", spoolHub = root.path / "spool-hub",
                 spool = root.path / "spool";
  GameDir game;
  ASSERT_NO_FATAL_FAILURE(game.BuildCity());

  std::string hubSetup = GuideBlock("hub-setup");
  ASSERT_NE(hubSetup, "") << "the guide lost its hub set-up";
  hubSetup = Replaced(hubSetup, "/var/spool/nightfang-hub", hub.string());
  hubSetup = Replaced(hubSetup, "/var/spool/binkd-hub", spoolHub.string());
  ShellRun r = Shell(root.path, hubSetup);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat((hub / "keys" / "21-100-2.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the key is its owner's alone";

  // The member's sysop saves the key he was given as hub.key.
  fs::copy_file(hub / "keys" / "21-100-2.key", game.dir / "hub.key");
  std::string memberSetup = GuideBlock("member-setup");
  ASSERT_NE(memberSetup, "") << "the guide lost its member set-up";
  memberSetup = Replaced(memberSetup, "/var/games/nightfang", game.dir.string());
  memberSetup = Replaced(memberSetup, "/var/spool/binkd", spool.string());
  r = Shell(root.path, memberSetup);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("league CRANES"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("member 21:100/2 (Moonlit Crane)"), std::string::npos) << r.out;

  // The cron line's command: the first poll sends the city's standings.
  std::string cron = GuideBlock("cron");
  ASSERT_EQ(cron.rfind("*/5 * * * * ", 0), 0u) << cron;
  cron = Replaced(cron.substr(12), "/var/games/nightfang", game.dir.string());
  r = Shell(root.path, cron);
  ASSERT_EQ(r.status, 0) << r.err;
  int sent = 0;
  for (const auto& e : fs::directory_iterator(spool / "box" / "to-hub")) {
    if (e.path().extension() == ".nfl") ++sent;
  }
  EXPECT_GE(sent, 1) << "nothing for the hub in the member's box";

  // Carried to the hub as binkd would, and polled there.
  for (const auto& e : fs::directory_iterator(spool / "box" / "to-hub")) {
    fs::rename(e.path(), spoolHub / "in" / e.path().filename());
  }
  r = Shell(hub, "nightfang-league poll");
  ASSERT_EQ(r.status, 0) << r.err;

  std::string status = GuideBlock("status");
  ASSERT_NE(status, "");
  r = Shell(root.path, Replaced(status, "/var/games/nightfang", game.dir.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("link 21:100/1: last heard never"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"quarantined\":0"), std::string::npos) << r.out;
  r = Shell(hub, "nightfang-league status");
  EXPECT_NE(r.out.find("city 21:100/2 Moonlit Crane: 0 master(s)"), std::string::npos) << r.out;

  // The hub's season and its drop of the member, as the guide gives them.
  for (const char* block : {"season", "drop"}) {
    const std::string script = GuideBlock(block);
    ASSERT_NE(script, "") << "the guide lost its " << block << " block";
    r = Shell(root.path, Replaced(script, "/var/spool/nightfang-hub", hub.string()));
    ASSERT_EQ(r.status, 0) << block << ": " << r.err;
  }
  r = Shell(hub, "nightfang-league status --json");
  EXPECT_NE(r.out.find("\"season\":2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"dropped\":[\"21:100/2\"]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Moonlit Crane"), std::string::npos) << r.out;
}

}  // namespace
