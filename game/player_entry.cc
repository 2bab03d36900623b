// Finding the caller among the players, enrolling a newcomer, and command
// K, by which a player frees his record.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "game/game.h"
#include "game/mail.h"
#include "game/news.h"
#include "records/layouts.h"

namespace {

constexpr size_t kBbsNameWidth = 16;
constexpr int kAliasWidth = 10;

constexpr const char* kAliasQuestion = "\x1b[0;1;33m" "Do you wish to use an alias? ";
constexpr const char* kAliasFirst = "\x1b[0;1;37m" "Ninja's first name? ";
constexpr const char* kAliasLast = "\x1b[0;1;37m" "Commanders last name?  ";
constexpr const char* kAliasTaken =
    "\x1b[0;1;31m" " Somebody else is using that alias...use another";
constexpr const char* kTooMany =
    "\x1b[0;1;37m" " Sorry, there are too many players in the game ";
constexpr const char* kTryAgain =
    "\x1b[0;1;37m" " Try again in a few days, maybe there'll be an opening ";
constexpr const char* kRetireQuestion = "\x1b[0;1;37m" "Are you sure? ";

// The caller's BBS name in two parts. A name is split at its first blank;
// a name without one has a single blank as its last part.
struct NameParts {
  std::string first;
  std::string last;
};

NameParts SplitCallerName(const std::string& callerName) {
  const std::string name = TrimRight(callerName);
  const size_t blank = name.find(' ');
  if (blank == std::string::npos) return {name, " "};
  return {name.substr(0, blank), name.substr(blank + 1)};
}

// A name part as the BBS name field keeps it, trimmed: a part longer than
// the field compares by the characters the field holds.
std::string AsStored(const std::string& part) { return Trim(PadOrCut(part, kBbsNameWidth)); }

// The one comparison with the player limit: a newcomer finds no room when
// no record is free and player.dat holds the limit or more.
bool NoRoomForNewcomer(const GameContext& g, int count, int firstFree) {
  return firstFree == 0 && count >= g.playerLimit;
}

// A new player's record, made before the enrolment's section.
std::string NewPlayerBytes(GameContext& g, int clan, const NameParts& bbs,
                           const std::string& first, const std::string& last) {
  PlayerRecord r;
  r.LastPlayed = TodayDate(g);
  r.BbsFirstName = bbs.first;
  r.BbsLastName = bbs.last;
  r.FirstName = first;
  r.LastName = last;
  r.Clan = clan;
  r.Ninjas = 200;
  r.Turns = 50;
  r.Rank = "Level 1 Ninja Master";
  r.Weapon = "KNIFE";
  r.LastStreet = 0;
  r.Street = 0;
  r.Mines = 0;
  r.Power = 2000;
  r.Strength = 1;
  r.Money = 50000;
  return EncodePlayer(r);
}

// A record no one has, as a retired master leaves his.
std::string FreePlayerBytes(GameContext& g) {
  PlayerRecord r;
  r.LastPlayed = TodayDate(g);
  r.FirstName = r.LastName = r.BbsFirstName = r.BbsLastName = std::string(kFreePlayerName);
  r.Rank = "DEAD";
  r.Weapon = "#";
  return EncodePlayer(r);
}

// Inside the enrolment's section: writes the new player's record as
// number. Records between the end of player.dat and number (reserved by
// newcomers enrolling at the same moment, who have not written theirs
// yet) are written free first, so that no gap is left; each of them finds
// his free. A write that fails (a full disk) takes its part-written record
// back, so that no half a player is left, and the session is no one's:
// the failure goes on to the game's error handler. In a record section,
// where others may be reading the free records written before it, or
// writing their own into them, an appended record is taken back by
// cutting only what is not a whole record: those stay.
void WriteNewPlayer(GameContext& g, int number, const std::string& bytes,
                    const std::string& free, bool exclusive) {
  RecordFile& players = g.files.players;
  const int count = players.Count();
  const bool appended = number > count;
  const std::string freed = appended ? std::string() : players.Read(number);
  try {
    for (int n = count + 1; n < number; ++n) players.Write(n, free);
    players.Write(number, bytes);
  } catch (const RecordError&) {
    try {
      if (appended) {
        players.Truncate(exclusive ? count : players.Count());
      } else {
        players.Write(number, freed);
      }
    } catch (const RecordError&) {
      // The first failure is the one to tell.
    }
    throw;
  }
}

// Makes the record just written the working copy.
void TakeNewPlayer(GameContext& g, int number, const std::string& bytes) {
  g.player = PlayerFromRecord(DecodePlayer(bytes));
  g.player.BbsFirstName = Trim(g.player.BbsFirstName);
  g.player.BbsLastName = Trim(g.player.BbsLastName);
  g.PlayerNumber = static_cast<int16_t>(number);
  g.savedPlayer = bytes;
}

bool AliasTaken(GameContext& g, const std::string& first, const std::string& last);
[[noreturn]] void TurnAway(GameContext& g);

// What the search for the caller's record found.
struct Search {
  int found = 0;      // his record, or 0
  int firstFree = 0;  // the first free record, or 0
  int count = 0;      // records searched
  bool reservedFree = false;  // the record asked about is free
};

// player.dat searched, inside a read of the world (ReadWorld) or a
// section. The records that are free are added to freeRecords, when given;
// whether record reserved is free is said too.
Search SearchIn(GameContext& g, const std::string& first, const std::string& last,
                std::vector<int>* freeRecords = nullptr, int reserved = 0) {
  Search s;
  if (freeRecords != nullptr) freeRecords->clear();
  // Player numbers are 16-bit: records beyond 32767 (a damaged, huge
  // player.dat) can be no one's, as their numbers would not fit.
  const RecordView view = g.files.players.View(INT16_MAX);
  s.count = view.Count();
  for (int n = 1; n <= s.count; ++n) {
    const PlayerFields r{view.Record(n)};
    if (TrimView(r.BbsFirstName()) == first && TrimView(r.BbsLastName()) == last) {
      s.found = n;
      return s;
    }
    if (!r.IsFree()) continue;
    if (s.firstFree == 0) s.firstFree = n;
    if (freeRecords != nullptr) freeRecords->push_back(n);
    if (n == reserved) s.reservedFree = true;
  }
  return s;
}

// One moment's player.dat searched, with no lock while no writer is in
// his section (and inside the enrolment's section, as it is there).
Search SearchPlayers(GameContext& g, const std::string& first, const std::string& last,
                     std::vector<int>* freeRecords = nullptr, int reserved = 0) {
  Search s;
  ReadWorld(g, [&] { s = SearchIn(g, first, last, freeRecords, reserved); });
  return s;
}

// Makes record n, found as the caller's, his working copy, this session
// having his mark; read again now, as the search may have read it while a
// fight against him was being saved.
void ReadClaimedPlayer(GameContext& g, int n) {
  const std::string bytes = ReadShared(g, g.files.players, n);
  g.player = PlayerFromRecord(DecodePlayer(bytes));
  g.PlayerNumber = static_cast<int16_t>(n);
  g.savedPlayer = bytes;
}

// The same for a record found in the enrolment's section: his mark, and
// his slot named, are taken first.
void TakeFoundPlayer(GameContext& g, int n) {
  ClaimPlayer(g, n);
  ReadClaimedPlayer(g, n);
}

// Takes this session's presence slot, naming player (0: not yet known),
// and names in the session log the sessions found there that ended
// without a word.
void EnterPresence(GameContext& g, int player, const PresenceLook& look) {
  for (const PresenceEntry& ended : TakePresenceSlot(g, player, look)) {
    if (g.door.sessionLog) {
      g.door.sessionLog(EndedWithoutAWordLine(g.door.platform.clock->Now(), ended));
    }
  }
}

// The first of the records given whose mark (online) this session takes,
// or 0. A mark never waits, and so needs no section.
int MarkFirst(GameContext& g, const std::vector<int>& records) {
  PlayerUse use = PlayerUse::kFree;
  std::string err;
  for (int n : records) {
    const LockResult r = g.world.lock.MarkOnline(n, &use, &err);
    if (r == LockResult::kTaken) return n;
    if (r == LockResult::kError) return 0;
  }
  return 0;
}

// Past the end of player.dat (count records): the first record whose mark
// no one else has (one a newcomer may have reserved and not yet written),
// never beyond the player limit; 0 when none can be marked.
int MarkPastEnd(GameContext& g, int count) {
  PlayerUse use = PlayerUse::kFree;
  std::string err;
  for (int n = count + 1; n <= std::min(g.playerLimit, static_cast<int>(INT16_MAX)); ++n) {
    const LockResult r = g.world.lock.MarkOnline(n, &use, &err);
    if (r == LockResult::kTaken) return n;
    if (r == LockResult::kError) return 0;
  }
  return 0;
}

// The key of the end of player.dat, held by every section that appends
// to it but the exclusive ones: a number no player has.
constexpr RecordKey kPlayerFileEnd{RecordKind::kPlayer, kMostRecordKey};
static_assert(kMostRecordKey > INT16_MAX);

// For a newcomer who finds no free record: a free record appended to
// player.dat, with his mark, for his enrolment to take as one it has
// reserved; 0 when there is no room. His number is marked first, past the
// end as it is (newcomers at once mark one each, never beyond the player
// limit). Then, unless an append of another newcomer covered it
// meanwhile, a short section of its own on the end's key appends up to it:
// the records past the end that others have marked are written free too,
// so that no gap is left, and those newcomers need no section of their
// own. So the appends of a crowd of newcomers are a few sections, not one
// each in a row, and they enrol, the checks and the writes, in parallel.
// Only such a section writes past the end of player.dat, and a record
// section writes only records inside it.
int AppendForNewcomer(GameContext& g, const std::string& free) {
  const int n = MarkPastEnd(g, g.files.players.Count());
  if (n == 0) return 0;
  try {
    if (n > g.files.players.Count()) {
      RecordSection section(g.world.lock, {kPlayerFileEnd});
      if (n > g.files.players.Count()) WriteNewPlayer(g, n, free, free, false);
    }
  } catch (...) {
    g.world.lock.Unmark(n);
    throw;
  }
  return n;
}

// The keys of the enrolment's record section: the free record he has
// reserved, his presence slot, whose record names him, and the name keys
// of the new record and of the names that his checks look for.
std::vector<RecordKey> EnrolmentKeys(GameContext& g, int reserved, const std::string& bytes,
                                     const std::string& searchFirst,
                                     const std::string& searchLast, const std::string& first,
                                     const std::string& last) {
  std::vector<RecordKey> keys;
  keys.push_back({RecordKind::kPlayer, reserved});
  if (g.world.presence.slot >= 0) keys.push_back({RecordKind::kPresence, g.world.presence.slot});
  AddNameKeys(bytes, &keys);
  keys.push_back(BbsNameKey(searchFirst, searchLast));
  keys.push_back(AliasKey(first, last));
  return keys;
}

// Enrols the newcomer: the search for his record and its write are one
// section, so that two newcomers at one instant get two records. A free
// record is reserved before it (his mark on it; one is appended for him
// when there is none), and the section only checks and writes. It is a
// record section on the keys of EnrolmentKeys, in parallel with newcomers
// of other names: whoever could write a record that his checks must see
// (his BBS name, his alias) or the records he writes holds one of its
// keys, and so is before or after him. Records are reserved distinct (by
// their marks) and never beyond the player limit, so that newcomers at
// once never take more. What the section cannot cover (a reserved record
// no longer free, a rare thing, or no room) is left to an exclusive
// section, where the reserved record is checked again, and when it is no
// longer one to take is let go, and the record is chosen and marked
// inside. Found meanwhile (the same caller enrolled on another node):
// that record is his. An alias taken meanwhile gives false.
bool Enrol(GameContext& g, int clan, const NameParts& bbs, const std::string& first,
           const std::string& last, bool alias) {
  const std::string searchFirst = AsStored(bbs.first);
  const std::string searchLast = AsStored(bbs.last);
  const std::string bytes = NewPlayerBytes(g, clan, bbs, first, last);
  const std::string free = FreePlayerBytes(g);
  std::vector<int> freeRecords;
  const Search before = SearchPlayers(g, searchFirst, searchLast, &freeRecords);
  // An alias already taken is refused before anything is reserved or
  // appended (as the section would, when nothing changes meanwhile), so
  // that a record appended for him is one he takes but for a newcomer who
  // took his alias, or enrolled as him, in that moment: it is then left
  // free, for the next newcomer.
  if (alias && before.found == 0 && !NoRoomForNewcomer(g, before.count, before.firstFree) &&
      AliasTaken(g, first, last)) {
    return false;
  }
  int reserved = before.found == 0 ? MarkFirst(g, freeRecords) : 0;
  int enrolled = 0;
  int found = 0;
  bool full = false;
  PlayerClaim claim;
  // A section refused, or a write that fails, lets the reserved record go.
  struct Reservation {
    WorldLock& lock;
    const int& n;
    bool kept = false;
    ~Reservation() {
      if (!kept && n != 0) lock.Unmark(n);
    }
  } reservation{g.world.lock, reserved};
  // Without a free record to reserve, a free one is appended for him (see
  // AppendForNewcomer), and reserved so. Then the record section on it.
  // Anything it cannot cover (his reserved record no longer free, no
  // record to be had) is left to the exclusive section.
  const int appended = before.found == 0 && reserved == 0 ? AppendForNewcomer(g, free) : 0;
  if (appended != 0) reserved = appended;
  bool done = false;
  if (reserved != 0) {
    RecordSection section(g.world.lock, EnrolmentKeys(g, reserved, bytes, searchFirst,
                                                      searchLast, first, last));
    const Search s = SearchPlayers(g, searchFirst, searchLast, nullptr, reserved);
    if (s.found != 0) {
      found = s.found;
      done = true;
    } else if (reserved <= s.count && s.reservedFree) {
      done = true;
      if (!alias || !AliasTaken(g, first, last)) {
        enrolled = reserved;
        claim.result = LockResult::kTaken;
        WriteNewPlayer(g, enrolled, bytes, free, false);
        NotePresencePlayer(g, enrolled);
      }
    }
  }
  if (!done) {
    InWorldSection(g, [&] {
      std::vector<int> freeNow;
      const Search s = SearchPlayers(g, searchFirst, searchLast, &freeNow, reserved);
      if (s.found != 0) {
        found = s.found;
        return;
      }
      if (NoRoomForNewcomer(g, s.count, s.firstFree)) {
        full = true;
        return;
      }
      if (alias && AliasTaken(g, first, last)) return;
      const bool usable = reserved != 0 && (reserved <= s.count ? s.reservedFree
                                                                : reserved <= g.playerLimit);
      if (!usable) {
        if (reserved != 0) g.world.lock.Unmark(reserved);
        // The first free record, else the first past the end, that no
        // other newcomer has reserved (his mark): a record that another is
        // about to enrol in is never written over. None: no room.
        reserved = MarkFirst(g, freeNow);
        if (reserved == 0) reserved = MarkPastEnd(g, s.count);
        if (reserved == 0) {
          full = true;
          return;
        }
      }
      enrolled = reserved;
      claim.result = LockResult::kTaken;
      WriteNewPlayer(g, enrolled, bytes, free, true);
      // The presence slot names him in this same section.
      NotePresencePlayer(g, enrolled);
    });
  }
  // Not enrolled (found, no room, his alias taken): the reserved record goes.
  reservation.kept = enrolled != 0;
  if (found != 0) {
    TakeFoundPlayer(g, found);
    return true;
  }
  if (full) TurnAway(g);
  // A mark refused is said to the caller outside the section: no lock is
  // held while the door talks to him.
  if (enrolled == 0) return false;
  TakeNewPlayer(g, enrolled, bytes);
  // The news is written outside the section too: appending (and pruning)
  // news.txt is no part of the record's one step.
  NewsNewcomer(g);
  SettleClaim(g, claim);
  return true;
}

// True when field, trimmed and in capitals, is upper (already in capitals).
bool SameInCapitals(std::string_view field, std::string_view upper) {
  field = TrimView(field);
  if (field.size() != upper.size()) return false;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i] >= 'a' && field[i] <= 'z' ? static_cast<char>(field[i] - 'a' + 'A')
                                                      : field[i];
    if (c != upper[i]) return false;
  }
  return true;
}

bool AliasTaken(GameContext& g, const std::string& first, const std::string& last) {
  const std::string wantFirst = ToUpper(Trim(first));
  const std::string wantLast = ToUpper(Trim(last));
  bool taken = false;
  // Inside the enrolment's section (of either kind), as player.dat is
  // there: a record section's keys keep out whoever could write the alias.
  ReadWorld(g, [&] {
    taken = false;
    const RecordView view = g.files.players.View();
    for (int n = 1; n <= view.Count() && !taken; ++n) {
      const PlayerFields r{view.Record(n)};
      taken = SameInCapitals(r.FirstName(), wantFirst) && SameInCapitals(r.LastName(), wantLast);
    }
  });
  return taken;
}

[[noreturn]] void TurnAway(GameContext& g) {
  DoorNoteEnd(g.door, EndReason::kTurnedAway, "too many players");
  DoorClearScreen(g.door);
  DoorNewLine(g.door, 2);
  DoorPrint(g.door, kTooMany, 0, 1);
  DoorPrint(g.door, kTryAgain, 1, 1);
  DoorNewLine(g.door, 2);
  DoorPressAnyKey(g.door);
  DoorReturnToBBS(g.door);
}

}  // namespace

void FindPlayer(GameContext& g) {
  const NameParts name = SplitCallerName(g.door.s.CallerName);
  const std::string searchFirst = AsStored(name.first);
  const std::string searchLast = AsStored(name.last);
  DoorClearScreen(g.door);
  DoorNewLine(g.door, 1);

  // The search comes before the presence slot, in one read with the
  // slot's look at online.dat: a caller found takes his mark first, and
  // his slot is taken naming him, in one section. When the mark is refused
  // the slot is taken all the same (naming no one), as the session is one
  // until it has told him why it ends.
  PresenceLook look;
  const bool present = OpenPresence(g, &look);
  Search search;
  ReadWorld(g, [&] {
    search = SearchIn(g, searchFirst, searchLast);
    if (present) LookAtPresence(g, &look);
  });
  if (search.found != 0) {
    const PlayerClaim claim = MarkOwnPlayer(g, search.found);
    EnterPresence(g, claim.result == LockResult::kTaken ? search.found : 0, look);
    SettleClaim(g, claim);
    ReadClaimedPlayer(g, search.found);
    return;
  }
  EnterPresence(g, 0, look);
  if (NoRoomForNewcomer(g, search.count, search.firstFree)) TurnAway(g);

  for (;;) {
    const int clan = ChooseClan(g);
    DoorNewLine(g.door, 1);
    DoorPrint(g.door, kAliasQuestion);
    const std::string answer = DoorInput(g.door, 1);
    if (answer == "N") {
      DoorNewLine(g.door, 2);
      if (Enrol(g, clan, name, name.first, name.last, false)) return;
      continue;
    }
    if (answer == "Y") {
      DoorNewLine(g.door, 2);
      for (;;) {
        DoorPrint(g.door, kAliasFirst);
        const std::string first = DoorInput(g.door, kAliasWidth);
        DoorPrint(g.door, kAliasLast);
        const std::string last = DoorInput(g.door, kAliasWidth);
        if (Enrol(g, clan, name, first, last, true)) return;
        DoorNewLine(g.door, 1);
        DoorPrint(g.door, kAliasTaken, 1, 1);
        DoorNewLine(g.door, 1);
        DoorPressAnyKey(g.door);
        DoorClearScreen(g.door);
        DoorNewLine(g.door, 2);
      }
    }
  }
}

int ChooseClan(GameContext& g) {
  for (;;) {
    DoorClearScreen(g.door);
    DoorNewLine(g.door, 1);
    DoorPrint(g.door, "\x1b[0;1;31m" "Welcome Ninja Warrior.. ", 0, 1);
    DoorNewLine(g.door, 1);
    DoorPrint(g.door, "\x1b[0;1;37m" "Please choose Dojo you wish to die for! ", 0, 1);
    DoorNewLine(g.door, 1);
    DoorPrint(g.door, "\x1b[0;1;34m" "1. The Takomo Klan", 0, 1);
    DoorPrint(g.door, "\x1b[0;1;34m" "2. The Bushido Son", 0, 1);
    DoorPrint(g.door, "\x1b[0;1;34m" "3. So JoHu Kwan", 0, 1);
    DoorNewLine(g.door, 1);
    DoorPrint(g.door, "\x1b[0;1;33m" "(1,2,3)? ");
    const std::string answer = DoorInput(g.door, 1);
    if (answer == "1" || answer == "2" || answer == "3") return answer[0] - '0';
  }
}

void RetirePlayer(GameContext& g) {
  DoorNewLine(g.door, 1);
  DoorPrint(g.door, kRetireQuestion, 1, 0);
  if (DoorInput(g.door, 1) != "Y") return;
  NewsRetired(g);
  Player& p = g.player;
  FreeLettersTo(g, p.BbsFirstName, p.BbsLastName);
  p.FirstName = p.LastName = p.BbsFirstName = p.BbsLastName = std::string(kFreePlayerName);
  p.Rank = "DEAD";
  p.Weapon = "#";
  p.Mines = p.Turns = p.Clan = p.Power = p.Strength = p.Money = p.Ninjas = 0;
  LeaveGame(g, EndReason::kRetired);
}
