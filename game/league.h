// Commands C (the cities of the league) and X (a letter to a master of
// another city), for a game directory with a league.ini.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "game/game.h"
#include "records/league_files.h"

// Command C: every city of the league with its masters, the streets each
// clan holds and when it was last heard from, then the league's best
// twenty masters.
void ShowCities(GameContext& g);

// Command X: a letter to a master of another city, chosen from that city's
// last standings, written as E writes one and left in the queue the
// league's poll sends.
void SendLetterAbroad(GameContext& g);

// Command J: a raid on a street of another city (game/raid.cc).
void RaidAnotherCity(GameContext& g);
// Before every prompt in a league: the bands back from their raids for
// the master he plays join his band, with the ledger, in one step.
void TakeBandsHome(GameContext& g);

// What the league's commands share.
// The door clock's local time as seconds since 1970, as the poll dates
// what it hears (both by this machine's time zone).
int64_t LeagueNowSeconds(GameContext& g);
// A number typed at a prompt of width characters: 0 for an empty answer,
// -1 for one outside 1 to most.
int AskLeagueNumber(GameContext& g, const char* prompt, int width, int most);
// A refusal: two new lines, the text with a bell, a key to go on.
void RefuseInLeague(GameContext& g, const char* text);
// Another city of the league, asked for by its number in C's list (before
// runs ahead of each question) until the answer is one: nullptr for 0 or
// an empty answer; a number in no city's place and this city are refused
// (ownCity says why) and asked again.
const LeagueCity* AskOtherCity(GameContext& g, const LeagueStandings& s,
                               const std::function<void()>& before, const char* prompt,
                               const char* ownCity);
