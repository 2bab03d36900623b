// The sysop's shell, chat and twit, and the caller's page to the sysop.
#include "door/sysop.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "door/session_log.h"

namespace {

constexpr char kWhite[] = "\x1b[0;1;37m";
constexpr char kYellow[] = "\x1b[0;1;33m";
constexpr char kRed[] = "\x1b[0;1;31m";
constexpr char kGreen[] = "\x1b[0;1;32m";
constexpr char kCyan[] = "\x1b[0;1;36m";

constexpr std::string_view kPageNoticeAnsiTail =
    "\x1b[1;33;40m, Press [\x1b[31mCtrl F10\x1b[33m] To Answer Page";
constexpr std::string_view kPageNoticePlainTail = ", Press [Ctrl F10] To Answer Page";

constexpr int kEscKey = 27;
constexpr int kCtrlK = 11;
constexpr int kCtrlX = 24;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;
constexpr int kEnter = 13;

constexpr int kPageRounds = 30;
// On the even rounds of a page with the page bell on: 15 rising pairs of
// tones, each one timer tick long.
constexpr int kTonePairs = 15;
constexpr int kLowToneHz = 523;
constexpr int kHighToneHz = 659;
constexpr int kTickMs = 55;

bool IsLocal(const DoorContext& d) { return d.s.LocalMode == 1; }

std::string TwoLineEnds() { return std::string(kLineEnd) + kLineEnd; }

// What the chat passes on from either side: backspace, Enter and the
// printable range (DEL counts as a backspace there).
bool IsChatCharacter(int k) { return k == kBackspace || k == kEnter || (k >= 32 && k <= 255); }

bool EndsChat(int k) { return k == kEscKey || k == kCtrlX; }

// Sends what waits for both screens, before the door stops attending to
// them for a while.
void FlushBothScreens(DoorContext& d) {
  if (!IsLocal(d) && d.channel) d.channel->Flush();
  d.platform.console->Flush();
}

void StoreInWord(ChatState& chat, int pos, int k) {
  if (pos >= 1 && pos <= ChatState::kWordSize) {
    chat.word[static_cast<size_t>(pos - 1)] = static_cast<char>(k);
  }
}

// A tone of the page, or the terminal bell once per pair where the console
// has no speaker; the waits sleep on the clock.
void PlayPageTune(DoorContext& d) {
  LocalConsole& console = *d.platform.console;
  Clock& clock = *d.platform.clock;
  FlushBothScreens(d);
  for (int pair = 0; pair < kTonePairs; ++pair) {
    if (clock.StopRequested()) return;
    if (!console.Tone(kLowToneHz, kTickMs)) console.Bell();
    clock.Wait({}, kTickMs);
    console.Tone(kHighToneHz, kTickMs);
    clock.Wait({}, kTickMs);
  }
}

}  // namespace

// --- Shell and twit --------------------------------------------------------

std::string SaveCurrentDir() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

void RestoreCurrentDir(const std::string& dir) {
  if (dir.empty()) return;
  // A directory that has gone while the sysop was out leaves the door
  // where it is.
  std::error_code ec;
  std::filesystem::current_path(dir, ec);
}

void DoorShell(DoorContext& d) {
  DoorSession& s = d.s;
  LocalConsole& console = *d.platform.console;
  DoorCreditTime(d, 1);
  DoorPrint(d, TwoLineEnds() + s.SysopName + " Has Exited To Dos, Please Wait ...", 1, 1);
  const std::string dir = SaveCurrentDir();
  // The caller must see the message before the door stops attending to
  // him; the line stays open while he waits.
  FlushBothScreens(d);
  console.RunShell();
  RestoreCurrentDir(dir);
  console.ClearScreen();
  DoorStatusLine(d, 0);
  s.LastActivity = DoorClock(d);
  DoorCreditTime(d, 0);
  DoorPrint(d, std::string(kLineEnd) + "I'm Back!", 1, 1);
}

void DoorTwit(DoorContext& d) {
  DoorNoteEnd(d, EndReason::kSentBackBySysop);
  DoorSendAnsi(d, kRed);
  DoorPrint(d, TwoLineEnds() + "Returning You To The BBS", 1, 1);
  DoorDelay(d, 2);
  DoorReturnToBBS(d);
}

// --- Chat ------------------------------------------------------------------

void DoorChat(DoorContext& d) {
  DoorSession& s = d.s;
  LocalConsole& console = *d.platform.console;
  const int16_t moreOn = s.MoreOn;
  s.MoreOn = 0;
  ChatState chat;
  s.InChat = 1;
  DoorCreditTime(d, 1);
  DoorSendAnsi(d, kCyan);
  DoorPrint(d, TwoLineEnds() + "Hi, This is " + s.SysopName + kLineEnd, 1, 1);

  int k = 0;
  while (!EndsChat(k)) {
    bool took = false;
    if (console.PeekKey() != 0) {
      took = true;
      DoorSendAnsi(d, kGreen);  // the sysop types in green
      while (console.PeekKey() != 0) {
        k = DoorGetKey(d);
        if (EndsChat(k)) break;
        if (IsChatCharacter(k)) DoorChatChar(d, chat, k);
      }
      // The sysop's Esc or Ctrl+X ends the chat at once, whatever the
      // caller typed meanwhile.
      if (EndsChat(k)) break;
    }
    if (!IsLocal(d) && d.channel) {
      DoorCarrierCheck(d);
      if (d.channel->Available() > 0) {
        took = true;
        DoorSendAnsi(d, kWhite);  // the caller types in white
        // What waits now, no more: a caller who keeps typing cannot keep
        // the loop from its checks.
        for (int left = d.channel->Available(); left > 0; --left) {
          const int c = d.channel->ReadByte();
          if (c < 0) break;
          k = c;
          if (IsChatCharacter(c)) DoorChatChar(d, chat, c);
        }
      }
    }
    // Neither side typed: sleep until one does (or the clock on the
    // status line is due).
    if (!took) DoorWaitForInput(d);
  }

  s.InChat = 0;
  s.LastActivity = DoorClock(d);
  DoorCreditTime(d, 0);
  DoorSendAnsi(d, kYellow);
  s.MoreOn = moreOn;
}

void DoorChatChar(DoorContext& d, ChatState& chat, int k) {
  if (k == ' ') {
    chat.word.assign(ChatState::kWordSize, ' ');
    chat.wordPos = 1;
    if (chat.column >= chat.width) {
      // A blank at the end of the line becomes the line break.
      chat.wordPos = 0;
      k = kEnter;
      chat.column = 0;
    }
  }
  if (k != ' ' && k != kBackspace && k != kDelete && chat.wordPos != 0) {
    StoreInWord(chat, chat.wordPos, k);
    ++chat.wordPos;
  }
  if (k == kBackspace || k == kDelete) {
    if (chat.column > 0) {
      DoorBackspace(d, 1);
      --chat.column;
      chat.wordPos = std::max(0, chat.wordPos - 1);
    }
    return;
  }
  if (chat.column >= chat.width) {
    if (chat.wordPos == 0) {
      StoreInWord(chat, 1, k);
      chat.wordPos = 2;
    }
    DoorWrapWord(d, chat);
  } else {
    const char c = static_cast<char>(k);
    DoorSend(d, std::string_view(&c, 1));
    LocalWrite(d, std::string_view(&c, 1));
  }
  ++chat.column;
  if (k == kEnter) {
    DoorSend(d, "\n");
    LocalWrite(d, "\n");
    chat.column = 0;
    chat.wordPos = 0;
    DoorMorePause(d);
  }
}

void DoorWrapWord(DoorContext& d, ChatState& chat) {
  if (chat.wordPos <= 0) chat.wordPos = 1;
  StoreInWord(chat, chat.wordPos, ' ');
  // Off the line: the part of the word already shown and the blank before.
  for (int i = 1; i < chat.wordPos; ++i) DoorBackspace(d, 1);
  if (chat.wordPos != 1) {
    const size_t last = chat.word.find_last_not_of(' ');
    const std::string text =
        std::string(kLineEnd) + (last == std::string::npos ? "" : chat.word.substr(0, last + 1));
    DoorSend(d, text);
    LocalWrite(d, text);
    ++d.s.LineCount;
  }
  chat.column = chat.wordPos - 1;
  chat.wordPos = 0;
  chat.word.assign(ChatState::kWordSize, ' ');
}

// --- The page --------------------------------------------------------------

void DoorPageSysop(DoorContext& d) {
  DoorSession& s = d.s;
  if (d.sessionLog) d.sessionLog(SessionPageLine(d.platform.clock->Now(), s));
  DoorNewLine(d, 1);
  // The sysop alone learns how to answer.
  if (s.Ansi == 1) {
    LocalWrite(d, std::string(kWhite) + s.SysopName + std::string(kPageNoticeAnsiTail) + kLineEnd);
  } else {
    LocalWrite(d, s.SysopName + std::string(kPageNoticePlainTail) + kLineEnd);
  }
  DoorSendAnsi(d, kGreen);
  DoorPrint(d, TwoLineEnds() + "Page Ends In 30 Seconds.  [CTRL K] To Abort", 0, 1);
  DoorSendAnsi(d, kYellow);
  DoorPrint(d, "Paging Sysop .", 0, 0);

  for (int i = 1; i <= kPageRounds; ++i) {
    const int k = DoorGetKey(d);
    if (k == kCtrlK) {
      DoorNewLine(d, 2);
      return;
    }
    if (k == key::kCtrlF10) {
      DoorNewLine(d, 1);
      DoorChat(d);
      DoorNewLine(d, 2);
      return;
    }
    DoorSend(d, ".\a");
    if (s.PageBell != 1 || i % 2 == 1) {
      DoorDelay(d, 1);
    } else {
      PlayPageTune(d);
    }
    LocalWrite(d, ".");
  }

  DoorNewLine(d, 2);
  DoorSendAnsi(d, kGreen);
  DoorPrint(d, s.SysopName + " is not in at the moment.", 0, 1);
  DoorSendAnsi(d, kYellow);
  DoorNewLine(d, 1);
  if (s.Expert != 1) DoorPressAnyKey(d);
}
