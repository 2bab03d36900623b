// The presence record, online.dat in the game directory: who plays where
// right now. Every session keeps one slot of it for its whole run (its
// node, the caller, the master once he is known, when it started) and
// holds that slot's presence mark in the lock file (records/world_lock.h).
// A session that ends clears its slot; one that is killed (SIGKILL, a
// power cut) leaves its slot filled but loses the mark with the process,
// so a filled slot without a mark is a session that ended without a word.
// Whoever finds one (the next session, nightfang-admin check) names it in
// the log and clears it: no killed session is ever shown as playing.
//
// Every write happens inside an exclusive world section and every read
// inside one of either kind, held by the caller (the game's shared-world
// layer, the sysop's tools).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/local_time.h"
#include "records/record_file.h"
#include "records/world_lock.h"

inline constexpr char kPresenceFileName[] = "online.dat";
inline constexpr size_t kPresenceRecordLength = 128;

struct PresenceEntry {
  int slot = -1;        // its slot in online.dat, from 0
  int node = 0;         // the node number as the drop file gives it
  int player = 0;       // record number of the master in player.dat, 0 until known
  long pid = 0;         // the session's process
  std::string started;  // local time the session started, "2026-12-22 14:00:00"
  std::string caller;   // the caller's BBS name (control bytes as '?')
};

// One slot's bytes for entry, and back: false for a slot that is free
// (cleared, never used, or not a presence record).
std::string EncodePresence(const PresenceEntry& entry);
bool DecodePresence(std::string_view bytes, PresenceEntry* entry);

// The log line for a session that was found ended without its end line:
//   2026-12-22 15:00:00 node 3 end "JOHN DOE" started 2026-12-22 14:00:00: ended without a word
std::string EndedWithoutAWordLine(const LocalTime& now, const PresenceEntry& entry);

// Inside an exclusive world section of lock: every filled slot of file
// whose session no longer holds its mark (skipping this holder's own slot
// mine) is cleared, and returned so that the caller names it in the log.
// With suspects, only those slots are asked about (see UnmarkedSlots).
std::vector<PresenceEntry> ClearEndedSessions(RecordFile& file, const WorldLock& lock,
                                              int mine = -1,
                                              const std::vector<int>* suspects = nullptr);

// The slots among filled (read a moment ago) whose mark no other holder
// has: asked with no section held, one question per session, so that a
// join asks inside its section only about these. A session that ends
// after the question is found by the next join.
std::vector<int> UnmarkedSlots(const std::vector<PresenceEntry>& filled, const WorldLock& lock);

// Inside an exclusive world section of lock: ClearEndedSessions (of the
// suspects alone, when given), then the first slot that is free (or past
// the end) is marked for this holder and bytes (EncodePresence of entry,
// made before the section) written into it; entry->slot is set. *ended
// gets the sessions that ended without a word. False with *err when no
// slot can be marked; a write that fails throws RecordError.
bool JoinPresence(RecordFile& file, WorldLock& lock, const std::string& bytes,
                  PresenceEntry* entry, std::vector<PresenceEntry>* ended, std::string* err,
                  const std::vector<int>* suspects = nullptr);

// Inside an exclusive world section: rewrites this session's slot with
// entry (its slot as JoinPresence set it).
void UpdatePresence(RecordFile& file, const PresenceEntry& entry);

// Inside an exclusive world section: clears the slot and drops its mark.
void LeavePresence(RecordFile& file, WorldLock& lock, const PresenceEntry& entry);

// The filled slots among the records of online.dat (record i is slot i),
// in slot order.
std::vector<PresenceEntry> FilledPresence(const std::vector<std::string>& records);
// The same from the file in one read, inside a world section. Whether each
// session still runs is SlotHeldByOther's to say, which needs no section.
std::vector<PresenceEntry> FilledPresence(const RecordFile& file);

// Inside a world section: the sessions that play now (their slot filled
// and its mark held by another holder), in slot order.
std::vector<PresenceEntry> LivePresence(const RecordFile& file, const WorldLock& lock);
