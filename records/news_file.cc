// The news file: its lines, their dates, reading, pruning and appending
// (the file's form and its locking are described in news_file.h).
#include "records/news_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "common/function_ref.h"
#include "common/game_file.h"
#include "common/log_file.h"
#include "common/regular_file.h"
#include "common/text.h"

namespace {

// --- Dates ------------------------------------------------------------------

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long DaysFromCivil(const NewsDate& date) {
  const int y = date.year - (date.month <= 2 ? 1 : 0);
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long m = date.month;
  const long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

NewsDate CivilFromDays(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp < 10 ? mp + 3 : mp - 9;
  const long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

// The first day whose news is kept.
NewsDate FirstKeptDay(const LocalTime& now, int daysToKeep) {
  return DaysBefore(DateOf(now), std::max(daysToKeep, 1) - 1);
}

// --- The file -----------------------------------------------------------------

std::string DirPath(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string NewsPath(const std::string& dir) { return DirPath(dir, kNewsFileName); }

std::string Failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Opens a file of the news with flags, never blocking on a special file
// and never following a symbolic link (a link planted in the game directory
// would have a more privileged tool write where it points); a file it
// creates belongs to the game directory's owner. Returns -1 with *err set
// on failure, or with *err empty when there is no such file (and flags do
// not create one).
int OpenNews(const std::string& path, int flags, std::string* err) {
  err->clear();
  const RegularFile file = OpenGameFile(path, flags | O_NOFOLLOW, 0644);
  if (file.result == FileOpen::kOpened) return file.fd;
  if (file.result == FileOpen::kNotRegular) {
    *err = NotRegularFileMessage(path);
  } else if (file.error != ENOENT || (flags & O_CREAT) != 0) {
    errno = file.error;
    *err = Failure("cannot open", path);
  }
  return -1;
}

// The lock that orders appends and prunes: a file of its own beside the
// news, never replaced, so that whoever waits for it holds it for the
// news.txt that is there once it has it. Appenders share it (their single
// writes to a file opened for appending never mix); a prune holds it alone
// while it reads, rewrites and renames. Waited for up to the deadline of
// wait. Returns -1 with *err set on failure.
// Why the news lock was not had: made apart, so that its passing strings
// take stack only when there is a failure to tell.
[[gnu::noinline]] std::string NoNewsLock(const std::string& path, LockWaitResult r, int error,
                                         const LockWait& wait) {
  return "cannot lock " + path + ": " + LockWaitText(r, error, wait.deadlineMs);
}

int LockNews(const std::string& dir, int lockKind, const LockWait& wait, std::string* err) {
  const std::string path = DirPath(dir, kNewsLockName);
  const int fd = OpenNews(path, O_RDWR | O_CREAT, err);
  if (fd < 0) return -1;
  int error = 0;
  const LockWaitResult r = WaitForLock(
      wait, [fd, lockKind](bool block) { return ::flock(fd, lockKind | (block ? 0 : LOCK_NB)); },
      &error);
  if (r != LockWaitResult::kTaken) {
    *err = NoNewsLock(path, r, error, wait);
    ::close(fd);
    return -1;
  }
  return fd;
}

// The lines of bytes, each with its line feed (the last one may lack it).
std::vector<std::string_view> Lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    const size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end);
  }
  return lines;
}

std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// --- Reading a file of any size in blocks ---------------------------------------

constexpr size_t kBlock = 64 * 1024;
// The opening of a line that says its date and time ("YYYY-MM-DD HH:MM ").
constexpr size_t kDatedOpening = 17;

enum class LineVerdict { kKeep, kDrop, kStop };

// Reads fd from its start in blocks and asks decide about each line by its
// opening (its first kDatedOpening bytes, or the whole of a shorter line,
// without the line feed): the bytes of the lines it keeps, line feeds and
// all, go to keep; kStop ends the reading. Only a block and an opening are
// held, however long the file or its lines. False on a failure to read
// (errno set) or when keep fails.
bool FilterLines(int fd, FunctionRef<LineVerdict(std::string_view opening)> decide,
                 FunctionRef<bool(std::string_view bytes)> keep) {
  // A block no larger than the file (and one byte to see its end): a day's
  // news is a few lines, and a block of the largest size, once touched,
  // would stay with the session's memory for its whole run.
  struct stat st {};
  size_t size = kBlock;
  if (::fstat(fd, &st) == 0 && st.st_size >= 0) {
    size = static_cast<size_t>(std::min<off_t>(st.st_size + 1, static_cast<off_t>(kBlock)));
  }
  std::string block(size, '\0');
  std::string opening;
  bool decided = false;
  LineVerdict verdict = LineVerdict::kKeep;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    at += n;
    const std::string_view bytes(block.data(), static_cast<size_t>(n));
    size_t i = 0;
    while (i < bytes.size()) {
      if (!decided) {
        while (i < bytes.size() && opening.size() < kDatedOpening && bytes[i] != '\n') {
          opening += bytes[i++];
        }
        if (i == bytes.size()) break;  // the opening goes on in the next block
        verdict = decide(opening);
        if (verdict == LineVerdict::kStop) return true;
        if (verdict == LineVerdict::kKeep && !keep(opening)) return false;
        decided = true;
      }
      const size_t lf = bytes.find('\n', i);
      const size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
      if (verdict == LineVerdict::kKeep && !keep(bytes.substr(i, end - i))) return false;
      i = end;
      if (lf != std::string_view::npos) {
        decided = false;
        opening.clear();
      }
    }
  }
  // A last line without its line feed, shorter than an opening.
  if (!decided && !opening.empty() && decide(opening) == LineVerdict::kKeep) return keep(opening);
  return true;
}

// Reads fd from its end in blocks and hands each line (without its line
// end) to each, the last first, until each returns false. A last line that
// has no line feed yet (another session may be writing it) is not handed
// out; nor is a line longer than a block, which no session writes. False
// on a failure to read (errno set).
bool EachLineFromEnd(int fd, FunctionRef<bool(std::string_view line)> each) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  off_t at = st.st_size;
  // pending holds the file's bytes from at up to the line feed that ends
  // the newest line not handed out yet (or, before the first line feed is
  // found, the unfinished last line).
  std::string pending;
  bool foundEnd = false;  // the last line feed of the file has been found
  bool overlong = false;  // pending is the end of a line too long to hand out
  while (at > 0) {
    const size_t n = static_cast<size_t>(std::min<off_t>(at, static_cast<off_t>(kBlock)));
    at -= static_cast<off_t>(n);
    // Read in place in front of what is pending: no block of its own.
    pending.insert(0, n, '\0');
    if (ReadAt(fd, static_cast<size_t>(at), pending.data(), n) != n) return false;
    if (!foundEnd) {
      const size_t lf = pending.rfind('\n');
      if (lf == std::string::npos) {
        pending.clear();  // all of it belongs to the unfinished last line
        continue;
      }
      pending.resize(lf + 1);
      foundEnd = true;
    }
    // pending ends with a line feed: hand out the lines whose start is in it.
    for (;;) {
      const size_t start =
          pending.size() < 2 ? std::string::npos : pending.rfind('\n', pending.size() - 2);
      if (start == std::string::npos) break;
      const std::string_view line(pending.data() + start + 1, pending.size() - start - 2);
      if (!overlong && !each(WithoutLineEnd(line))) return true;
      overlong = false;
      pending.resize(start + 1);
    }
    if (pending.size() > kBlock) {
      // A line this long is no news; its start is looked for without
      // keeping its bytes.
      overlong = true;
      pending = "\n";
    }
  }
  if (foundEnd && !overlong && !pending.empty()) {
    each(WithoutLineEnd(std::string_view(pending).substr(0, pending.size() - 1)));
  }
  return true;
}

// The first dated line of the file on the calendar up to today decides
// whether there is old news to prune: the file is in date order, so when
// it is kept so is all after it. Lines dated after today (written while
// the clock was wrong) count as today's and are passed over, as are the
// lines that carry no date; only they and one more line are read.
bool OldestIsStale(const std::string& path, const NewsDate& today, const NewsDate& firstKept) {
  std::string err;
  const int fd = OpenNews(path, O_RDONLY, &err);
  if (fd < 0) return false;
  bool stale = false;
  FilterLines(
      fd,
      [&](std::string_view opening) {
        NewsItem item;
        if (!ParseNewsLine(opening, &item) || item.date > today) return LineVerdict::kDrop;
        stale = item.date < firstKept;
        return LineVerdict::kStop;
      },
      [](std::string_view) { return true; });
  ::close(fd);
  return stale;
}

bool TwoDigits(std::string_view s, size_t at, int* value) {
  if (at + 2 > s.size()) return false;
  if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  *value = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Appends text as one plain line: control characters (a damaged record's
// names) become blanks.
void AppendPlainText(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 32 || byte == 127 ? ' ' : c;
  }
}

}  // namespace

std::optional<int> ParseNewsDays(std::string_view text) {
  const std::string digits = Trim(text);
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  int days = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    days = days * 10 + (c - '0');
  }
  if (days < 1 || days > kMostNewsDays) return std::nullopt;
  return days;
}

int NewsDaysFromSetting(const std::optional<std::string>& value) {
  if (!value) return kDefaultNewsDays;
  return ParseNewsDays(*value).value_or(kDefaultNewsDays);
}

std::string FormatNewsLine(const LocalTime& when, std::string_view text) {
  // "YYYY-MM-DD HH:MM " and the text, made in one block with room for the
  // line feed the file adds.
  std::string line;
  line.reserve(17 + text.size() + 1);
  AppendMinuteStamp(line, when);
  line += ' ';
  AppendPlainText(line, text);
  return line;
}

bool ParseNewsLine(std::string_view line, NewsItem* item) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // "YYYY-MM-DD HH:MM " and the text.
  if (line.size() < 17 || line[4] != '-' || line[7] != '-' || line[10] != ' ' ||
      line[13] != ':' || line[16] != ' ') {
    return false;
  }
  int c = 0, y = 0;
  NewsItem out;
  if (!TwoDigits(line, 0, &c) || !TwoDigits(line, 2, &y)) return false;
  out.date.year = c * 100 + y;
  if (!TwoDigits(line, 5, &out.date.month) || !TwoDigits(line, 8, &out.date.day) ||
      !TwoDigits(line, 11, &out.hour) || !TwoDigits(line, 14, &out.minute)) {
    return false;
  }
  if (out.date.month < 1 || out.date.month > 12 || out.date.day < 1 || out.date.day > 31 ||
      out.hour > 23 || out.minute > 59) {
    return false;
  }
  out.text = std::string(line.substr(17));
  *item = std::move(out);
  return true;
}

NewsDate DaysBefore(const NewsDate& date, int days) {
  return CivilFromDays(DaysFromCivil(date) - days);
}

NewsDate DateOf(const LocalTime& when) { return {when.year, when.month, when.day}; }

bool ReadNews(const std::string& dir, std::vector<NewsItem>* items, std::string* err) {
  items->clear();
  const std::string path = NewsPath(dir);
  const int fd = OpenNews(path, O_RDONLY, err);
  if (fd < 0) return err->empty();  // no file: no news
  std::string bytes;
  const bool read = ReadAll(fd, &bytes);
  if (!read) *err = Failure("cannot read", path);
  ::close(fd);
  if (!read) return false;
  for (std::string_view line : Lines(bytes)) {
    // A last line without its line feed may be one being appended.
    if (line.back() != '\n') break;
    NewsItem item;
    if (ParseNewsLine(WithoutLineEnd(line), &item)) items->push_back(std::move(item));
  }
  return true;
}

bool ReadRecentNews(const std::string& dir, const NewsDate& first, const NewsDate& last,
                    size_t most, std::vector<NewsItem>* items, std::string* err) {
  items->clear();
  const std::string path = NewsPath(dir);
  const int fd = OpenNews(path, O_RDONLY, err);
  if (fd < 0) return err->empty();  // no file: no news
  // The file is in date order: from its end back to the first line dated
  // before first, and no further than the most lines wanted.
  const bool read = EachLineFromEnd(fd, [&](std::string_view line) {
    NewsItem item;
    if (!ParseNewsLine(line, &item)) return true;
    if (item.date < first) return false;
    if (item.date <= last) items->push_back(std::move(item));
    return items->size() < most;
  });
  if (!read) *err = Failure("cannot read", path);
  ::close(fd);
  std::reverse(items->begin(), items->end());
  return read;
}

bool PruneNews(const std::string& dir, const LocalTime& now, int daysToKeep, std::string* err,
               int* dropped, const LockWait& wait) {
  if (dropped) *dropped = 0;
  const std::string path = NewsPath(dir);
  const int lock = LockNews(dir, LOCK_EX, wait, err);
  if (lock < 0) return false;
  const int fd = OpenNews(path, O_RDONLY, err);
  if (fd < 0) {
    ::close(lock);
    return err->empty();  // no file: nothing to prune
  }
  // A line is dropped when it is dated before the kept days, wherever it
  // stands; a line dated after today counts as today's and is kept, as is
  // a line that carries no date.
  const NewsDate firstKept = FirstKeptDay(now, daysToKeep);
  const auto stale = [&](std::string_view opening) {
    NewsItem item;
    return ParseNewsLine(opening, &item) && item.date < firstKept;
  };
  // Is there anything to drop? The reading stops at the first old line.
  bool any = false;
  bool ok = FilterLines(
      fd,
      [&](std::string_view opening) {
        any = stale(opening);
        return any ? LineVerdict::kStop : LineVerdict::kDrop;
      },
      [](std::string_view) { return true; });
  if (!ok) *err = Failure("cannot read", path);
  int gone = 0;
  if (ok && any) {
    // The new file is written beside the old one and renamed over it only
    // when it is complete, under the lock that holds the appenders back:
    // nobody has the old file open for appending meanwhile. A file of the
    // temporary name left by an earlier prune that died with this process
    // number is nobody's now.
    const std::string temp = path + ".new." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    const int out = OpenNews(temp, O_WRONLY | O_CREAT | O_EXCL, err);
    if (out < 0) {
      ok = false;
    } else {
      // The kept lines go out through a buffer of about a block.
      std::string buffer;
      bool writeFailed = false;
      ok = FilterLines(
          fd,
          [&](std::string_view opening) {
            if (!stale(opening)) return LineVerdict::kKeep;
            ++gone;
            return LineVerdict::kDrop;
          },
          [&](std::string_view bytes) {
            buffer.append(bytes);
            if (buffer.size() < kBlock) return true;
            writeFailed = !WriteAll(out, buffer);
            buffer.clear();
            return !writeFailed;
          });
      if (!ok && !writeFailed) {
        *err = Failure("cannot read", path);
      } else if (!ok || !WriteAll(out, buffer) || ::fsync(out) != 0) {
        *err = Failure("cannot write", temp);
        ok = false;
      }
      if (::close(out) != 0 && ok) {
        *err = Failure("cannot write", temp);
        ok = false;
      }
      if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        *err = Failure("cannot replace", path);
        ok = false;
      }
      if (!ok) ::unlink(temp.c_str());
    }
  }
  ::close(fd);
  ::close(lock);
  if (ok && dropped) *dropped = gone;
  return ok;
}

bool AppendNews(const std::string& dir, const LocalTime& now, int daysToKeep,
                std::string_view text, std::string* err, const LockWait& wait) {
  const std::string path = NewsPath(dir);
  if (OldestIsStale(path, DateOf(now), FirstKeptDay(now, daysToKeep)) &&
      !PruneNews(dir, now, daysToKeep, err, nullptr, wait)) {
    return false;
  }
  const int lock = LockNews(dir, LOCK_SH, wait, err);
  if (lock < 0) return false;
  const int fd = OpenNews(path, O_WRONLY | O_CREAT | O_APPEND, err);
  bool ok = fd >= 0;
  if (ok) {
    std::string line = FormatNewsLine(now, text);
    line += '\n';
    // One write, so that lines appended at once by several sessions never
    // mix.
    const ssize_t n = ::write(fd, line.data(), line.size());
    ok = n == static_cast<ssize_t>(line.size());
    if (!ok) *err = n < 0 ? Failure("cannot write", path) : "short write to " + path;
    ::close(fd);
  }
  ::close(lock);
  return ok;
}
