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
// Every write happens inside a section held by the caller (the game's
// shared-world layer, the sysop's tools): an exclusive world section, or
// a record section on the slots written (a session's own slot is written
// only by it, as it holds the slot's mark). Every read is one moment's
// record: inside a section, or a Read of the world lock.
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
std::vector<PresenceEntry> ClearEndedSessions(RecordFile& file, const WorldLock& lock,
                                              int mine = -1);

// The slots among filled (read a moment ago) whose mark no other holder
// has: asked with no section held, one question per session, so that a
// join asks inside its section only about these. A session that ends
// after the question is found by the next join.
std::vector<int> UnmarkedSlots(const std::vector<PresenceEntry>& filled, const WorldLock& lock);

// A session joins in two steps, so that its section only checks and
// writes, and is a section on its own slot (and the suspects') alone.
// First, with no section held: the first slot that filled (read a moment
// ago) leaves free, or that holds a session ended without a word (among
// suspects, see UnmarkedSlots), is marked for this holder; a slot whose
// mark another holder has (a session joining this moment) is passed over.
// Returns the slot, or -1 with *err when none can be marked. The mark
// makes the slot this holder's alone: no other session writes it.
int MarkFreeSlot(const std::vector<PresenceEntry>& filled, const std::vector<int>& suspects,
                 WorldLock& lock, const std::string& path, std::string* err);
// Then, inside a section of lock on slot and the suspects (PresenceKeys):
// each suspect whose mark nobody has taken meanwhile is cleared and added
// to *ended, as is an earlier session whose entry the marked slot still
// holds; bytes (EncodePresence of this session's entry, made before the
// section) go into the slot. A slot past the end leaves the slots before
// it that no one has written yet as they are, free. Throws RecordError
// when a write fails (what was cleared is in *ended by then).
void FillMarkedSlot(RecordFile& file, const WorldLock& lock, int slot, const std::string& bytes,
                    const std::vector<int>& suspects, std::vector<PresenceEntry>* ended);
// The records of that section: the slot and the suspects.
std::vector<RecordKey> PresenceKeys(int slot, const std::vector<int>& suspects);

// Inside a section on the slot: rewrites this session's slot with entry
// (its slot as MarkFreeSlot chose it).
void UpdatePresence(RecordFile& file, const PresenceEntry& entry);

// Inside a section on the slot: clears it and drops its mark.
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
