// Mail between players: command E writes a message into mess.dat, and the
// log-on shows the messages waiting for the caller and frees their records.
// Fight notices travel the same way (game/combat.cc).
#include "game/mail.h"

#include <string>
#include <utility>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"

namespace {

constexpr const char* kMessageTo = "\x1b[0;1;32m" "Message to another Ninja!";
constexpr const char* kSendTo = "\x1b[0;1;34m" "Ninja to send mail to? ";
constexpr const char* kNoSuchNinja = "\x1b[0;1;31m" " That Ninja doesn't exist!!";
constexpr const char* kDate = "\x1b[0;1;32m" " Date: " "\x1b[0;1;36m";
constexpr const char* kFrom = "\x1b[0;1;32m" " From: " "\x1b[0;1;36m";
constexpr const char* kTo = "\x1b[0;1;32m" "   To: " "\x1b[0;1;36m";
constexpr const char* kMaximum =
    "\x1b[0;1;31m" "                     *** MAXIMUM of 76 characters per line ***";
constexpr const char* kLinePrompt = "\x1b[0;1;33m" "-=> " "\x1b[0;37m";
constexpr const char* kSendQuestion = "\x1b[0;1;31m" " Send this message? ";
constexpr const char* kSent = "\x1b[0;1;35m" " Message Sent....";
constexpr const char* kMessageNumber = "\x1b[0;1;32m" " From the deadman, message: " "\x1b[0;1;36m";
constexpr const char* kMessageLine = "\x1b[0;1;33m";
constexpr const char* kArrived =
    "\x1b[0;1;35m" "A runner brings word while you walk the streets: mail has come for you!";

// Three characters reach every player number player.dat can hold.
constexpr int kRecipientWidth = 3;
constexpr int kLineWidth = 76;

std::string Name(const std::string& first, const std::string& last) {
  return TrimRight(first) + " " + TrimRight(last);
}

// The recipient's record number, or 0 when the caller gives up.
int AskRecipient(GameContext& g) {
  DoorContext& d = g.door;
  for (;;) {
    DoorNewLine(d, 1);
    DoorPrint(d, kMessageTo, 0, 1);
    DoorNewLine(d, 2);
    DoorPrint(d, kSendTo);
    const std::string answer = DoorInput(d, kRecipientWidth);
    const double n = RoundHalfEven(ParseNumber(answer));
    if (answer.empty() || n == 0) return 0;
    if (n >= 1 && n <= g.files.players.Count()) return static_cast<int>(n);
    DoorNewLine(d, 2);
    DoorPrint(d, kNoSuchNinja, 1, 1);
    DoorPressAnyKey(d);
  }
}

}  // namespace

int MailSlot(GameContext& g, bool senderLastToo, bool* reused) {
  int slot = 0;
  const int count = ScanShared(g, g.files.mail, [&](int j, std::string_view bytes) {
    if (!IsFreeMail(MailFields{bytes}, senderLastToo)) return true;
    slot = j;
    return false;
  });
  *reused = slot != 0;
  return slot != 0 ? slot : count + 1;
}

bool ComposeLetter(GameContext& g, MailRecord& m, const std::function<void()>& beforeQuestion) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  DoorPrint(d, kDate + m.Date, 0, 1);
  DoorPrint(d, kFrom + Name(m.FromFirst, m.FromLast), 0, 1);

  DoorNewLine(d, 1);
  DoorPrint(d, kTo + Name(m.ToFirst, m.ToLast), 0, 1);

  DoorNewLine(d, 1);
  DoorPrint(d, kMaximum, 0, 1);
  DoorNewLine(d, 1);
  // The first line is kept even when empty; an empty later line ends the
  // message, and it and the lines after it stay blank.
  for (size_t i = 0; i < m.Lines.size(); ++i) {
    DoorPrint(d, kLinePrompt);
    const std::string line = DoorInput(d, kLineWidth);
    if (i > 0 && line.empty()) break;
    m.Lines[i] = line;
  }

  if (beforeQuestion) beforeQuestion();
  DoorNewLine(d, 1);
  DoorPrint(d, kSendQuestion);
  return DoorInput(d, 1) != "N";
}

void SendMail(GameContext& g) {
  DoorContext& d = g.door;
  const int n = AskRecipient(g);
  if (n == 0) return;
  const PlayerRecord to = DecodePlayer(ReadShared(g, g.files.players, n));

  MailRecord m;
  m.Date = TodayDate(g);
  m.FromFirst = g.player.FirstName;
  m.FromLast = g.player.LastName;
  m.ToBbsFirst = to.BbsFirstName;
  m.ToBbsLast = to.BbsLastName;
  m.ToFirst = to.FirstName;
  m.ToLast = to.LastName;
  const bool send = ComposeLetter(g, m, [&] {
    bool reused = false;
    MailSlot(g, true, &reused);
    if (reused) DoorPressAnyKey(d);
  });
  if (!send) return;
  // The slot found above may have been taken by another node meanwhile:
  // the letter goes where the search finds room at the moment of writing.
  WriteLetter(g, true, m);
  DoorNewLine(d, 1);
  DoorPrint(d, kSent, 0, 1);
  DoorNewLine(d, 1);
}

namespace {

// True when the letter is addressed to the BBS user of these names.
bool AddressedTo(const MailFields& m, const std::string& bbsFirst, const std::string& bbsLast) {
  return TrimRightView(m.ToBbsFirst()) == TrimRightView(bbsFirst) &&
         TrimRightView(m.ToBbsLast()) == TrimRightView(bbsLast);
}

// The letters waiting for him, found in one search of mess.dat (the
// prompt makes it before every command); each is shown afterwards, as no
// lock is held while the caller reads. With arrivedOnly, letters this
// session wrote itself are passed over.
FoundLetters FindLetters(GameContext& g, bool arrivedOnly) {
  FoundLetters letters;
  ReadWorld(g, [&] {
    letters.clear();
    const RecordView view = g.files.mail.View();
    for (int j = 1; j <= view.Count(); ++j) {
      const std::string_view bytes = view.Record(j);
      if (AddressedTo(MailFields{bytes}, g.player.BbsFirstName, g.player.BbsLastName) &&
          !(arrivedOnly && WroteLetter(g, j, bytes))) {
        letters.emplace_back(j, std::string(bytes));
      }
    }
  });
  return letters;
}

// Shows each letter found, each on its own screen, and frees its record;
// intro comes before the first one shown.
void ShowLetters(GameContext& g, const FoundLetters& letters, const char* intro) {
  DoorContext& d = g.door;
  int shown = 0;
  for (const auto& [j, bytes] : letters) {
    const MailRecord m = DecodeMail(bytes);
    if (shown == 0 && intro != nullptr) {
      DoorNewLine(d, 1);
      DoorPrint(d, intro, 1, 1);
      DoorPressAnyKey(d);
    }
    ++shown;
    DoorClearScreen(d);
    DoorNewLine(d, 1);
    DoorPrint(d, kMessageNumber + FormatSigned(shown), 0, 1);
    DoorPrint(d, kDate + Trim(m.Date), 0, 1);
    DoorPrint(d, kFrom + Name(m.FromFirst, m.FromLast), 0, 1);
    DoorPrint(d, kTo + Name(m.ToFirst, m.ToLast), 0, 1);
    DoorNewLine(d, 1);
    for (const std::string& line : m.Lines) DoorPrint(d, kMessageLine + line, 0, 1);
    DoorNewLine(d, 1);
    // Every message after the first waits for two keys.
    if (shown > 1) DoorPressAnyKey(d);
    DoorPressAnyKey(d);
    MarkLetterRead(g, j, bytes);
  }
  if (shown > 0 && intro != nullptr) DoorNewLine(d, 1);
}

}  // namespace

void ReadMail(GameContext& g) { ShowLetters(g, FindLetters(g, false), nullptr); }

void FreeLettersTo(GameContext& g, const std::string& bbsFirst, const std::string& bbsLast) {
  const std::string read = EncodeMail(ReadLetterRecord());
  // One read of mess.dat inside the section that frees the letters; each
  // record is looked at before anything is written over it.
  InWorldSection(g, [&] {
    const RecordView view = g.files.mail.View();
    for (int j = 1; j <= view.Count(); ++j) {
      if (AddressedTo(MailFields{view.Record(j)}, bbsFirst, bbsLast)) {
        g.files.mail.Write(j, read);
      }
    }
  });
}

FoundLetters FindArrivedLetters(GameContext& g) {
  if (g.PlayerNumber < 1) return {};
  return FindLetters(g, true);
}

void FindLettersAhead(GameContext& g) {
  SharedWorld::LettersAhead& ahead = g.world.lettersAhead;
  ahead.letters = FindArrivedLetters(g);
  ahead.found = true;
  ahead.sections = g.world.lock.Stats().sections;
  ahead.waits = g.door.waitsForInput;
}

bool TakeLettersAhead(GameContext& g, FoundLetters* letters) {
  SharedWorld::LettersAhead& ahead = g.world.lettersAhead;
  const bool stands = ahead.found && ahead.sections == g.world.lock.Stats().sections &&
                      ahead.waits == g.door.waitsForInput;
  ahead.found = false;
  if (stands) *letters = std::move(ahead.letters);
  ahead.letters.clear();
  return stands;
}

void DeliverLetters(GameContext& g, const FoundLetters& letters) {
  ShowLetters(g, letters, kArrived);
}
