/*
 * Turns sessions into fixed-width text slots and back, and tells running sessions from ended ones
 * by asking the lock for each slot's mark. A join goes through FilledPresence, UnmarkedSlots and
 * MarkFreeSlot with no section held, then through PresenceKeys and FillMarkedSlot, which checks
 * the suspects again under the section. Slots count from 0 but records from 1, so slot s is read
 * and written as record s + 1.
 */
#include "records/presence.h"

#include <algorithm>
#include <charconv>

#include "common/log_file.h"
#include "common/text.h"

namespace {

// A slot is text, so that a sysop can read the file as it is:
//   0      'S' while the slot is filled, anything else when free
//   1-6    node, right-aligned
//   7-12   player record number
//   13-22  process id
//   23-41  start, "YYYY-MM-DD HH:MM:SS"
//   42-127 the caller's name, padded with blanks
constexpr char kFilled = 'S';
struct Field {
  size_t at, width;
};
constexpr Field kNode{1, 6}, kPlayer{7, 6}, kPid{13, 10}, kStarted{23, 19}, kCaller{42, 86};
// The last field must end exactly at the record's end (42 + 86 = 128), so that replacing each
// field by text of its own width keeps the length RecordFile::Write demands.
static_assert(kCaller.at + kCaller.width == kPresenceRecordLength);

std::string RightAligned(long value, size_t width) {
  std::string text = std::to_string(value);
  // A number too wide for its field keeps its last digits, so that the fields after it do not
  // shift: 1234567 in 6 columns becomes "234567".
  if (text.size() > width) text = text.substr(text.size() - width);
  return std::string(width - text.size(), ' ') + text;
}

long NumberAt(std::string_view bytes, Field f) {
  const std::string_view text = TrimView(bytes.substr(f.at, f.width));
  // Stays 0 when the field is blank or does not start with a number, as from_chars leaves the
  // value alone on failure.
  long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool IsFilledSlot(std::string_view bytes) {
  // The length is tested first: a read past the end of the file can come back empty, with no first
  // byte to look at.
  return bytes.size() == kPresenceRecordLength && bytes[0] == kFilled;
}

}  // namespace

std::vector<PresenceEntry> FilledPresence(const RecordFile& file) {
  std::vector<PresenceEntry> filled;
  const RecordView view = file.View(kMostPresenceSlot + 1);
  // Room for every filled slot at once, and each entry moved in: no vector
  // grown and copied, nor strings copied, that the allocator would then
  // keep.
  int count = 0;
  for (int n = 1; n <= view.Count(); ++n) count += IsFilledSlot(view.Record(n)) ? 1 : 0;
  filled.reserve(static_cast<size_t>(count));
  for (int n = 1; n <= view.Count(); ++n) {
    PresenceEntry entry;
    if (!DecodePresence(view.Record(n), &entry)) continue;
    // The bytes do not carry their slot, so DecodePresence leaves it at -1 and it is set from the
    // record's position.
    entry.slot = n - 1;
    filled.push_back(std::move(entry));
  }
  return filled;
}

namespace {

std::string FreeSlot() { return std::string(kPresenceRecordLength, ' '); }

}  // namespace

std::string EncodePresence(const PresenceEntry& entry) {
  std::string out = FreeSlot();
  out[0] = kFilled;
  out.replace(kNode.at, kNode.width, RightAligned(entry.node, kNode.width));
  out.replace(kPlayer.at, kPlayer.width, RightAligned(entry.player, kPlayer.width));
  out.replace(kPid.at, kPid.width, RightAligned(entry.pid, kPid.width));
  out.replace(kStarted.at, kStarted.width, PadOrCut(entry.started, kStarted.width));
  out.replace(kCaller.at, kCaller.width,
              PadOrCut(ControlBytesToQuestionMarks(entry.caller), kCaller.width));
  return out;
}

bool DecodePresence(std::string_view bytes, PresenceEntry* entry) {
  if (!IsFilledSlot(bytes)) return false;
  entry->node = static_cast<int>(NumberAt(bytes, kNode));
  entry->player = static_cast<int>(NumberAt(bytes, kPlayer));
  entry->pid = NumberAt(bytes, kPid);
  entry->started = TrimRight(bytes.substr(kStarted.at, kStarted.width));
  entry->caller = TrimRight(bytes.substr(kCaller.at, kCaller.width));
  return true;
}

std::string EndedWithoutAWordLine(const LocalTime& now, const PresenceEntry& entry) {
  std::string caller = ControlBytesToQuestionMarks(entry.caller);
  for (char& c : caller) {
    // The name stands between double quotes in the line, so one inside it would seem to end it
    // early.
    if (c == '"') c = '\'';
  }
  return LogStamp(now) + " node " + std::to_string(entry.node) + " end \"" + caller +
         "\" started " + ControlBytesToQuestionMarks(entry.started) + ": ended without a word";
}

std::vector<PresenceEntry> ClearEndedSessions(RecordFile& file, const WorldLock& lock, int mine) {
  std::vector<PresenceEntry> ended;
  for (const PresenceEntry& entry : FilledPresence(file)) {
    // SlotHeldByOther does not count this holder's own mark, so its own slot would look ended;
    // mine keeps it. The default -1 matches no slot.
    if (entry.slot == mine || lock.SlotHeldByOther(entry.slot)) continue;
    file.Write(entry.slot + 1, FreeSlot());
    ended.push_back(entry);
  }
  return ended;
}

std::vector<int> UnmarkedSlots(const std::vector<PresenceEntry>& filled, const WorldLock& lock) {
  std::vector<int> unmarked;
  for (const PresenceEntry& entry : filled) {
    if (!lock.SlotHeldByOther(entry.slot)) unmarked.push_back(entry.slot);
  }
  return unmarked;
}

// Walks the slots upward with one cursor in each list, which works only while both are in
// ascending order. With slots 0, 1 and 2 filled and 1 a suspect, slot 0 is skipped and slot 1 is
// the first one tried.
int MarkFreeSlot(const std::vector<PresenceEntry>& filled, const std::vector<int>& suspects,
                 WorldLock& lock, const std::string& path, std::string* err) {
  size_t next = 0;  // filled and suspects are in slot order
  size_t suspect = 0;
  for (int slot = 0; slot <= kMostPresenceSlot; ++slot) {
    while (next < filled.size() && filled[next].slot < slot) ++next;
    while (suspect < suspects.size() && suspects[suspect] < slot) ++suspect;
    const bool taken = next < filled.size() && filled[next].slot == slot;
    const bool ended = suspect < suspects.size() && suspects[suspect] == slot;
    if (taken && !ended) continue;
    const LockResult r = lock.MarkSlot(slot, err);
    if (r == LockResult::kError) return -1;
    // kTaken means that this holder now has the mark. A result other than this and kError moves
    // the search on to the next slot.
    if (r == LockResult::kTaken) return slot;
  }
  *err = "no free slot in " + path;
  return -1;
}

void FillMarkedSlot(RecordFile& file, const WorldLock& lock, int slot, const std::string& bytes,
                    const std::vector<int>& suspects, std::vector<PresenceEntry>* ended) {
  const int count = file.Count();
  // An entry still in slot s is a session that ended without a word, when
  // nobody else has its mark (the marked slot's is this holder's own).
  auto endedAt = [&](int s) {
    PresenceEntry entry;
    // Read afresh, because the suspects were gathered before the section: since then the slot may
    // have been cleared, or marked by a new session.
    if (s >= count || !DecodePresence(file.Read(s + 1), &entry)) return false;
    if (s != slot && lock.SlotHeldByOther(s)) return false;
    entry.slot = s;
    ended->push_back(std::move(entry));
    return true;
  };
  bool mineAsked = false;
  for (int s : suspects) {
    // The marked slot takes its turn among the suspects, so that *ended comes out in slot order:
    // with suspects 1 and 4 and slot 3, the order asked is 1, 3, 4.
    if (s >= slot && !mineAsked) {
      mineAsked = true;
      endedAt(slot);
    }
    if (s != slot && endedAt(s)) file.Write(s + 1, FreeSlot());
  }
  if (!mineAsked) endedAt(slot);
  // This overwrites whatever entry the marked slot still held, which is why that slot is reported
  // above but not cleared first.
  file.Write(slot + 1, bytes);
}

std::vector<RecordKey> PresenceKeys(int slot, const std::vector<int>& suspects) {
  std::vector<RecordKey> keys;
  keys.reserve(suspects.size() + 1);
  keys.push_back({RecordKind::kPresence, slot});
  for (int s : suspects) {
    // The marked slot can be a suspect itself, when it was taken over from an ended session; it is
    // named once.
    if (s != slot) keys.push_back({RecordKind::kPresence, s});
  }
  return keys;
}

void UpdatePresence(RecordFile& file, const PresenceEntry& entry) {
  if (entry.slot < 0) return;
  file.Write(entry.slot + 1, EncodePresence(entry));
}

void LeavePresence(RecordFile& file, WorldLock& lock, const PresenceEntry& entry) {
  if (entry.slot < 0) return;
  // Cleared while the mark is still held: once it is dropped, another session may take the slot,
  // and a late clear would wipe out its entry.
  file.Write(entry.slot + 1, FreeSlot());
  lock.UnmarkSlot(entry.slot);
}

std::vector<PresenceEntry> FilledPresence(const std::vector<std::string>& records) {
  std::vector<PresenceEntry> filled;
  for (size_t i = 0; i < records.size(); ++i) {
    PresenceEntry entry;
    if (!DecodePresence(records[i], &entry)) continue;
    entry.slot = static_cast<int>(i);
    filled.push_back(entry);
  }
  return filled;
}

std::vector<PresenceEntry> LivePresence(const RecordFile& file, const WorldLock& lock) {
  std::vector<PresenceEntry> live;
  for (const PresenceEntry& entry : FilledPresence(file)) {
    if (lock.SlotHeldByOther(entry.slot)) live.push_back(entry);
  }
  return live;
}
