// A seeded long play of several callers on one world, each typing a long
// run of drawn commands and answers: whatever ordinary play leaves, the
// sysop's check calls clean, and so it does after the sysop's own changes
// (delete, a new season) and after streetgen builds a city.
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/admin.h"
#include "admin/check.h"
#include "records/layouts.h"
#include "streetgen/streetgen.h"
#include "tests/admin_harness.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

namespace fs = std::filesystem;

// What a caller may type at any moment: every command of the prompt but
// quitting, retiring and paging the sysop, and the answers their
// questions take (numbers, streets, yes and no, a name, a key).
const std::vector<std::string> kTyped = {
    "A\r", "B\r", "D\r", "E\r", "F\r", "G\r", "H\r", "I\r", "L\r", "M\r", "N\r", "R\r",
    "S\r", "V\r", "W\r", "T\r", "1\r", "2\r", "3\r", "4\r", "5\r", "7\r", "10\r", "50\r",
    "200\r", "1000\r", "0\r", "Y\r", "N\r", "L\r", "\r", " ", "Y", "N", "KAGE MARU\r",
    // Streets the first streets lead to, so that moves succeed.
    "6\r", "8\r", "12\r", "13\r", "15\r", "16\r", "20\r", "99\r", "150\r", "197\r",
    "M\r", "M\r", "M\r", "B\r", "Y\r",
};

// nightfang-admin's output and errors, together.
int Admin(const std::string& dir, const std::vector<std::string>& args, std::string* out) {
  std::string err;
  const int status = RunAdminAt(dir, args, out, &err, "9");
  *out += err;
  return status;
}

std::string Problems(const std::string& dir) {
  std::string text;
  for (const WorldProblem& p : CheckWorld(dir)) {
    text += p.file + " " + std::to_string(p.record) + " " + p.field + ": " + p.what + "\n";
  }
  return text;
}

TEST(LongPlay, EveryWorldOrdinaryPlayAndTheSysopsToolsLeaveIsClean) {
  SessionHarness h;
  h.InstallDataFiles();
  fs::copy_file(std::string(NIGHTFANG_SOURCE_DIR) + "/data/MAP.LST", h.GameFile("MAP.LST"));
  fs::copy_file(proc::BinaryDir() / "weapons.dat", h.GameFile("weapons.dat"));
  {
    std::istringstream yes("Y\n");
    std::ostringstream screen, errors;
    Random random = MakeRandom("17");
    ASSERT_EQ(RunStreetgen(h.GameDir(), yes, screen, errors, false, random), 0) << errors.str();
  }
  ASSERT_EQ(Problems(h.GameDir()), "");

  // Six callers, each coming back three times, in three clans; every
  // session types 300 drawn runs and then hangs up wherever it is.
  const std::vector<std::string> callers = {"ANN LEE",  "BO RAN",  "CY FOX",
                                            "DI MOON", "ED STONE", "FAY SUN"};
  std::mt19937 draw(20261224);
  for (int round = 0; round < 3; ++round) {
    for (size_t who = 0; who < callers.size(); ++who) {
      SCOPED_TRACE(callers[who] + " in round " + std::to_string(round));
      h.doorSys.callerName = callers[who];
      h.env["NIGHTFANG_SEED"] = std::to_string(1000 + round * 10 + static_cast<int>(who));
      h.Keys("\r");  // the title
      if (round == 0) {
        h.Keys(std::to_string(who % 3 + 1) + "\r");  // the clan
        h.Keys("N\r");                                // no alias
      }
      h.Keys(" ");  // the stats
      for (int step = 0; step < 600; ++step) {
        h.Keys(kTyped[std::uniform_int_distribution<size_t>(0, kTyped.size() - 1)(draw)]);
      }
      h.HangUp();
      h.RunSession();
      ASSERT_EQ(Problems(h.GameDir()), "") << "after " << callers[who];
    }
  }
  std::string out;
  EXPECT_EQ(Admin(h.GameDir(), {"check"}, &out), 0) << out;

  // The sysop's changes leave the world clean as well.
  EXPECT_EQ(Admin(h.GameDir(), {"delete", "2"}, &out), 0) << out;
  EXPECT_EQ(Admin(h.GameDir(), {"check"}, &out), 0) << out;
  EXPECT_EQ(Admin(h.GameDir(), {"reset", "--yes"}, &out), 0) << out;
  EXPECT_EQ(Admin(h.GameDir(), {"check"}, &out), 0) << out;

  // And a new city by streetgen, then a season of play on it.
  {
    std::istringstream yes("Y\n");
    std::ostringstream screen, errors;
    Random random = MakeRandom("18");
    ASSERT_EQ(RunStreetgen(h.GameDir(), yes, screen, errors, false, random), 0) << errors.str();
  }
  EXPECT_EQ(Admin(h.GameDir(), {"check"}, &out), 0) << out;
}

}  // namespace
