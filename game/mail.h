// Mail and rankings: letters between players (and the fight notices the
// game sends), shown to the recipient once at his next log-on, and the
// list of players.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "game/game.h"
#include "records/layouts.h"

// Command E: a message of up to five lines to a player chosen by number.
void SendMail(GameContext& g);

// A letter's date, sender and recipient shown and its lines taken as E
// takes them (m's names and date filled in by the caller), then
// beforeQuestion (when given) and "Send this message?": false when the
// answer is N.
bool ComposeLetter(GameContext& g, MailRecord& m, const std::function<void()>& beforeQuestion);

// At log-on: shows every message addressed to the player's BBS name, each
// on its own screen, and frees its record.
void ReadMail(GameContext& g);

// Letters found for the player: each slot with the bytes found in it.
using FoundLetters = std::vector<std::pair<int, std::string>>;

// At the prompt: letters and fight notices that other nodes wrote for the
// player while he plays (not the ones this session wrote), found in one
// read of mess.dat (ReadWorld: no lock while no writer is in his section)...
FoundLetters FindArrivedLetters(GameContext& g);
// ...then shown as at log-on after a line of their own, outside any section.
void DeliverLetters(GameContext& g, const FoundLetters& letters);
// Inside the shared section of a command that reads the world and then
// only shows what it read (R, W, L): the search the next prompt makes, made
// now in the same section. The prompt takes its result instead of a
// section of its own when no other section and no wait for the caller came
// between, so that what it shows is what a search at the prompt would
// find.
void FindLettersAhead(GameContext& g);
// The prompt's: true, with *letters, when the search made ahead still
// stands. Either way the search ahead is used up.
bool TakeLettersAhead(GameContext& g, FoundLetters* letters);

// Frees every letter waiting for the BBS user of these names, unread: a
// master who retires leaves no letters for a master who is no more.
void FreeLettersTo(GameContext& g, const std::string& bbsFirst, const std::string& bbsLast);

// The record a new message goes into: the first one whose sender's first
// name is the free marker (and, when senderLastToo, whose sender's last name
// is too), otherwise the record after the last. *reused tells which.
int MailSlot(GameContext& g, bool senderLastToo, bool* reused);


// Command L: every player by number, with name, clan and rank title.
void ListPlayers(GameContext& g);
