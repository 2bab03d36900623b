/*
 * Simulated time, a caller's line and a local console for tests, with no real sleeping. Waiting
 * moves a millisecond counter forward, and the channel and console compare their queued input with
 * that counter to decide what has arrived. Queuing input, a key, a hang-up or an end of input also
 * schedules its moment with the clock, so that a wait stops there instead of passing it. Output,
 * tones and status rows are kept in members that a test can inspect.
 */
#include "tests/fakes.h"

#include <algorithm>

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
  // January and February count as months of the year before, which puts the leap day last.
  // 2026-12-22 gives era 5, yoe 26, doy 296 and doe 9792, hence day 20809.
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(long long z, int* y, int* m, int* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term keeps day 146096, the end of an
  // era, in year 399 instead of 400.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

constexpr int kStartYear = 2026, kStartMonth = 12, kStartDay = 22;
constexpr long long kStartMsOfDay = 14LL * 3600 * 1000;
constexpr size_t kStatusWidth = 80;

std::string StatusRow(std::string_view text) {
  std::string row(text.substr(0, std::min(text.size(), kStatusWidth)));
  row.resize(kStatusWidth, ' ');
  return row;
}

}  // namespace

// --- FakeClock -------------------------------------------------------------

FakeClock::FakeClock() = default;

LocalTime FakeClock::Now() {
  // The calendar step shifts only the date and time read here; waits and queued events go by
  // elapsedMs_ alone.
  const long long total = kStartMsOfDay + elapsedMs_ + calendarStepMs_;
  const long long msPerDay = 24LL * 3600 * 1000;
  // Whole days rounded down, so that a calendar set back before the start
  // day reads the day before.
  long long days = total / msPerDay - (total % msPerDay < 0 ? 1 : 0);
  // Never negative, since days was rounded down: a total of -1 gives day -1 and 86399999 ms, or
  // 23:59:59.999 on 2026-12-21.
  long long ms = total - days * msPerDay;
  LocalTime t;
  CivilFromDays(DaysFromCivil(kStartYear, kStartMonth, kStartDay) + days, &t.year,
                &t.month, &t.day);
  t.hour = static_cast<int>(ms / 3600000);
  ms %= 3600000;
  t.minute = static_cast<int>(ms / 60000);
  ms %= 60000;
  t.second = static_cast<int>(ms / 1000);
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

unsigned FakeClock::Wait(const std::vector<int>&, int timeoutMs) {
  ++waits;
  // Runs before the wakeups are examined, so input the hook queues can still shorten this wait.
  if (onWait) onWait();
  // Scheduled moments already reached are of no further use.
  std::erase_if(wakeups_, [this](long long at) { return at <= elapsedMs_; });
  long long next = -1;
  for (long long at : wakeups_) {
    if (next < 0 || at < next) next = at;
  }
  long long target;
  if (timeoutMs < 0) {
    // No time limit: sleep until the next input, or a second when none is
    // scheduled, so that a script that forgot its input still ends.
    target = next >= 0 ? next : elapsedMs_ + 1000;
  } else {
    // A zero timeout still advances 1 ms, so a polling loop makes progress. At 1000 with a timeout
    // of 500, a wakeup at 1200 ends the wait at 1200.
    target = elapsedMs_ + std::max(timeoutMs, 1);
    if (next >= 0 && next < target) target = next;
  }
  elapsedMs_ = target;
  wokeAtMs.push_back(elapsedMs_);
  return 0;  // the fakes have no descriptors
}

// --- FakeChannel -----------------------------------------------------------

void FakeChannel::Arrive(std::string bytes, long long atMs) {
  input_.push_back({std::move(bytes), atMs});
  clock_.Schedule(atMs);
}

void FakeChannel::HangUpAt(long long atMs) {
  hangUpAtMs_ = atMs;
  clock_.Schedule(atMs);
}

// Runs are read in the order they were queued; a run that is not yet due
// holds back the runs behind it.
int FakeChannel::Available() {
  long long count = 0;
  bool first = true;
  for (const Run& run : input_) {
    if (run.atMs > clock_.ElapsedMs()) break;
    // readPos_ belongs to the front run only, so just that run is reduced by what was already
    // read.
    count += static_cast<long long>(run.bytes.size()) - (first ? static_cast<long long>(readPos_) : 0);
    first = false;
  }
  if (count == 0) ++emptyLooks;
  return static_cast<int>(count);
}

int FakeChannel::ReadByte() {
  while (!input_.empty() && input_.front().atMs <= clock_.ElapsedMs()) {
    Run& run = input_.front();
    // Notes how much had been written when the run was begun, once per run, as readPos_ is 0 only
    // before its first byte.
    if (readPos_ == 0) outputAtRun.push_back(output.size());
    if (readPos_ < run.bytes.size()) {
      // The cast keeps byte 0xFF at 255, distinct from the -1 that means nothing is due.
      const int byte = static_cast<unsigned char>(run.bytes[readPos_++]);
      if (readPos_ == run.bytes.size()) {
        input_.pop_front();
        readPos_ = 0;
      }
      return byte;
    }
    // An empty run: counted as read, nothing to return from it.
    input_.pop_front();
    readPos_ = 0;
  }
  return -1;
}

void FakeChannel::InputEndsAt(long long atMs) {
  inputEndsAtMs_ = atMs;
  clock_.Schedule(atMs);
}

bool FakeChannel::Carrier() {
  // The hook fires here and not in Up, so Write can test the line without setting it off.
  if (onCarrier) onCarrier();
  return Up();
}

bool FakeChannel::Up() {
  if (hangUpAtMs_ < 0 || clock_.ElapsedMs() < hangUpAtMs_) return true;
  // After the hang-up the line still counts as up until the input already due has been read.
  return Available() > 0;
}

bool FakeChannel::InputEnded() {
  // A negative moment means that none was set.
  const auto reached = [this](long long at) { return at >= 0 && clock_.ElapsedMs() >= at; };
  return (reached(hangUpAtMs_) || reached(inputEndsAtMs_)) && Available() == 0;
}

void FakeChannel::Write(std::string_view bytes) {
  // Counts attempts, including those whose bytes are dropped because the line is down.
  ++writes;
  if (!Up()) return;
  output.append(bytes);
}

// --- FakeConsole -----------------------------------------------------------

void FakeConsole::PressKey(int code, long long atMs) {
  keys_.push_back({code, atMs});
  clock_.Schedule(atMs);
}

int FakeConsole::PeekKey() {
  // 0 means no key is due, so a queued key needs a nonzero code; ReadKey would never remove a 0.
  if (keys_.empty() || keys_.front().atMs > clock_.ElapsedMs()) return 0;
  return keys_.front().code;
}

int FakeConsole::ReadKey() {
  const int code = PeekKey();
  if (code != 0) keys_.pop_front();
  return code;
}

void FakeConsole::RunShell() {
  ++shells;
  if (shell) shell();
}

bool FakeConsole::Tone(int hz, int ms) {
  tones.push_back({hz, ms, clock_.ElapsedMs()});
  return speaker;
}

void FakeConsole::DrawStatus(std::string_view row24, std::string_view row25) {
  ++statusDraws;
  status24 = StatusRow(row24);
  status25 = StatusRow(row25);
}

void FakeConsole::WriteStatus(int row, int col, std::string_view text) {
  std::string& target = row == 24 ? status24 : status25;
  // Rows may be written before any DrawStatus; padding first keeps the replace position within the
  // string.
  if (target.size() < kStatusWidth) target.resize(kStatusWidth, ' ');
  if (col < 1 || static_cast<size_t>(col) > kStatusWidth) return;
  const size_t at = static_cast<size_t>(col - 1);
  // Columns count from 1 and text is cut at the right edge: ten characters at column 78 leave only
  // three.
  const size_t n = std::min(text.size(), kStatusWidth - at);
  target.replace(at, n, text.substr(0, n));
}
