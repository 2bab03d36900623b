/*
 * Reads a city's standings and delivers letters into its mail file, using the lock and files that
 * OpenCityWorld must have opened first. PlaceLetter writes a letter's pending form and returns
 * both forms in a LetterFlip. The caller saves that flip before FinishFlip swaps the forms;
 * FreeStrayPending clears pending records whose flip was not saved. What these write to the mail
 * file is synced before they return.
 */
#include "league/city_world.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "common/text.h"
#include "records/layouts.h"

namespace {

// The BBS first name of a pending letter: no BBS user's name holds a
// control character.
constexpr char kPendingMark[] = "\x01league";

// An empty dir gives the bare name, relative to the current directory, not a path under the root.
std::string Path(const std::string& dir, const char* name) {
  return dir.empty() ? name : dir + "/" + name;
}

// Makes what was written to the file durable before the step that counts
// on it.
void SyncFile(const RecordFile& file) {
  // fdatasync works on the file, not on one descriptor's writes, so a descriptor opened just for
  // this is enough.
  const int fd = ::open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw RecordError("cannot open " + file.Path() + " to sync it");
  const bool ok = ::fdatasync(fd) == 0;
  ::close(fd);
  if (!ok) throw RecordError("cannot sync " + file.Path());
}

// The field comes back padded to its width, so it is trimmed before the comparison.
bool IsPending(const MailRecord& m) { return TrimRight(m.ToBbsFirst) == kPendingMark; }

}  // namespace

bool OpenCityWorld(const std::string& dir, int waitMs, CityWorld* w, bool* busy,
                   std::string* err) {
  *busy = false;
  w->dir = dir;
  if (!w->lock.Open(dir, err)) return false;
  // Taken before the record files are opened, so that they are not opened in the middle of a
  // reset.
  const LockResult held = w->lock.HoldShared(waitMs, err);
  if (held == LockResult::kError) return false;
  if (held == LockResult::kBusy) {
    *busy = true;
    *err = "the city is being reset";
    return false;
  }
  return w->players.Open(Path(dir, "player.dat"), kPlayerRecordLength, err) &&
         w->mail.Open(Path(dir, "mess.dat"), kMailRecordLength, err) &&
         w->streets.Open(Path(dir, "map.dat"), kStreetRecordLength, err);
}

LeagueSnapshot CitySnapshot(CityWorld& w, const std::string& city) {
  LeagueSnapshot s;
  s.city = city;
  {
    // The section ends with this block: sorting and cutting the list need no lock.
    WorldReadSection section(w.lock);
    const int count = w.players.Count();
    for (int n = 1; n <= count; ++n) {
      const PlayerRecord r = DecodePlayer(w.players.Read(n));
      if (IsFreePlayer(r) || r.Clan < 1 || r.Clan > 3) continue;
      // Counted before the list is cut to kMostSnapshotMasters, so masterCount can exceed
      // masters.size().
      ++s.masterCount;
      s.masters.push_back({n, AsSentText(Trim(r.FirstName)), AsSentText(Trim(r.LastName)),
                           r.Clan, r.Strength, AsSentText(Trim(r.Rank))});
    }
    const int streets = std::min(w.streets.Count(), kStreetCount);
    for (int n = 1; n <= streets; ++n) {
      const StreetRecord r = DecodeStreet(w.streets.Read(n));
      // Clans 1 to 3 map to indexes 0 to 2; the range check also keeps the index within those.
      if (r.Guards > 0 && r.GuardClan >= 1 && r.GuardClan <= 3) ++s.streets[r.GuardClan - 1];
    }
  }
  // Stable, so masters of equal strength stay in record order and the cut below picks the same
  // ones each time.
  std::stable_sort(s.masters.begin(), s.masters.end(),
                   [](const LeagueMaster& a, const LeagueMaster& b) { return a.strength > b.strength; });
  if (s.masters.size() > kMostSnapshotMasters) s.masters.resize(kMostSnapshotMasters);
  return s;
}

bool PlaceLetter(CityWorld& w, const LeagueLetter& l, LetterFlip* flip, std::string* why) {
  WorldSection section(w.lock);
  if (l.toRecord > w.players.Count()) {
    *why = "no master number " + std::to_string(l.toRecord);
    return false;
  }
  const PlayerRecord to = DecodePlayer(w.players.Read(l.toRecord));
  // The record may have passed to another master since the letter was written. Names go through
  // the same Trim and AsSentText as in CitySnapshot, so a name taken from a snapshot compares
  // equal.
  if (IsFreePlayer(to) || AsSentText(Trim(to.FirstName)) != l.toFirst ||
      AsSentText(Trim(to.LastName)) != l.toLast) {
    *why = "master " + l.toFirst + " " + l.toLast + " is no longer number " +
           std::to_string(l.toRecord);
    return false;
  }
  MailRecord m;
  m.Date = l.date;
  // The sender as the letter shows him: his name, then his city.
  m.FromFirst = l.fromFirst + " " + l.fromLast;
  m.FromLast = "of " + l.fromCity;
  m.ToBbsFirst = to.BbsFirstName;
  m.ToBbsLast = to.BbsLastName;
  m.ToFirst = to.FirstName;
  m.ToLast = to.LastName;
  for (size_t i = 0; i < m.Lines.size(); ++i) m.Lines[i] = l.lines[i];
  flip->letter = EncodeMail(m);
  // Only this field differs between the two forms, so finishing the letter needs nothing but the
  // saved bytes.
  m.ToBbsFirst = kPendingMark;
  flip->pending = EncodeMail(m);

  const int count = w.mail.Count();
  // With no free record the letter is appended: with 12 records it becomes number 13.
  int slot = count + 1;
  for (int j = 1; j <= count; ++j) {
    const std::string bytes = w.mail.Read(j);
    if (bytes.size() == kMailRecordLength && IsFreeMail(MailFields{bytes}, true)) {
      slot = j;
      break;
    }
  }
  flip->slot = slot;
  w.mail.Write(slot, flip->pending);
  // The caller's saved state will name this slot, so the pending record must be on disk before
  // that save.
  SyncFile(w.mail);
  return true;
}

bool FinishFlip(CityWorld& w, const LetterFlip& f) {
  WorldSection section(w.lock);
  // The whole record must still equal the pending form. A flip already finished, or a slot since
  // reused, returns false and is left untouched, so repeating the call does no harm.
  if (f.slot < 1 || f.slot > w.mail.Count() || w.mail.Read(f.slot) != f.pending) return false;
  w.mail.Write(f.slot, f.letter);
  SyncFile(w.mail);
  return true;
}

int FreeStrayPending(CityWorld& w, const std::vector<LetterFlip>& keep) {
  WorldSection section(w.lock);
  const std::string freed = EncodeMail(ReadLetterRecord());
  int count = 0;
  const int records = w.mail.Count();
  for (int j = 1; j <= records; ++j) {
    const std::string bytes = w.mail.Read(j);
    if (!IsPending(DecodeMail(bytes))) continue;
    // Slot and bytes must both match: a flip naming this slot with other contents does not protect
    // the record.
    const bool kept = std::any_of(keep.begin(), keep.end(), [&](const LetterFlip& f) {
      return f.slot == j && f.pending == bytes;
    });
    if (kept) continue;
    w.mail.Write(j, freed);
    ++count;
  }
  if (count > 0) SyncFile(w.mail);
  return count;
}
