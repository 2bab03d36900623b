// The day's news: news.txt in the game directory, one line for each notable
// event, oldest first:
//
//   2026-12-24 17:40 Shadow Fox joins The Takomo Klan.
//
// the local date and time of the event (year-month-day, hours and minutes
// on a 24-hour clock), one blank, and the text, plain (no colour codes),
// ended by a line feed. Lines not in this form are kept as they are but
// never shown. Each line is appended with a single write to the file opened
// for appending, so the lines of sessions on several nodes never mix. The
// lock file news.lck beside it orders appends and prunes: appenders share
// its lock, and the pruning that drops old news holds it alone while it
// rewrites the news into a temporary file and renames that over news.txt,
// so no line appended meanwhile is lost.
//
// Everything here needs only the game directory and a date: the game's
// events (game/news.h) and nightfang-admin share it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/local_time.h"
#include "common/lock_wait.h"

inline constexpr char kNewsFileName[] = "news.txt";
inline constexpr char kNewsLockName[] = "news.lck";
// The setting for how many days of news are kept (today counts as one).
inline constexpr char kNewsDaysSetting[] = "NIGHTFANG_NEWS_DAYS";
inline constexpr int kDefaultNewsDays = 7;
inline constexpr int kMostNewsDays = 3650;

struct NewsDate {
  int year = 0, month = 0, day = 0;
  auto operator<=>(const NewsDate&) const = default;
};

struct NewsItem {
  NewsDate date;
  int hour = 0, minute = 0;
  std::string text;
};

// The kept days a setting's text gives: a whole number from 1 to
// kMostNewsDays (blanks around it allowed); nothing for anything else.
std::optional<int> ParseNewsDays(std::string_view text);
// The kept days from the setting: kDefaultNewsDays when it is not set or
// does not parse.
int NewsDaysFromSetting(const std::optional<std::string>& value);

// One line of the file, without its line end.
std::string FormatNewsLine(const LocalTime& when, std::string_view text);
// A line of the file (a trailing CR is allowed); false when it is not in
// the file's form.
bool ParseNewsLine(std::string_view line, NewsItem* item);

// The date days before (or, negative, after) date.
NewsDate DaysBefore(const NewsDate& date, int days);
NewsDate DateOf(const LocalTime& when);

// The news of dir's news.txt in file order (oldest first), without a last
// line that has no line feed yet (another session may be writing it). A
// missing file is no news. False with *err on a read failure.
bool ReadNews(const std::string& dir, std::vector<NewsItem>* items, std::string* err);

// The newest most lines dated from first to last, in file order, read from
// the file's end back to the first line dated before first (the file is in
// date order), so that a long file costs only what is wanted. The last line
// without a line feed is not read, as by ReadNews.
bool ReadRecentNews(const std::string& dir, const NewsDate& first, const NewsDate& last,
                    size_t most, std::vector<NewsItem>* items, std::string* err);

// Drops the lines dated before the kept days (today is the first of them)
// wherever they stand in the file, keeping the lines it cannot date and
// those dated after today (they count as today's). Rewrites the file only
// when it drops something, reading and writing it a block at a time;
// *dropped (when given) says how many. False with *err when the file
// cannot be locked (news.lck waited for as wait says), read or rewritten
// (it is then left as it was).
bool PruneNews(const std::string& dir, const LocalTime& now, int daysToKeep, std::string* err,
               int* dropped = nullptr, const LockWait& wait = {});

// Prunes first when the oldest dated line (passing over those dated after
// today) is older than the kept days, then appends text as a line dated
// now. False with *err on failure; a line that cannot have news.lck within
// wait's deadline is dropped.
bool AppendNews(const std::string& dir, const LocalTime& now, int daysToKeep,
                std::string_view text, std::string* err, const LockWait& wait = {});
