// The game's context for one session and the operations every part of the
// game shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/random.h"
#include "door/door.h"
#include "game/shared_world.h"
#include "game/working_copy.h"
#include "records/league_settings.h"
#include "records/record_file.h"

// Exit status when the game's own shut-down failed (after the error
// message, saving or closing the files failed too).
inline constexpr int kExitGameFailure = 3;
// Exit status of a session that the game's error handler ended (a record
// file could not be read or written), after the return to the BBS.
inline constexpr int kExitGameError = 1;

// Players the game has room for unless NIGHTFANG_PLAYER_LIMIT (the
// settings file's player_limit) says otherwise; player numbers are 16-bit.
inline constexpr int kPlayerLimit = 15;
inline constexpr int kMaxPlayerLimit = 32767;

struct GameFiles {
  RecordFile players;  // player.dat
  RecordFile mail;     // mess.dat
  RecordFile streets;  // map.dat
  RecordFile stores;   // shops.dat
  RecordFile dojos;    // camps.dat
};

struct GameContext {
  GameContext(DoorContext& d, std::string dir) : door(d), gameDir(std::move(dir)) {}

  DoorContext& door;
  std::string gameDir;   // where the record files and text files live
  SharedWorld world;     // the locks and marks shared with other sessions
  GameFiles files;
  Random random;

  // Record number of the current player; 0 until the player is found or
  // his new record is written (nothing is saved before that).
  int16_t PlayerNumber = 0;
  Player player;         // working copy of the current player
  Street street;         // working copy of the current street

  // A newcomer is turned away when player.dat holds this many records and
  // none of them is free.
  int playerLimit = kPlayerLimit;

  // The street battle's standing order to fight until death: on after a
  // "Y" to its question, off after any other answer and whenever Keep
  // Fighting? is answered. It outlasts a battle, so a later battle of the
  // session opened without R or A fights on without asking.
  bool UntilDeath = false;

  // What the working copies held when they last met the files: the player
  // record as SavePlayer last wrote it, and the number of the street that
  // LoadStreet read or SaveStreet wrote (its record is the shared world's
  // street baseline). The prompt saves only what differs from these.
  std::string savedPlayer;
  int syncedStreetNumber = 0;

  // Wrong answers to the author's password in this session.
  int WrongPasswords = 0;

  // The league this city plays in, from league.ini (its secrets not read):
  // none without the file, and C and X are then no commands.
  std::optional<LeagueSettings> league;
};

// A path in the game directory.
std::string GamePath(const GameContext& g, const std::string& name);

// The whole program: opens the record files, checks the command line, runs
// the session and returns the exit status. main() and the in-process tests
// call it. commandLine is the argument text (the BBS configuration file);
// gameDir is the directory that holds the game's files.
int RunNightfang(const std::string& commandLine, const std::string& gameDir,
                 const Platform& platform);

// Why the game directory dir holds no city to play, in words for the
// sysop (naming the directory and streetgen), or empty when map.dat holds
// at least one street. Creates nothing.
std::string NoCityReason(const std::string& dir);

// Writes the working copy of the player into record PlayerNumber with
// LastPlayed set to today. Writes nothing while PlayerNumber is 0.
void SavePlayer(GameContext& g);
// Writes the working copy of the street into record Street, with
// LastMaster from the player's names, applying this session's changes to
// the street as it is on disk (see game/shared_world.h). Writes nothing
// when Street is outside 1 to 200 (the defeat paths leave with Street 0).
void SaveStreet(GameContext& g);
// Reads record Street into the working copy.
void LoadStreet(GameContext& g);
// SavePlayer and SaveStreet for the working copies that changed since they
// were last read or written: both in one section, one alone in its own
// write; writes nothing, and takes no section, when neither did. The
// player's record is made before the section, as it needs nothing of the
// disk. The prompt calls it before each command, so that a session that
// ends without leaving the game loses at most the command in progress.
void SaveChangedCopies(GameContext& g);
// SavePlayer when the record it would write differs from the one this
// session last wrote or read (as SaveChangedCopies decides it).
void SaveChangedPlayer(GameContext& g);

// Rank from Strength (a negative Strength keeps the title he has).
void SetRankTitle(GameContext& g);
// SetRankTitle, then SavePlayer.
void UpdateRankTitle(GameContext& g);
// SaveStreet, SavePlayer, close the files, return to the BBS.
[[noreturn]] void LeaveGame(GameContext& g);
// The same without SaveStreet (death on a mine).
[[noreturn]] void LeaveGameWithoutStreet(GameContext& g);
// Both, noting why the session ends for the session log.
[[noreturn]] void LeaveGame(GameContext& g, EndReason why);
[[noreturn]] void LeaveGameWithoutStreet(GameContext& g, EndReason why);

// Today as "mm-dd-yyyy" from the platform clock's local time.
std::string TodayDate(GameContext& g);

// How a command hands back to the prompt: kReturns ends the line (and
// hints at the help after an empty input); kStraightBack shows the prompt
// again at once.
enum class Ending { kReturns, kStraightBack };

// The main loop; never returns.
[[noreturn]] void CommandPrompt(GameContext& g);
// The keys of the command table, in the order they are compared: those of
// every game, and with league those that exist only in a league.
std::vector<std::string_view> CommandKeys(bool league = false);

// Player entry and retirement.
void FindPlayer(GameContext& g);
int ChooseClan(GameContext& g);
void RetirePlayer(GameContext& g);

// Command W: the masters other nodes play right now.
void ListOnline(GameContext& g);

// Fixed screens.
void ShowTitle(GameContext& g);
void ShowStats(GameContext& g);
void ShowHelp(GameContext& g);
void ShowMenu(GameContext& g);
