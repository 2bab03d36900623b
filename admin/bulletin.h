// nightfang-admin bulletin DIR: the score bulletins of a game directory for
// the BBS and its web site. The standings callers see with L, the news they
// see with N (today's and yesterday's, newest first) and the hall of fame,
// each written atomically (a temporary file renamed into place) as
//   nightfang.ans   CP437 with the game's ANSI colours, pages of at most
//                   24 rows (23 lines and the BBS's pause), 79 columns
//   nightfang.asc   the same pages in plain ASCII
//   nightfang.html  one page with its style inside, no script, no outside
//                   resource, for a phone's and a desktop's width
//   nightfang.json  the same data for other tools
#pragma once

#include <string>
#include <vector>

#include "admin/admin.h"
#include "common/local_time.h"
#include "records/league_files.h"
#include "records/news_file.h"

inline constexpr int kBulletinPageRows = 24;
inline constexpr int kBulletinColumns = 79;

// One master of the standings, as command L lists him.
struct BulletinMaster {
  int number = 0;    // his record in player.dat
  std::string name;  // "First Last", CP437 as in the record
  int clan = 0;
  std::string rank;
};

// One place of the hall of fame, as nightfang-admin fame lists it.
struct BulletinFame {
  std::string ended;  // the day the season ended, "mm-dd-yyyy"
  int place = 0;
  std::string name, clan, rank;
  long long power = 0, money = 0;
};

struct BulletinData {
  LocalTime made;  // when the bulletins were made
  std::vector<BulletinMaster> standings;
  std::vector<NewsItem> news;  // newest first
  std::vector<BulletinFame> fame;
  // The league's standings as the last poll saw them (command C): no
  // cities when there is no league.
  LeagueStandings league;
};

// The bulletins' data from the game directory dir at the moment now.
// False with *err when a file cannot be read. A league standings file that
// cannot be read leaves the league out, with why in *leagueProblem.
bool ReadBulletinData(const std::string& dir, const LocalTime& now, BulletinData* data,
                      std::string* err, std::string* leagueProblem);

// The four renderings.
std::string BulletinAnsi(const BulletinData& data);
std::string BulletinAscii(const BulletinData& data);
std::string BulletinHtml(const BulletinData& data);
std::string BulletinJson(const BulletinData& data);

// The command itself, RunBulletin, is in the command table (admin/command.h).
