// The day's news: the line format, pruning by date, appends from several
// processes at once, the lines a scripted game writes for every kind of
// event, and command N showing them.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "door/door.h"
#include "game/news.h"
#include "records/layouts.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

const std::string kInput = "\x1b[0;1;37m";
// These strings are spelled out byte for byte, colour codes included, because the session tests
// compare raw output. A changed colour fails them just as a changed word does.
const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :" + kInput;
const std::string kMore =
    "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, "
    "[\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR\x1b[33m]edisplay\x1b[0m ";
// Wipes the MORE line: 45 columns to the left, then erase to the end of the line. The 45 is the
// visible width of kMore, its final blank included and its colour codes not, so the two constants
// must change together.
const std::string kMoreGone = "\x1b[45D\x1b[K\x1b[0;1;33m";
const std::string kNewsTop =
    "\r\n\x1b[0;1;33m\x1b[0;1;33mThe news of the city\r\n"
    "\x1b[0;1;32m-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\r\n";

// Noon unless told otherwise, for the tests where just the date matters.
LocalTime At(int year, int month, int day, int hour = 12, int minute = 0) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  return t;
}

// Binary, so that carriage returns and control bytes reach the comparison unchanged. A file that
// can't be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. It has to return void because ASSERT_TRUE leaves by a plain return,
// and that return ends this helper, not the test that called it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(static_cast<bool>(out)) << path;
}

// Splits at line feeds and leaves a carriage return at the end of its line. A last line without a
// line feed is returned as well, unlike in ReadNews.
std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A directory of its own for each test, removed afterwards.
struct TempDir {
  TempDir() {
    // mkdtemp writes the final name over the X's in place, so the pattern must be a modifiable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "nf-news-XXXXXX").string();
    path = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File() const { return path + "/news.txt"; }
  std::string path;
};

// --- The line format ------------------------------------------------------------

TEST(NewsLineTest, ParsesTheFileFormAndNothingElse) {
  struct Case {
    const char* line;
    bool parses;
    NewsDate date;
    int hour, minute;
    const char* text;
  };
  // The blank after the minute is part of the form: with it an empty text parses, without it the
  // line is refused. The other refusals sit just past a limit (month 13, day 0, hour 24, minute
  // 60) or break the fixed separators and the four-digit year.
  const Case cases[] = {
      {"2026-12-24 17:40 Shadow Fox joins The Takomo Klan.", true, {2026, 12, 24}, 17, 40,
       "Shadow Fox joins The Takomo Klan."},
      {"2027-01-01 00:00 x\r", true, {2027, 1, 1}, 0, 0, "x"},
      {"2026-12-24 17:40 ", true, {2026, 12, 24}, 17, 40, ""},
      {"2026-12-24 17:40", false, {}, 0, 0, ""},
      {"2026-13-24 17:40 month 13", false, {}, 0, 0, ""},
      {"2026-12-00 17:40 day 0", false, {}, 0, 0, ""},
      {"2026-12-24 24:00 hour 24", false, {}, 0, 0, ""},
      {"2026-12-24 17:60 minute 60", false, {}, 0, 0, ""},
      {"2026/12/24 17:40 slashes", false, {}, 0, 0, ""},
      {"26-12-24 17:40 short year", false, {}, 0, 0, ""},
      {"2026-12-24T17:40 no blank", false, {}, 0, 0, ""},
      {"a note from the sysop", false, {}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    NewsItem item;
    ASSERT_EQ(ParseNewsLine(c.line, &item), c.parses);
    // For a refused line the contents of item are left unchecked, so the empty date and zeros in
    // those cases are just fillers.
    if (!c.parses) continue;
    EXPECT_EQ(item.date, c.date);
    EXPECT_EQ(item.hour, c.hour);
    EXPECT_EQ(item.minute, c.minute);
    EXPECT_EQ(item.text, c.text);
  }
}

TEST(NewsLineTest, WritesAPlainLineThatReadsBack) {
  // A line feed inside the text would split the item in two, and an escape would reach the
  // caller's terminal. Each control character becomes one blank while the printable rest of the
  // colour code stays, which is why two blanks stand before "here": one was the carriage return.
  const std::string line = FormatNewsLine(At(2027, 3, 5, 7, 9), "Bad\nname\x1b[31m\r here");
  EXPECT_EQ(line, "2027-03-05 07:09 Bad name [31m  here");
  NewsItem item;
  ASSERT_TRUE(ParseNewsLine(line, &item));
  EXPECT_EQ(item.text, "Bad name [31m  here");
}

TEST(NewsDaysTest, TheSettingOrTheDefault) {
  // Accepted are 1 to 3650, with blanks around the number allowed. An explicit "7" can't be added
  // to this table, since the loop takes a result of 7 for a present value as the sign of a refused
  // one.
  const std::pair<std::optional<std::string>, int> cases[] = {
      {std::nullopt, 7}, {"3", 3}, {" 30 ", 30}, {"1", 1},  {"3650", 3650},
      {"0", 7},          {"-2", 7}, {"3651", 7}, {"2x", 7}, {"", 7},
  };
  for (const auto& [value, days] : cases) {
    EXPECT_EQ(NewsDaysFromSetting(value), days) << (value ? *value : "unset");
    // What the settings check refuses is what falls back to the default.
    if (value && days == 7) {
      EXPECT_FALSE(ParseNewsDays(*value).has_value()) << *value;
    }
  }
}

// --- Pruning ------------------------------------------------------------------------

TEST(NewsPruneTest, DropsWhatIsOlderThanTheKeptDays) {
  // The cases below pick what they keep by index into this list, so a line inserted here shifts
  // their expectations.
  const std::vector<std::string> file = {
      "2026-11-30 08:00 November.",      "a note from the sysop",
      "2026-12-17 23:59 Eight days.",    "2026-12-18 00:00 Seven days.",
      "2026-12-23 10:00 Yesterday.\r",   "2026-12-24 09:00 Today.",
      "2027-01-02 10:00 Next year.",
  };
  struct Case {
    LocalTime now;
    int days;
    std::vector<std::string> kept;
  };
  // Today counts as the first kept day. With 7 days on 24 December the oldest kept date is the
  // 18th, so the line from 23:59 on the 17th goes and the one a minute later stays. The sysop's
  // note has no date and outlives every prune, and a date after today is kept too.
  const Case cases[] = {
      {At(2026, 12, 24), 7, {file[1], file[3], file[4], file[5], file[6]}},
      {At(2026, 12, 24), 1, {file[1], file[5], file[6]}},
      {At(2026, 12, 24), 2, {file[1], file[4], file[5], file[6]}},
      {At(2026, 12, 24), 30, file},
      // Across the year's end and a leap day.
      {At(2027, 1, 3), 7, {file[1], file[6]}},
      {At(2026, 12, 24), 0, {file[1], file[5], file[6]}},  // at least today
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.days) + " days to " + std::to_string(c.now.month) + "-" +
                 std::to_string(c.now.day));
    TempDir dir;
    std::string all;
    for (const std::string& line : file) all += line + "\n";
    WriteFile(dir.File(), all);
    std::string err;
    // Starts at a value no prune can report, so a count that was not filled in shows up.
    int dropped = -1;
    ASSERT_TRUE(PruneNews(dir.path, c.now, c.days, &err, &dropped)) << err;
    std::vector<std::string> kept = c.kept;
    for (std::string& line : kept) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // getline keeps the CR
    }
    std::vector<std::string> got = FileLines(dir.File());
    for (std::string& line : got) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    EXPECT_EQ(got, kept);
    // Counts lines, not bytes: in the first case 7 lines less 5 kept gives 2 dropped.
    EXPECT_EQ(dropped, static_cast<int>(file.size() - c.kept.size()));
      // A prune may leave the news and its lock behind, but no working file that would pile up in
      // the game directory.
      for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "news.txt" || name == "news.lck") << name << " was left";
    }
  }
  // Checked here directly because no case above crosses the end of February. A negative count goes
  // forward, so -1 from 28 February 2023 is 1 March.
  EXPECT_EQ(NewsDate({2024, 2, 29}), DaysBefore({2024, 3, 1}, 1));
  EXPECT_EQ(NewsDate({2023, 3, 1}), DaysBefore({2023, 2, 28}, -1));
}

TEST(NewsPruneTest, NothingToDropLeavesTheFileAlone) {
  TempDir dir;
  std::string err;
  ASSERT_TRUE(PruneNews(dir.path, At(2026, 12, 24), 7, &err)) << err;  // no file: no news
  EXPECT_FALSE(std::filesystem::exists(dir.File()));
  WriteFile(dir.File(), "2026-12-24 09:00 Today.\n");
  // The contents alone could not tell an untouched file from one rewritten with the same bytes;
  // the modification time can.
  const auto before = std::filesystem::last_write_time(dir.File());
  int dropped = -1;
  ASSERT_TRUE(PruneNews(dir.path, At(2026, 12, 24), 7, &err, &dropped)) << err;
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(std::filesystem::last_write_time(dir.File()), before);
  EXPECT_EQ(ReadFile(dir.File()), "2026-12-24 09:00 Today.\n");
}

TEST(NewsAppendTest, AppendsAtTheEndAndPrunesWhenTheOldestIsStale) {
  TempDir dir;
  std::string err;
  ASSERT_TRUE(AppendNews(dir.path, At(2026, 12, 10, 8, 0), 7, "Old.", &err)) << err;
  // On the 16th the oldest kept date is the 10th, so "Old." is still in the file after this
  // append. One day later the limit is the 11th and the next append removes it.
  ASSERT_TRUE(AppendNews(dir.path, At(2026, 12, 16, 9, 5), 7, "Week.", &err)) << err;
  EXPECT_EQ(ReadFile(dir.File()), "2026-12-10 08:00 Old.\n2026-12-16 09:05 Week.\n");
  ASSERT_TRUE(AppendNews(dir.path, At(2026, 12, 17, 18, 30), 7, "Day.", &err)) << err;
  EXPECT_EQ(ReadFile(dir.File()), "2026-12-16 09:05 Week.\n2026-12-17 18:30 Day.\n");
  // A line still being written (no line feed yet) is not read.
  std::ofstream(dir.File(), std::ios::app) << "2026-12-17 18:31 Half";
  std::vector<NewsItem> items;
  ASSERT_TRUE(ReadNews(dir.path, &items, &err)) << err;
  // The half line is left out without making the read fail, so a reader may run while another
  // process is appending.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.back().text, "Day.");
  // A FIFO in its place is refused at once, not waited on.
  TempDir other;
  // Opening a FIFO normally blocks until the other end is opened too, so an append that simply
  // opened the path would hang the test here instead of failing it.
  ASSERT_EQ(::mkfifo(other.File().c_str(), 0644), 0);
  EXPECT_FALSE(AppendNews(other.path, At(2026, 12, 24), 7, "Lost.", &err));
  EXPECT_NE(err.find(other.File()), std::string::npos) << err;
}

// A line dated after today (the clock was wrong when it was written)
// counts as today's: kept, and no reason to stop pruning what follows it.
TEST(NewsAppendTest, AFutureLineFirstStopsNoPruning) {
  TempDir dir;
  // The limit is 18 December. The line of 2 November comes after one that is kept, so the prune
  // can't stop at the first line recent enough; it has to judge each dated line by itself.
  WriteFile(dir.File(),
            "2031-05-01 10:00 From a wrong clock.\n"
            "a note from the sysop\n"
            "2026-12-01 08:00 Old.\n"
            "2026-12-23 10:00 Yesterday.\n"
            "2026-11-02 08:00 Old and out of order.\n"
            "2026-12-24 09:00 Today.\n");
  std::string err;
  ASSERT_TRUE(AppendNews(dir.path, At(2026, 12, 24, 18, 30), 7, "Now.", &err)) << err;
  EXPECT_EQ(ReadFile(dir.File()),
            "2031-05-01 10:00 From a wrong clock.\n"
            "a note from the sysop\n"
            "2026-12-23 10:00 Yesterday.\n"
            "2026-12-24 09:00 Today.\n"
            "2026-12-24 18:30 Now.\n");
}

// A link planted in place of the news or its lock is refused as a special
// file is, and what it points to is never written.
TEST(NewsAppendTest, ALinkInPlaceOfTheNewsIsRefused) {
  const LocalTime now = At(2026, 12, 24);
  struct Operation {
    const char* name;
    std::function<bool(const std::string& dir, std::string* err)> run;
  };
  // The lambdas hold now by reference, so the table must not outlive this test. The target's line
  // dates from January, so a prune or append that followed the link would drop it and the change
  // would show in the target.
  const Operation operations[] = {
      {"append", [&](const std::string& dir, std::string* err) {
         return AppendNews(dir, now, 7, "Planted.", err);
       }},
      {"prune", [&](const std::string& dir, std::string* err) {
         return PruneNews(dir, now, 1, err);
       }},
      {"N", [&](const std::string& dir, std::string* err) {
         std::vector<NewsItem> items;
         return ReadRecentNews(dir, {2026, 12, 23}, {2026, 12, 24}, 10, &items, err);
       }},
  };
  // Five runs in all: three operations on the news and two on the lock. In the lock runs there is
  // no news.txt, so the refusal has to come from the lock itself.
  for (const char* name : {kNewsFileName, kNewsLockName}) {
    for (const Operation& op : operations) {
      // N takes no lock.
      if (std::string(name) == kNewsLockName && std::string(op.name) == "N") continue;
      SCOPED_TRACE(std::string(name) + " " + op.name);
      // The target lies in a second directory, so a link that was followed would lead out of the
      // game's own directory.
      TempDir dir, outside;
      const std::string target = outside.path + "/elsewhere";
      WriteFile(target, "2026-01-01 00:00 Not the game's.\n");
      std::filesystem::create_symlink(target, dir.path + "/" + name);
      std::string err;
      EXPECT_FALSE(op.run(dir.path, &err));
      // The whole message is compared, so it must name the link in the game directory and not the
      // file it points to.
      EXPECT_EQ(err, dir.path + "/" + name + " is not a regular file");
      EXPECT_EQ(ReadFile(target), "2026-01-01 00:00 Not the game's.\n");
    }
  }
}

// Writes lines dated day into path until it holds at least bytes, a
// megabyte at a time.
void AppendOldNews(const std::string& path, const std::string& day, size_t bytes) {
  // A line is 52 bytes, so the chunk ends up at 20165 whole lines, or 1048580 bytes. As chunks are
  // written entire, the file never ends in the middle of a line, and lines appended afterwards
  // start cleanly.
  std::string chunk;
  while (chunk.size() < 1024 * 1024) chunk += day + " 08:00 A battle of long ago in street 12.\n";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  for (size_t written = 0; written < bytes; written += chunk.size()) out << chunk;
}

// N reads the file from its end and only as far back as what it shows.
TEST(NewsRecentTest, ReadsFromTheEndOnlyWhatIsWanted) {
  TempDir dir;
  AppendOldNews(dir.File(), "2026-11-01", 64u * 1024 * 1024);
  // Between and after the wanted lines stand the things to skip: a date past the last wanted day,
  // a line that is no news, and a last line without its line feed.
  std::ofstream(dir.File(), std::ios::app)
      << "2026-12-23 22:00 Yesterday.\n"
         "2026-12-24 09:00 Today.\n"
         "2031-05-01 10:00 From a wrong clock.\n"
         "not news\n"
         "2026-12-24 10:00 Later today.\n"
         "2026-12-24 10:01 Half";
  struct Case {
    size_t most;
    std::vector<std::string> texts;
  };
  // With a limit of 1000 the count is never reached, so the reader must stop because it meets a
  // date before the 23rd. With 2 the limit ends it: the newest two are taken, yet they come back
  // in file order, oldest first.
  const Case cases[] = {
      {1000, {"Yesterday.", "Today.", "Later today."}},
      {2, {"Today.", "Later today."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.most);
    std::vector<NewsItem> items;
    std::string err;
    const long long before = proc::BytesReadSoFar();
    ASSERT_TRUE(ReadRecentNews(dir.path, {2026, 12, 23}, {2026, 12, 24}, c.most, &items, &err))
        << err;
    // The file is over 64 MB, so staying below one megabyte rules out a reader that starts at the
    // front. The measure covers what the process read, so nothing else may read files between the
    // two calls.
    EXPECT_LT(proc::BytesReadSoFar() - before, 1024 * 1024);
    std::vector<std::string> texts;
    for (const NewsItem& item : items) texts.push_back(item.text);
    EXPECT_EQ(texts, c.texts);
  }
}

// Lines across the reader's blocks come back whole and in order; a line
// longer than a block is no news and is passed over.
TEST(NewsRecentTest, LinesAcrossBlocksAndOverlongLines) {
  TempDir dir;
  std::string file, overlong = "2026-12-24 11:00 " + std::string(200 * 1024, 'x') + "\n";
  std::vector<std::string> expected;
  for (int i = 0; i < 6000; ++i) {
    // The run of 0 to 36 dots varies the line lengths, so block ends fall at different places
    // within lines. Every fifth line ends in CR LF, which puts that pair in the way of a block end
    // too.
    const std::string text = "Line " + std::to_string(i) + std::string(i % 37, '.');
    file += "2026-12-24 11:00 " + text + (i % 5 == 0 ? "\r\n" : "\n");
    expected.push_back(text);
    // One overlong line in the middle shows that the reader finds its place again and goes on to
    // the older lines before it.
    if (i == 3000) file += overlong;
  }
  // An overlong line first of all, where the reader ends.
  WriteFile(dir.File(), overlong + file);
  std::vector<NewsItem> items;
  std::string err;
  // The limit of 10000 is above the 6000 lines expected, so it can't be what cuts the result.
  ASSERT_TRUE(ReadRecentNews(dir.path, {2026, 12, 24}, {2026, 12, 24}, 10000, &items, &err)) << err;
  std::vector<std::string> texts;
  for (const NewsItem& item : items) texts.push_back(item.text);
  EXPECT_EQ(texts, expected);
}

// Pruning a long file holds a block of it, not the file.
TEST(NewsPruneTest, ALongFileIsPrunedABlockAtATime) {
  TempDir dir;
  AppendOldNews(dir.File(), "2026-11-01", 32u * 1024 * 1024);
  std::ofstream(dir.File(), std::ios::app) << "2026-12-24 09:00 Today.\n";
  // Old news also follows the line to keep, so the prune has to carry on past it for another 32 MB
  // and join what is left.
  AppendOldNews(dir.File(), "2026-11-02", 32u * 1024 * 1024);
  // ru_maxrss is the highest memory use of the process so far, in kB on Linux. It never goes down,
  // so the difference is how far the prune raised the peak.
  struct rusage before {}, after {};
  ::getrusage(RUSAGE_SELF, &before);
  std::string err;
  int dropped = 0;
  ASSERT_TRUE(PruneNews(dir.path, At(2026, 12, 24), 7, &err, &dropped)) << err;
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(ReadFile(dir.File()), "2026-12-24 09:00 Today.\n");
  // Each call of AppendOldNews writes 32 chunks of 20165 lines, so 1290560 lines are dropped in
  // all.
  EXPECT_GT(dropped, 1000000);
  // The bound of 16 MB is a quarter of the file's size, so holding the whole file in memory would
  // exceed it.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB more at the peak";
}

// Sessions on several nodes append at once while old news is pruned: every
// line arrives whole and exactly once.
TEST(NewsAppendTest, ConcurrentAppendsAndPrunesLoseNothing) {
  TempDir dir;
  constexpr int kWriters = 6;
  constexpr int kLines = 150;
  const LocalTime now = At(2026, 12, 24, 18, 0);
  std::vector<pid_t> children;
  // One process more than there are writers: the last number, equal to kWriters, is the pruner.
  for (int w = 0; w <= kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // A child reports through its exit status, since a failed gtest check in it would not reach
    // the parent. It must leave by _exit: a return from here would run the destructor of dir and
    // delete the directory the others are still using.
    if (pid == 0) {
      std::string err;
      bool ok = true;
      for (int i = 0; i < kLines; ++i) {
        bool done;
        if (w == kWriters) {
          // The pruner: a stale line, then a prune that must drop it.
          std::ofstream(dir.File(), std::ios::app) << "2026-01-01 00:00 stale\n";
          done = PruneNews(dir.path, now, 7, &err);
        } else {
          // The text is unique to its writer and number, so a lost or doubled line can be told
          // from the rest. The 200 dots make the lines long enough for a torn or mixed one to
          // show.
          done = AppendNews(dir.path, now, 7,
                            "writer " + std::to_string(w) + " line " + std::to_string(i) +
                                std::string(200, '.'),
                            &err);
        }
        if (!done) {
          std::fprintf(stderr, "process %d: %s\n", w, err.c_str());
          ok = false;
        }
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string err;
  // Runs once all children are done, to clear any stale line that the last prune of the loop did
  // not see. Without it such a line would upset the total below.
  ASSERT_TRUE(PruneNews(dir.path, now, 7, &err)) << err;
  // A multiset and not a set, so that a line written twice is counted twice.
  std::multiset<std::string> seen;
  for (const std::string& line : FileLines(dir.File())) seen.insert(line);
  // Every line whole: each is one of those written.
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "2026-12-24 18:00 writer " + std::to_string(w) + " line " +
                               std::to_string(i) + std::string(200, '.');
      EXPECT_EQ(seen.count(line), 1u) << line.substr(0, 40);
    }
  }
  // 6 writers with 150 lines each give 900. Since each expected line was found once, an equal
  // total means that there is nothing else in the file, fragments included.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
}

// --- The news a game writes, and command N ---------------------------------------

StreetRecord StreetOf(std::array<int32_t, 6> links, int32_t guards = 0, int32_t mines = 0) {
  StreetRecord r;
  r.Links = links;
  r.Guards = guards;
  // Owner 1 is Alice's record number and 2 is her clan, so the tests must store her as record 1
  // for the news to name her. An unguarded street gets no owner.
  r.GuardOwner = guards > 0 ? 1 : 0;
  r.GuardClan = guards > 0 ? 2 : 0;
  r.StreetMines = mines;
  return r;
}

// The city: street 1 leads to 2 (one guard of Alice's) and 4 (a mine);
// street 3 is held by a thousand of her guards.
void WriteCity(SessionHarness& h) {
  std::string map;
  // The map is bare records one after another, so a street's number is its position. Streets
  // without a line of their own here must still be written, or the ones after them would move up.
  for (int n = 1; n <= kStreetCount; ++n) {
    StreetRecord r;
    if (n == 1) r = StreetOf({2, 4, 0, 0, 0, 0});
    if (n == 2) r = StreetOf({1, 0, 0, 0, 0, 0}, 1);
    if (n == 3) r = StreetOf({1, 0, 0, 0, 0, 0}, 1000);
    if (n == 4) r = StreetOf({1, 0, 0, 0, 0, 0}, 0, 1);
    map += EncodeStreet(r);
  }
  WriteFile(h.GameFile("map.dat"), map);
}

// Alice Smith of the Bushido Son, record 1, standing in street.
PlayerRecord Alice(int32_t street, int32_t power, int32_t strength) {
  // The last argument is her clan, the same number that StreetOf gives as the clan of her guards.
  PlayerRecord r = SessionHarness::NewPlayer("ALICE", "SMITH", "Alice", "Smith", 2);
  r.Street = street;
  r.Power = power;
  r.Strength = strength;
  return r;
}

// John Doe's record (2) changed for the next call.
void EditJohn(SessionHarness& h, int32_t street, int32_t power, int32_t strength = 1) {
  // Starts from the record the last session saved, so all but these three fields carry over. It
  // can be used just after the first session, which is what creates record 2.
  PlayerRecord r = h.Player(2);
  r.Street = street;
  r.Power = power;
  r.Strength = strength;
  h.WritePlayer(2, r);
}

// What N shows for the news in file order, today being 2026-12-22.
std::string NewsScreen(const std::vector<NewsItem>& items) {
  std::vector<NewsItem> recent;
  // Going backwards puts the line written last first, and the stable sort below keeps that order
  // for equal times. Two lines of 14:00, A and then B, are thus shown as B, A. A plain sort could
  // swap them, and the scripted events can easily share a minute.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->date == NewsDate{2026, 12, 22} || it->date == NewsDate{2026, 12, 21}) {
      recent.push_back(*it);
    }
  }
  std::stable_sort(recent.begin(), recent.end(), [](const NewsItem& a, const NewsItem& b) {
    return std::tie(a.date, a.hour, a.minute) > std::tie(b.date, b.hour, b.minute);
  });
  std::string out = kNewsTop;
  if (recent.empty()) {
    out += "\x1b[0;1;34mAll is quiet: nothing of note happened today or yesterday.\r\n";
  }
  for (size_t i = 0; i < recent.size(); ++i) {
    // A heading stands wherever the date changes, with a blank line before it except at the top.
    // This relies on the sort having brought each day's items together.
    if (i == 0 || recent[i].date != recent[i - 1].date) {
      if (i != 0) out += "\r\n";
      out += std::string("\x1b[0;1;31m") +
             (recent[i].date == NewsDate{2026, 12, 22} ? "Today" : "Yesterday") + "\r\n";
    }
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", recent[i].hour, recent[i].minute);
    out += std::string("\x1b[0;1;37m") + time + " \x1b[0;1;36m" + recent[i].text + "\r\n";
  }
  return out + "\r\n";
}

TEST(NewsSessionTest, EveryKindOfEventIsNewsAndNShowsIt) {
  SessionHarness h;
  WriteCity(h);
  // Power 1 and strength 0 let the newcomer beat her. Her record has to exist before he joins, so
  // that he becomes record 2.
  h.WritePlayer(1, Alice(2, 1, 0));
  // Four fates in one file: the note stays without being shown, the 10th is dropped by the first
  // append, the 19th stays but is too old for N, and the 21st appears under Yesterday.
  WriteFile(h.GameFile("news.txt"),
            "a note from the sysop\n"
            "2026-12-10 08:00 Stale news.\n"
            "2026-12-19 07:00 Night Wolf builds the dojo IRON GATE in street 9.\n"
            "2026-12-21 09:15 Old Timer joins So JoHu Kwan.\n");

  // A newcomer wins a street battle, kills a master, builds a dojo and
  // takes the street. Alice's guards and Alice herself do no damage.
  h.Keys("\r");
  // Keys and Expect put together a script that is played when RunSession is called. The order of
  // the calls is therefore the order of the dialogue, and one key too many or too few shifts all
  // the answers after it.
  h.Keys("1\r");
  h.Keys("N\r");
  h.Keys(" ");
  h.Keys("M\r");
  h.Keys("2\r");
  h.Keys("A\r");
  h.Keys("Y\r");
  h.Expect("You defeated all the Ninja's!");
  h.Keys("A\r");
  h.Expect("Fight Alice Smith with a KNIFE and 1 power [y/n] ");
  h.Keys("Y\r");
  h.Keys("Y\r");
  h.Expect("You defeated Alice Smith");
  h.Keys("B\r");
  h.Keys("Y\r");
  h.Keys("Lotus\r");
  h.Keys("Y\r");
  h.Keys("L\r");
  h.Keys("F\r");
  h.Keys("10\r");
  h.Expect("Done.");
  h.Keys("Q\r");
  h.Keys("Y\r");
  ASSERT_EQ(h.RunSession(), kExitNormal);
  // Confirms that the ten Ninjas really were left as guards, the act behind the line about taking
  // the street.
  ASSERT_EQ(h.Street(2)->Guards, 10);

  // Wasted by a thousand guards at log-on.
  EditJohn(h, 3, 1);
  // She was killed in the first session, so her record is written anew. She is in street 0, away
  // from the battle, so that her guards and not she defeat him.
  h.WritePlayer(1, Alice(0, 1000, 1000));
  h.Keys("\r");
  h.Keys(" ");
  h.Keys("A\r");
  h.Keys("Y\r");
  h.Expect("The enemy Ninja's wasted you!");
  ASSERT_EQ(h.RunSession(), kExitNormal);

  // Killed by the mine in street 4.
  EditJohn(h, 1, 0);
  // He starts in street 1 with no power at all, so the single mine in street 4 is enough to kill
  // him.
  h.Keys("\r");
  h.Keys(" ");
  h.Keys("M\r");
  h.Keys("4\r");
  h.Expect("Your Ninjas hit a mine!!!!");
  ASSERT_EQ(h.RunSession(), kExitNormal);

  // Killed by Alice.
  EditJohn(h, 5, 1, 0);
  // Now she stands in the same street as he does, far stronger, and street 5 has no guards who
  // could be credited with the kill.
  h.WritePlayer(1, Alice(5, 1000, 1000));
  h.Keys("\r");
  h.Keys(" ");
  h.Keys("A\r");
  h.Keys("Y\r");
  h.Keys("Y\r");
  h.Expect(" You lost to ");
  h.Keys(" ");
  h.Keys(" ");
  ASSERT_EQ(h.RunSession(), kExitNormal);

  // Retires.
  h.Keys("\r");
  h.Keys(" ");
  h.Keys("K\r");
  h.Keys("Y\r");
  ASSERT_EQ(h.RunSession(), kExitNormal);

  // Joins again, in another clan, and reads the news.
  h.Keys("\r");
  h.Keys("2\r");
  // This N belongs to joining, as in the first session. The one after the blank is the command
  // that shows the news.
  h.Keys("N\r");
  h.Keys(" ");
  h.Keys("N\r");
  h.Keys("Q\r");
  h.Keys("Y\r");
  ASSERT_EQ(h.RunSession(), kExitNormal);

  // In the order of the sessions above, which is also the order in the file. The dojo was typed as
  // "Lotus" and is reported in capitals.
  const std::vector<std::string> today = {
      "JOHN DOE joins The Takomo Klan.",
      "JOHN DOE wipes out the guards of Alice Smith in street 2.",
      "JOHN DOE kills Alice Smith in street 2.",
      "JOHN DOE builds the dojo LOTUS in street 2.",
      "JOHN DOE takes street 2 for The Takomo Klan.",
      "JOHN DOE is wasted by the guards of Alice Smith in street 3.",
      "JOHN DOE dies on a mine in street 4.",
      "JOHN DOE is killed by Alice Smith in street 5.",
      "JOHN DOE of The Takomo Klan retires from the streets.",
      "JOHN DOE joins The Bushido Son.",
  };
  const std::vector<std::string> lines = FileLines(h.GameFile("news.txt"));
  // 3 older lines and 10 new ones make 13 lines, but 12 items further down, because ReadNews
  // passes over the sysop's note. That is why today's items start at index 2.
  ASSERT_EQ(lines.size(), 3 + today.size());
  EXPECT_EQ(lines[0], "a note from the sysop");
  EXPECT_EQ(lines[1], "2026-12-19 07:00 Night Wolf builds the dojo IRON GATE in street 9.");
  EXPECT_EQ(lines[2], "2026-12-21 09:15 Old Timer joins So JoHu Kwan.");
  std::vector<NewsItem> items;
  std::string err;
  ASSERT_TRUE(ReadNews(h.GameDir(), &items, &err)) << err;
  ASSERT_EQ(items.size(), 2 + today.size());
  for (size_t i = 0; i < today.size(); ++i) {
    EXPECT_EQ(items[2 + i].date, (NewsDate{2026, 12, 22})) << today[i];
    EXPECT_EQ(items[2 + i].hour, 14) << today[i];  // the fake clock's afternoon
    EXPECT_EQ(items[2 + i].text, today[i]);
  }
  // The expected screen is built from the times actually in the file, so the test does not depend
  // on the minute of each event.
  EXPECT_NE(h.Output().find("N\r\n" + NewsScreen(items) + "\r\n" + kPrompt), std::string::npos)
      << Printable(h.Output().substr(h.Output().rfind("N\r\n")));
}

TEST(NewsSessionTest, NPausesEachPageLikeAShownFile) {
  struct Case {
    const char* name;
    std::string news;
    const char* moreKey;  // answer to the first MORE pause, if one comes
  };
  std::string many;
  // Events 10 and 11 repeat the times of 0 and 1, 10:00 and 11:01, which tests the order of ties:
  // the screen runs from Event 9 down to 2, then 11, 1, 10, 0.
  for (int i = 0; i < 12; ++i) {
    many += "2026-12-22 1" + std::to_string(i % 10) + ":0" + std::to_string(i % 10) +
            " Event " + std::to_string(i) + ".\n";
  }
  const Case cases[] = {
      {"no news", "", nullptr},
      {"only old news", "2026-12-20 10:00 Old.\nnot news\n", nullptr},
      {"a page stopped", many, "N"},
      {"a page and on", many, "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    constexpr size_t kPageLength = 6;
    h.doorSys.pageLength = std::to_string(kPageLength);
    // The caller already has a record, so he does not go through joining, which would add a line
    // of its own to the news.
    h.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "John", "Doe"));
    WriteFile(h.GameFile("news.txt"), c.news);
    h.Keys("\r");
    h.Keys(" ");
    h.Keys("N\r");
    std::vector<NewsItem> items;
    std::string err;
    ASSERT_TRUE(ReadNews(h.GameDir(), &items, &err)) << err;
    const std::string screen = NewsScreen(items);
    if (c.moreKey == nullptr) {
      h.Expect("N\r\n" + screen + "\r\n" + kPrompt);
    } else {
      // The page starts after the screen's first line end.
      size_t at = 0;
      // Seven line ends for a page of six lines: the first is the one the screen opens with. The
      // page then holds the title, the rule, Today and Events 9, 8 and 7, and the pause comes
      // before Event 6.
      for (size_t n = 0; n < kPageLength + 1; ++n) at = screen.find("\r\n", at) + 2;
      h.Expect("N\r\n" + screen.substr(0, at) + kMore);
      h.Keys(c.moreKey);
      if (std::string(c.moreKey) == "N") {
        // N drops the rest of the news and returns to the prompt.
        h.Expect(kMoreGone + "\r\n\r\n\r\n" + kPrompt);
      } else {
        // Checks just the first line after the pause, Event 6, which is enough to show that no
        // line was lost or repeated at the page break.
        h.Expect(kMoreGone + screen.substr(at, screen.find("\r\n", at) + 2 - at));
      }
    }
    h.HangUp();
    EXPECT_EQ(h.RunSession(), kExitNormal);
    // The bytes are compared whole, so showing the news may not prune it or tidy up lines that are
    // not news.
    EXPECT_EQ(h.FileBytes("news.txt"), c.news) << "N writes nothing";
  }
}

}  // namespace
