#include "game/game.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>

#include "common/game_file.h"
#include "common/numbers.h"
#include "common/regular_file.h"
#include "common/settings.h"
#include "common/text.h"
#include "door/session_log.h"
#include "game/city.h"
#include "game/mail.h"
#include "records/layouts.h"
#include "records/league_files.h"
#include "records/rank_titles.h"
#include "records/world_lock.h"

namespace {

// How long a session that starts during a city reset waits for its end.
constexpr int kResetWaitMs = 3000;

constexpr const char* kNoConfigFile = "You must state a .CNF file!";
constexpr const char* kGameError =
    "\x1b[0;1;31m"
    "An error has accured,  exiting program...";
// For a caller who arrives while the city is being reset.
constexpr const char* kGameInUse =
    "\x1b[0;1;31m"
    "The game is in use on another node. Please try again in a few minutes.";
// For a caller who arrives while the league's new season is being made.
constexpr const char* kNewSeasonComing =
    "\x1b[0;1;31m"
    "The city is being made ready for a new season of the league. Please come back in a few "
    "minutes.";
// For a caller whose command could not have the world lock in time.
constexpr const char* kCityBusy = "\x1b[0;1;31m" "The city is busy; try again in a minute.";
// For a caller whose session finds the lock file gone or replaced.
constexpr const char* kCityUnguarded =
    "\x1b[0;1;31m" "The city's gates are barred for now; the sysop must see to them.";

// The record files, in the order they are opened. The name is held in the
// entry, not pointed to, so that the table needs no relocation when the
// door is loaded.
struct GameFileEntry {
  RecordFile GameFiles::*file;
  char name[12];
  size_t recordLength;
};
constexpr std::array<GameFileEntry, 5> kGameFiles{{
    {&GameFiles::players, "player.dat", kPlayerRecordLength},
    {&GameFiles::mail, "mess.dat", kMailRecordLength},
    {&GameFiles::streets, "map.dat", kStreetRecordLength},
    {&GameFiles::stores, "shops.dat", kStoreRecordLength},
    {&GameFiles::dojos, "camps.dat", kDojoRecordLength},
}};

bool OpenGameFiles(GameContext& g, std::string* err) {
  for (const GameFileEntry& entry : kGameFiles) {
    if (!(g.files.*entry.file).Open(GamePath(g, entry.name), entry.recordLength, err)) {
      return false;
    }
  }
  return true;
}

void CloseGameFiles(GameContext& g) {
  for (const GameFileEntry& entry : kGameFiles) (g.files.*entry.file).Close();
}

// The street the player stands in, as a record number.
int StreetNumber(const GameContext& g) { return RoundToInt32(g.player.Street); }

bool IsCityStreet(int street) { return street >= 1 && street <= kStreetCount; }

// Everything from the title to the command prompt.
[[noreturn]] void LogOn(GameContext& g) {
  ShowTitle(g);
  // The session takes its place in the presence record as it finds the
  // caller among the players (see FindPlayer).
  FindPlayer(g);
  ReadMail(g);
  // The title he has earned, saved when it (or the date) changed his
  // record: as a rule a caller's log-on writes nothing here.
  SetRankTitle(g);
  SaveChangedPlayer(g);
  // A street outside the city (a new player's 0, or a damaged record), or
  // one beyond the end of a short map.dat, would strand the player: he
  // starts in street 1.
  const int street = StreetNumber(g);
  if (!IsCityStreet(street) || street > g.files.streets.Count()) g.player.Street = 1;
  LoadStreet(g);
  ShowStats(g);
  DoorPressAnyKey(g.door);
  DoorClearScreen(g.door);
  StreetView(g);
  StreetBattleCheck(g);
  DoorNewLine(g.door, 1);
  // The pages the log-on's passing strings and buffers touched go back to
  // the system at the first prompt's wait for the caller (see
  // DoorWaitForInput).
  CommandPrompt(g);
}

// The session log's lines for this run: the start once the caller is
// known and his line open, what the session tells it meanwhile (a page,
// the sessions found ended without a word), and the end whichever way the
// run ends.
struct SessionLogger {
  GameContext& g;
  int64_t startedAt = DoorClock(g.door);

  void Write(const std::string& line) {
    std::string err;
    if (!AppendSessionLog(GamePath(g, kSessionLogName), GamePath(g, kSessionLogOldName), line,
                          kSessionLogLimit, &err, SessionLockWait(g))) {
      if (g.door.platform.log) g.door.platform.log("cannot write the session log: " + err);
    }
    if (g.door.platform.log) g.door.platform.log(line);
  }
  void Start() {
    Write(SessionStartLine(g.door.platform.clock->Now(), g.door.s));
    g.door.sessionLog = [this](const std::string& line) { Write(line); };
  }
  int End(int status) {
    DropPresenceSlot(g);
    g.door.sessionLog = nullptr;
    Write(SessionEndLine(g.door.platform.clock->Now(), g.door.s, g.door.end,
                         DoorClock(g.door) - startedAt, status));
    return status;
  }
};

// Ends a run that cannot end through the return to the BBS: says why on
// the local screen and lets the caller's line go with what was sent.
int AbandonSession(DoorContext& d, const std::exception& e) {
  DoorNoteEnd(d, EndReason::kGameError, std::string("shut-down failed: ") + e.what());
  LocalMessage(d, "\r\n", std::string("Nightfang stopped: ") + e.what(), "\r\n");
  d.platform.console->Flush();
  if (d.channel) d.channel->Close();
  return kExitGameFailure;
}

}  // namespace

std::string GamePath(const GameContext& g, const std::string& name) {
  if (g.gameDir.empty()) return name;
  if (g.gameDir.back() == '/') return g.gameDir + name;
  return g.gameDir + "/" + name;
}

std::string NoCityReason(const std::string& dir) {
  // The directory is named in full only when there is something to say:
  // a city that is there costs no path lookup and no path buffers.
  const auto reason = [&dir](const std::string& what) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::canonical(dir.empty() ? "." : dir, ec);
    if (ec) at = std::filesystem::absolute(dir.empty() ? "." : dir).lexically_normal();
    return "There is no city to play in " + at.string() + ": map.dat " + what +
           " Build the city with streetgen in that directory first.";
  };
  const std::string path = dir.empty() ? "map.dat" : (dir.back() == '/' ? dir : dir + "/") + "map.dat";
  const RegularFile map = OpenRegularFileForReading(path);
  if (map.result == FileOpen::kNotRegular) return reason("is not a regular file.");
  if (map.result != FileOpen::kOpened) {
    return reason("is missing (" + std::string(std::strerror(map.error)) + ").");
  }
  struct stat st {};
  const bool sized = ::fstat(map.fd, &st) == 0;
  ::close(map.fd);
  if (sized && st.st_size < static_cast<off_t>(kStreetRecordLength)) {
    return reason("holds no street.");
  }
  return {};
}

std::string TodayDate(GameContext& g) {
  LocalTime t = g.door.platform.clock->Now();
  // "MM-DD-YYYY"
  std::string text;
  AppendZeroPadded(text, t.month, 2);
  text += '-';
  AppendZeroPadded(text, t.day, 2);
  text += '-';
  AppendZeroPadded(text, t.year, 4);
  return text;
}

void SavePlayer(GameContext& g) {
  if (g.PlayerNumber < 1) return;
  g.player.LastPlayed = TodayDate(g);
  const std::string bytes = EncodePlayer(RecordFromPlayer(g.player));
  WritePlayerRecord(g, g.PlayerNumber, bytes);
  g.savedPlayer = bytes;
}

void SaveStreet(GameContext& g) {
  int n = StreetNumber(g);
  if (!IsCityStreet(n)) return;
  g.street.LastMaster = TrimRight(g.player.FirstName) + " " + TrimRight(g.player.LastName);
  WriteStreet(g);
  g.syncedStreetNumber = StreetNumber(g);
}

void LoadStreet(GameContext& g) {
  ReadStreet(g);
  g.syncedStreetNumber = StreetNumber(g);
}

namespace {


// The working copy is always that of the street the player stands in; one
// that was never loaded for it is not written over it. It is saved when
// this session changed it since it was last read or written: a change
// another node made, picked up by a fresh read, is no reason to write the
// street.
bool StreetChanged(const GameContext& g) {
  return StreetNumber(g) == g.syncedStreetNumber &&
         EncodeStreet(RecordFromStreet(g.street)) !=
             EncodeStreet(RecordFromStreet(g.world.streetBase));
}

}  // namespace

namespace {

// The player's record dated today as SavePlayer would write it, or nothing
// when that is the record this session last wrote or read; *today the
// date. Made before any section, as it needs nothing of the disk.
std::string ChangedPlayer(GameContext& g, std::string* today) {
  if (g.PlayerNumber < 1) return {};
  *today = TodayDate(g);
  PlayerRecord dated = RecordFromPlayer(g.player);
  dated.LastPlayed = *today;
  std::string bytes = EncodePlayer(dated);
  if (bytes == g.savedPlayer) bytes.clear();
  return bytes;
}

void WriteChangedPlayer(GameContext& g, const std::string& today, const std::string& bytes) {
  g.player.LastPlayed = today;
  WritePlayerRecord(g, g.PlayerNumber, bytes);
  g.savedPlayer = bytes;
}

}  // namespace

void SaveChangedPlayer(GameContext& g) {
  std::string today;
  const std::string player = ChangedPlayer(g, &today);
  if (player.empty()) {
    // The working copy dated as SavePlayer leaves it.
    if (g.PlayerNumber >= 1) g.player.LastPlayed = today;
    return;
  }
  WriteChangedPlayer(g, today, player);
}

void SaveChangedCopies(GameContext& g) {
  // The record dated today, made from the working copy as it is (no copy
  // of the working copy and its names for every prompt).
  std::string today;
  const std::string player = ChangedPlayer(g, &today);
  const bool street = StreetChanged(g);
  // One record changed is one write, which needs no section around it.
  if (!street) {
    if (!player.empty()) WriteChangedPlayer(g, today, player);
    return;
  }
  if (player.empty()) {
    SaveStreet(g);
    return;
  }
  InOwnRecordsSection(g, [&] {
    WriteChangedPlayer(g, today, player);
    SaveStreet(g);
  });
}

void SetRankTitle(GameContext& g) {
  if (g.player.Strength >= 0) g.player.Rank = RankTitleFor(g.player.Strength);
}

void UpdateRankTitle(GameContext& g) {
  SetRankTitle(g);
  SavePlayer(g);
}

namespace {

// Returns to the BBS without writing anything more for the player.
[[noreturn]] void LeaveGameUnsaved(GameContext& g) {
  // Nothing more is written for him: another node may have him (or, after
  // K, his freed record) at once, during the farewell.
  if (g.PlayerNumber > 0) g.world.lock.Unmark(g.PlayerNumber);
  DropPresenceSlot(g);
  CloseGameFiles(g);
  DoorReturnToBBS(g.door);
}

// Ends the session after a world section was refused: at once for a stop
// signal, else with a line that says so.
[[noreturn]] void LeaveAtRefusedLock(GameContext& g, const WorldLockRefused& e) {
  // A stop signal ends the session here as at any other wait.
  if (e.why == LockRefusal::kStopped) DoorCheckStop(g.door);
  // A busy city turns the caller away, as a master on another node does; a
  // lock file pulled away is a fault of the game directory.
  const bool fault = e.why == LockRefusal::kReplaced;
  DoorNoteEnd(g.door, fault ? EndReason::kGameError : EndReason::kTurnedAway, e.what());
  DoorNewLine(g.door, 1);
  DoorPrint(g.door, fault ? kCityUnguarded : kCityBusy, 0, 1);
  // What the unfinished command changed stays unwritten: the world lock is
  // not to be had, or no longer keeps the other nodes out.
  LeaveGameUnsaved(g);
}

}  // namespace

void LeaveGame(GameContext& g) {
  SaveStreet(g);
  LeaveGameWithoutStreet(g);
}

void LeaveGame(GameContext& g, EndReason why) {
  DoorNoteEnd(g.door, why);
  LeaveGame(g);
}

void LeaveGameWithoutStreet(GameContext& g, EndReason why) {
  DoorNoteEnd(g.door, why);
  LeaveGameWithoutStreet(g);
}

void LeaveGameWithoutStreet(GameContext& g) {
  SavePlayer(g);
  LeaveGameUnsaved(g);
}

int RunNightfang(const std::string& commandLine, const std::string& gameDir,
                 const Platform& platform) {
  DoorContext d;
  DoorInit(d, platform);
  // The lock (in the game's context) is released after the record files
  // are closed, on every way out.
  GameContext g(d, gameDir);
  WorldLock& lock = g.world.lock;

  // A bad setting is the sysop's to mend: said on the local screen, and
  // the caller's line is never opened.
  std::string err;
  if (!CheckSettingValues(platform.env, &err)) {
    LocalMessage(d, "", err, "\r\n");
    d.platform.console->Flush();
    return kExitMissingFile;
  }
  // What a session makes in the game directory (record files, the lock,
  // the log, the news) belongs to the directory's owner: a door run by a
  // user who could not give it to him plays nothing and makes nothing.
  if (!CanMakeGameFiles(gameDir, &err)) {
    LocalMessage(d, "", "Cannot play here: " + err, "\r\n");
    d.platform.console->Flush();
    return kExitMissingFile;
  }
  g.playerLimit = SettingNumber(platform.env, "NIGHTFANG_PLAYER_LIMIT", kPlayerLimit, 1,
                                kMaxPlayerLimit);
  SessionLogger log{g};

  // A city in a league: C and X are commands. A league.ini that does not
  // read is the league poll's to report; the game plays on without it.
  bool inLeague = false;
  {
    LeagueSettings league;
    std::string leagueErr;
    const LeagueSettingsRead read = ReadLeagueSettings(gameDir, false, &league, &leagueErr);
    inLeague = read != LeagueSettingsRead::kNone;
    if (read == LeagueSettingsRead::kRead && !league.hub) g.league = std::move(league);
  }

  if (!OpenGameFiles(g, &err)) {
    LocalMessage(d, "", "Cannot open the game file " + err, "\r\n");
    DoorNoteEnd(d, EndReason::kGameError, "Cannot open the game file " + err);
    d.platform.console->Flush();
    return log.End(kExitMissingFile);
  }

  // Paths are case-sensitive here: the command line is only trimmed.
  const std::string configPath = Trim(commandLine);
  if (configPath.empty()) {
    LocalMessage(d, "", kNoConfigFile, "\r\n\r\n");
    DoorNoteEnd(d, EndReason::kTurnedAway, kNoConfigFile);
    d.platform.console->Flush();
    return log.End(kExitMissingFile);
  }

  // Every session holds the game shared, so that the city is never reset
  // under it; the hold is taken before any record is read. A caller who
  // arrives during a reset waits a little for it to end; if it does not,
  // he is still greeted by the door and told so, but no record is read or
  // written for him.
  lock.SetWait(SessionLockWait(g));
  const LockResult locked = lock.Open(gameDir, &err) ? lock.HoldShared(kResetWaitMs, &err)
                                                     : LockResult::kError;
  if (locked == LockResult::kError) {
    LocalMessage(d, "", "Cannot lock the game: " + err, "\r\n");
    DoorNoteEnd(d, EndReason::kGameError, "Cannot lock the game: " + err);
    d.platform.console->Flush();
    return log.End(kExitMissingFile);
  }

  // The session ends by DoorExit (the return to the BBS, a lost carrier,
  // time used up, the door's error handler). The game's own error handler
  // covers the log-on sequence and the commands: the message, then the
  // ordinary way out. A failure on that way out ends the run here.
  try {
    try {
      DoorReadBbsConfig(d, configPath);
      DoorStart(d);
      log.Start();
      if (locked == LockResult::kBusy) {
        DoorNoteEnd(d, EndReason::kTurnedAway, "the city is being reset");
        DoorNewLine(d, 1);
        DoorPrint(d, kGameInUse, 0, 1);
        DoorReturnToBBS(d);
      }
      // The league's poll makes the city ready for a new season under the
      // exclusive hold; a poll stopped in the middle leaves its mark, and
      // nobody plays until the next poll has finished the reset. Looked at
      // under the hold, so that a poll at work is waited for first.
      if (inLeague && LeagueResetMarked(gameDir)) {
        DoorNoteEnd(d, EndReason::kTurnedAway, "the city is being made ready for a new season");
        DoorNewLine(d, 1);
        DoorPrint(d, kNewSeasonComing, 0, 1);
        DoorReturnToBBS(d);
      }
      std::optional<std::string> seed;
      if (platform.env) seed = platform.env("NIGHTFANG_SEED");
      SeedRandom(g.random, seed ? std::optional<std::string_view>(*seed) : std::nullopt);
      try {
        LogOn(g);
      } catch (const WorldLockRefused& e) {
        LeaveAtRefusedLock(g, e);
      } catch (const std::exception& e) {
        DoorNoteEnd(d, EndReason::kGameError, e.what());
        DoorPrint(d, kGameError, 1, 1);
        try {
          LeaveGame(g);
        } catch (const WorldLockRefused& refused) {
          LeaveAtRefusedLock(g, refused);
        }
      }
    } catch (const DoorError& e) {
      DoorErrorHandler(d, e);
    }
  } catch (const DoorExit& e) {
    WriteLockStats(g);
    // A return to the BBS after the game's error tells the BBS it failed.
    const bool failed = e.status == kExitNormal && d.end.reason == EndReason::kGameError;
    return log.End(failed ? kExitGameError : e.status);
  } catch (const std::exception& e) {
    return log.End(AbandonSession(d, e));
  }
}
