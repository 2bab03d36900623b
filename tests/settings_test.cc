// The settings file: its parser, the environment over it, and the player
// limit it sets.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "common/text.h"
#include "game/game.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

// One row of the parser's table. A row with an error expects ParseSettings to return false with
// just that text, and its values and warnings are left empty because the test does not compare
// them. A row without one expects true and is compared on both.
struct ParseCase {
  const char* name;
  std::string text;
  std::map<std::string, std::string> values;  // by environment name
  std::vector<std::string> warnings;
  std::string error;  // empty: the file is good
};

TEST(SettingsFileTest, ParsesKeysCommentsAndBlanksAndRefusesBadValues) {
  const std::vector<ParseCase> cases = {
      {"every key",
       "# a comment\n\nplayer_limit = 20\nauthor_password = Open Sesame\ncharset = utf8\n"
       "door32_page_length = 24\nnews_days = 3\n",
       {{"NIGHTFANG_PLAYER_LIMIT", "20"},
        {"NIGHTFANG_AUTHOR_PASSWORD", "Open Sesame"},
        {"DOORCHARSET", "utf8"},
        {"NIGHTFANG_DOOR32_PAGE_LENGTH", "24"},
        {"NIGHTFANG_NEWS_DAYS", "3"}},
       {},
       ""},
      {"blanks, tabs, CR LF, upper-case key, byte-order mark",
       "\xEF\xBB\xBF  \t# indented comment\r\n\t PLAYER_LIMIT\t=  99 \r\n   \r\n",
       {{"NIGHTFANG_PLAYER_LIMIT", "99"}},
       {},
       ""},
      {"an empty password switches the menu off", "author_password =\n",
       {{"NIGHTFANG_AUTHOR_PASSWORD", ""}}, {}, ""},
      {"a value keeps its '#' and '='", "author_password = #a=b#\n",
       {{"NIGHTFANG_AUTHOR_PASSWORD", "#a=b#"}}, {}, ""},
      {"unknown key ignored with a warning", "colour = red\nnews_days = 9\n",
       {{"NIGHTFANG_NEWS_DAYS", "9"}},
       {"nightfang.ini line 1: unknown key \"colour\" ignored"},
       ""},
      {"a key given twice: the later line counts", "news_days = 2\nnews_days = 5\n",
       {{"NIGHTFANG_NEWS_DAYS", "5"}},
       {"nightfang.ini line 2: news_days is set again; this line counts"},
       ""},
      {"player limit above 16 bits", "player_limit = 32768\n", {}, {},
       "nightfang.ini line 1: player_limit must be a whole number from 1 to 32767, not \"32768\""},
      {"player limit 0", "\nplayer_limit = 0\n", {}, {},
       "nightfang.ini line 2: player_limit must be a whole number from 1 to 32767, not \"0\""},
      {"player limit with a comment after it", "player_limit = 20 # more\n", {}, {},
       "nightfang.ini line 1: player_limit must be a whole number from 1 to 32767, not "
       "\"20 # more\""},
      {"charset unknown", "charset = latin1\n", {}, {},
       "nightfang.ini line 1: charset must be cp437 or utf8, not \"latin1\""},
      {"news days empty", "news_days =\n", {}, {},
       "nightfang.ini line 1: news_days must be a whole number of days from 1 to 3650, not \"\""},
      {"page length negative", "door32_page_length = -1\n", {}, {},
       "nightfang.ini line 1: door32_page_length must be a whole number from 0 (no pauses) to "
       "32767, not \"-1\""},
      {"a line without '='", "news_days 7\n", {}, {},
       "nightfang.ini line 1: \"news_days 7\" is not a setting (key = value)"},
      {"a line without a key", "= 7\n", {}, {},
       "nightfang.ini line 1: \"= 7\" is not a setting (key = value)"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made new for every row, so that values or warnings of one text cannot pass for those of the
    // next.
    SettingsFile file;
    std::vector<std::string> warnings;
    std::string err;
    const bool ok = ParseSettings(c.text, "nightfang.ini", &file, &warnings, &err);
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(ok, c.error.empty());
    // What a refused text leaves in the file and the warnings is not pinned.
    if (!ok) continue;
    EXPECT_EQ(warnings, c.warnings);
    // The copy makes the comparison independent of the order in which the parser keeps its values.
    // A map built from a range keeps the first of two equal names, so in the row with news_days 2
    // and then 5 the 5 must be the only one kept or the first one met.
    std::map<std::string, std::string> values(file.values.begin(), file.values.end());
    EXPECT_EQ(values, c.values);
  }
}

// Checks the layering by name: a value the environment has wins, the file fills the gaps, and
// CheckSettingValues judges what comes out of the two together.
TEST(SettingsFileTest, EnvironmentOverridesTheFileAndItsValuesAreChecked) {
  SettingsFile file;
  std::vector<std::string> warnings;
  std::string err;
  ASSERT_TRUE(ParseSettings("player_limit = 20\nnews_days = 3\nauthor_password = FILE\n",
                            "nightfang.ini", &file, &warnings, &err));
  // The lookup holds this map by reference, so it must outlive the lookup, and the changes made to
  // it further down are meant to be seen through the same lookup.
  std::map<std::string, std::string> environment = {{"NIGHTFANG_NEWS_DAYS", "9"},
                                                    {"NIGHTFANG_AUTHOR_PASSWORD", ""}};
  const SettingLookup lookup = LayerSettings(
      [&environment](const std::string& name) -> std::optional<std::string> {
        auto it = environment.find(name);
        // "Not set" has to differ from "set to nothing": nullopt lets the file's value through,
        // while an empty string hides it. That is how the empty password below wins over FILE.
        if (it == environment.end()) return std::nullopt;
        return it->second;
      },
      file);
  EXPECT_EQ(lookup("NIGHTFANG_PLAYER_LIMIT"), "20");     // from the file
  EXPECT_EQ(lookup("NIGHTFANG_NEWS_DAYS"), "9");         // the environment's
  EXPECT_EQ(lookup("NIGHTFANG_AUTHOR_PASSWORD"), "");    // set empty: it still counts
  EXPECT_EQ(lookup("DOORCHARSET"), std::nullopt);        // in neither
  EXPECT_TRUE(CheckSettingValues(lookup, &err)) << err;

  // The file's 20 is good, so a failure can only come from the environment's value. The message
  // then starts with the variable's name, as there is no line of a file to point to.
  environment["NIGHTFANG_PLAYER_LIMIT"] = "many";
  EXPECT_FALSE(CheckSettingValues(lookup, &err));
  EXPECT_EQ(err, "NIGHTFANG_PLAYER_LIMIT must be a whole number from 1 to 32767, not \"many\"");
  // DOORCHARSET in the environment keeps its old meaning: anything but
  // utf8 is CP437, never an error.
  environment["NIGHTFANG_PLAYER_LIMIT"] = "15";
  // The same word in the file is an error, as the charset row of the parser's table shows. The
  // limit was made good again first, because "many" would fail the check whatever the charset.
  environment["DOORCHARSET"] = "latin1";
  EXPECT_TRUE(CheckSettingValues(lookup, &err)) << err;
}

// Having no settings file is a normal state: the read succeeds and gives no values. Something at
// the path that is not a regular file is a failure, even though nothing could be parsed from it
// either.
TEST(SettingsFileTest, MissingFileIsEmptyAndUnreadableOneIsAnError) {
  SettingsFile file;
  std::vector<std::string> warnings;
  std::string err;
  EXPECT_TRUE(ReadSettingsFile("/nonexistent/dir/nightfang.ini", &file, &warnings, &err));
  EXPECT_TRUE(file.values.empty());
  // A directory or a FIFO in its place is refused at once (a FIFO
  // without a writer would otherwise hold the door up).
  proc::ScratchDir dir;
  const std::string fifo = (dir.path / "nightfang.ini").string();
  // Nobody opens the writing end, so a plain blocking open for reading would hang the test here
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/"), fifo}) {
    // Cleared so that the second path's message cannot be one left over from the first.
    err.clear();
    EXPECT_FALSE(ReadSettingsFile(path, &file, &warnings, &err));
    EXPECT_EQ(err, "nightfang.ini is not a regular file");
  }
}

// A file full of mistakes says a few and counts the rest.
TEST(SettingsFileTest, ManyWarningsAreCountedNotAllSaid) {
  std::string text;
  // Twenty unknown keys on twenty lines: the first five get a warning each and one more line
  // counts the other 20 - 5 = 15, six in all. Unknown keys are no errors, so the parse still
  // succeeds.
  for (int i = 1; i <= 20; ++i) text += "key" + std::to_string(i) + " = 1\n";
  SettingsFile file;
  std::vector<std::string> warnings;
  std::string err;
  ASSERT_TRUE(ParseSettings(text, "nightfang.ini", &file, &warnings, &err)) << err;
  std::vector<std::string> expected;
  for (int i = 1; i <= 5; ++i) {
    expected.push_back("nightfang.ini line " + std::to_string(i) + ": unknown key \"key" +
                       std::to_string(i) + "\" ignored");
  }
  expected.push_back("nightfang.ini: 15 more warnings like these not shown");
  EXPECT_EQ(warnings, expected);
}

// The file is read up to its bound and no further: a longer one (here a
// sparse file of 100 MB) is refused after reading one byte past the bound.
TEST(SettingsFileTest, AFileLongerThanTheBoundIsRefusedUnread) {
  proc::ScratchDir dir;
  const std::string path = (dir.path / "nightfang.ini").string();
  std::string full = "news_days = 3\n";
  while (full.size() < kSettingsFileMost) full += "# a comment line of the sysop's\n";
  // The loop runs up to or past the bound; cutting to one byte less and adding a line end makes
  // exactly kSettingsFileMost bytes. The cut falls within the last comment line, so what remains
  // still parses.
  full.resize(kSettingsFileMost - 1);
  full += "\n";
  struct Case {
    const char* name;
    off_t size;  // the file is full cut (or extended with zero bytes) to this size
    bool read;
  };
  const Case cases[] = {
      {"at the bound", static_cast<off_t>(kSettingsFileMost), true},
      {"a byte over", static_cast<off_t>(kSettingsFileMost) + 1, false},
      {"100 MB", off_t{100} * 1024 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for every case, since truncate changes the file's size for the cases after it.
    proc::WriteFile(path, full);
    ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
    SettingsFile file;
    std::vector<std::string> warnings;
    std::string err;
    // The return value alone would not show whether the 100 MB were read before the refusal, so
    // the bytes read are counted around the call. The 4096 allowed on top leave room for small
    // reads beyond the bound.
    const long long before = proc::BytesReadSoFar();
    EXPECT_EQ(ReadSettingsFile(path, &file, &warnings, &err), c.read);
    EXPECT_LE(proc::BytesReadSoFar() - before, static_cast<long long>(kSettingsFileMost) + 4096);
    EXPECT_EQ(err, c.read ? "" : "nightfang.ini is longer than 64 kB; a settings file is a few lines");
    // news_days is the file's first line, well within the bound, so finding nothing after a
    // refusal shows that the part before the bound was not kept either.
    EXPECT_EQ(file.Find("NIGHTFANG_NEWS_DAYS"), c.read ? std::optional<std::string>("3") : std::nullopt);
  }
}

// The file that ships: every key the game knows is in it, each at its
// default or left out for its built-in value.
TEST(SettingsFileTest, ShippedFileHoldsEveryKeyAtItsDefault) {
  std::ifstream in(std::string(NIGHTFANG_SOURCE_DIR) + "/data/nightfang.ini", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  SettingsFile file;
  std::vector<std::string> warnings;
  std::string err;
  ASSERT_TRUE(ParseSettings(text, "nightfang.ini", &file, &warnings, &err)) << err;
  EXPECT_EQ(warnings, std::vector<std::string>{});
  // Walks the game's own table of keys, so a key added there fails this test until the shipped
  // file mentions it. A file that could not be opened gives an empty text and fails here too.
  for (const SettingKey& kind : SettingKeys()) {
    SCOPED_TRACE(std::string(kind.key));
    const std::string key(kind.key);
    // The leading line end ties the match to the start of a line, so a key named in the middle of
    // a comment does not count.
    EXPECT_TRUE(text.find("\n" + key + " = ") != std::string::npos ||
                text.find("\n# " + key + " =") != std::string::npos);
    EXPECT_NE(text.find("(" + std::string(kind.envName) + ")"), std::string::npos);
  }
  std::map<std::string, std::string> values(file.values.begin(), file.values.end());
  // Compared as a whole: a further key that is active in the shipped file, such as
  // author_password, would fail this.
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"NIGHTFANG_PLAYER_LIMIT", std::to_string(kPlayerLimit)},
                        {"DOORCHARSET", "cp437"},
                        {"NIGHTFANG_DOOR32_PAGE_LENGTH", "23"},
                        {"NIGHTFANG_NEWS_DAYS", "7"}}));
}

// Fifteen players in a full file, then a newcomer with room for him.
class PlayerLimitTest : public SessionTest {
 protected:
  // The names P1 to P15 differ from the caller's, so the session takes him for a newcomer and not
  // for one of the fifteen.
  void FillFifteen() {
    for (int n = 1; n <= 15; ++n) {
      WritePlayer(n, NewPlayer("P" + std::to_string(n), "X", "P" + std::to_string(n), "X"));
    }
  }
};

TEST_F(PlayerLimitTest, LimitOfTwentyTakesASixteenthNewcomer) {
  FillFifteen();
  // Set before RunSession, as are the keys, which are queued in the order the screens ask for
  // them: title, joining, stats, then quitting and its confirmation.
  env["NIGHTFANG_PLAYER_LIMIT"] = "20";
  Keys("\r");
  Keys("1\r");
  Keys("N\r");
  Keys(" ");
  Keys("Q\r");
  Keys("Y\r");
  ASSERT_EQ(RunSession(), kExitNormal);
  ASSERT_EQ(Players().size(), 16u);
  EXPECT_EQ(Trim(Player(16).BbsFirstName), "JOHN");
  EXPECT_EQ(Output().find("too many players"), std::string::npos);
}

// No keys are queued, because the run must end before it asks for one. The player file is compared
// byte for byte with its state after the filling.
TEST_F(PlayerLimitTest, BadSettingEndsTheRunBeforeTheLineOpens) {
  FillFifteen();
  env["NIGHTFANG_PLAYER_LIMIT"] = "0";
  const std::string before = FileBytes("player.dat");
  EXPECT_EQ(RunSession(), kExitMissingFile);
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Notices(), std::vector<std::string>{
                           "NIGHTFANG_PLAYER_LIMIT must be a whole number from 1 to 32767, "
                           "not \"0\""});
  EXPECT_EQ(FileBytes("player.dat"), before);
}

}  // namespace

// --- The real program reads the file of its game directory -----------------

namespace {

// Three runs share one game directory and build on each other: the first must leave the full
// player file alone, the second adds JANE as the sixteenth, and the third finds those sixteen at a
// limit of 16. Changing their order breaks the counts.
TEST(SettingsFileProcess, FileSetsThePlayerLimitAndABadValueKeepsTheCallerOut) {
  proc::GameDir g;
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());
  std::string players;
  for (int n = 1; n <= kPlayerLimit; ++n) {
    // Records lie end to end with no header, so player n starts at (n - 1) * kPlayerRecordLength.
    players += EncodePlayer(SessionHarness::NewPlayer("P" + std::to_string(n), "X", "P", "X"));
  }
  proc::WriteFile(g.dir / "player.dat", players);

  // A bad value: said on standard error, nothing for the caller, nothing
  // written.
  proc::WriteFile(g.dir / "nightfang.ini", "player_limit = twenty\n");
  {
    proc::Door door;
    proc::SpawnOnPty(door, g);
    ASSERT_TRUE(door.WaitExit(10));
    EXPECT_EQ(door.status, kExitMissingFile);
    EXPECT_NE(door.err.find("nightfang.ini line 1: player_limit must be a whole number from 1 "
                            "to 32767, not \"twenty\""),
              std::string::npos)
        << door.err;
    EXPECT_EQ(door.seen, "");
    EXPECT_EQ(g.File("player.dat"), players);
    // The log keeps the reason for the sysop who finds only hung-up callers.
    const std::string log = g.File("nightfang.log");
    // The match ends with the line end, so the reason must be the last thing on its log line.
    EXPECT_NE(log.find(" not started: nightfang.ini line 1: player_limit must be a whole number "
                       "from 1 to 32767, not \"twenty\"\n"),
              std::string::npos)
        << log;
  }

  // A good one (and a key the game does not know, reported and ignored).
  proc::WriteFile(g.dir / "nightfang.ini", "# more room\nplayer_limit = 20\nsound = on\n");
  proc::Door door;
  proc::SpawnOnPty(door, g);
  ASSERT_NO_FATAL_FAILURE(proc::Enrol(door));
  ASSERT_NO_FATAL_FAILURE(proc::Quit(door));
  ASSERT_TRUE(door.WaitExit(10));
  EXPECT_EQ(door.status, 0) << door.err;
  EXPECT_NE(door.err.find("nightfang: nightfang.ini line 3: unknown key \"sound\" ignored\n"),
            std::string::npos)
      << door.err;
  ASSERT_EQ(g.File("player.dat").size(), 16 * kPlayerRecordLength);
  // Skipping fifteen records leaves just the sixteenth, the one this run added.
  EXPECT_EQ(Trim(DecodePlayer(g.File("player.dat").substr(15 * kPlayerRecordLength)).BbsFirstName),
            "JANE");

  // The environment's setting counts over the file's, even over a bad
  // value there: that is reported, and the door starts.
  proc::WriteFile(g.dir / "nightfang.ini", "player_limit = twenty\n");
  proc::Door full;
  std::map<std::string, std::string> env = proc::BaseEnv();
  env["NIGHTFANG_PLAYER_LIMIT"] = "16";
  // JANE is a player by now and would not meet the limit, so the drop file is rewritten with a
  // name the game does not have before the door starts.
  g.doorSys[9] = "JOHN DOE";
  g.WriteDoorSys();
  proc::SpawnOnPty(full, g, env);
  ASSERT_TRUE(full.WaitFor("Press [")) << proc::Escaped(full.seen);
  full.Type(" ");
  EXPECT_TRUE(full.WaitFor(" Sorry, there are too many players in the game ")) << proc::Escaped(full.seen);
  // The same line of the file ended the first run. Here it is only a notice, which also names the
  // variable that overrules it.
  EXPECT_NE(full.err.find("nightfang: nightfang.ini line 1: player_limit must be a whole number "
                          "from 1 to 32767, not \"twenty\"; ignored, as NIGHTFANG_PLAYER_LIMIT in "
                          "the environment counts\n"),
            std::string::npos)
      << full.err;
}

}  // namespace
