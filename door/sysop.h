// The sysop's facilities at the local console: the shell, the chat, the
// twit, and the caller's page. The function keys act through DoorGetKey.
#pragma once

#include <string>

#include "door/door.h"

// F5: the sysop steps out to a shell; the caller waits and gets the
// minutes back afterwards.
void DoorShell(DoorContext& d);

// F8: throws the caller out ("Returning You To The BBS") and ends the
// session.
[[noreturn]] void DoorTwit(DoorContext& d);

// F10 (or Ctrl+F10 while the caller pages): talk to the caller until Esc
// or Ctrl+X from either side. No time runs for the caller meanwhile; the
// chat's minutes are given back afterwards.
void DoorChat(DoorContext& d);

// Where the chat stands on its current line. Positions in the word buffer
// count from 1; word[p - 1] holds position p.
struct ChatState {
  static constexpr int kWordSize = 90;
  int width = 76;     // the line wraps once this many characters are on it
  int column = 0;     // characters on the current line, as the chat counts
  int wordPos = 0;    // 0: no word being collected; else the next free place
  std::string word = std::string(kWordSize, ' ');
};

// One character typed by either side: shown on both screens, with the
// word wrap, backspace and Enter.
void DoorChatChar(DoorContext& d, ChatState& chat, int k);

// The word being typed does not fit on the line: it is taken off the line
// (with the blank before it) and written again at the start of the next.
void DoorWrapWord(DoorContext& d, ChatState& chat);

// The caller pages the sysop: 30 seconds of dots (and, with PageBell 1, the
// local speaker on every other second), ended by Ctrl+K from either side
// or answered with Ctrl+F10, which opens the chat.
void DoorPageSysop(DoorContext& d);

// The door's working directory, kept across the shell: its path, or an
// empty text when it cannot be read.
std::string SaveCurrentDir();
// Changes back to a directory kept by SaveCurrentDir (nothing when empty).
void RestoreCurrentDir(const std::string& dir);
