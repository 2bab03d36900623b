// nightfang-admin on a small world: what each command shows, the edits and
// their refusals, the check and its repair, and a new season.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/admin.h"
#include "admin/check.h"
#include "admin/output.h"
#include "common/log_file.h"
#include "common/text.h"
#include "records/world_lock.h"
#include "tests/admin_harness.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

namespace fs = std::filesystem;

// A master as enrolment writes one, standing in street with rank and power.
PlayerRecord Master(const std::string& bbsFirst, const std::string& bbsLast,
                    const std::string& first, const std::string& last, int clan, int street,
                    const std::string& rank, int power) {
  // NewPlayer supplies the rest of the record: the tests below count on its 200 ninjas, 50 turns,
  // 50000 money and a KNIFE, so a change to those defaults shows up as failures in the tables and
  // the log lines.
  PlayerRecord r = SessionHarness::NewPlayer(bbsFirst, bbsLast, first, last, clan);
  // A fixed day before the 12-24-2026 on which the tools run here, so that a record can be
  // compared byte for byte and a date written by a command stands out from it.
  r.LastPlayed = "12-20-2026";
  r.Street = street;
  r.Rank = rank;
  r.Power = power;
  return r;
}

// The free record in slot 2 of the small world, and the pattern the delete test starts from. That
// test replaces the date with the day of the deletion, since freeing a record stamps it.
PlayerRecord Freed() {
  PlayerRecord r = SessionHarness::FreePlayer();
  r.LastPlayed = "12-19-2026";
  return r;
}

// Puts the same name in the BBS fields and the master's fields. For Alice the two differ in
// player.dat (her master is Ayame Kuro), so when delete frees her letter it can have matched it by
// the BBS name alone.
MailRecord Letter(const std::string& fromFirst, const std::string& fromLast,
                  const std::string& toBbsFirst, const std::string& toBbsLast) {
  MailRecord m;
  m.FromFirst = fromFirst;
  m.FromLast = fromLast;
  m.ToBbsFirst = toBbsFirst;
  m.ToBbsLast = toBbsLast;
  m.ToFirst = toBbsFirst;
  m.ToLast = toBbsLast;
  m.Lines = {"Meet me in street 7.", "", "", "", ""};
  m.Date = "12-21-2026";
  return m;
}

// The byte image of a letter that is done with. SetUp stores it as slot 2, and the delete test
// expects a freed letter to equal it exactly, so the names, the date and all five lines matter.
MailRecord ReadLetter() {
  MailRecord m;
  m.FromFirst = m.FromLast = m.ToBbsFirst = m.ToBbsLast = m.ToFirst = m.ToLast = m.Date = "@";
  for (std::string& line : m.Lines) line = "!@#$%^&*()!@#$%^&*()";
  return m;
}

// Runs nightfang-admin's command line in dir; its output and errors in out
// and err.
int Admin(const fs::path& dir, const std::vector<std::string>& args, std::string* out,
          std::string* err, const SettingMap& settings = {},
          std::optional<std::string> seed = std::nullopt, const SettingMap& environment = {}) {
  // The order of the parameters differs from Admin's own: the seed goes before the settings here.
  // Without a seed the call passes nullopt; the reset test passes one because it compares the
  // random city with another build.
  return RunAdminAt(dir.string(), args, out, err, std::move(seed), settings, environment);
}

// The city of streetgen; Alice (clan 2) and Bob (clan 3) with a free record
// between them; Bob's guards and dojo in street 7; a letter waiting for
// Alice and a read one.
class AdminTest : public ::testing::Test {
 protected:
  // BuildCity has to come first, because Street(7) reads map.dat back from the disk. The macro
  // ends the set-up if the city could not be built, so no later step works on a map that is not
  // there.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(g.BuildCity());
    // The place in the list is the player number: Alice is 1, the free record 2 and Bob 3. Bob has
    // more power but a lower level than Alice, which lets the reset test tell ranking by level
    // from ranking by power.
    WritePlayers({Master("ALICE", "SMITH", "Ayame", "Kuro", 2, 1, "Level 2 Ninja Master", 300),
                  Freed(),
                  Master("BOB", "JONES", "Bob", "Jones", 3, 7, "Level 1 Ninja Master", 2000)});
    // Street 7 is read, changed and written back, so the links, mines and last master that
    // streetgen gave it stay. The owner 3 and clan 3 must agree with Bob's record, and dojo 1 with
    // the one record of camps.dat below; otherwise check would report problems in a world meant to
    // have none.
    StreetRecord s = Street(7);
    s.Guards = 30;
    s.GuardOwner = 3;
    s.GuardClan = 3;
    s.Dojo = 1;
    PutStreet(7, s);
    DojoRecord d;
    d.Name = "LOTUS";
    d.MoneyRate = d.PowerRate = d.RecruitRate = 50;
    d.MoneyStock = 10;
    d.PowerStock = 20;
    d.RecruitStock = 30;
    // Replaces the whole of camps.dat, which makes LOTUS dojo 1, the number street 7 already
    // names.
    proc::WriteFile(g.dir / "camps.dat", EncodeDojo(d));
    // Slot 1 is the waiting letter and slot 2 the read one. Tests that append a letter get slot 3.
    proc::WriteFile(g.dir / "mess.dat",
                    EncodeMail(Letter("Bob", "Jones", "ALICE", "SMITH")) + EncodeMail(ReadLetter()));
  }

  // Writes the whole file anew, so records that a test appended earlier are lost. The check test
  // therefore calls this before it adds its record of zero bytes.
  void WritePlayers(const std::vector<PlayerRecord>& players) {
    std::string bytes;
    for (const PlayerRecord& p : players) bytes += EncodePlayer(p);
    proc::WriteFile(g.dir / "player.dat", bytes);
  }
  // Streets count from 1 and records from 0: street 7 starts at 6 * kStreetRecordLength. A street
  // well past the end of the file makes substr throw, which fails the test instead of giving an
  // invented record.
  StreetRecord Street(int n) const {
    return DecodeStreet(g.File("map.dat").substr(static_cast<size_t>(n - 1) * kStreetRecordLength,
                                                 kStreetRecordLength));
  }
  // Replaces one record inside the bytes of the whole file, so the other streets keep theirs.
  // Since it writes the file back in full, a street changed by a command between the read and the
  // write would be undone; the tests call it between commands.
  void PutStreet(int n, const StreetRecord& s) {
    std::string map = g.File("map.dat");
    map.replace(static_cast<size_t>(n - 1) * kStreetRecordLength, kStreetRecordLength,
                EncodeStreet(s));
    proc::WriteFile(g.dir / "map.dat", map);
  }
  // Reads player.dat again at each call, so after a command it gives what that command wrote and
  // not what the test had in memory.
  PlayerRecord PlayerAt(int n) const {
    return DecodePlayer(g.File("player.dat").substr(static_cast<size_t>(n - 1) * kPlayerRecordLength,
                                                    kPlayerRecordLength));
  }

  // Runs a command line; its output and errors are in out and err.
  int Run(std::vector<std::string> args, std::optional<std::string> seed = std::nullopt) {
    // Hands over the fixture's two maps as they stand at this moment, so a test can change a
    // setting between two runs without building the world again.
    return Admin(g.dir, args, &out, &err, settings, std::move(seed), environment);
  }

  // A snapshot of the record files by name, taken before a command and compared after it. News,
  // log and hall of fame are looked at separately where a test cares about them.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& [name, length] : proc::RecordFiles()) files[name] = g.File(name);
    return files;
  }

  // The directory each run works in. The last test of the fixture points g.dir at an empty
  // directory to see the refusal there.
  proc::GameDir g;
  std::map<std::string, std::string> settings;  // by environment name
  // Kept apart from settings: the check test puts its key here, to see it win over nightfang.ini,
  // while the news test puts its key into settings.
  std::map<std::string, std::string> environment;
  // Replaced by each run, not added to. A message needed later has to be checked before the next
  // call of Run.
  std::string out, err;
};

// Compares whole outputs and not fragments, so a changed column, label or JSON key fails here.
// What streetgen chose for street 7 is read from the map first and worked into the expected texts.
TEST_F(AdminTest, EachCommandShowsTheWorldAsATableAndAsJson) {
  const StreetRecord seven = Street(7);
  std::string links7;
  Json linksJson7 = Json::array();
  // The table leaves out links that are 0, while the JSON keeps them in their places. Links of 8,
  // 0 and 31 would give "8,31" in the text and [8, 0, 31] in the JSON.
  for (int32_t link : seven.Links) {
    if (link != 0) links7 += (links7.empty() ? "" : ",") + std::to_string(link);
    linksJson7.push_back(link);
  }
  // The record pads its texts to a fixed width; the commands print them without the padding.
  const std::string master7 = Trim(seven.LastMaster);

  // One command line with its expected output. The last argument decides which of the two
  // expectations counts; the other one is left empty.
  struct Case {
    std::vector<std::string> args;
    std::string text;  // the table, for a command without --json
    Json json;         // the value, for one with it
  };
  // Columns are as wide as their widest cell plus two spaces: "ALICE SMITH" has 11 letters, so the
  // master column starts 13 places after the BBS name. A free player or a read letter shows its
  // number and state and leaves the other cells blank. The level column is the number out of the
  // rank, 2 for "Level 2 Ninja Master".
  const std::vector<Case> cases = {
      {{"players"},
       "#  BBS name     master      clan  street  level  power  money  turns  state\n"
       "1  ALICE SMITH  Ayame Kuro  2     1       2      300    50000  50     offline\n"
       "2                                                                     free\n"
       "3  BOB JONES    Bob Jones   3     7       1      2000   50000  50     offline\n",
       {}},
      {{"player", "3", "--json"},
       "",
       {{"number", 3}, {"lastPlayed", "12-20-2026"}, {"bbsFirstName", "BOB"},
        {"bbsLastName", "JONES"}, {"firstName", "Bob"}, {"lastName", "Jones"}, {"clan", 3},
        {"ninjas", 200}, {"turns", 50}, {"rank", "Level 1 Ninja Master"}, {"weapon", "KNIFE"},
        {"lastStreet", 0}, {"street", 7}, {"mines", 0}, {"power", 2000}, {"strength", 1},
        {"money", 50000}, {"state", "offline"}}},
      {{"player", "1"},
       "Number:       1\nLastPlayed:   12-20-2026\nBbsFirstName: ALICE\nBbsLastName:  SMITH\n"
       "FirstName:    Ayame\nLastName:     Kuro\nClan:         2 (The Bushido Son)\n"
       "Ninjas:       200\nTurns:        50\nRank:         Level 2 Ninja Master\n"
       "Weapon:       KNIFE\nLastStreet:   0\nStreet:       1\nMines:        0\n"
       "Power:        300\nStrength:     1\nMoney:        50000\nState:        offline\n",
       {}},
      {{"street", "7"},
       "Street:      7\nLinks:       " + links7 + "\nGuards:      30\nGuardOwner:  3 (Bob Jones)\n"
       "GuardClan:   3 (So JoHu Kwan)\nDojo:        1 (LOTUS)\nStreetMines: " +
           std::to_string(seven.StreetMines) + "\nStore:       0\nLastMaster:  " + master7 + "\n",
       {}},
      {{"street", "7", "--json"},
       "",
       {{"number", 7}, {"links", linksJson7}, {"guards", 30}, {"guardOwner", 3}, {"guardClan", 3},
        {"dojo", 1}, {"streetMines", seven.StreetMines}, {"store", 0}, {"lastMaster", master7},
        {"ownerName", "Bob Jones"}, {"dojoName", "LOTUS"}, {"storeName", ""}}},
      {{"mail"},
       "slot  from       to           to (BBS name)  date        state\n"
       "1     Bob Jones  ALICE SMITH  ALICE SMITH    12-21-2026  waiting\n"
       "2                                                        read\n",
       {}},
      {{"mail", "--json"},
       "",
       Json::array({{{"slot", 1}, {"from", "Bob Jones"}, {"to", "ALICE SMITH"},
                     {"toBbs", "ALICE SMITH"}, {"date", "12-21-2026"}, {"state", "waiting"}},
                    {{"slot", 2}, {"from", ""}, {"to", ""}, {"toBbs", ""}, {"date", ""},
                     {"state", "read"}}})},
      {{"dojos"},
       "#  name   streets  money r/s  power r/s  recruits r/s  state\n"
       "1  LOTUS  7        50/10      50/20      50/30         standing\n",
       {}},
      {{"dojos", "--json"},
       "",
       Json::array({{{"number", 1}, {"name", "LOTUS"}, {"streets", {7}}, {"moneyRate", 50},
                     {"powerRate", 50}, {"recruitRate", 50}, {"moneyStock", 10},
                     {"powerStock", 20}, {"recruitStock", 30}, {"state", "standing"}}})},
      {{"check"}, "clean: no problems found\n", {}},
      {{"check", "--json"}, "", {{"clean", true}, {"problems", Json::array()}}},
      {{"fame"}, "the hall of fame is empty: no season has ended yet\n", {}},
      {{"fame", "--json"}, "", Json::array()},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(Run(c.args), 0) << err;
    // The JSON is parsed before it is compared, so its spacing and line breaks are free to change.
    // The table has to match to the last space.
    if (c.args.back() == "--json") {
      EXPECT_EQ(Json::parse(out), c.json) << out;
    } else {
      EXPECT_EQ(out, c.text);
    }
    // A command that succeeds writes nothing to its error output, so a script may take any text
    // there as a sign of trouble.
    EXPECT_EQ(err, "");
  }

  // All 200 streets, street 7 on its own line.
  ASSERT_EQ(Run({"streets"}), 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // One heading and 200 streets. With the heading at index 0, street 7 is at index 7 without any
  // shift.
  ASSERT_EQ(lines.size(), 201u);
  // The number column is three wide for "200", and two spaces follow it: "7" and four spaces make
  // the 5 characters added to the length of the links.
  EXPECT_EQ(lines[7].substr(0, 5 + links7.size()), "7    " + links7);  // numbers up to 200
  // The two spaces on each side make 30 a cell of its own, the guards, and not digits inside a
  // longer number.
  EXPECT_NE(lines[7].find("  30  "), std::string::npos) << lines[7];
  ASSERT_EQ(Run({"streets", "--json"}), 0);
  const Json streets = Json::parse(out);
  ASSERT_EQ(streets.size(), 200u);
  // The JSON has no heading, so here the index is one less than the street: 199 is street 200.
  EXPECT_EQ(streets[199]["number"], 200);
}

// Covers three states in one list. Two locks stand for two users of the world at once: one marks
// Alice's record online, the other marks Bob's in use, and record 2 is free.
TEST_F(AdminTest, PlayersShowWhoIsOnlineAndInUse) {
  WorldLock session, fight;
  std::string why;
  ASSERT_TRUE(session.Open(g.dir.string(), &why)) << why;
  ASSERT_TRUE(fight.Open(g.dir.string(), &why)) << why;
  PlayerUse use;
  // Both marks have to be held while the command runs, so session and fight live until the end of
  // the test. Released earlier, both players would show as offline.
  ASSERT_EQ(session.MarkOnline(1, &use, &why), LockResult::kTaken);
  ASSERT_EQ(fight.MarkInUse(3, &why), LockResult::kTaken);
  ASSERT_EQ(Run({"players", "--json"}), 0);
  std::vector<std::string> states;
  for (const Json& p : Json::parse(out)) states.push_back(p["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"online", "free", "in use"}));
}

// First a row of refusals that must leave player.dat untouched, then two edits that go through.
// The second half compares bytes and log lines, so an edit that touched a neighbouring record
// would be seen.
TEST_F(AdminTest, SetChecksEveryValueAndWritesOnlyWhenAllAreGood) {
  // Status 1 means the command was understood but the value or the record does not allow it;
  // status 2 means the command line itself is wrong, such as an unknown field or an argument
  // without "=".
  struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // The limits are tried one step outside: 16777217 for money, 201 for a street, 17 characters for
  // a name, 02-30 for a date. Turns=5 with Street=201 pairs a good value with a bad one, so the
  // good one must not be written either. Names of two players may not agree even in another case:
  // "BOB jones" is refused because of Bob Jones.
  const std::vector<Refusal> refusals = {
      {{"set", "1", "Clan=4"}, 1, "Clan must be a whole number from 1 to 3"},
      {{"set", "1", "Money=-1"}, 1, "Money must be a whole number from 0 to 16777216"},
      {{"set", "1", "Money=16777217"}, 1, "Money must be a whole number from 0 to 16777216"},
      {{"set", "1", "Money=12abc"}, 1, "Money must be a whole number from 0 to 16777216"},
      {{"set", "1", "Turns=5", "Street=201"}, 1, "Street must be a whole number from 0 to 200"},
      {{"set", "1", "FirstName=" + std::string(17, 'x')}, 1, "FirstName holds 1 to 16 characters"},
      {{"set", "1", "BbsLastName=" + std::string(17, 'x')}, 1, "BbsLastName holds 1 to 16 characters"},
      {{"set", "1", "Turns=-16777217"}, 1, "Turns must be a whole number from -16777216 to 16777216"},
      {{"set", "1", "Weapon=LIGHTSABER"}, 1, "Weapon must be KNIFE, NONE or a weapon of weapons.dat"},
      {{"set", "1", "LastPlayed=02-30-2026"}, 1, "LastPlayed must be a date mm-dd-yyyy"},
      {{"set", "1", "LastPlayed=13-01-2026"}, 1, "LastPlayed must be a date mm-dd-yyyy"},
      {{"set", "1", "FirstName=A\x1b]0;x\x07"}, 1, "FirstName cannot hold control characters"},
      {{"set", "1", "FirstName=@"}, 1, "the mark of a free record"},
      {{"set", "1", "LastName=  "}, 1, "LastName cannot be empty"},
      {{"set", "1", "Rank=Shogun"}, 1, "Rank must be"},
      {{"set", "1", "LastPlayed=yesterday"}, 1, "LastPlayed must be a date mm-dd-yyyy"},
      {{"set", "1", "Colour=red"}, 2, "a player has no field \"Colour\"; the fields are\n"},
      {{"set", "1", "Money"}, 2, "\"Money\" is no FIELD=VALUE"},
      {{"set", "1"}, 2, "set needs FIELD=VALUE"},
      {{"set", "2", "Money=5"}, 1, "player 2 is a free record"},
      {{"set", "4", "Money=5"}, 1, "no player 4; player.dat holds players 1 to 3"},
      {{"set", "x", "Money=5"}, 1, "no player x"},
      {{"delete", "2"}, 1, "player 2 is free already"},
      {{"set", "1", "BbsFirstName=BOB", "BbsLastName=JONES"}, 1,
       "player 3 has the BBS name BOB JONES"},
      {{"set", "1", "FirstName=BOB", "LastName=jones"}, 1, "player 3 is called Bob Jones"},
  };
  // Read once, ahead of the loop, and compared after each refusal, so the row that wrote something
  // is the one that fails.
  const std::string before = g.File("player.dat");
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args.back());
    EXPECT_EQ(Run(r.args), r.status);
    // Looks for a part of the message, because some rows give just its start, like "Rank must be",
    // and the rest may list the allowed values.
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    EXPECT_EQ(g.File("player.dat"), before);
  }

  // Four fields in one command, among them the rank DEAD, which is taken although it has no level.
  ASSERT_EQ(Run({"set", "1", "Money=123", "Clan=3", "FirstName=Kage", "Rank=DEAD"}), 0) << err;
  EXPECT_EQ(out, "player 1 changed\n");
  // Passing the record through encode and decode gives it the form it has when read from the disk,
  // as the edited record was. Money is set afterwards because Master has no parameter for it.
  PlayerRecord expected = DecodePlayer(EncodePlayer(
      Master("ALICE", "SMITH", "Kage", "Kuro", 3, 1, "DEAD", 300)));
  expected.Money = 123;
  EXPECT_EQ(PlayerAt(1).Money, 123);
  // The first record must match byte for byte and all bytes after it must be the old ones: the
  // edit rewrites its own record and nothing else.
  EXPECT_EQ(g.File("player.dat").substr(0, kPlayerRecordLength), EncodePlayer(expected));
  EXPECT_EQ(g.File("player.dat").substr(kPlayerRecordLength), before.substr(kPlayerRecordLength));

  // What play produces is taken: a weapon of the shop, a leap day, turns
  // below 0; --json says what changed, and the log keeps it.
  ASSERT_EQ(Run({"set", "3", "Weapon=" + Trim(DecodeWeapon(g.File("weapons.dat").substr(kWeaponRecordLength)).Name),
                 "LastPlayed=02-29-2028", "Turns=-2", "--json"}),
            0)
      << err;
  const Json changes = Json::parse(out);
  EXPECT_EQ(changes["number"], 3);
  ASSERT_EQ(changes["changes"].size(), 3u) << out;
  // The changes come in the order of the command line, so Turns is at index 2. The JSON names the
  // field "turns" as the players' JSON does, while the log keeps the spelling of the command.
  EXPECT_EQ(changes["changes"][2], (Json{{"field", "turns"}, {"from", 50}, {"to", -2}}));
  EXPECT_EQ(PlayerAt(3).Turns, -2);
  const std::string log = g.File("nightfang.log");
  // The log line gives old and new value of each field, so a sysop can undo an edit by hand. The
  // player is named as he was before it.
  EXPECT_NE(log.find("2026-12-24 12:00:00 nightfang-admin set player 1 (ALICE SMITH): Money 50000 -> 123 "
                     "Clan 2 -> 3 FirstName Ayame -> Kage Rank Level 2 Ninja Master -> DEAD\n"),
            std::string::npos)
      << log;
  // The line is checked only up to the arrow, since the new weapon's name comes from weapons.dat.
  EXPECT_NE(log.find("nightfang-admin set player 3 (BOB JONES): Weapon KNIFE -> "), std::string::npos) << log;
}

// Two kinds of holder stop an edit: a session that has this one player, and a reset that has the
// whole city. The inner block ends the session's hold before the reset asks for its own.
TEST_F(AdminTest, WritesAreRefusedWhileThePlayerIsInUseOrTheCityIsReset) {
  const std::string before = g.File("player.dat");
  {
    WorldLock session;
    std::string why;
    PlayerUse use;
    ASSERT_TRUE(session.Open(g.dir.string(), &why)) << why;
    // The mark on player 3 alone is enough to refuse both set and delete of that record.
    ASSERT_EQ(session.MarkOnline(3, &use, &why), LockResult::kTaken);
    EXPECT_EQ(Run({"set", "3", "Money=1"}), 1);
    EXPECT_NE(err.find("player 3 is in use on a node"), std::string::npos) << err;
    EXPECT_EQ(Run({"delete", "3"}), 1);
    EXPECT_NE(err.find("player 3 is in use on a node"), std::string::npos) << err;
    EXPECT_EQ(g.File("player.dat"), before);
    // Another player is free to edit meanwhile.
    EXPECT_EQ(Run({"set", "1", "Turns=7"}), 0) << err;
  }
  // Declared after the block has closed. While the session above still held its lock,
  // HoldExclusive would not come back as taken.
  WorldLock reset;
  std::string why;
  ASSERT_TRUE(reset.Open(g.dir.string(), &why)) << why;
  ASSERT_EQ(reset.HoldExclusive(&why), LockResult::kTaken);
  // A new snapshot is needed: Turns=7 for player 1 has changed the file since before was read.
  const std::string during = g.File("player.dat");
  EXPECT_EQ(Run({"set", "3", "Money=1"}), 1);
  EXPECT_NE(err.find("the city is being reset"), std::string::npos) << err;
  EXPECT_EQ(g.File("player.dat"), during);
}

// Bob goes first, with no letter waiting for him, then Alice, who has one. The order lets the test
// see both that foreign letters stay and that her own are freed.
TEST_F(AdminTest, DeleteFreesTheRecordAndTheLettersAsRetiringDoes) {
  // Without a number nothing is deleted; the usage line is the whole of the error text.
  EXPECT_EQ(Run({"delete"}), 2);
  EXPECT_EQ(err, "usage: nightfang-admin delete N [--json]\n");
  const std::string mail = g.File("mess.dat");
  ASSERT_EQ(Run({"delete", "3"}), 0) << err;
  EXPECT_EQ(out, "player 3 deleted; the record is free\n");
  // What a freed record keeps and loses: it takes the free record's contents and the day of the
  // deletion, but stays in Bob's street 7.
  PlayerRecord freed = Freed();
  freed.LastPlayed = "12-24-2026";
  freed.Street = 7;
  // Copied from the record on the disk, so the comparison below puts no demand on this field.
  freed.LastStreet = PlayerAt(3).LastStreet;
  // From the third record to the end of the file, so the comparison also shows that nothing was
  // appended and that the file was not cut.
  EXPECT_EQ(g.File("player.dat").substr(2 * kPlayerRecordLength), EncodePlayer(freed));
  // Bob's guards stay in street 7 and still name his record, as after K.
  EXPECT_EQ(Street(7).GuardOwner, 3);
  EXPECT_EQ(g.File("mess.dat"), mail);  // no letter was his

  // Alice's waiting letter goes with her: no letter is left to nobody.
  ASSERT_EQ(Run({"delete", "1", "--json"}), 0) << err;
  // The JSON counts the letters that were freed, which the text for player 3 above has no word of.
  EXPECT_EQ(Json::parse(out), (Json{{"number", 1}, {"deleted", true}, {"lettersFreed", 1}}));
  // The letter keeps its slot and becomes equal to a read one; it is not taken out, which would
  // move the letters behind it.
  EXPECT_EQ(g.File("mess.dat").substr(0, kMailRecordLength), EncodeMail(ReadLetter()));
  // Bob's guards still name record 3, now free, and this is no problem to check. A guard owner
  // becomes one when his number is past the end of player.dat, as the next test shows.
  EXPECT_EQ(Run({"check"}), 0) << out;
  const std::string log = g.File("nightfang.log");
  EXPECT_NE(log.find("nightfang-admin delete player 3 (BOB JONES): the record freed, 0 waiting "
                     "letters to him freed\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("nightfang-admin delete player 1 (ALICE SMITH): the record freed, 1 waiting "
                     "letter to him freed\n"),
            std::string::npos)
      << log;
}

// Damages each record file it covers in a different way, compares the full list of findings,
// repairs, and then looks at each repaired value. The counts depend on the order of the damage:
// the file sizes named in the comments are those after all of it is written.
TEST_F(AdminTest, CheckFindsEachKindOfProblemAndRepairMendsThemAfterABackup) {
  PlayerRecord alice = PlayerAt(1), bob = PlayerAt(3);
  alice.Clan = 9;      // no command makes a clan 9
  bob.Street = 250;    // a street outside the city
  bob.Turns = -3;      // a move costs a turn even at none: no problem
  WritePlayers({alice, Freed(), bob});
  // A record of zero bytes, as a crash can leave one.
  proc::WriteFile(g.dir / "player.dat", g.File("player.dat") + std::string(kPlayerRecordLength, '\0'));
  StreetRecord s7 = Street(7), s9 = Street(9), s10 = Street(10), s12 = Street(12);
  // Kept before the damage, since the repair has to bring back this very link. Links[1] is the one
  // the messages call Link2.
  const int32_t link2 = s12.Links[1];
  s7.GuardOwner = 9;   // player.dat has 4 records
  s9.Dojo = 4;         // camps.dat has 2
  s10.Store = 8;       // shops.dat has 5
  s12.Links[1] = 201;  // a link outside 1 to 200
  PutStreet(7, s7);
  PutStreet(9, s9);
  PutStreet(10, s10);
  PutStreet(12, s12);
  // The third letter goes to a name that no record of player.dat has, the state delete avoids by
  // freeing a player's letters.
  proc::WriteFile(g.dir / "mess.dat", g.File("mess.dat") +
                                          EncodeMail(Letter("Bob", "Jones", "NOBODY", "HERE")));
  // A dojo no street names (streetgen rebuilt the city), then 7 bytes.
  DojoRecord orphan;
  orphan.Name = "ORPHAN";
  // Gives camps.dat two whole records and 7 loose bytes. The loose bytes are reported as dojo 3
  // but do not count as a dojo: check speaks of 2 when a street names dojo 4.
  proc::WriteFile(g.dir / "camps.dat", g.File("camps.dat") + EncodeDojo(orphan) + "PARTIAL");
  // Taken after the last damage and before the repair, because the backup must hold the damaged
  // files as they were.
  const std::map<std::string, std::string> damaged = Files();

  ASSERT_EQ(Run({"check"}), 1);
  // Calls the check directly, to compare file, record and field without the wording. The screen
  // text is tested further down with a few samples.
  const std::vector<WorldProblem> found = CheckWorld(g.dir.string());
  std::vector<std::string> where;
  for (const WorldProblem& p : found) where.push_back(p.file + " " + std::to_string(p.record) + " " + p.field);
  // The order counts too: the partial record first, then streets, players, the dojo no street
  // names, and letters. A finding about a whole record has an empty field, hence the space at the
  // end of "camps.dat 3 ". Bob's turns of -3 are absent because they are allowed.
  EXPECT_EQ(where, (std::vector<std::string>{
                       "camps.dat 3 ", "map.dat 7 GuardOwner", "map.dat 9 Dojo",
                       "map.dat 10 Store", "map.dat 12 Link2", "player.dat 1 Clan",
                       "player.dat 3 Street", "player.dat 4 ", "camps.dat 2 ",
                       "mess.dat 3 ToBbsFirst"}));
  EXPECT_NE(out.find("camps.dat dojo 3: a partial record of 7 bytes at the end\n    repair: cut off\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("map.dat street 7 GuardOwner: names player 9, but player.dat has 4\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("map.dat street 12 Link2: leads to street 201, outside 0 to 200 (0 is no link)"),
            std::string::npos) << out;
  EXPECT_NE(out.find("player.dat player 4: holds nothing but zero bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("camps.dat dojo 2: stands in no street of map.dat\n    repair: freed\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("mess.dat letter 3 ToBbsFirst: a letter to NOBODY HERE, who is no player"),
            std::string::npos) << out;
  // The line break before the 10 makes sure that the number is not the tail of a longer one. The
  // hint at --repair appears because there is something the repair can mend.
  EXPECT_TRUE(out.ends_with("\n10 problems found; nightfang-admin check --repair puts them right\n")) << out;

  // The status is 0 because the world is checked again after the repair and nothing is left; the
  // problems found at the start do not make it 1.
  ASSERT_EQ(Run({"check", "--repair"}), 0) << out << err;
  EXPECT_NE(out.find("copied into " + (g.dir / "backup-20261224-101500").string()),
            std::string::npos) << out;
  EXPECT_NE(out.find("repaired; the second check is clean"), std::string::npos) << out;
  for (const auto& [name, bytes] : damaged) {
    // The copy holds the bytes from before the repair, so a repair the sysop does not like can be
    // taken back.
    EXPECT_EQ(proc::ReadFile(g.dir / "backup-20261224-101500" / name), bytes) << name;
  }
  EXPECT_TRUE(CheckWorld(g.dir.string()).empty());
  EXPECT_EQ(Run({"check"}), 0) << out;

  // What each repair set.
  EXPECT_EQ(g.File("camps.dat").size(), 2 * kDojoRecordLength);
  EXPECT_EQ(Trim(DecodeDojo(g.File("camps.dat").substr(kDojoRecordLength)).Name), kFreeDojoName);
  EXPECT_TRUE(IsFreePlayer(PlayerAt(4)));
  EXPECT_EQ(PlayerAt(3).Turns, -3);
  // A value with no right answer gets a plain one: clan 9 becomes 1, and street 250 becomes 0.
  EXPECT_EQ(PlayerAt(1).Clan, 1);
  EXPECT_EQ(PlayerAt(3).Street, 0);
  // Guards without a known owner cannot stay, so the number of guards, the owner and the clan go
  // to 0 together. The dojo in the same street has nothing to do with it and is checked below as
  // unchanged.
  EXPECT_EQ(Street(7).Guards, 0);
  EXPECT_EQ(Street(7).GuardOwner, 0);
  EXPECT_EQ(Street(7).GuardClan, 0);
  EXPECT_EQ(Street(9).Dojo, 0);
  // Not simply 0: the store is worked out again from the street's number, since its right value
  // can be known.
  EXPECT_EQ(Street(10).Store, StoreForStreet(10));
  EXPECT_EQ(Street(12).Links[1], link2);  // MAP.LST's
  // The letter to nobody is freed in its slot, with the mark of a read letter in the sender's
  // name.
  EXPECT_EQ(Trim(DecodeMail(g.File("mess.dat").substr(2 * kMailRecordLength)).FromFirst), "@");
  // Everything else is as it was.
  EXPECT_EQ(g.File("mess.dat").substr(0, kMailRecordLength),
            damaged.at("mess.dat").substr(0, kMailRecordLength));
  EXPECT_EQ(Street(7).Dojo, 1);

  // One line for the whole repair, with the count and the place of the backup, so that the log
  // alone tells where the old files are.
  EXPECT_NE(g.File("nightfang.log").find("2026-12-24 12:00:00 nightfang-admin check --repair: 10 "
                                          "problems found, the record files copied into " +
                                          (g.dir / "backup-20261224-101500").string() + " first\n"),
            std::string::npos)
      << g.File("nightfang.log");

  // A second repair finds nothing and makes no backup; --keep 1 leaves
  // only the newest backup (a directory that is no backup stays).
  fs::create_directory(g.dir / "backup-20261101-080000");
  // Its name starts like a backup's but has no date and time behind it, so the clearing of old
  // backups must pass it by.
  fs::create_directory(g.dir / "backup-notes");
  // Two real backups exist now, from 20261101 and from the repair above. Keeping 1 removes the
  // older one, even though this run made no backup itself.
  ASSERT_EQ(Run({"check", "--repair", "--keep", "1"}), 0);
  EXPECT_EQ(out, "clean: no problems found, nothing to repair\n"
                 "old backup backup-20261101-080000 removed\n");
  EXPECT_TRUE(fs::is_directory(g.dir / "backup-20261224-101500"));
  EXPECT_TRUE(fs::is_directory(g.dir / "backup-notes"));
  // --keep belongs to a repair; a plain check changes nothing and refuses it as a command line
  // mistake.
  EXPECT_EQ(Run({"check", "--keep", "1"}), 2);
  ASSERT_EQ(Run({"check", "--repair", "--json"}), 0);
  // With nothing to do the keys are all still there, with an empty text and empty lists, so a
  // script can read them without asking first.
  EXPECT_EQ(Json::parse(out), (Json{{"clean", true},
                                    {"backup", ""},
                                    {"repaired", Json::array()},
                                    {"problems", Json::array()},
                                    {"backupsRemoved", Json::array()}}));
}

// A bad setting stops the door, so check reports it, naming the line; the
// repair leaves it to the sysop. A key the environment sets counts over the
// file's bad value, and that is clean.
TEST_F(AdminTest, CheckReportsABadSettingUnlessTheEnvironmentSetsIt) {
  // The bad value is on the second line, after a comment, so the reported number shows that
  // comment lines are counted.
  proc::WriteFile(g.dir / "nightfang.ini", "# ours\nplayer_limit = lots\n");
  ASSERT_EQ(Run({"check"}), 1);
  // The message wraps at the screen's width: the first line has 78 columns, and a space with
  // "lots" in its quotes would make it 85. The last line has no hint at --repair, because the
  // repair cannot mend this.
  EXPECT_EQ(out,
            "nightfang.ini line 2 player_limit: must be a whole number from 1 to 32767, not\n"
            "    \"lots\"\n"
            "    repair: none: mend the line by hand\n"
            "1 problem found\n");
  ASSERT_EQ(Run({"check", "--json"}), 1);
  // In the JSON the record is the line of the file and the problem is one unbroken text. A script
  // can tell from repairable that the repair will not help.
  EXPECT_EQ(Json::parse(out)["problems"][0],
            (Json{{"file", "nightfang.ini"}, {"record", 2}, {"field", "player_limit"},
                  {"problem", "must be a whole number from 1 to 32767, not \"lots\""},
                  {"repair", "none: mend the line by hand"}, {"repairable", false}}));
  const std::string before = g.File("nightfang.ini");
  EXPECT_EQ(Run({"check", "--repair"}), 1);
  EXPECT_EQ(g.File("nightfang.ini"), before);
  // With nothing it can mend, the repair makes no backup either.
  EXPECT_FALSE(fs::exists(g.dir / "backup-20261224-101500"));

  environment["NIGHTFANG_PLAYER_LIMIT"] = "20";
  EXPECT_EQ(Run({"check"}), 0) << out;
  // 0 is below the smallest limit of 1. The message now names the variable and not the line of the
  // file, since the variable is where the sysop has to change it.
  environment["NIGHTFANG_PLAYER_LIMIT"] = "0";
  EXPECT_EQ(Run({"check"}), 1);
  EXPECT_NE(out.find("the environment: NIGHTFANG_PLAYER_LIMIT must be a whole number from 1 to 32767"),
            std::string::npos)
      << out;
}

// Takes one file away and cuts one street from another. The first damage brings a further finding
// with it, because street 7 names a dojo that is gone with camps.dat.
TEST_F(AdminTest, CheckReportsMissingAndShortFilesAsJson) {
  fs::remove(g.dir / "camps.dat");
  const std::string map = g.File("map.dat");
  // 199 records are left, so street 200 is the one that the repair must build. The full bytes stay
  // in map for the comparison at the end.
  proc::WriteFile(g.dir / "map.dat", map.substr(0, 199 * kStreetRecordLength));
  ASSERT_EQ(Run({"check", "--json"}), 1);
  // Builds one expected finding. Each of the three in this test can be mended, so repairable is
  // fixed at true.
  auto problem = [](const char* file, int record, const char* field, const char* what,
                    const char* fix) {
    return Json{{"file", file},   {"record", record}, {"field", field},
                {"problem", what}, {"repair", fix},   {"repairable", true}};
  };
  // Record 0 stands for the file as a whole. A lost camps.dat counts as holding 0 dojos, so dojo 1
  // of street 7 is out of range and is set to 0 in the same repair.
  EXPECT_EQ(Json::parse(out),
            (Json{{"clean", false},
                  {"problems",
                   {problem("camps.dat", 0, "", "the file is missing", "created empty"),
                    problem("map.dat", 0, "", "holds 199 streets; the city has 200",
                            "the missing streets built from MAP.LST"),
                    problem("map.dat", 7, "Dojo", "names dojo 1, but camps.dat has 0", "set to 0")}}}))
      << out;
  ASSERT_EQ(Run({"check", "--repair"}), 0) << out;
  EXPECT_EQ(g.File("map.dat").size(), kStreetRecordLength * kStreetCount);
  // The links and the store have one right answer and are compared with it; they come from MAP.LST
  // and from the street's number.
  EXPECT_EQ(Street(200).Links, DecodeStreet(map.substr(199 * kStreetRecordLength)).Links);
  EXPECT_EQ(Street(200).Store, StoreForStreet(200));
}

// Something that is no file in a record file's place is reported and left
// for the sysop: nothing waits on it and the repair writes nothing there.
TEST_F(AdminTest, FifoInARecordFilesPlaceIsReportedNotWaitedOn) {
  fs::remove(g.dir / "mess.dat");
  // Opening a FIFO to read waits until somebody opens it to write, and nobody does here. A command
  // that opened it in the plain way would hang the test.
  ASSERT_EQ(::mkfifo((g.dir / "mess.dat").c_str(), 0600), 0);
  ASSERT_EQ(Run({"mail"}), 0);
  // The list is treated as empty: the heading alone, and status 0.
  EXPECT_EQ(out, "slot  from  to  to (BBS name)  date  state\n");
  ASSERT_EQ(Run({"check"}), 1);
  const std::vector<WorldProblem> found = CheckWorld(g.dir.string());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file + ": " + found[0].what, "mess.dat: is not a regular file");
  EXPECT_EQ(Run({"check"}), 1);
  // The repair can do nothing about it, and says so.
  EXPECT_TRUE(out.ends_with("\n1 problem found\n")) << out;
  EXPECT_EQ(Run({"check", "--repair"}), 1);
  // rfind with position 0 asks whether the text starts with this line.
  EXPECT_EQ(out.rfind("nothing the repair can mend:\nmess.dat: is not a regular file\n", 0), 0u) << out;
  EXPECT_TRUE(fs::is_fifo(g.dir / "mess.dat"));
  std::map<std::string, std::string> before;
  // Named one by one, because Files() would also read mess.dat, which is the FIFO now.
  for (const char* name : {"player.dat", "map.dat", "camps.dat", "shops.dat"}) before[name] = g.File(name);
  // The reset looks at its files before it changes the first one, so it is refused with no hall of
  // fame written and the other files as they were.
  EXPECT_EQ(Run({"reset", "--yes"}), 1);
  EXPECT_NE(err.find("mess.dat is not a regular file; nothing was changed"), std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(g.dir / kHallOfFameName));
  for (const auto& [name, bytes] : before) EXPECT_EQ(g.File(name), bytes) << name;
}

// The files the tools append to or make anew are never followed through a
// link planted in the game directory (a more privileged sysop would write
// where it points), and a FIFO is refused, not waited on.
TEST_F(AdminTest, LinksAndFifosWhereTheToolsWriteAreRefused) {
  proc::ScratchDir outside;
  const fs::path target = outside.path / "elsewhere";
  // What is put in the place of the file: a link to a file outside the game directory, or a FIFO.
  enum class Plant { kLink, kFifo };
  // One command and the exact error it must give. The errors differ: the hall of fame is named by
  // its file name alone, news.txt with its whole path.
  struct Case {
    const char* name;
    const char* file;
    Plant plant;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string notAFile = "halloffame.txt is not a regular file";
  const Case cases[] = {
      {"fame of a FIFO", kHallOfFameName, Plant::kFifo, {"fame"}, "nightfang-admin: " + notAFile + "\n"},
      {"fame of a link", kHallOfFameName, Plant::kLink, {"fame"}, "nightfang-admin: " + notAFile + "\n"},
      {"reset into a link", kHallOfFameName, Plant::kLink, {"reset", "--yes"},
       "nightfang-admin: " + notAFile + "; nothing was changed\n"},
      {"prune of a link", "news.txt", Plant::kLink, {"news", "--prune"},
       "nightfang-admin: " + (g.dir / "news.txt").string() + " is not a regular file\n"},
  };
  const std::map<std::string, std::string> before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path planted = g.dir / c.file;
    if (c.plant == Plant::kFifo) {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    } else {
      // The target exists and holds known text, so a command that went through the link would
      // leave a trace in it.
      proc::WriteFile(target, "not the game's\n");
      fs::create_symlink(target, planted);
    }
    EXPECT_EQ(Run(c.args), 1) << out;
    EXPECT_EQ(err, c.error);
    // Compared inside EXPECT_TRUE, so a failure prints this message and not the bytes of all the
    // files.
    EXPECT_TRUE(Files() == before) << "a record file changed";
    if (c.plant == Plant::kLink) {
      EXPECT_EQ(proc::ReadFile(target), "not the game's\n");
    }
    // Removes the link and not what it points to. The next case may plant something under the same
    // name, which would fail while this one is there.
    fs::remove(planted);
  }
  // A link where the backup would go, to nowhere: the backup takes the
  // next name and nothing is made where the link points.
  fs::remove(g.dir / "camps.dat");
  // The link points to nothing, so a test that follows links would call the name free. The missing
  // camps.dat gives the repair a reason to make a backup at all.
  fs::create_symlink(outside.path / "made", g.dir / "backup-20261224-101500");
  EXPECT_EQ(Run({"check", "--repair"}), 0) << err;
  EXPECT_FALSE(fs::exists(outside.path / "made"));
  EXPECT_TRUE(fs::is_regular_file(g.dir / "backup-20261224-101500-2" / "player.dat"));
}

// Follows one reset from its refusals through the backup and the hall of fame to the new city,
// which is compared with streetgen's own work for the same seed.
TEST_F(AdminTest, ResetWritesTheHallOfFameAndBuildsStreetgensCity) {
  const std::map<std::string, std::string> before = Files();
  // The reset asks for --yes on the command line, so a bare "reset" is a usage mistake and changes
  // nothing.
  EXPECT_EQ(Run({"reset"}), 2);
  EXPECT_NE(err.find("reset --yes"), std::string::npos);
  {
    WorldLock session;
    std::string why;
    ASSERT_TRUE(session.Open(g.dir.string(), &why)) << why;
    // A shared hold is what keeps a reset off here, without any player being marked; the block's
    // end lets it go.
    ASSERT_EQ(session.HoldShared(0, &why), LockResult::kTaken);
    EXPECT_EQ(Run({"reset", "--yes"}, "5"), 1);
    EXPECT_NE(err.find("the game is being played"), std::string::npos) << err;
  }
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(fs::exists(g.dir / kHallOfFameName));

  const std::string news = "2026-12-24 11:30 Bob Jones takes street 7.\n";
  proc::WriteFile(g.dir / "news.txt", news);
  // Older backups, one of them made twice in its second.
  for (const char* old : {"backup-20261101-080000", "backup-20261201-080000",
                          "backup-20261201-080000-2", "backup-20261201-080000-10"}) {
    fs::create_directory(g.dir / old);
  }
  // Two backups stay, and the new one counts as the first of them. The other is
  // 20261201-080000-10: the endings compare as numbers, so 10 is newer than 2, where a comparison
  // as text would put "-10" before "-2". The removed ones are listed from the oldest on.
  ASSERT_EQ(Run({"reset", "--yes", "--keep", "2"}, "5"), 0) << err;
  const fs::path backup = g.dir / "backup-20261224-101500";
  EXPECT_EQ(out, "the old season was copied into " + backup.string() + " first\n"
                 "a new season: 2 masters written into halloffame.txt;\n"
                 "players, mail, dojos and news emptied, the city rebuilt\n"
                 "old backup backup-20261101-080000 removed\n"
                 "old backup backup-20261201-080000 removed\n"
                 "old backup backup-20261201-080000-2 removed\n");
  // The old season can be put back: its files and news are in the backup.
  for (const auto& [name, bytes] : before) EXPECT_EQ(proc::ReadFile(backup / name), bytes) << name;
  EXPECT_EQ(proc::ReadFile(backup / "news.txt"), news);
  EXPECT_EQ(g.File("news.txt"), "");
  EXPECT_TRUE(fs::is_directory(g.dir / "backup-20261201-080000-10"));
  const std::string log = g.File("nightfang.log");
  EXPECT_NE(log.find("nightfang-admin reset: a new season, 2 masters into halloffame.txt, the old "
                     "season copied into " + backup.string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("nightfang-admin prune: backup-20261101-080000 removed\n"), std::string::npos)
      << log;
  // Alice's rank is higher, though Bob has more power.
  EXPECT_EQ(g.File(kHallOfFameName),
            "12-24-2026 | 1 | Ayame Kuro | The Bushido Son | Level 2 Ninja Master | 300 | 50000\n"
            "12-24-2026 | 2 | Bob Jones | So JoHu Kwan | Level 1 Ninja Master | 2000 | 50000\n");

  // streetgen with the same seed in an empty directory builds the same world.
  proc::ScratchDir fresh;
  // streetgen builds its streets from MAP.LST, so the empty directory needs the same copy.
  fs::copy_file(g.dir / "MAP.LST", fresh.path / "MAP.LST");
  std::istringstream yes("Y\n");
  std::ostringstream screen, errors;
  // The same seed as the reset above. The files can be equal only if the reset draws its random
  // numbers in the same order as streetgen, so one additional draw in either shows here.
  Random random = MakeRandom("5");
  ASSERT_EQ(RunStreetgen(fresh.path.string(), yes, screen, errors, false, random), 0);
  for (const auto& [name, length] : proc::RecordFiles()) {
    EXPECT_EQ(g.File(name), proc::ReadFile(fresh.path / name)) << name;
  }
  EXPECT_EQ(g.File("player.dat"), "");

  // The level and the numbers are read back out of the lines of halloffame.txt; the table shows
  // the level as 2 where the file and the JSON have the whole rank.
  ASSERT_EQ(Run({"fame"}), 0);
  EXPECT_EQ(out,
            "season ended  place  master      clan             level  power  money\n"
            "12-24-2026    1      Ayame Kuro  The Bushido Son  2      300    50000\n"
            "12-24-2026    2      Bob Jones   So JoHu Kwan     1      2000   50000\n");
  ASSERT_EQ(Run({"fame", "--json"}), 0);
  EXPECT_EQ(Json::parse(out),
            (Json{{{"date", "12-24-2026"}, {"place", 1}, {"name", "Ayame Kuro"},
                   {"clan", "The Bushido Son"}, {"rank", "Level 2 Ninja Master"}, {"power", 300},
                   {"money", 50000}},
                  {{"date", "12-24-2026"}, {"place", 2}, {"name", "Bob Jones"},
                   {"clan", "So JoHu Kwan"}, {"rank", "Level 1 Ninja Master"}, {"power", 2000},
                   {"money", 50000}}}));
  // The new city with its emptied files has to pass the check with no findings.
  EXPECT_EQ(Run({"check"}), 0) << out;
}

// The same news goes through display and pruning, with one line that has no date. That line is
// left out of the list but survives the pruning.
TEST_F(AdminTest, NewsIsShownAndPrunedToTheDaysKept) {
  const std::string news =
      "2026-12-20 09:15 Old Crow retires.\n"
      "2026-12-22 23:59 Bob Jones builds the dojo LOTUS in street 7.\n"
      "a line of the sysop's own\n"
      "2026-12-23 00:00 Ayame Kuro joins The Bushido Son.\n"
      "2026-12-24 11:30 Bob Jones takes street 7.\n";
  proc::WriteFile(g.dir / "news.txt", news);
  ASSERT_EQ(Run({"news"}), 0) << err;
  EXPECT_EQ(out,
            "every dated line of news.txt, 2026-12-20 to 2026-12-24, in file order\n"
            "(callers see today's and yesterday's with N)\n"
            "date        time   news\n"
            "2026-12-20  09:15  Old Crow retires.\n"
            "2026-12-22  23:59  Bob Jones builds the dojo LOTUS in street 7.\n"
            "2026-12-23  00:00  Ayame Kuro joins The Bushido Son.\n"
            "2026-12-24  11:30  Bob Jones takes street 7.\n");
  ASSERT_EQ(Run({"news", "--json"}), 0) << err;
  const Json items = Json::parse(out);
  // Five lines are in the file and four are shown, the undated one being skipped.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (Json{{"date", "2026-12-20"}, {"time", "09:15"}, {"text", "Old Crow retires."}}));
  EXPECT_EQ(items[3]["text"], "Bob Jones takes street 7.");

  // Two days kept: today and yesterday. A bad setting prunes nothing.
  settings["NIGHTFANG_NEWS_DAYS"] = "0";
  EXPECT_EQ(Run({"news", "--prune"}), 1);
  EXPECT_NE(err.find("NIGHTFANG_NEWS_DAYS must be"), std::string::npos) << err;
  EXPECT_EQ(g.File("news.txt"), news);
  // The cut is made by the calendar day: on 12-24 two days are the 24th and the 23rd. The line of
  // 12-22 23:59 goes and that of 12-23 00:00 stays, though they are a minute apart. With the line
  // of 12-20 that makes 2 dropped.
  settings["NIGHTFANG_NEWS_DAYS"] = "2";
  ASSERT_EQ(Run({"news", "--prune"}), 0) << err;
  EXPECT_EQ(out, "2 lines of news older than 2 days dropped\n");
  EXPECT_EQ(g.File("news.txt"),
            "a line of the sysop's own\n"
            "2026-12-23 00:00 Ayame Kuro joins The Bushido Son.\n"
            "2026-12-24 11:30 Bob Jones takes street 7.\n");
  EXPECT_NE(g.File("nightfang.log").find("nightfang-admin news --prune: 2 lines of news older than "
                                          "2 days dropped\n"),
            std::string::npos);
  // A second pruning on the same day finds nothing more to drop and still answers with a full JSON
  // value.
  ASSERT_EQ(Run({"news", "--prune", "--json"}), 0) << err;
  EXPECT_EQ(Json::parse(out), (Json{{"dropped", 0}, {"daysKept", 2}}));
  EXPECT_EQ(Run({"check", "--prune"}), 2);
}

// Mistakes on the command line give status 2, a directory that holds no game gives 1, and a
// request for help gives 0.
TEST_F(AdminTest, CommandLineMistakesHelpAndOtherDirectories) {
  for (const char* name : {"players", "player", "set", "delete", "streets", "street", "mail",
                           "dojos", "check", "reset", "fame", "news"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run({name, "--help"}), 0);
    EXPECT_EQ(out.rfind(std::string("usage: nightfang-admin ") + name, 0), 0u) << out;
  }
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.find("  check [--repair [--keep N]] [--json]\n"), std::string::npos) << out;
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(Run({"frobnicate"}), 2);
  EXPECT_NE(err.find("no command \"frobnicate\""), std::string::npos);
  EXPECT_EQ(Run({"players", "--colour"}), 2);
  // --repair is a known option, but of check; each command takes its own options and refuses those
  // of others.
  EXPECT_EQ(Run({"players", "--repair"}), 2);

  proc::ScratchDir elsewhere;
  g.dir = elsewhere.path;
  EXPECT_EQ(Run({"players"}), 1);
  EXPECT_NE(err.find("is not a game directory"), std::string::npos) << err;
  // Not even a lock file or a log may be left behind in a directory that is not the game's.
  EXPECT_TRUE(fs::is_empty(elsewhere.path));
}

}  // namespace

namespace {

// The real game on a pty: while Jane plays, the editor sees her online and
// leaves her record alone; after she leaves it may change it, and a reset
// waits for the game to be over.
TEST(AdminProcess, PlayerOnlineInTheGameIsShownAndNotEdited) {
  proc::GameDir g;
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());
  // Declared after g and so destroyed before it, while the game directory still exists.
  proc::Door door;
  proc::SpawnOnPty(door, g);
  ASSERT_NO_FATAL_FAILURE(proc::Enrol(door));
  // At the prompt Jane is enrolled and her session holds her record. Asking for the players
  // earlier could find no record yet.
  ASSERT_TRUE(door.WaitFor(proc::kPrompt)) << proc::Escaped(door.seen);

  auto run = [&](const std::vector<std::string>& args, std::string* out, std::string* err) {
    return Admin(g.dir, args, out, err);
  };
  std::string out, err;
  ASSERT_EQ(run({"players", "--json"}, &out, &err), 0) << err;
  const Json players = Json::parse(out);
  // BuildCity leaves no players, so Jane is the first and only record, number 1.
  ASSERT_EQ(players.size(), 1u) << out;
  EXPECT_EQ(players[0]["bbsFirstName"], "JANE");
  EXPECT_EQ(players[0]["state"], "online");
  const std::string before = g.File("player.dat");
  EXPECT_EQ(run({"set", "1", "Money=5"}, &out, &err), 1);
  EXPECT_NE(err.find("player 1 is in use on a node"), std::string::npos) << err;
  // The reset is refused by any running game, whoever plays, while the edit above was refused
  // because of this one player.
  EXPECT_EQ(run({"reset", "--yes"}, &out, &err), 1);
  EXPECT_NE(err.find("the game is being played"), std::string::npos) << err;
  EXPECT_EQ(g.File("player.dat"), before);

  door.Type("q\r");
  ASSERT_TRUE(door.WaitFor("] :")) << proc::Escaped(door.seen);
  door.Type("y\r");
  // The session's hold ends with its process, so the edit below has to wait for the exit; without
  // this it could still be refused.
  ASSERT_TRUE(door.WaitExit(10));
  EXPECT_EQ(run({"set", "1", "Money=5"}, &out, &err), 0) << err;
  EXPECT_EQ(DecodePlayer(g.File("player.dat")).Money, 5);
  // What the real game wrote, together with the edit, must count as a sound world to check.
  EXPECT_EQ(run({"check"}, &out, &err), 0) << out;
}

// The real game on a pty, on a node its DOOR.SYS calls 3: who and players
// name the node while Jane plays. Her session is killed: who no longer
// shows her, and check writes the end line her session could not write,
// once.
TEST(AdminProcess, WhoNamesTheNodeAndCheckNamesAKilledSession) {
  proc::GameDir g;
  // The entry at index 3 carries the node. The file has to be written again before the door is
  // started, since the game reads its node from there.
  g.doorSys[3] = "3";
  g.WriteDoorSys();
  proc::Door door;
  proc::SpawnOnPty(door, g);
  ASSERT_NO_FATAL_FAILURE(proc::Enrol(door));
  ASSERT_TRUE(door.WaitFor(proc::kPrompt)) << proc::Escaped(door.seen);
  std::string out, err;
  auto run = [&](const std::vector<std::string>& args) { return Admin(g.dir, args, &out, &err); };

  ASSERT_EQ(run({"who", "--json"}), 0) << err;
  const Json who = Json::parse(out);
  ASSERT_EQ(who.size(), 1u) << out;
  EXPECT_EQ(who[0]["node"], 3);
  EXPECT_EQ(who[0]["caller"], "JANE ROE");
  EXPECT_EQ(who[0]["player"], 1);
  EXPECT_EQ(who[0]["master"], "JANE ROE");
  EXPECT_EQ(who[0]["street"], 1);
  const std::string started = who[0]["started"];
  // A date and a time such as 2026-12-24 12:00:00: 10 characters, a space and 8 more.
  ASSERT_EQ(started.size(), 19u) << out;
  // who and the session log must agree on the start, because the end line that check writes later
  // names the session by it.
  EXPECT_NE(g.File(kSessionLogName).find(started + " node 3 start \"JANE ROE\""), std::string::npos)
      << g.File(kSessionLogName);
  ASSERT_EQ(run({"who"}), 0) << err;
  EXPECT_EQ(out.substr(0, out.find('\n') + 1).find("node  caller"), 0u) << out;
  EXPECT_NE(out.find("3     JANE ROE  JANE ROE  1       " + started), std::string::npos) << out;
  ASSERT_EQ(run({"players", "--json"}), 0) << err;
  EXPECT_EQ(Json::parse(out)[0]["state"], "online");
  EXPECT_EQ(Json::parse(out)[0]["node"], 3);
  ASSERT_EQ(run({"players"}), 0) << err;
  // The table gives the node in place of the word "online"; the JSON has both the state and the
  // node.
  EXPECT_TRUE(out.ends_with("  node 3\n")) << out;

  ::kill(door.pid, SIGKILL);
  // SIGKILL cannot be caught, so the session has no chance to log its end. Its exit is awaited so
  // that the next command cannot still find it running.
  ASSERT_TRUE(door.WaitExit(5));
  ASSERT_EQ(run({"who", "--json"}), 0) << err;
  EXPECT_EQ(Json::parse(out).size(), 0u) << "no ghost: " << out;
  ASSERT_EQ(run({"players", "--json"}), 0) << err;
  EXPECT_EQ(Json::parse(out)[0]["state"], "offline");
  // The first check writes the end line. The second must see that it is there and add nothing,
  // though both leave with status 0, since a killed session is no damage to the world.
  for (int again = 0; again < 2; ++again) {
    ASSERT_EQ(run({"check"}), 0) << out << err;
    const std::string log = g.File(kSessionLogName);
    const std::string ended = " node 3 end \"JANE ROE\" started " + started + ": ended without a word\n";
    const size_t at = log.find(ended);
    EXPECT_NE(at, std::string::npos) << log;
    // Searches on from just behind the first match. If there was none, at + 1 wraps round to 0 and
    // the whole log is searched again, so the failure reported is the one above.
    EXPECT_EQ(log.find(ended, at + 1), std::string::npos) << "named once\n" << log;
  }
}


}  // namespace
