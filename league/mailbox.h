// The file side of the league: the inbox binkd fills, the outboxes (binkd
// file boxes) it sends from, the quarantine and the league's log. Nothing
// here knows what a packet means.
#pragma once

#include <string>
#include <vector>

#include "common/local_time.h"

inline constexpr char kQuarantineDir[] = "quarantine";
inline constexpr char kLeagueLogName[] = "league.log";
inline constexpr char kLeagueLogOldName[] = "league.log.1";
inline constexpr char kPacketSuffix[] = ".nfl";

// The packet files waiting in inbox, in name order: NAME.nfl, and the
// NAME.nfl.1, NAME.nfl.2 ... binkd makes of a second file of one name. Dot
// files (a file still being written) and other files are left alone.
std::vector<std::string> InboxFiles(const std::string& inbox);
// Whether a file name is a packet's.
bool IsPacketFileName(const std::string& name);

// A fresh name for a packet file: the league, the sequence (or "a" for an
// acknowledgement alone) and random digits, so that no two are alike.
std::string PacketFileName(const std::string& league, uint64_t seq);

// Puts bytes into outbox as name: written under a dot name (binkd sends no
// dot file), synced, then renamed.
bool WriteOutbox(const std::string& outbox, const std::string& name, const std::string& bytes,
                 std::string* err);

// Moves path into dir's quarantine directory (made when missing), under its
// own name or, when that is taken, with a number added. *moved is the new
// path.
bool Quarantine(const std::string& dir, const std::string& path, std::string* moved,
                std::string* err);

// The number of files in dir's quarantine.
int QuarantinedCount(const std::string& dir);

// Appends "YYYY-MM-DD HH:MM:SS text" to dir's league.log.
bool LeagueLog(const std::string& dir, const LocalTime& now, const std::string& text,
               std::string* err);
