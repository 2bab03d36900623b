// The day's news in the game: each notable event appends its line to the
// news file (records/news_file.h), and command N shows today's and
// yesterday's.
#pragma once

#include "game/working_copy.h"
#include "records/news_file.h"

// --- The game's events --------------------------------------------------------
// Each appends its line with the session's clock and kept days; a failure
// to write the news never disturbs the session, so nothing is shown for it.

struct GameContext;

// A newcomer has just been enrolled (the working copy is his).
void NewsNewcomer(GameContext& g);
// The player retires (called before his record is wiped).
void NewsRetired(GameContext& g);
// The player dies on a mine in the street he stands in.
void NewsMineDeath(GameContext& g);
// The player has defeated (won) or been wasted by the guards of the street
// he stands in (called while the street still names their owner).
void NewsStreetBattle(GameContext& g, bool won);
// The player fought the master other in street and killed him (won) or
// was killed.
void NewsMasterFight(GameContext& g, const Player& other, bool won, float street);
// The player has built the dojo name in the street he stands in.
void NewsDojoBuilt(GameContext& g, const std::string& name);
// The player has stationed count ninjas in the street he stands in: news
// when that took a street that held no guards of his (wasHis false).
void NewsStationing(GameContext& g, float count, bool wasHis);

// Command N: today's and yesterday's news, newest first; at most this many
// lines, the newest.
inline constexpr size_t kMostNewsShown = 1000;
void ShowNews(GameContext& g);
