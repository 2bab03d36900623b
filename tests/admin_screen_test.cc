// What nightfang-admin prints goes to the sysop's terminal and to his
// scripts. Over a world whose records hold what a hostile drop file or a
// crash leaves (ESC, OSC, BEL, NUL, C1 bytes, the longest names, the
// largest numbers), every table, list and help text keeps within 80
// columns and is UTF-8 with no control byte, and every --json is one value
// that parses and gives the texts exactly.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/admin.h"
#include "admin/command.h"
#include "admin/output.h"
#include "records/layouts.h"
#include "tests/admin_harness.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

namespace fs = std::filesystem;

// Each line at most 80 columns of well-formed UTF-8, with no control byte
// but the line end and no C1 control (U+0080 to U+009F).
::testing::AssertionResult FitsTheTerminal(const std::string& text) {
  size_t line = 1, columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      if (columns > kScreenColumns) {
        return ::testing::AssertionFailure() << "line " << line << " is " << columns << " columns wide";
      }
      ++line;
      columns = 0;
      continue;
    }
    if (b < 32 || b == 127) {
      return ::testing::AssertionFailure() << "control byte " << int{b} << " in line " << line;
    }
    ++columns;
    if (b < 128) continue;
    const size_t more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
    if (more == 0) {
      return ::testing::AssertionFailure() << "byte " << int{b} << " starts no character, line " << line;
    }
    uint32_t cp = b & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return ::testing::AssertionFailure() << "a broken character in line " << line;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (cp >= 0x80 && cp <= 0x9F) {
      return ::testing::AssertionFailure() << "C1 control U+00" << std::hex << cp << " in line " << std::dec << line;
    }
    i += more;
  }
  return ::testing::AssertionSuccess();
}

// No control byte but the line end anywhere (JSON escapes the rest).
::testing::AssertionResult HoldsNoControlByte(const std::string& text) {
  for (unsigned char b : text) {
    if ((b < 32 && b != '\n') || b == 127) {
      return ::testing::AssertionFailure() << "control byte " << int{b};
    }
  }
  return ::testing::AssertionSuccess();
}

// The hostile names, as the record holds them.
const std::string kOscName = "EVIL\x1b]0;pwn\x07";            // retitles a terminal
const std::string kC1Name = std::string("\x9b") + "31m\x9dX";   // CSI and OSC as C1 bytes
const std::string kClearName = "\x1b[2JBoss";
const std::string kNulName = std::string("N\0L", 3);

class AdminScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(g.BuildCity());
    PlayerRecord evil = SessionHarness::NewPlayer(kOscName, kC1Name, kClearName, kNulName, 2);
    evil.LastPlayed = "12-20-2026";
    evil.Rank = "Level 10 Ninja Master";
    evil.Street = 200;
    evil.Power = evil.Money = evil.Strength = 16777216;
    evil.Turns = -16777216;
    PlayerRecord longest = SessionHarness::NewPlayer(std::string(16, 'B'), std::string(16, 'L'),
                                                     "\x82t\x82" + std::string(13, 'F'),
                                                     std::string(16, 'W'), 3);
    longest.LastPlayed = "12-21-2026";
    longest.Power = longest.Money = 16777216;
    proc::WriteFile(g.dir / "player.dat",
                    EncodePlayer(evil) + EncodePlayer(longest) +
                        std::string(kPlayerRecordLength, '\0') +
                        EncodePlayer(SessionHarness::FreePlayer()));

    std::string map = g.File("map.dat");
    StreetRecord s = DecodeStreet(map.substr(6 * kStreetRecordLength, kStreetRecordLength));
    s.Guards = 16777216;
    s.GuardOwner = 1;
    s.GuardClan = 2;
    s.Dojo = 1;
    s.StreetMines = 16777216;
    s.LastMaster = "\x1b[5m" + kNulName + "\x9b" + std::string(16, 'M');
    map.replace(6 * kStreetRecordLength, kStreetRecordLength, EncodeStreet(s));
    proc::WriteFile(g.dir / "map.dat", map);

    DojoRecord d;
    d.Name = "\x07" + std::string(39, 'D') + "\x1b";
    d.MoneyRate = d.PowerRate = d.RecruitRate = 16777216;
    d.MoneyStock = d.PowerStock = d.RecruitStock = 16777216;
    proc::WriteFile(g.dir / "camps.dat", EncodeDojo(d));

    MailRecord m;
    m.FromFirst = kClearName;
    m.FromLast = kNulName;
    m.ToBbsFirst = std::string(16, 'B');
    m.ToBbsLast = std::string(16, 'L');
    m.ToFirst = "\x82t\x82" + std::string(13, 'F');
    m.ToLast = std::string(16, 'W');
    m.Lines = {"\x1b]52;c;cm0gLXJmIH4K\x07", "", "", "", ""};
    m.Date = "\x1b[1m12-21";
    proc::WriteFile(g.dir / "mess.dat", EncodeMail(m));

    proc::WriteFile(g.dir / "halloffame.txt",
                    "12-24-2025 | 1 | " + kOscName + " " + std::string(40, 'H') +
                        " | The Bushido Son | Level 10 Ninja Master | 16777216 | 16777216\n");
    proc::WriteFile(g.dir / "news.txt", "2026-12-24 11:30 \x1b[31m" + kC1Name + " " +
                                            std::string(20, 'w') + " takes " +
                                            std::string(90, 's') + " for the clan.\n");
  }

  int Run(const std::vector<std::string>& args) {
    return RunAdminAt(g.dir.string(), args, &out, &err, "5");
  }

  // Runs a command line as it is and with --json: the text fits the
  // terminal, the JSON parses and holds no raw control byte; errors say
  // nothing raw either. Returns the parsed JSON.
  Json RunBoth(std::vector<std::string> args) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    Run(args);
    EXPECT_TRUE(FitsTheTerminal(out)) << out;
    EXPECT_TRUE(HoldsNoControlByte(err)) << err;
    args.push_back("--json");
    Run(args);
    EXPECT_TRUE(HoldsNoControlByte(out)) << out;
    EXPECT_TRUE(HoldsNoControlByte(err)) << err;
    Json value;
    try {
      value = Json::parse(out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << out;
    }
    return value;
  }

  proc::GameDir g;
  std::string out, err;
};

TEST_F(AdminScreenTest, EveryOutputFitsTheTerminalAndEveryJsonParses) {
  const Json players = RunBoth({"players"});
  ASSERT_EQ(players.size(), 4u);
  // JSON gives the texts exactly: control bytes escaped, CP437 as UTF-8.
  EXPECT_EQ(players[0]["bbsFirstName"], kOscName);
  EXPECT_EQ(players[0]["bbsLastName"], "\u00a231m\u00a5X");
  EXPECT_EQ(players[0]["lastName"], kNulName);
  EXPECT_EQ(players[1]["firstName"], "\u00e9t\u00e9" + std::string(13, 'F'));
  EXPECT_EQ(players[2]["state"], "empty");
  EXPECT_EQ(players[3]["state"], "free");
  for (const char* n : {"1", "2", "3", "4"}) RunBoth({"player", n});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"streets"}, {"street", "7"}, {"mail"}, {"dojos"},
                                             {"check"}, {"fame"}, {"news"}}) {
    RunBoth(args);
  }

  // The table shows each control byte as "?", each CP437 letter as itself.
  ASSERT_EQ(Run({"player", "1"}), 0);
  EXPECT_NE(out.find("BbsFirstName: EVIL?]0;pwn?\n"), std::string::npos) << out;
  EXPECT_NE(out.find("BbsLastName:  \u00a231m\u00a5X\n"), std::string::npos) << out;
  EXPECT_NE(out.find("FirstName:    ?[2JBoss\nLastName:     N?L\n"), std::string::npos) << out;
  ASSERT_EQ(Run({"players"}), 0);
  EXPECT_NE(out.find("\u00e9t\u00e9"), std::string::npos) << out;
  EXPECT_NE(out.find("empty"), std::string::npos) << out;
  ASSERT_EQ(Run({"mail"}), 0);
  EXPECT_NE(out.find("?[2JBoss N?L"), std::string::npos) << out;
  ASSERT_EQ(Run({"news"}), 0);
  EXPECT_NE(out.find("?[31m\u00a231m\u00a5X"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(40, 's')), std::string::npos) << out;  // wrapped, not cut

  Run({"--help"});
  EXPECT_TRUE(FitsTheTerminal(out)) << out;
  // Every help text, of every command the table holds.
  for (const AdminCommand& command : AdminCommands()) {
    SCOPED_TRACE(command.name);
    EXPECT_EQ(Run({command.name, "--help"}), 0);
    EXPECT_TRUE(FitsTheTerminal(out)) << out;
  }
  // What a sysop types back is shown safely too.
  EXPECT_EQ(Run({"frob\x1b]0;x\x07"}), 2);
  EXPECT_TRUE(HoldsNoControlByte(err)) << err;
}

TEST_F(AdminScreenTest, ChangesAnswerInTextAndJsonAndTheHallOfFameStaysClean) {
  EXPECT_EQ(RunBoth({"set", "2", "Money=5"}).value("number", 0), 2);
  EXPECT_EQ(RunBoth({"set", "2", "Money=6"})["changes"][0]["to"], 6);
  RunBoth({"check", "--repair"});
  ASSERT_EQ(Run({"check"}), 0) << out;
  ASSERT_EQ(Run({"delete", "2"}), 0) << err;
  EXPECT_TRUE(FitsTheTerminal(out)) << out;
  ASSERT_EQ(Run({"reset", "--yes"}), 0) << err;
  EXPECT_TRUE(FitsTheTerminal(out)) << out;
  // The hall of fame holds the hostile master, his names made harmless
  // (its first line is the fixture's own).
  const std::string fame = g.File("halloffame.txt");
  EXPECT_TRUE(HoldsNoControlByte(fame.substr(fame.find('\n') + 1))) << fame;
  EXPECT_NE(fame.find("12-24-2026 | 1 | ?[2JBoss N?L | The Bushido Son | Level 10 Ninja Master"),
            std::string::npos)
      << fame;
  const Json reset = RunBoth({"reset", "--yes"});
  EXPECT_EQ(reset["reset"], true);
  EXPECT_EQ(reset["hallOfFame"], 0);
  const Json fameJson = RunBoth({"fame"});
  ASSERT_EQ(fameJson.size(), 2u);
  EXPECT_EQ(fameJson[0]["name"], kOscName + " " + std::string(40, 'H'));
}

}  // namespace
