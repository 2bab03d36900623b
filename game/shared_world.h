// The world that every node's session shares: how this session reads and
// writes records that another session may change at the same moment. Every
// read-modify-write here is one short section under the world lock (see
// records/world_lock.h): the record is read as it is on disk now, this
// session's change is applied to it, and it is written back, all before
// anything is said to the caller. No lock is held while the game waits for
// the caller. A write of a few records known in advance (the own player,
// the current street, a dojo, a letter read) is a record section on them
// alone, in parallel with other sessions' writes of other records;
// searches for a free record and steps over many records take the whole
// world.
//
// For a lone session every operation here reads back exactly what the
// session itself wrote, so what it shows and writes is what it always was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/function_ref.h"
#include "game/working_copy.h"
#include "records/layouts.h"
#include "records/presence.h"
#include "records/record_file.h"
#include "records/world_lock.h"

struct GameContext;

struct SharedWorld {
  WorldLock lock;
  // The current street as this session last read it from map.dat or wrote
  // it there: what the working copy has changed since is this session's own
  // change, which a save applies to the street as it is on disk.
  Street streetBase;
  // Letters this session wrote into mess.dat (slot and bytes): a letter to
  // himself is no news at his next prompt.
  std::vector<std::pair<int, std::string>> lettersWritten;
  // The next prompt's search for letters, made ahead in the section of a
  // command that reads the world just before its output (see
  // FindLettersAhead): what it found, and the section count and the door's
  // waits for input at that moment.
  struct LettersAhead {
    bool found = false;
    std::vector<std::pair<int, std::string>> letters;
    int64_t sections = 0;
    int64_t waits = 0;
  } lettersAhead;
  // This session in the presence record (online.dat), its slot -1 until it
  // has joined and again once it has left.
  RecordFile presenceFile;
  PresenceEntry presence;
  // The lock counters as they stood when the log-on was over (see
  // NoteLoggedOn), for WriteLockStats.
  std::optional<WorldLockStats> logOn;
};

// Record n of a file another session may be writing at this moment, read
// whole: it never sees half a write (a player or a street is read without
// a lock while no writer of that record is in his section).
std::string ReadShared(GameContext& g, const RecordFile& file, int n);
// Records 1 to the file's count (at most upTo) in one shared section and
// one read of the file (a view), handed to look; the view is gone when look
// returns. look must not wait for the caller: it keeps what it needs.
void ViewShared(GameContext& g, const RecordFile& file,
                FunctionRef<void(const RecordView& view)> look, int upTo = INT32_MAX);
// The same, each record handed to visit until it returns false; returns the
// number of records in the view.
int ScanShared(GameContext& g, const RecordFile& file,
               FunctionRef<bool(int n, std::string_view bytes)> visit,
               int upTo = INT32_MAX);
// Runs read, which only copies what it needs of records into its own
// variables and starts each run afresh (it may run twice), as one moment's
// world: with no lock at all while no writer is in his section
// (WorldLock::Read), which is how a command that only shows the world reads
// it. Inside a section of this session it just runs.
void ReadWorld(GameContext& g, FunctionRef<void()> read);

// --- Own player -----------------------------------------------------------
// Marks player n as played by this session. When another session plays him
// or fights him, says so and returns to the BBS with nothing written.
void ClaimPlayer(GameContext& g, int n);
// The same in two steps, for a caller inside a world section: the mark,
// and on success the player named in the presence slot in that section
// (no section of its own); then, outside the section, what a mark that
// was not taken means (said to the caller, or thrown as ClaimPlayer does).
struct PlayerClaim {
  LockResult result = LockResult::kError;
  PlayerUse use = PlayerUse::kFree;
  std::string err;
};
PlayerClaim MarkOwnPlayer(GameContext& g, int n);
void SettleClaim(GameContext& g, const PlayerClaim& claim);
// Writes player n's record (the caller's own, or an opponent whose mark
// this session holds) in a record section of its own (or the section it
// is called in). A write that changes the own player's names (K frees
// his record) holds the name keys of the names before and after too.
void WritePlayerRecord(GameContext& g, int n, const std::string& bytes);

// --- Names -------------------------------------------------------------------
// The keys that serialise a newcomer's checks of player.dat (nobody has
// his BBS name, nobody his alias) with the writers of those names, so
// that such a check can be a record section: their record number is a
// hash of the name as the check compares it, the BBS name trimmed, the
// alias trimmed and in capitals. Whoever writes a name into player.dat,
// or writes it out, holds its key (or an exclusive section); two names
// with one hash only make their writers wait for each other.
RecordKey BbsNameKey(std::string_view first, std::string_view last);
RecordKey AliasKey(std::string_view first, std::string_view last);
// The name keys of a player record (both kinds), added to keys.
void AddNameKeys(std::string_view record, std::vector<RecordKey>* keys);
// Runs f, which writes this session's own player and current street and
// nothing else, in one record section on the two.
void InOwnRecordsSection(GameContext& g, FunctionRef<void()> f);

// --- Another master ---------------------------------------------------------
// Takes player n's in-use mark for a fight and reads his record under it:
// his record as it is now, or nothing when he plays or another session
// fights him. Taken only once the attacker has chosen to fight (an offer
// holds no mark); ReleaseOpponent drops it.
std::optional<std::string> ClaimOpponent(GameContext& g, int n);
void ReleaseOpponent(GameContext& g, int n);
// True when another session plays player n or fights him.
bool PlayerInUse(GameContext& g, int n);

// --- The current street ------------------------------------------------------
// Reads the street into the working copy and makes it the baseline.
void ReadStreet(GameContext& g);
// Reads the street as it is on disk now and applies this session's unsaved
// changes to it: what is shown is what the street holds now.
void RefreshStreet(GameContext& g);
// RefreshStreet in two steps, for a ReadWorld: the street as it would make
// it, with the record on disk it merged into *disk, changing nothing of g;
// then TakeStreet makes them the working copy and its baseline.
Street RefreshedStreet(GameContext& g, Street* disk);
void TakeStreet(GameContext& g, const Street& street, const Street& disk);
// Applies this session's changes since the baseline to the street as it is
// on disk and writes it; the working copy and baseline become the result.
void WriteStreet(GameContext& g);
// Inside one section: refreshes the street, runs change (which may change
// the street and the player) and, when it returns true, writes both.
bool ChangeStreetAndPlayer(GameContext& g, FunctionRef<bool()> change);
// The street record a save would write, from the baseline, the working copy
// and the record on disk.
Street MergeStreet(const Street& base, const Street& mine, const Street& disk);

// --- Dojos ---------------------------------------------------------------
// Dojo record n as it is on disk now.
DojoRecord ReadDojo(GameContext& g, int n);
// Inside one section: gives change dojo n as on disk now; when it returns
// true, writes the dojo and the player.
bool ChangeDojoAndPlayer(GameContext& g, int n, FunctionRef<bool(DojoRecord&)> change);
// Builds a dojo in one step: finds its record (the lowest free one, else a
// new one at the end), writes it, and only then runs built(number), which
// takes the price and names the dojo in the street, and writes the street
// and the player. Returns the number, or 0 when camps.dat has no room for
// another (nothing is then written). A failed write throws and changes
// nothing.
int BuildDojo(GameContext& g, const DojoRecord& dojo, FunctionRef<void(int)> built);

// --- New records ----------------------------------------------------------------
// The search for a free mess.dat slot (see MailSlot) and the letter's write,
// as one section. Returns the slot.
int WriteLetter(GameContext& g, bool senderLastToo, const MailRecord& letter);
// Frees mail slot j as read, when it still holds the letter shown.
void MarkLetterRead(GameContext& g, int j, const std::string& shown);
// Runs f inside one world section (a search for a free record and its write).
void InWorldSection(GameContext& g, FunctionRef<void()> f);

// --- Presence ------------------------------------------------------------------
// Takes this session's slot in the presence record, in three steps, so
// that its look at the record is part of a read of the world the caller
// makes anyway (the search for the caller's record). OpenPresence opens
// the record; LookAtPresence, inside the caller's ReadWorld, reads it as
// it is at that moment; TakePresenceSlot then takes the slot: its node,
// the caller, the start time and player (0 while the master is not yet
// known; a session that knows him already takes his mark first, and so
// needs no section of its own to name him). TakePresenceSlot returns the
// sessions it found that ended without a word (killed), cleared there, for
// the session log. A presence record that cannot be kept costs the session
// nothing: the failure is logged.
struct PresenceLook {
  bool read = false;  // the record is open and was read
  std::vector<PresenceEntry> filled;
  std::string err;  // why not
};
bool OpenPresence(GameContext& g, PresenceLook* look);
void LookAtPresence(GameContext& g, PresenceLook* look);
std::vector<PresenceEntry> TakePresenceSlot(GameContext& g, int player, const PresenceLook& look);
// Names the master this session plays in its slot (once it has one).
void NotePresencePlayer(GameContext& g, int n);
// Clears this session's slot; safe to call more than once, never throws.
void DropPresenceSlot(GameContext& g);

// --- Online players ------------------------------------------------------------
// A master another session plays right now: his record number, the node
// that session plays on (-1 when it is not known), and what W shows of
// him: his names (trimmed), his dojo and his street (not the whole record,
// which a W with many callers online would leave behind in the allocator's
// cache).
struct OnlineMaster {
  int player = 0;
  int node = -1;
  std::string firstName, lastName;
  int32_t clan = 0;
  int32_t street = 0;
};
// The masters other sessions play right now, by record number. The
// presence record and the records of the masters it names are read as one
// moment's world (ReadWorld); which of those sessions still run is asked of
// their presence marks after it, one question per session.
// A session without the presence record asks the online marks instead, and
// knows no nodes. The next prompt's search for letters is made in the same
// read (FindLettersAhead).
std::vector<OnlineMaster> OnlineMasters(GameContext& g);
// True when mail slot j holds a letter this session wrote itself.
bool WroteLetter(const GameContext& g, int j, std::string_view bytes);

// How this session waits for any lock: up to kLockWaitMs, and not at all
// once a stop signal has come.
LockWait SessionLockWait(GameContext& g);

// Keeps the lock counters as they stand the first time it is called: at
// the first prompt, once its save is made, when the log-on is over.
void NoteLoggedOn(GameContext& g);
// Appends this session's lock counters to the file named by the setting
// NIGHTFANG_LOCK_STATS, when it is set (for the benchmark): the whole
// session's, and the log-on's apart.
void WriteLockStats(GameContext& g);
