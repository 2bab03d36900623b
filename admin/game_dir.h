// The game directory as nightfang-admin's commands read and change it: the
// record files read without creating anything, names as they are shown,
// the locks every write takes, and the log line every change leaves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/command.h"
#include "records/layouts.h"
#include "records/world_lock.h"

std::string GamePath(const AdminContext& c, std::string_view name);

// Every whole record of a file (none when it is missing or no regular
// file: check says so), read without creating anything.
std::vector<std::string> ReadRecords(const AdminContext& c, std::string_view name, size_t length);
std::vector<PlayerRecord> ReadPlayers(const AdminContext& c);
std::vector<StreetRecord> ReadStreets(const AdminContext& c);
std::vector<DojoRecord> ReadDojos(const AdminContext& c);
std::vector<StoreRecord> ReadStores(const AdminContext& c);
std::vector<MailRecord> ReadLetters(const AdminContext& c);

// Names as the record holds them (CP437 bytes, blanks trimmed).
std::string MasterName(const PlayerRecord& p);
std::string BbsName(const PlayerRecord& p);
std::string ClanName(int32_t clan);
bool IsFreeDojoRecord(const DojoRecord& d);
bool IsReadLetter(const MailRecord& m);
// A record of nothing but zero bytes, as a crash can leave one.
bool IsZeroRecord(std::string_view bytes);
DojoRecord FreeDojoRecord();

// The state of player n as the sessions on this directory see him: free,
// empty (a record of zero bytes), online, in use or offline.
std::string PlayerState(const PlayerRecord& p, int n, const WorldLock* lock);

// The masters other sessions play now and their nodes (player record
// number, node), from the presence record (who.cc).
std::vector<std::pair<int, int>> NodesOfMasters(const AdminContext& c, const WorldLock& lock);
// The node master n is played on, from nodes, or -1.
int NodeOf(const std::vector<std::pair<int, int>>& nodes, int n);

// Writes the end line of every session the presence record holds that
// was killed without one ("... ended without a word") and clears its slot
// (who.cc).
void NameEndedSessions(const AdminContext& c);

// A whole number of an operand ("12", "-3"), or nullopt.
std::optional<long long> WholeNumber(std::string_view text);

// Record n of player.dat as the first operand: from 1 to count. Says why
// on c.err when it is not.
std::optional<int> PlayerNumber(const AdminContext& c, const AdminArgs& a, size_t count);

// Takes the game hold shared (no reset under the edit) and marks player n
// in use, so that no session plays or fights him while his record is
// written. Says why on c.err when it cannot.
bool LockPlayer(const AdminContext& c, WorldLock& lock, int n);
// The game to ourselves: refused while anyone plays.
bool LockGame(const AdminContext& c, WorldLock& lock, const char* what);

// Appends "YYYY-MM-DD HH:MM:SS nightfang-admin WHAT" to nightfang.log, for
// every change the tool makes; a log that cannot be written is said on
// c.err (the change stands).
void LogChange(const AdminContext& c, std::string_view what);
