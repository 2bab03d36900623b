// Whole sessions of player mail: command E writes a message, the next
// log-on of the recipient shows it and frees its record.
#include <array>
#include <string>
#include <vector>

#include "common/text.h"
#include "game/game.h"
#include "game/mail.h"
#include "records/record_file.h"
#include "tests/door_fixture.h"
#include "tests/session_harness.h"

namespace {

const std::string kClear = "\x1b[2J\x1b[H";
const std::string kInput = "\x1b[0;1;37m";
const std::string kAnyKey = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
const std::string kAnyKeyGone = "\x1b[28D\x1b[K\x1b[0;1;33m";
const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :" + kInput;
const std::string kToday = "12-22-2026";  // the fake clock's date

const std::string kRecipientQuestion =
    "\r\n\x1b[0;1;32mMessage to another Ninja!\r\n\r\n\r\n"
    "\x1b[0;1;34mNinja to send mail to? " + kInput;
const std::string kLinePrompt = "\x1b[0;1;33m-=> \x1b[0;37m" + kInput;
const std::string kSendQuestion = "\r\n\x1b[0;1;31m Send this message? " + kInput;
const std::string kSent = "\r\n\x1b[0;1;35m Message Sent....\r\n\r\n";
const std::string kNoSuchNinja = "\r\n\r\n\x1b[0;1;31m That Ninja doesn't exist!!\r\n\a" + kAnyKey;

// --- Fixtures ----------------------------------------------------------------

void WriteMail(SessionHarness& h, int n, const MailRecord& m) {
  RecordFile file;
  std::string err;
  ASSERT_TRUE(file.Open(h.GameFile("mess.dat"), kMailRecordLength, &err)) << err;
  file.Write(n, EncodeMail(m));
}

std::vector<MailRecord> Mail(const SessionHarness& h) {
  const std::string bytes = h.FileBytes("mess.dat");
  std::vector<MailRecord> mail;
  for (size_t at = 0; at + kMailRecordLength <= bytes.size(); at += kMailRecordLength) {
    mail.push_back(DecodeMail(std::string_view(bytes).substr(at, kMailRecordLength)));
  }
  return mail;
}

MailRecord Message(const std::string& fromFirst, const std::string& fromLast,
                   const std::string& toBbsFirst, const std::string& toBbsLast,
                   const std::string& toFirst, const std::string& toLast,
                   std::array<std::string, 5> lines) {
  MailRecord m;
  m.FromFirst = fromFirst;
  m.FromLast = fromLast;
  m.ToBbsFirst = toBbsFirst;
  m.ToBbsLast = toBbsLast;
  m.ToFirst = toFirst;
  m.ToLast = toLast;
  m.Lines = lines;
  m.Date = "12-01-2026";
  return m;
}

// A record as a delivered message leaves it.
std::string FreedBytes() {
  MailRecord m;
  m.Date = m.FromFirst = m.FromLast = m.ToBbsFirst = m.ToBbsLast = m.ToFirst = m.ToLast = "@";
  for (std::string& line : m.Lines) line = "!@#$%^&*()!@#$%^&*()";
  return EncodeMail(m);
}

// The caller, JOHN DOE playing Kage Maru, and Ann Lee.
PlayerRecord Caller() { return SessionHarness::NewPlayer("JOHN", "DOE", "Kage", "Maru", 2); }
PlayerRecord Ann() { return SessionHarness::NewPlayer("ANN", "LEE", "Ann", "Lee", 1); }

// From the recipient's number to the first line's prompt.
std::string Heading(const std::string& number, const std::string& to) {
  return number + "\r\n\r\n\x1b[0;1;32m Date: \x1b[0;1;36m" + kToday + "\r\n" +
         "\x1b[0;1;32m From: \x1b[0;1;36mKage Maru\r\n\r\n" +
         "\x1b[0;1;32m   To: \x1b[0;1;36m" + to + "\r\n\r\n" +
         "\x1b[0;1;31m                     *** MAXIMUM of 76 characters per line ***\r\n\r\n" +
         kLinePrompt;
}

// One message on the reader's screen, from its clear to its first key.
std::string Shown(int number, const std::string& date, const std::string& from,
                  const std::string& to, const std::array<std::string, 5>& lines) {
  std::string out = kClear + "\r\n\x1b[0;1;32m From the deadman, message: \x1b[0;1;36m " +
                    std::to_string(number) + "\r\n" + "\x1b[0;1;32m Date: \x1b[0;1;36m" + date +
                    "\r\n" + "\x1b[0;1;32m From: \x1b[0;1;36m" + from + "\r\n" +
                    "\x1b[0;1;32m   To: \x1b[0;1;36m" + to + "\r\n\r\n";
  for (const std::string& line : lines) out += "\x1b[0;1;33m" + PadOrCut(line, 79) + "\r\n";
  return out + "\r\n" + kAnyKey;
}

// --- Writing ------------------------------------------------------------------

TEST(SendMailTest, MessageToOneselfIsStoredAndShownNextTime) {
  struct Case {
    const char* what;
    std::vector<std::string> typed;     // each line's keys, in order
    std::array<std::string, 5> stored;  // as typed back by the door
  };
  const std::string longLine(77, 'x');
  const Case cases[] = {
      {"one line", {"hello there", ""}, {"HELLO THERE", "", "", "", ""}},
      {"empty first line kept", {"", "second", ""}, {"", "SECOND", "", "", ""}},
      {"five lines", {"a", "b", "c", "d", "e"}, {"A", "B", "C", "D", "E"}},
      {"76 characters at most", {longLine, ""}, {std::string(76, 'X'), "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionHarness h;
    h.WritePlayer(1, Caller());
    h.WritePlayer(2, Ann());
    LogOn(h);
    h.Keys("e\r");
    h.Expect("E\r\n" + kRecipientQuestion);
    h.Keys("1\r");
    h.Expect(Heading("1", "Kage Maru"));
    for (size_t i = 0; i < c.typed.size(); ++i) {
      h.Keys(c.typed[i] + "\r");
      const bool last = i + 1 == c.typed.size();
      h.Expect(ToUpper(c.typed[i].substr(0, 76)) + "\r\n" + (last ? kSendQuestion : kLinePrompt));
    }
    h.Keys("\r");  // anything but N sends
    h.Expect("\r\n" + kSent + "\r\n" + kPrompt);
    Quit(h);
    ASSERT_EQ(h.RunSession(), kExitNormal);

    const std::vector<MailRecord> mail = Mail(h);
    ASSERT_EQ(mail.size(), 1u);
    const MailRecord& m = mail[0];
    EXPECT_EQ(m.FromFirst, PadOrCut("Kage", 26));
    EXPECT_EQ(m.FromLast, PadOrCut("Maru", 26));
    EXPECT_EQ(m.ToBbsFirst, PadOrCut("JOHN", 16));
    EXPECT_EQ(m.ToBbsLast, PadOrCut("DOE", 16));
    EXPECT_EQ(m.ToFirst, PadOrCut("Kage", 26));
    EXPECT_EQ(m.ToLast, PadOrCut("Maru", 26));
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(m.Lines[i], PadOrCut(c.stored[i], 79)) << i;
    EXPECT_EQ(m.Date, kToday);

    // The next call shows it (one key) and frees its record.
    h.Keys("\r");
    h.Expect(kAnyKeyGone + kClear + "\r\n" + Shown(1, kToday, "Kage Maru", "Kage Maru", c.stored));
    h.Keys(" ");
    h.Expect(kAnyKeyGone + kClear + "\r\n\x1b[0;1;33m              Your Stats");
    h.Keys(" ");
    Quit(h);
    ASSERT_EQ(h.RunSession(), kExitNormal);
    EXPECT_EQ(h.FileBytes("mess.dat"), FreedBytes());
  }
}

// A master who retires takes his waiting letters with him: they are freed
// with his record, so no letter is left for a master who is no more, and
// letters to others stay.
TEST(RetireTest, FreesTheLettersWaitingForTheRetiredMaster) {
  SessionHarness h;
  h.WritePlayer(1, Caller());
  h.WritePlayer(2, Ann());
  const MailRecord toAnn = Message("Kage", "Maru", "ANN", "LEE", "Ann", "Lee",
                                   {"FOR ANN", "", "", "", ""});
  WriteMail(h, 1, toAnn);
  LogOn(h);
  h.Keys("E\r");
  h.Keys("1\r");
  h.Keys("note to self\r");
  h.Keys("\r");
  h.Keys("\r");  // sent
  h.Keys("K\r");
  h.Keys("Y\r");
  ASSERT_EQ(h.RunSession(), kExitNormal);

  const std::vector<MailRecord> mail = Mail(h);
  ASSERT_EQ(mail.size(), 2u);
  EXPECT_EQ(EncodeMail(mail[0]), EncodeMail(toAnn));
  EXPECT_EQ(EncodeMail(mail[1]), FreedBytes());
}

TEST_F(SessionTest, RecipientMustBeAPlayerNumber) {
  // Twelve players: two-digit numbers reach them.
  WritePlayer(1, Caller());
  for (int n = 2; n <= 12; ++n) {
    WritePlayer(n, SessionHarness::NewPlayer("P" + std::to_string(n), "X",
                                            "Pat" + std::to_string(n), "Xu", 1));
  }
  LogOn(*this);
  // Nobody there: the message and the question again.
  Keys("E\r");
  Keys("13\r");
  Expect("13\r\n" + kNoSuchNinja);
  Keys(" ");
  Expect(kAnyKeyGone + kRecipientQuestion);
  Keys("-1\r");
  Expect("-1\r\n" + kNoSuchNinja);
  Keys(" ");
  // No number leaves the command without a word.
  Keys("0\r");
  Expect("0\r\n\r\n" + kPrompt);
  Keys("E\r");
  Keys("\r");
  Expect("\r\n\r\n" + kPrompt);
  Keys("E\r");
  Keys("ab\r");
  Expect("AB\r\n\r\n" + kPrompt);
  Keys("E\r");
  Keys("12\r");
  Expect(Heading("12", "Pat12 Xu"));
  Keys("hi\r");
  Keys("\r");
  Keys("n\r");  // declined: nothing is written
  Expect("N\r\n\r\n" + kPrompt);
  Quit(*this);
  EXPECT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(FileBytes("mess.dat"), "");
}

TEST_F(SessionTest, MessageTakesTheFirstFreedRecord) {
  WritePlayer(1, Caller());
  WritePlayer(2, Ann());
  // Record 1's sender has a free first name only: not free for a letter.
  const MailRecord half = Message("@", "HQ", "BOB", "JONES", "Bob", "Jones", {"A", "", "", "", ""});
  const MailRecord other =
      Message("Ann", "Lee", "BOB", "JONES", "Bob", "Jones", {"HELLO BOB", "", "", "", ""});
  WriteMail(*this, 1, half);
  {
    RecordFile file;
    std::string err;
    ASSERT_TRUE(file.Open(GameFile("mess.dat"), kMailRecordLength, &err)) << err;
    file.Write(2, FreedBytes());
  }
  WriteMail(*this, 3, other);
  const std::string before = FileBytes("mess.dat");

  // Declined: the pause that tells of the free record, then nothing written.
  LogOn(*this);
  Keys("E\r");
  Keys("2\r");
  Keys("see you\r");
  Keys("\r");
  Expect("\r\n" + kAnyKey);
  Keys(" ");
  Expect(kAnyKeyGone + kSendQuestion);
  Keys("N\r");
  Quit(*this);
  ASSERT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(FileBytes("mess.dat"), before);

  LogOn(*this);
  Keys("E\r");
  Keys("2\r");
  Keys("see you\r");
  Keys("\r");
  Keys(" ");
  Keys("Y\r");
  Expect("Y\r\n" + kSent + "\r\n" + kPrompt);
  Quit(*this);
  ASSERT_EQ(RunSession(), kExitNormal);
  const std::vector<MailRecord> mail = Mail(*this);
  ASSERT_EQ(mail.size(), 3u);
  EXPECT_EQ(EncodeMail(mail[0]), EncodeMail(half));
  EXPECT_EQ(mail[1].FromFirst, PadOrCut("Kage", 26));
  EXPECT_EQ(mail[1].ToBbsFirst, PadOrCut("ANN", 16));
  EXPECT_EQ(mail[1].Lines[0], PadOrCut("SEE YOU", 79));
  EXPECT_EQ(EncodeMail(mail[2]), EncodeMail(other));
}

// --- Reading ------------------------------------------------------------------

TEST_F(SessionTest, WaitingMessagesFollowTheBbsName) {
  // The caller retired from record 1 and came back as record 3: mail to his
  // BBS name reaches him, whatever names it was addressed to.
  WritePlayer(1, SessionHarness::FreePlayer());
  WritePlayer(2, Ann());
  WritePlayer(3, Caller());
  const std::array<std::string, 5> noticeLines = {
      "Ann Lee killed you! ", " He stole $10 and gain experiance!", "  and looted your Ninja's",
      " ", " Hunt!"};
  const std::array<std::string, 5> letterLines = {"WELCOME BACK", "", "", "", ""};
  const MailRecord notice = Message("Police", "HQ", "JOHN", "DOE", "Old", "Self", noticeLines);
  const MailRecord forAnn =
      Message("Kage", "Maru", "ANN", "LEE", "Ann", "Lee", {"HI ANN", "", "", "", ""});
  // Delivery compares the BBS names exactly, case included.
  const MailRecord otherCase =
      Message("Ann", "Lee", "John", "Doe", "Kage", "Maru", {"NOT YOU", "", "", "", ""});
  const MailRecord letter = Message("Ann", "Lee", "JOHN", "DOE", "Kage", "Maru", letterLines);
  WriteMail(*this, 1, notice);
  WriteMail(*this, 2, forAnn);
  WriteMail(*this, 3, otherCase);
  WriteMail(*this, 4, letter);

  Keys("\r");  // title
  Expect(kAnyKeyGone + kClear + "\r\n" +
         Shown(1, "12-01-2026", "Police HQ", "Old Self", noticeLines));
  Keys(" ");
  // From the second message on, two keys.
  Expect(kAnyKeyGone + Shown(2, "12-01-2026", "Ann Lee", "Kage Maru", letterLines));
  Keys(" ");
  Expect(kAnyKeyGone + kAnyKey);
  Keys(" ");
  Expect(kAnyKeyGone + kClear + "\r\n\x1b[0;1;33m              Your Stats");
  Keys(" ");
  Quit(*this);
  ASSERT_EQ(RunSession(), kExitNormal);
  EXPECT_EQ(Output().find("NOT YOU"), std::string::npos);
  const std::vector<MailRecord> mail = Mail(*this);
  ASSERT_EQ(mail.size(), 4u);
  EXPECT_EQ(EncodeMail(mail[0]), FreedBytes());
  EXPECT_EQ(EncodeMail(mail[1]), EncodeMail(forAnn));
  EXPECT_EQ(EncodeMail(mail[2]), EncodeMail(otherCase));
  EXPECT_EQ(EncodeMail(mail[3]), FreedBytes());

  // Shown once: the next call goes straight to the stats.
  Keys("\r");
  Expect(kAnyKeyGone + kClear + "\r\n" + kClear + "\r\n\x1b[0;1;33m              Your Stats");
  Keys(" ");
  Quit(*this);
  ASSERT_EQ(RunSession(), kExitNormal);
}

// The prompt takes the search for letters a command made ahead in its own
// section only while it still stands: once, and not after another section
// or a wait for the caller came between.
class LettersAheadTest : public DoorTest {
 protected:
  LettersAheadTest() : g(d, dir.path()) {
    Remote();
    std::string err;
    EXPECT_TRUE(g.files.mail.Open(dir.path() + "/mess.dat", kMailRecordLength, &err)) << err;
    EXPECT_TRUE(g.world.lock.Open(dir.path(), &err)) << err;
    g.PlayerNumber = 1;
    g.player.BbsFirstName = "JOHN";
    g.player.BbsLastName = "DOE";
    MailRecord m;
    m.FromFirst = "Jade";
    m.ToBbsFirst = "JOHN";
    m.ToBbsLast = "DOE";
    g.files.mail.Write(1, EncodeMail(m));
  }

  void SearchAhead() {
    WorldReadSection section(g.world.lock);
    FindLettersAhead(g);
  }

  TempDir dir;
  GameContext g;
};

TEST_F(LettersAheadTest, StandsOnceAndNotAfterASectionOrAWait) {
  FoundLetters letters;
  SearchAhead();
  ASSERT_TRUE(TakeLettersAhead(g, &letters));
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(letters[0].first, 1);
  EXPECT_FALSE(TakeLettersAhead(g, &letters)) << "used up";

  SearchAhead();
  { WorldReadSection another(g.world.lock); }
  EXPECT_FALSE(TakeLettersAhead(g, &letters)) << "a section came between";

  SearchAhead();
  DoorWaitForInput(d);
  EXPECT_FALSE(TakeLettersAhead(g, &letters)) << "the caller had a moment";
}

}  // namespace
