// The game side of a member's poll: what it reads of the city (its
// standings, for the snapshot) and how it delivers a letter from another
// city into mess.dat, under the world lock like every other letter
// (records/world_lock.h), beside the sessions that play.
//
// A letter is delivered in two steps around the poll's save of its state,
// so that a SIGKILL or a power cut anywhere delivers it exactly once:
// first it is placed in a free record as a pending letter, addressed to no
// BBS user (no caller sees it, no search takes its record); the state that
// notes the packet as applied also notes the record; then the pending
// record becomes the letter. A pending record the saved state does not
// know (the poll died before its save) is freed again by the next poll,
// which applies the packet anew.
#pragma once

#include <string>
#include <vector>

#include "league/state.h"
#include "records/league_files.h"
#include "records/record_file.h"
#include "records/world_lock.h"

struct CityWorld {
  std::string dir;
  WorldLock lock;
  RecordFile players, mail, streets;
};

// Opens the city's lock and record files and takes the game's shared hold,
// waiting up to waitMs while a city reset runs. False with *err, or with
// *busy when a reset still holds the city.
bool OpenCityWorld(const std::string& dir, int waitMs, CityWorld* w, bool* busy,
                   std::string* err);

// The city's standings as its snapshot tells them: masters strongest first.
LeagueSnapshot CitySnapshot(CityWorld& w, const std::string& city);

// Places letter for its addressee as a pending record. False with *why
// when he is no more (his record is free or holds another master).
bool PlaceLetter(CityWorld& w, const LeagueLetter& letter, LetterFlip* flip, std::string* why);
// Makes the pending record the letter, when it still is pending; true when
// it did (the letter is now delivered).
bool FinishFlip(CityWorld& w, const LetterFlip& flip);
// Frees pending records that no flip of keep names; returns how many.
int FreeStrayPending(CityWorld& w, const std::vector<LetterFlip>& keep);
