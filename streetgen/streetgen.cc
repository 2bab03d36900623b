#include "streetgen/streetgen.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <istream>
#include <ostream>

#include "records/world_lock.h"
#include "common/game_file.h"
#include "common/numbers.h"
#include "common/regular_file.h"
#include "records/league_files.h"
#include "records/record_file.h"

namespace {

// Colours of the screen lines (light, i.e. bold, on black).
constexpr std::string_view kLightRed = "\x1b[0;1;31;40m";
constexpr std::string_view kYellow = "\x1b[0;1;33;40m";
constexpr std::string_view kBrightWhite = "\x1b[0;1;37;40m";
constexpr std::string_view kLightCyan = "\x1b[0;1;36;40m";
constexpr std::string_view kLightBlue = "\x1b[0;1;34;40m";
constexpr std::string_view kResetColour = "\x1b[0m";
constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";

constexpr std::string_view kTitle = "             Nightfang ][ streetgen... ";
constexpr std::string_view kCredit =
    " City builder of the Nightfang team - the streets come from MAP.LST";
constexpr std::string_view kQuestion = " Re-Init? ";
constexpr std::string_view kCreating = "Creating: ";
constexpr std::string_view kFinished = " Inititalization Finished!";
constexpr std::string_view kLeagueResetUnderWay =
    "The city is being made ready for a new season of the league. Nothing was changed; try "
    "again after the next league poll.";
constexpr std::string_view kGameRunning =
    "The game is in use on another node: the city cannot be reset while a "
    "game runs. Nothing was changed; try again when the game is over.";

// Record files in the order they are opened.
struct DataFile {
  const char* name;
  size_t length;
};
constexpr DataFile kPlayerFile{"player.dat", kPlayerRecordLength};
constexpr DataFile kMailFile{"mess.dat", kMailRecordLength};
constexpr DataFile kMapFile{"map.dat", kStreetRecordLength};
constexpr DataFile kShopsFile{"shops.dat", kStoreRecordLength};
constexpr DataFile kCampsFile{"camps.dat", kDojoRecordLength};

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  return (std::filesystem::path(dir) / name).string();
}

// The screen: each item starts with its colour when colours are on.
struct Screen {
  std::ostream& out;
  bool colour;

  void Print(std::string_view colourCode, std::string_view text,
             bool newLine = true) {
    if (colour) out << colourCode;
    out << text;
    if (newLine) out << '\n';
  }
  void NewLine() { out << '\n'; }
  void Finish() {
    if (colour) out << kResetColour;
    out.flush();
  }
};

}  // namespace

int RunStreetgen(const std::string& dir, std::istream& in, std::ostream& out,
                 std::ostream& err, bool colour, Random& random) {
  // The city is never reset under a running game: every session holds the
  // game shared for its whole run, and the reset needs it exclusive.
  // The city's files belong to the game directory's owner, whoever builds
  // it: a run that could not give them to him builds nothing.
  std::string lockErr;
  if (!CanMakeGameFiles(dir, &lockErr)) {
    err << "Cannot build the city here: " << lockErr << '\n';
    return 1;
  }
  WorldLock lock;
  const LockResult held = lock.Open(dir.empty() ? "." : dir, &lockErr)
                              ? lock.HoldExclusive(&lockErr)
                              : LockResult::kError;
  switch (held) {
    case LockResult::kTaken:
      // A league's poll stopped while it made the city ready for a new
      // season: the next poll finishes that, from its backup.
      if (LeagueResetMarked(dir)) {
        err << kLeagueResetUnderWay << '\n';
        return 1;
      }
      break;
    case LockResult::kBusy:
      err << kGameRunning << '\n';
      return 1;
    case LockResult::kError:
      err << "Cannot lock the game: " << lockErr << '\n';
      return 1;
  }

  RecordFile player, mail, map, shops, camps;
  const std::pair<RecordFile*, DataFile> files[] = {
      {&player, kPlayerFile}, {&mail, kMailFile},   {&map, kMapFile},
      {&shops, kShopsFile},   {&camps, kCampsFile},
  };
  for (const auto& [file, data] : files) {
    std::string openErr;
    if (!file->Open(JoinPath(dir, data.name), data.length, &openErr)) {
      err << openErr << '\n';
      return 1;
    }
  }

  Screen screen{out, colour};
  if (colour) out << kClearScreen;
  screen.NewLine();
  screen.NewLine();
  screen.Print(kLightRed, kTitle);
  screen.NewLine();
  screen.Print(kYellow, kCredit);
  screen.NewLine();
  screen.Print(kBrightWhite, kQuestion, false);
  out.flush();

  std::string answer;
  if (!std::getline(in, answer)) answer.clear();
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  if (answer.empty() || answer[0] == 'N' || answer[0] == 'n') {
    screen.Finish();
    return 0;
  }

  screen.NewLine();
  screen.Print(kLightCyan, kCreating, false);
  screen.Print(kLightBlue, "MAP.DAT");

  // The whole list is read and checked before anything is written, so a
  // faulty list leaves the old city as it was instead of half replaced.
  StreetLinks links{};
  std::string listErr;
  if (!ReadMapList(JoinPath(dir, kMapListName), &links, &listErr)) {
    screen.Finish();
    err << listErr << '\n';
    return 1;
  }

  try {
    WriteCity(map, shops, links, random,
              [&screen](int s) { screen.Print(kLightBlue, std::to_string(s)); });
  } catch (const RecordError& e) {
    screen.Finish();
    err << e.what() << '\n';
    return 1;
  }

  for (std::string_view name : {"SHOPS.DAT", "PLAYER.DAT", "MESS.DAT"}) {
    screen.Print(kLightCyan, kCreating, false);
    screen.Print(kLightBlue, name);
  }
  screen.NewLine();
  screen.Print(kLightBlue, kFinished);
  screen.NewLine();
  screen.Finish();
  return 0;
}
