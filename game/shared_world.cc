#include "game/shared_world.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "common/log_file.h"
#include "common/numbers.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "game/game.h"
#include "game/mail.h"

namespace {

constexpr const char* kAlreadyPlaying =
    "\x1b[0;1;31m" "You are already playing on another node.";
constexpr const char* kBeingFought =
    "\x1b[0;1;31m" "Your master is in a fight on another node. Try again in a minute.";

int CurrentStreet(const GameContext& g) { return RoundToInt32(g.player.Street); }

Street DiskStreet(GameContext& g, int n) {
  return StreetFromRecord(DecodeStreet(g.files.streets.Read(n)));
}

bool SameBand(const Street& a, const Street& b) {
  return a.GuardOwner == b.GuardOwner && a.GuardClan == b.GuardClan;
}

bool SameGuards(const Street& a, const Street& b) { return SameBand(a, b) && a.Guards == b.Guards; }

void ClearBand(Street& s) { s.Guards = s.GuardOwner = s.GuardClan = 0; }

// disk + (mine - base), exactly mine when the disk still holds the base.
float Moved(float base, float mine, float disk) {
  if (disk == base) return mine;
  return disk + (mine - base);
}

bool IsFreeDojo(const DojoRecord& r) { return TrimRight(r.Name) == kFreeDojoName; }

// A record section that changes the records given (and nothing else), or
// an exclusive world section when one of them has no byte of its own.
class ChangeSection {
 public:
  ChangeSection(WorldLock& lock, std::initializer_list<RecordKey> keys) : lock_(lock) {
    if (std::all_of(keys.begin(), keys.end(), HasRecordByte)) {
      lock_.EnterRecords(keys.begin(), keys.size(), true);
    } else {
      lock_.Enter();
    }
  }
  ~ChangeSection() { lock_.Leave(); }
  ChangeSection(const ChangeSection&) = delete;
  ChangeSection& operator=(const ChangeSection&) = delete;

 private:
  WorldLock& lock_;
};

// This session's own player and the street he stands in, as the records of
// a section (a player not yet chosen, or a street outside the city, as
// record 0, which no file has).
RecordKey OwnPlayerKey(const GameContext& g) {
  return {RecordKind::kPlayer, std::max<int>(g.PlayerNumber, 0)};
}
RecordKey OwnStreetKey(const GameContext& g) {
  const int n = CurrentStreet(g);
  return {RecordKind::kStreet, n >= 1 && n <= kStreetCount ? n : 0};
}

// Writes record n of a file that held count records. A new record at the
// end whose write fails would be counted by no one but still take room: the
// file goes back to what it was before the failure is passed on.
void WriteOrTakeBack(RecordFile& file, int n, int count, const std::string& bytes) {
  try {
    file.Write(n, bytes);
  } catch (...) {
    if (n == count + 1) file.Truncate(count);
    throw;
  }
}

}  // namespace

std::string ReadShared(GameContext& g, const RecordFile& file, int n) {
  std::string bytes;
  auto read = [&] { bytes = file.Read(n); };
  // A player or a street is read as that record alone: its writers, not
  // every writer, are what the read must not meet.
  const RecordKey key{&file == &g.files.players ? RecordKind::kPlayer : RecordKind::kStreet, n};
  if ((&file == &g.files.players || &file == &g.files.streets) && HasRecordByte(key)) {
    g.world.lock.ReadRecords({key}, read);
  } else {
    g.world.lock.Read(read);
  }
  return bytes;
}

void ReadWorld(GameContext& g, FunctionRef<void()> read) { g.world.lock.Read(read); }

void ViewShared(GameContext& g, const RecordFile& file,
                FunctionRef<void(const RecordView& view)> look, int upTo) {
  WorldReadSection section(g.world.lock);
  look(file.View(upTo));
}

int ScanShared(GameContext& g, const RecordFile& file,
               FunctionRef<bool(int n, std::string_view bytes)> visit, int upTo) {
  int count = 0;
  ViewShared(
      g, file,
      [&](const RecordView& view) {
        count = view.Count();
        for (int n = 1; n <= count; ++n) {
          if (!visit(n, view.Record(n))) break;
        }
      },
      upTo);
  return count;
}

// --- Own player -----------------------------------------------------------

PlayerClaim MarkOwnPlayer(GameContext& g, int n) {
  PlayerClaim claim;
  claim.result = g.world.lock.MarkOnline(n, &claim.use, &claim.err);
  if (claim.result == LockResult::kTaken) NotePresencePlayer(g, n);
  return claim;
}

void SettleClaim(GameContext& g, const PlayerClaim& claim) {
  if (claim.result == LockResult::kTaken) return;
  if (claim.result == LockResult::kError) throw std::runtime_error("player mark: " + claim.err);
  const bool online = claim.use == PlayerUse::kOnline;
  DoorNoteEnd(g.door, EndReason::kTurnedAway,
              online ? "already playing on another node" : "being fought");
  DoorPrint(g.door, online ? kAlreadyPlaying : kBeingFought, 0, 1);
  DoorReturnToBBS(g.door);
}

void ClaimPlayer(GameContext& g, int n) { SettleClaim(g, MarkOwnPlayer(g, n)); }

namespace {

// FNV-1a over the bytes of each part, a part ended by a byte no name has,
// masked to the record keys.
class NameHash {
 public:
  void Add(std::string_view part, bool capitals) {
    for (char c : part) {
      if (capitals && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      Byte(static_cast<unsigned char>(c));
    }
    Byte(0);
  }
  int Key() const { return static_cast<int>(h_ & static_cast<uint64_t>(kMostRecordKey)); }

 private:
  void Byte(unsigned char b) {
    h_ ^= b;
    h_ *= 0x100000001b3ULL;
  }
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

RecordKey NameKey(RecordKind kind, std::string_view first, std::string_view last,
                  bool capitals) {
  NameHash h;
  h.Add(TrimView(first), capitals);
  h.Add(TrimView(last), capitals);
  return {kind, h.Key()};
}

bool SameNames(std::string_view a, std::string_view b) {
  const PlayerFields x{a}, y{b};
  return x.BbsFirstName() == y.BbsFirstName() && x.BbsLastName() == y.BbsLastName() &&
         x.FirstName() == y.FirstName() && x.LastName() == y.LastName();
}

}  // namespace

RecordKey BbsNameKey(std::string_view first, std::string_view last) {
  return NameKey(RecordKind::kBbsName, first, last, false);
}

RecordKey AliasKey(std::string_view first, std::string_view last) {
  return NameKey(RecordKind::kAlias, first, last, true);
}

void AddNameKeys(std::string_view record, std::vector<RecordKey>* keys) {
  const PlayerFields r{record};
  keys->push_back(BbsNameKey(r.BbsFirstName(), r.BbsLastName()));
  keys->push_back(AliasKey(r.FirstName(), r.LastName()));
}

void WritePlayerRecord(GameContext& g, int n, const std::string& bytes) {
  const std::string& before = g.savedPlayer;
  if (n == g.PlayerNumber && before.size() == kPlayerRecordLength &&
      bytes.size() == kPlayerRecordLength && !SameNames(before, bytes)) {
    std::vector<RecordKey> keys{{RecordKind::kPlayer, n}};
    AddNameKeys(before, &keys);
    AddNameKeys(bytes, &keys);
    RecordSection section(g.world.lock, keys);
    g.files.players.Write(n, bytes);
    return;
  }
  ChangeSection section(g.world.lock, {{RecordKind::kPlayer, n}});
  g.files.players.Write(n, bytes);
}

void InOwnRecordsSection(GameContext& g, FunctionRef<void()> f) {
  ChangeSection section(g.world.lock, {OwnPlayerKey(g), OwnStreetKey(g)});
  f();
}

// --- Another master ---------------------------------------------------------

std::optional<std::string> ClaimOpponent(GameContext& g, int n) {
  std::string err;
  const LockResult r = g.world.lock.MarkInUse(n, &err);
  if (r == LockResult::kError) throw std::runtime_error("player mark: " + err);
  if (r != LockResult::kTaken) return std::nullopt;
  return ReadShared(g, g.files.players, n);
}

void ReleaseOpponent(GameContext& g, int n) {
  if (n != g.PlayerNumber) g.world.lock.Unmark(n);
}

bool PlayerInUse(GameContext& g, int n) { return g.world.lock.UseOf(n) != PlayerUse::kFree; }

// --- The current street ------------------------------------------------------

Street MergeStreet(const Street& base, const Street& mine, const Street& disk) {
  Street out = disk;
  if (mine.Links != base.Links) out.Links = mine.Links;
  if (mine.Store != base.Store) out.Store = mine.Store;
  if (mine.Dojo != base.Dojo) out.Dojo = mine.Dojo;
  if (mine.LastMaster != base.LastMaster) out.LastMaster = mine.LastMaster;
  // Mines laid add to the street's, mines set off take the ones this
  // session saw; mines laid meanwhile by others stay.
  if (mine.StreetMines != base.StreetMines) {
    out.StreetMines = Moved(base.StreetMines, mine.StreetMines, disk.StreetMines);
    if (disk.StreetMines != base.StreetMines && out.StreetMines < 0) out.StreetMines = 0;
  }
  if (SameGuards(mine, base)) return out;
  // Guards: stationing writes through at once (ChangeStreetAndPlayer), so
  // what a session still holds unsaved are guards its battles killed.
  if (SameBand(mine, base) || (mine.Guards == 0 && mine.GuardOwner == 0 && mine.GuardClan == 0)) {
    // Killed from the band this session saw. When that band is gone from
    // the street (its owner took it back, or another session killed it),
    // there is nothing left to kill.
    if (!SameBand(disk, base)) return out;
    if (disk.Guards == base.Guards) {
      // Nobody touched the band meanwhile: it is as this session left it.
      out.Guards = mine.Guards;
      out.GuardOwner = mine.GuardOwner;
      out.GuardClan = mine.GuardClan;
      return out;
    }
    const float left = SameBand(mine, base) ? mine.Guards : 0;
    out.Guards = disk.Guards - (base.Guards - left);
    if (out.Guards <= 0) ClearBand(out);
    return out;
  }
  // A band of this session's own making.
  out.Guards = mine.Guards;
  out.GuardOwner = mine.GuardOwner;
  out.GuardClan = mine.GuardClan;
  return out;
}

void ReadStreet(GameContext& g) {
  const int n = CurrentStreet(g);
  std::string bytes;
  g.world.lock.Read([&] { bytes = g.files.streets.Read(n); });
  g.street = StreetFromRecord(DecodeStreet(bytes));
  g.world.streetBase = g.street;
}

void RefreshStreet(GameContext& g) {
  const int n = CurrentStreet(g);
  if (n < 1 || n > kStreetCount) return;
  Street disk;
  g.world.lock.Read([&] { disk = DiskStreet(g, n); });
  g.street = MergeStreet(g.world.streetBase, g.street, disk);
  g.world.streetBase = disk;
}

Street RefreshedStreet(GameContext& g, Street* disk) {
  const int n = CurrentStreet(g);
  if (n < 1 || n > kStreetCount) {
    *disk = g.world.streetBase;
    return g.street;
  }
  *disk = DiskStreet(g, n);
  return MergeStreet(g.world.streetBase, g.street, *disk);
}

void TakeStreet(GameContext& g, const Street& street, const Street& disk) {
  g.street = street;
  g.world.streetBase = disk;
}

void WriteStreet(GameContext& g) {
  const int n = CurrentStreet(g);
  if (n < 1 || n > kStreetCount) return;
  ChangeSection section(g.world.lock, {{RecordKind::kStreet, n}});
  const Street merged = MergeStreet(g.world.streetBase, g.street, DiskStreet(g, n));
  g.files.streets.Write(n, EncodeStreet(RecordFromStreet(merged)));
  g.street = merged;
  g.world.streetBase = merged;
}

bool ChangeStreetAndPlayer(GameContext& g, FunctionRef<bool()> change) {
  // change touches the street and the player alone (stationing guards).
  ChangeSection section(g.world.lock, {OwnPlayerKey(g), OwnStreetKey(g)});
  RefreshStreet(g);
  if (!change()) return false;
  SaveStreet(g);
  SavePlayer(g);
  return true;
}

// --- Dojos ---------------------------------------------------------------

DojoRecord ReadDojo(GameContext& g, int n) {
  std::string bytes;
  g.world.lock.Read([&] { bytes = g.files.dojos.Read(n); });
  return DecodeDojo(bytes);
}

bool ChangeDojoAndPlayer(GameContext& g, int n, FunctionRef<bool(DojoRecord&)> change) {
  ChangeSection section(g.world.lock, {{RecordKind::kDojo, n}, OwnPlayerKey(g)});
  DojoRecord r = DecodeDojo(g.files.dojos.Read(n));
  if (!change(r)) return false;
  g.files.dojos.Write(n, EncodeDojo(r));
  SavePlayer(g);
  return true;
}

int BuildDojo(GameContext& g, const DojoRecord& dojo, FunctionRef<void(int)> built) {
  WorldSection section(g.world.lock);
  // Another master may have built one in this street since it was shown.
  RefreshStreet(g);
  const int count = g.files.dojos.Count();
  if (g.street.Dojo >= 1 && g.street.Dojo <= count &&
      !IsFreeDojo(DecodeDojo(g.files.dojos.Read(g.street.Dojo)))) {
    return -1;
  }
  int number = count + 1;
  for (int n = 1; n <= count; ++n) {
    if (IsFreeDojo(DecodeDojo(g.files.dojos.Read(n)))) {
      number = n;
      break;
    }
  }
  // A street names its dojo by a 16-bit number.
  if (number > INT16_MAX) return 0;
  WriteOrTakeBack(g.files.dojos, number, count, EncodeDojo(dojo));
  built(number);
  SaveStreet(g);
  SavePlayer(g);
  return number;
}

// --- New records ----------------------------------------------------------------

int WriteLetter(GameContext& g, bool senderLastToo, const MailRecord& letter) {
  const std::string bytes = EncodeMail(letter);
  WorldSection section(g.world.lock);
  bool reused = false;
  const int count = g.files.mail.Count();
  const int slot = MailSlot(g, senderLastToo, &reused);
  WriteOrTakeBack(g.files.mail, slot, count, bytes);
  g.world.lettersWritten.emplace_back(slot, bytes);
  return slot;
}

void MarkLetterRead(GameContext& g, int j, const std::string& shown) {
  const std::string read = EncodeMail(ReadLetterRecord());
  ChangeSection section(g.world.lock, {{RecordKind::kMail, j}});
  if (g.files.mail.Read(j) == shown) g.files.mail.Write(j, read);
}

void InWorldSection(GameContext& g, FunctionRef<void()> f) {
  WorldSection section(g.world.lock);
  f();
}

// --- Presence ------------------------------------------------------------------

namespace {

void LogPresenceFailure(GameContext& g, const std::string& why) {
  if (g.door.platform.log) g.door.platform.log("cannot keep the presence record: " + why);
}

}  // namespace

bool OpenPresence(GameContext& g, PresenceLook* look) {
  SharedWorld& w = g.world;
  look->err.clear();
  look->filled.clear();
  look->read = w.presenceFile.Open(GamePath(g, kPresenceFileName), kPresenceRecordLength,
                                   &look->err);
  return look->read;
}

void LookAtPresence(GameContext& g, PresenceLook* look) {
  if (!g.world.presenceFile.IsOpen()) return;
  try {
    look->filled = FilledPresence(g.world.presenceFile);
    look->read = true;
  } catch (const RecordError& e) {
    look->read = false;
    look->err = e.what();
  }
}

std::vector<PresenceEntry> TakePresenceSlot(GameContext& g, int player, const PresenceLook& look) {
  SharedWorld& w = g.world;
  std::vector<PresenceEntry> ended;
  if (!look.read) {
    LogPresenceFailure(g, look.err);
    return ended;
  }
  std::string err;
  PresenceEntry me;
  me.node = g.door.s.DropNode;
  me.player = player;
  me.pid = static_cast<long>(::getpid());
  me.started = LogStamp(g.door.platform.clock->Now());
  me.caller = g.door.s.CallerName;
  try {
    // Everything but the writes is done before the section: the record
    // read, which sessions of it still run, the slot chosen and marked
    // (which makes it this session's alone) and the entry's bytes. The
    // section is one on that slot and those of sessions found without
    // their mark, which alone are asked again inside it.
    const std::vector<int> suspects = UnmarkedSlots(look.filled, w.lock);
    me.slot = MarkFreeSlot(look.filled, suspects, w.lock, w.presenceFile.Path(), &err);
    if (me.slot < 0) {
      LogPresenceFailure(g, err);
      return ended;
    }
    const std::string bytes = EncodePresence(me);
    try {
      // The slot's record section, and those of sessions found ended: in
      // parallel with other sessions' writes of their own slots.
      RecordSection section(w.lock, PresenceKeys(me.slot, suspects));
      FillMarkedSlot(w.presenceFile, w.lock, me.slot, bytes, suspects, &ended);
    } catch (...) {
      w.lock.UnmarkSlot(me.slot);
      throw;
    }
    w.presence = me;
  } catch (const WorldLockRefused&) {
    throw;  // the session ends as at any other refused section
  } catch (const std::exception& e) {
    LogPresenceFailure(g, e.what());
  }
  return ended;
}

void NotePresencePlayer(GameContext& g, int n) {
  SharedWorld& w = g.world;
  if (w.presence.slot < 0 || w.presence.player == n) return;
  w.presence.player = n;
  try {
    RecordSection section(w.lock, {{RecordKind::kPresence, w.presence.slot}});
    UpdatePresence(w.presenceFile, w.presence);
  } catch (const WorldLockRefused&) {
    throw;
  } catch (const std::exception& e) {
    LogPresenceFailure(g, e.what());
  }
}

void DropPresenceSlot(GameContext& g) {
  SharedWorld& w = g.world;
  if (w.presence.slot >= 0 && w.presenceFile.IsOpen()) {
    // The session is ending: no wait for the world lock now. Held by
    // another session this moment (or by a stopped one), the slot is
    // cleared all the same: it is this session's alone while it holds the
    // slot's mark, so no other writer touches it.
    w.lock.SetWait(LockWait{0, {}});
    try {
      try {
        RecordSection section(w.lock, {{RecordKind::kPresence, w.presence.slot}});
        LeavePresence(w.presenceFile, w.lock, w.presence);
      } catch (const WorldLockRefused&) {
        LeavePresence(w.presenceFile, w.lock, w.presence);
      }
    } catch (const std::exception& e) {
      // The slot stays filled: the next program that finds it without its
      // mark names the session as ended without a word.
      LogPresenceFailure(g, e.what());
    }
    w.lock.SetWait(SessionLockWait(g));
  }
  w.presence.slot = -1;
  w.presenceFile.Close();
}

// --- Online players ------------------------------------------------------------

namespace {

// Read where the fields stand in the record, the names trimmed (W shows
// them so): no whole record decoded, and a short name needs no heap block.
// A record beyond the end of player.dat names nobody.
OnlineMaster OnlineMasterOf(int player, int node, std::string_view record) {
  if (record.size() < kPlayerRecordLength) return {player, node, {}, {}, 0, 0};
  const PlayerFields r{record};
  return {player, node, std::string(TrimView(r.FirstName())), std::string(TrimView(r.LastName())),
          r.Clan(), r.Street()};
}

}  // namespace

std::vector<OnlineMaster> OnlineMasters(GameContext& g) {
  SharedWorld& w = g.world;
  std::vector<OnlineMaster> masters;
  if (!w.presenceFile.IsOpen()) {
    const std::vector<int> online =
        w.lock.OnlinePlayers(std::min(g.files.players.Count(), static_cast<int>(INT16_MAX)));
    masters.reserve(online.size());
    ViewShared(g, g.files.players, [&](const RecordView& view) {
      for (int n : online) {
        masters.push_back(
            OnlineMasterOf(n, -1, n <= view.Count() ? view.Record(n) : std::string_view()));
      }
    });
    return masters;
  }
  // The slots that name a master, in record order (the slot settles a
  // tie, so a plain sort keeps their order with no sort buffer), each with
  // what W shows of him: slots[i] is the slot that names masters[i]. Made
  // at their size in the list W returns, with no second list to copy from.
  std::vector<int> slots;
  ReadWorld(g, [&] {
    masters.clear();
    slots.clear();
    const RecordView view = g.files.players.View();
    const int last = std::min(view.Count(), static_cast<int>(INT16_MAX));
    std::vector<PresenceEntry> filled = FilledPresence(w.presenceFile);
    std::erase_if(filled, [last](const PresenceEntry& e) { return e.player < 1 || e.player > last; });
    std::sort(filled.begin(), filled.end(), [](const PresenceEntry& a, const PresenceEntry& b) {
      if (a.player != b.player) return a.player < b.player;
      return a.slot < b.slot;
    });
    masters.reserve(filled.size());
    slots.reserve(filled.size());
    for (const PresenceEntry& e : filled) {
      masters.push_back(OnlineMasterOf(e.player, e.node, view.Record(e.player)));
      slots.push_back(e.slot);
    }
    // W shows what it read here: the prompt after it needs no search of
    // its own.
    FindLettersAhead(g);
  });
  // A slot whose mark nobody else holds is this session's own, or that of
  // a session that ended without a word: left out. A master named by two
  // live slots (one of them leaving this moment) is shown once, with the
  // node of the later slot.
  size_t kept = 0;
  for (size_t i = 0; i < masters.size(); ++i) {
    if (!w.lock.SlotHeldByOther(slots[i])) continue;
    if (kept > 0 && masters[kept - 1].player == masters[i].player) {
      masters[kept - 1] = std::move(masters[i]);
    } else {
      if (kept != i) masters[kept] = std::move(masters[i]);
      ++kept;
    }
  }
  masters.erase(masters.begin() + static_cast<std::ptrdiff_t>(kept), masters.end());
  return masters;
}

bool WroteLetter(const GameContext& g, int j, std::string_view bytes) {
  for (const auto& [slot, written] : g.world.lettersWritten) {
    if (slot == j && written == bytes) return true;
  }
  return false;
}

LockWait SessionLockWait(GameContext& g) {
  Clock* clock = g.door.platform.clock;
  return LockWait{kLockWaitMs, [clock] { return clock->StopRequested(); }};
}

void NoteLoggedOn(GameContext& g) {
  if (!g.world.logOn) g.world.logOn = g.world.lock.Stats();
}

void WriteLockStats(GameContext& g) {
  if (!g.door.platform.env) return;
  const std::optional<std::string> path = g.door.platform.env("NIGHTFANG_LOCK_STATS");
  if (!path || path->empty()) return;
  const WorldLockStats& s = g.world.lock.Stats();
  // One write of the whole line to a file opened for appending: a line
  // from each session, never two interleaved.
  const RegularFile out = OpenRegularFile(*path, O_WRONLY | O_CREAT | O_APPEND);
  if (out.result != FileOpen::kOpened) return;
  WriteAll(out.fd, "sections " + std::to_string(s.sections) + " longest_hold_ns " +
                       std::to_string(s.longestHoldNs) + " longest_wait_ns " +
                       std::to_string(s.longestWaitNs) + " total_hold_ns " +
                       std::to_string(s.totalHoldNs) + " total_wait_ns " +
                       std::to_string(s.totalWaitNs) + " lock_free_reads " +
                       std::to_string(s.optimisticReads) + " longest_wait_at " +
                       std::to_string(s.longestWaitAt) + " longest_hold_at " +
                       std::to_string(s.longestHoldAt) +
                       (g.world.logOn ? " logon_sections " + std::to_string(g.world.logOn->sections) +
                                            " logon_longest_wait_ns " +
                                            std::to_string(g.world.logOn->longestWaitNs)
                                      : std::string()) +
                       "\n");
  close(out.fd);
}
