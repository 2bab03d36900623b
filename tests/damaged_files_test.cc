// Damaged and hostile record and text files in whole sessions: a partial
// record at the end of a file, a city of fewer than 200 streets, records of
// nothing but 0 or 255 bytes, numbers outside the city, and text files that
// are empty, binary or one long line. The session goes on, shows what the
// files hold, writes only what it plays, and never leaves the player in a
// street outside the city. (The readers of the BBS's files are tried the
// same way in drop_files_test.cc and by the fuzz targets.)
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "game/game.h"
#include "records/layouts.h"
#include "tests/session_harness.h"

namespace {

const std::string kInput = "\x1b[0;1;37m";
const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :" + kInput;
const std::string kGameError = "An error has accured";

void WriteBytes(SessionHarness& h, const std::string& name, const std::string& bytes) {
  std::ofstream out(h.GameFile(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(static_cast<bool>(out)) << name;
}

void WriteRecords(SessionHarness& h, const std::string& name, const std::vector<std::string>& records,
                  const std::string& tail = "") {
  std::string all;
  for (const std::string& r : records) all += r;
  WriteBytes(h, name, all + tail);
}

StreetRecord MakeStreet(std::array<int32_t, 6> links, int32_t store = 0) {
  StreetRecord r;
  r.Links = links;
  r.Store = store;
  r.LastMaster = "Old Timer";
  return r;
}

// The caller, a returning player of clan 2 (Kage Maru).
PlayerRecord Caller(int32_t street, int32_t lastStreet = 0) {
  PlayerRecord r = SessionHarness::NewPlayer("JOHN", "DOE", "Kage", "Maru", 2);
  r.Street = street;
  r.LastStreet = lastStreet;
  return r;
}

void LogOnReturning(SessionHarness& h) {
  h.Keys("\r");  // title
  h.Keys(" ");   // stats
}

void LogOnNew(SessionHarness& h) {
  h.Keys("\r");  // title
  h.Keys("1\r");
  h.Keys("N\r");
  h.Keys(" ");  // stats
}

std::string Record(const std::string& file, size_t length, int n) {
  return file.substr(static_cast<size_t>(n - 1) * length, length);
}

// --- A partial record at the end of a file -----------------------------------

TEST(DamagedFilesTest, PartialRecordAtTheEndIsOverwrittenByTheNextAppend) {
  struct Case {
    const char* file;
    size_t length;
    void (*world)(SessionHarness& h, const std::string& tail);
    void (*script)(SessionHarness& h);
    void (*check)(const std::string& newRecord);
  };
  const std::string tail(37, 'Z');
  const Case cases[] = {
      {"player.dat", kPlayerRecordLength,
       [](SessionHarness& h, const std::string& t) {
         WriteRecords(h, "player.dat",
                      {EncodePlayer(SessionHarness::NewPlayer("ANN", "LEE", "Ann", "Lee")),
                       EncodePlayer(SessionHarness::NewPlayer("BOB", "RAY", "Bob", "Ray"))},
                      t);
       },
       [](SessionHarness& h) {
         LogOnNew(h);
         Quit(h);
       },
       [](const std::string& r) {
         EXPECT_EQ(Trim(DecodePlayer(r).BbsFirstName), "JOHN");
         EXPECT_EQ(DecodePlayer(r).Money, 50000);
       }},
      {"mess.dat", kMailRecordLength,
       [](SessionHarness& h, const std::string& t) {
         h.WritePlayer(1, Caller(1));
         MailRecord m;
         m.FromFirst = "Ann";
         m.FromLast = "Lee";
         m.ToBbsFirst = "BOB";
         m.ToBbsLast = "RAY";
         WriteRecords(h, "mess.dat", {EncodeMail(m)}, t);
       },
       [](SessionHarness& h) {
         LogOnReturning(h);
         h.Keys("E\r");
         h.Keys("1\r");
         h.Keys("note to self\r");
         h.Keys("\r");
         h.Keys("Y\r");
         h.Expect(" Message Sent....");
         Quit(h);
       },
       [](const std::string& r) {
         EXPECT_EQ(Trim(DecodeMail(r).ToBbsFirst), "JOHN");
         EXPECT_EQ(Trim(DecodeMail(r).Lines[0]), "NOTE TO SELF");
       }},
      {"camps.dat", kDojoRecordLength,
       [](SessionHarness& h, const std::string& t) {
         h.WritePlayer(1, Caller(1));
         DojoRecord d;
         d.Name = "IRON LOTUS";
         WriteRecords(h, "camps.dat", {EncodeDojo(d)}, t);
       },
       [](SessionHarness& h) {
         LogOnReturning(h);
         h.Keys("B\r");
         h.Keys("Y\r");
         h.Keys("crane\r");
         h.Keys("Y\r");
         h.Keys("L\r");
         Quit(h);
       },
       [](const std::string& r) { EXPECT_EQ(Trim(DecodeDojo(r).Name), "CRANE"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SessionHarness h;
    c.world(h, tail);
    const std::string before = h.FileBytes(c.file);
    const size_t whole = before.size() / c.length;
    c.script(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    const std::string after = h.FileBytes(c.file);
    ASSERT_EQ(after.size(), (whole + 1) * c.length) << "the partial record is overwritten";
    EXPECT_EQ(after.substr(0, whole * c.length), before.substr(0, whole * c.length));
    c.check(Record(after, c.length, static_cast<int>(whole) + 1));
  }
}

// --- Fewer than 200 streets ----------------------------------------------------

TEST_F(SessionTest, MissingStreetsReadBlankAndThePlayerStaysInTheCity) {
  // Five streets; street 5 leads to street 150, which map.dat lacks.
  std::vector<std::string> streets;
  for (int n = 1; n <= 5; ++n) streets.push_back(EncodeStreet(MakeStreet({1, 0, 0, 0, 0, 0})));
  streets[4] = EncodeStreet(MakeStreet({150, 1, 0, 0, 0, 0}));
  WriteRecords(*this, "map.dat", streets);
  WritePlayer(1, Caller(5, 1));

  LogOnReturning(*this);
  Keys("M\r");
  Keys("150\r");
  Expect("\x1b[0;1;34mStreet #\x1b[0;1;33m150\r\n\x1b[0;1;34mStores: \x1b[0;1;33mNone\r\n"
         "\x1b[0;1;34mDojo's: \x1b[0;1;33mNone\r\n");
  Expect("\x1b[0;1;34mStreets Lead to: \r\n");
  // A street without links: no move is possible, and nothing lies beyond.
  Keys("M\r");
  Expect("\x1b[0;1;35mStreets lead to quadrants: \r\n\r\n");
  Keys("1\r");
  Expect("There is no such street Ninja Warrior!");
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);

  EXPECT_EQ(Player(1).Street, 150);
  EXPECT_EQ(Player(1).LastStreet, 5);
  const std::string map = FileBytes("map.dat");
  ASSERT_EQ(map.size(), 150 * kStreetRecordLength) << "whole records up to the street written";
  EXPECT_EQ(Trim(DecodeStreet(Record(map, kStreetRecordLength, 150)).LastMaster), "Kage Maru");
  EXPECT_EQ(Trim(DecodeStreet(Record(map, kStreetRecordLength, 5)).LastMaster), "Kage Maru");
  EXPECT_EQ(Record(map, kStreetRecordLength, 3), streets[2]);

  // The next call starts in street 150 as saved; the author's jump gets
  // the player out again.
  LogOnReturning(*this);
  Expect("\x1b[0;1;34mStreet #\x1b[0;1;33m150\r\n");
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
}

TEST(ShortCityTest, AStreetBeyondTheEndOfMapDatStartsInStreetOne) {
  // A street that map.dat does not reach would read blank, without links,
  // and strand the player; one within it is kept.
  struct Case {
    int streets;  // records in map.dat
    int32_t street;
    int32_t startsIn;
  };
  const Case cases[] = {{0, 7, 1}, {5, 6, 1}, {5, 5, 5}, {7, 7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.streets) + " streets, standing in " + std::to_string(c.street));
    SessionHarness h;
    WriteRecords(h, "map.dat",
                 std::vector<std::string>(static_cast<size_t>(c.streets), EncodeStreet({})));
    h.WritePlayer(1, Caller(c.street));
    LogOnReturning(h);
    h.Expect("\x1b[0;1;34mStreet #\x1b[0;1;33m" + std::to_string(c.startsIn) +
             "\r\n\x1b[0;1;34mStores: \x1b[0;1;33mNone\r\n");
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_EQ(h.Player(1).Street, c.startsIn);
    EXPECT_EQ(h.FileBytes("map.dat").size(),
              static_cast<size_t>(std::max(c.streets, 1)) * kStreetRecordLength);
  }
}

// --- Numbers outside the city and the files --------------------------------------

TEST(DamagedFilesTest, RetreatFromAStreetReachedFromOutsideTheCityGoesToStreetOne) {
  for (int32_t last : {9999, 201, -4}) {
    SCOPED_TRACE(last);
    SessionHarness h;
    h.WritePlayer(1, SessionHarness::NewPlayer("ANN", "LEE", "Ann", "Lee", 1));
    h.WritePlayer(2, Caller(2, last));
    StreetRecord guarded = MakeStreet({1, 0, 0, 0, 0, 0});
    guarded.Guards = 10;
    guarded.GuardOwner = 1;
    guarded.GuardClan = 1;
    WriteRecords(h, "map.dat", {EncodeStreet(MakeStreet({2, 0, 0, 0, 0, 0})), EncodeStreet(guarded)});
    h.Keys("\r");
    h.Keys(" ");
    h.Expect("Command (R,A)? ");
    h.Keys("R\r");
    h.Expect("\x1b[0;1;34mStreet #\x1b[0;1;33m1\r\n");
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_EQ(h.Player(2).Street, 1);
    EXPECT_EQ(h.Player(2).LastStreet, 2);
    EXPECT_EQ(h.FileBytes("map.dat").size(), 2 * kStreetRecordLength);
  }
}

TEST_F(SessionTest, NegativeStoreNumberIsNoStore) {
  WritePlayer(1, Caller(1));
  WriteRecords(*this, "map.dat", {EncodeStreet(MakeStreet({0, 0, 0, 0, 0, 0}, -2))});
  LogOnReturning(*this);
  Keys("V\r");
  Expect("V\r\n\r\n\x1b[0;1;31m There are no stores here! \r\n\a\r\n\r\n" + kPrompt);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
}

// Every record file of nothing but 0 bytes, or of nothing but 255 bytes
// (every number -1, every text of that byte): a newcomer plays through the
// commands that read them, and the records he does not play stay as they
// were.
TEST(DamagedFilesTest, RecordsOfAllZeroOrAll255BytesAreReadAndLeftAlone) {
  for (const char fill : {'\0', '\xff'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(fill)));
    SessionHarness h;
    const std::vector<std::pair<const char*, std::string>> files = {
        {"player.dat", std::string(3 * kPlayerRecordLength, fill)},
        {"map.dat", std::string(kStreetCount * kStreetRecordLength, fill)},
        {"camps.dat", std::string(2 * kDojoRecordLength, fill)},
        {"shops.dat", std::string(5 * kStoreRecordLength, fill)},
        {"mess.dat", std::string(2 * kMailRecordLength, fill)},
    };
    for (const auto& [name, bytes] : files) WriteBytes(h, name, bytes);

    LogOnNew(h);
    if (fill == '\xff') {
      // Street 1 holds -1 guards of clan -1, owned by player -1: a battle,
      // won at the first blow.
      h.Keys("A\r");
      h.Keys("N\r");
      h.Expect("You defeated all the Ninja's!");
    }
    for (const char* command : {"R\r", "L\r", "I\r"}) h.Keys(command);
    h.Keys("M\r");
    h.Keys("-1\r");
    h.Keys("B\r");
    h.Keys("N\r");
    h.Keys("V\r");
    h.Keys("F\r");
    h.Keys("\r");
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_EQ(h.Output().find(kGameError), std::string::npos) << Printable(h.Output());

    const std::string players = h.FileBytes("player.dat");
    ASSERT_EQ(players.size(), 4 * kPlayerRecordLength);
    EXPECT_EQ(players.substr(0, 3 * kPlayerRecordLength), files[0].second);
    EXPECT_EQ(Trim(DecodePlayer(Record(players, kPlayerRecordLength, 4)).BbsFirstName), "JOHN");
    EXPECT_EQ(DecodePlayer(Record(players, kPlayerRecordLength, 4)).Street, 1);
    const std::string map = h.FileBytes("map.dat");
    ASSERT_EQ(map.size(), files[1].second.size());
    EXPECT_EQ(map.substr(kStreetRecordLength), files[1].second.substr(kStreetRecordLength))
        << "only street 1, where he played, is written";
    for (size_t i = 2; i < files.size(); ++i) {
      EXPECT_EQ(h.FileBytes(files[i].first), files[i].second) << files[i].first;
    }
  }
}

// Player numbers are 16-bit: a caller whose record lies beyond 32767 in a
// huge player.dat could never be saved, so he is not taken for that record
// but for a newcomer, and the full file turns him away, writing nothing.
TEST(DamagedFilesTest, RecordBeyondThe16BitPlayerNumbersIsNoOnes) {
  SessionHarness h;
  const std::string other = EncodePlayer(SessionHarness::NewPlayer("ANN", "LEE", "Ann", "Lee", 1));
  std::string players;
  for (int n = 1; n <= 32767; ++n) players += other;
  players += EncodePlayer(Caller(1));
  WriteBytes(h, "player.dat", players);
  h.Keys("\r");  // title
  h.Expect(" Sorry, there are too many players in the game ");
  h.Keys(" ");
  EXPECT_EQ(h.RunSession(), kExitNormal);
  EXPECT_EQ(h.FileBytes("player.dat"), players);
}

// Empty BBS files: a file with fewer lines than the door reads is the door's
// error, before anything reaches the caller or the record files; an empty
// binary GAPBBS.CNF reads as blanks and the call goes on.
TEST(DamagedFilesTest, EmptyBbsFilesEndAsTheDoorSays) {
  struct Case {
    const char* what;
    const char* emptied;  // in the drop directory; null: the configuration file
    bool pcboard;
    int status;
  };
  const Case cases[] = {
      {"configuration", nullptr, false, kExitDoorError},
      {"DOOR.SYS", "DOOR.SYS", false, kExitDoorError},
      {"PCBOARD.DAT", "PCBOARD.DAT", true, kExitDoorError},
      {"GAPBBS.CNF", "GAPBBS.CNF", false, kExitNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionHarness h;
    h.HangUp();
    h.RunSession();  // writes the BBS files
    ASSERT_EQ(h.FileBytes("player.dat"), "");
    h.writeDropFiles = false;
    if (c.pcboard) h.env["DOORMOD"] = "PCB";
    std::string config = h.ConfigPath();
    if (c.emptied == nullptr) {
      config = h.DropDir() + "/empty.cfg";
      std::ofstream(config).close();
    } else {
      std::ofstream(h.DropDir() + "/" + c.emptied, std::ios::trunc).close();
    }
    h.HangUp();
    EXPECT_EQ(h.RunSession(config), c.status);
    if (c.status == kExitDoorError) {
      EXPECT_NE(h.Screen().find("Error in Module DOORMOD. Error # =  62"), std::string::npos)
          << Printable(h.Screen());
      EXPECT_EQ(h.Output(), "") << "nothing reaches the caller";
    } else {
      EXPECT_NE(h.Output().find("Nightfang ]["), std::string::npos);
    }
    EXPECT_EQ(h.FileBytes("player.dat"), "");
  }
}

// --- Text files shown to callers ---------------------------------------------------

TEST(DamagedFilesTest, APresenceRecordThatCannotBeKeptCostsTheSessionNothing) {
  // online.dat is a directory: the caller, newcomer or returning, plays
  // and quits as ever, and the BBS's log says why no slot was taken.
  for (const bool returning : {false, true}) {
    SCOPED_TRACE(returning ? "returning" : "newcomer");
    SessionHarness h;
    std::filesystem::create_directory(h.GameFile("online.dat"));
    if (returning) {
      h.WritePlayer(1, Caller(1));
      LogOnReturning(h);
    } else {
      LogOnNew(h);
    }
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_NE(h.Output().find(kPrompt), std::string::npos) << Printable(h.Output());
    EXPECT_EQ(h.Output().find(kGameError), std::string::npos);
    ASSERT_EQ(h.Players().size(), 1u);
    EXPECT_EQ(Trim(h.Player(1).BbsFirstName), "JOHN");
    const std::vector<std::string>& log = h.LogLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
      return line.find("cannot keep the presence record: ") != std::string::npos;
    }));
  }
}

TEST(DamagedFilesTest, TextFilesAreShownAsTheyAreWhateverTheyHold) {
  const std::string longLine = std::string(1 << 20, 'x') + "\xff";
  // A caller without ANSI gets every byte but the escape sequences.
  const struct {
    std::string content, shown;
  } cases[] = {
      {"", ""},
      {std::string("\0\xff\r\n\xff\0\x1b[999;999H", 16), std::string("\0\xff\r\n\xff\0", 6)},
      {longLine, longLine},
  };
  for (const auto& [content, shown] : cases) {
    SCOPED_TRACE(content.size());
    SessionHarness h;
    h.doorSys.graphics = "NG";  // the plain HELP, not HELPG
    h.doorSys.pageLength = "23";
    h.WritePlayer(1, Caller(1));
    WriteBytes(h, "HELP", content);
    LogOnReturning(h);
    h.Keys("H\r");
    h.Expect("H\r\n\r\n\r\n" + shown + "\r\nView it again? ");
    h.Keys("N\r");
    Quit(h);
    EXPECT_EQ(h.RunSession(), kExitNormal);
    EXPECT_EQ(h.Output().find("MORE - "), std::string::npos) << "no line feeds, no pause";
  }
}

}  // namespace
