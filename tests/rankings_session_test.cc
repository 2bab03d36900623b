// Command L: the list of players in record order.
#include <string>

#include "game/game.h"
#include "game/mail.h"
#include "records/layouts.h"
#include "tests/door_fixture.h"
#include "tests/session_harness.h"

namespace {

const std::string kInput = "\x1b[0;1;37m";
const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :" + kInput;
const std::string kHeading =
    "\r\n\x1b[0;1;31m#       Name       Dojo      Rank\r\n"
    "\x1b[0;1;33m-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n";

// Pads nothing: the caller passes each column with its trailing blanks, so the expected widths can
// be read in the test itself.
std::string Row(const std::string& number, const std::string& name, const std::string& clan,
                const std::string& rank) {
  return "\x1b[0;1;34m" + number + "\x1b[0;1;32m" + name + "\x1b[0;1;31m" + clan +
         "\x1b[0;1;37m" + rank + "\r\n";
}

// The number shown is the record number, not a running count: with 2 and 4 left out the rows read
// 1, 3, 5, 6. The long name in record 3 is shown whole.
TEST_F(SessionTest, ListShowsEveryPlayerButFreeSlots) {
  PlayerRecord caller = NewPlayer("JOHN", "DOE", "Kage", "Maru", 2);
  WritePlayer(1, caller);
  WritePlayer(2, FreePlayer());
  PlayerRecord longName = NewPlayer("BART", "S", "Bartholomew", "Smithers", 3);
  longName.Rank = "DEAD";
  WritePlayer(3, longName);
  // One free BBS name is enough to leave a record out.
  PlayerRecord halfFree = NewPlayer("HALF", "@", "Half", "Free", 1);
  WritePlayer(4, halfFree);
  // The blanks in front of the first name and of the title are stored in the record, but the
  // expected row has neither.
  PlayerRecord ann = NewPlayer("ANN", "LEE", "  Ann", "Lee", 1);
  ann.Rank = " Level 10 Ninja Master";
  WritePlayer(5, ann);
  WritePlayer(6, NewPlayer("NINA", "NG", "Nina", "Ng", 3));

  // The keys are laid down before RunSession plays them, so their order here is the order of the
  // caller's whole visit. The command is typed in lower case and echoed as L.
  Keys("\r");
  Keys(" ");
  Keys("l\r");
  // Titles as stored: a master killed by a mine stays DEAD until his next call.
  Expect("L\r\n" + kHeading +
         Row("1     ", "Kage Maru          ", "2      ", "Level 1 Ninja Master") +
         Row("3     ", "Bartholomew Smithers", "3      ", "DEAD") +
         Row("5     ", "Ann Lee            ", "1      ", "Level 10 Ninja Master") +
         Row("6     ", "Nina Ng            ", "3      ", "Level 1 Ninja Master") + "\r\n\r\n" +
         kPrompt);
  Keys("Q\r");
  Keys("Y\r");
  EXPECT_EQ(RunSession(), kExitNormal);
}

class EmptyListTest : public DoorTest {};

// Calls ListPlayers directly, without a session, so the output holds no prompt or echo. Open
// creates the missing file with no records, and the list must still print its heading and a
// closing line end.
TEST_F(EmptyListTest, EmptyFileShowsTheHeadingAlone) {
  FakeChannel& channel = Remote();
  TempDir dir;
  GameContext g(d, dir.path());
  std::string err;
  ASSERT_TRUE(g.files.players.Open(dir.path() + "/player.dat", kPlayerRecordLength, &err)) << err;
  ASSERT_TRUE(g.world.lock.Open(dir.path(), &err)) << err;  // every game holds one
  ListPlayers(g);
  EXPECT_EQ(channel.output, kHeading + "\r\n");
}

}  // namespace
