// The calendar clock set on or back under a running session: time left,
// the no-response limit and the session's length are measured on the
// monotonic clock, so a step of the calendar changes none of them; only
// the dates and times shown and stored follow it. In-process on the fake
// clock, then the real program with its calendar offset by a preloaded
// shim (tests/calendar_shift.cc).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "door/session_log.h"
#include "records/layouts.h"
#include "tests/process_harness.h"
#include "tests/session_harness.h"

namespace {

const std::string kPrompt =
    "\x1b[0;1;33mNightfang\x1b[0;1;31m ][\x1b[0;1;32m [\x1b[0;37m?=HELP\x1b[0;1;32m] :";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "hh:mm:ss" as seconds.
int Seconds(const std::string& hms) {
  return std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 +
         std::stoi(hms.substr(6, 2));
}

// The length field of a session's end line ("... end "NAME" hh:mm:ss exit
// ...").
std::string LengthOf(const std::string& end) {
  const size_t exit = end.find(" exit ");
  return exit == std::string::npos || exit < 8 ? "" : end.substr(exit - 8, 8);
}

// A caller with 60 minutes reaches the prompt; the calendar is then set on
// by two hours or back by one, and he stops typing. He is ended by the
// no-response limit 240 seconds of real time after his last key, not by
// his time (the step forward) and not an hour late (the step back); the
// log gives the real length of the call and the end at the calendar's
// time.
TEST(CalendarStep, TimeLeftTheNoResponseLimitAndTheLengthIgnoreTheCalendar) {
  for (const long long stepSeconds : {2 * 3600LL, -3600LL}) {
    SCOPED_TRACE("calendar stepped by " + std::to_string(stepSeconds) + " s");
    SessionHarness h;
    h.WritePlayer(1, SessionHarness::NewPlayer("JOHN", "DOE", "Kage", "Maru", 2));
    long long promptAtMs = -1;
    size_t promptAt = 0;
    h.onWait = [&](SessionHarness& self) {
      if (promptAtMs >= 0) return;
      promptAt = self.Output().find(kPrompt);
      if (promptAt == std::string::npos) return;
      promptAtMs = self.Clock().ElapsedMs();
      self.Clock().StepCalendar(stepSeconds * 1000);
    };
    LogOn(h);
    h.Advance(600);
    h.Keys("I\r");  // never read: the caller is gone by then
    ASSERT_EQ(h.RunSession(), kExitNormal);
    ASSERT_GE(promptAtMs, 0);

    EXPECT_NE(h.Output().find("No Response In 4 Minutes!"), std::string::npos)
        << Printable(h.Output());
    EXPECT_EQ(h.Output().find("Your Time Has Expired!"), std::string::npos);
    EXPECT_EQ(h.Output().find("Your Stats", promptAt), std::string::npos) << "the I was never read";
    // 241 s after his last key, then the 2 s of the message and the 1 s
    // of the farewell (each to a whole second).
    const long long endedAtMs = h.Clock().ElapsedMs();
    EXPECT_GE(endedAtMs - promptAtMs, 241000);
    EXPECT_LE(endedAtMs - promptAtMs, 245000);

    const std::vector<std::string> lines = Lines(h.FileBytes(kSessionLogName));
    ASSERT_EQ(lines.size(), 2u) << h.FileBytes(kSessionLogName);
    EXPECT_TRUE(lines[0].starts_with("2026-12-22 14:00:00 ")) << lines[0];
    const std::string& end = lines[1];
    EXPECT_TRUE(end.ends_with(": no response")) << end;
    EXPECT_EQ(Seconds(LengthOf(end)), endedAtMs / 1000) << end;
    // The end is stamped with the calendar as it was set.
    EXPECT_EQ(Seconds(end.substr(11, 8)), 14 * 3600 + endedAtMs / 1000 + stepSeconds) << end;
  }
}

// --- The real program --------------------------------------------------------

// The local time of day in seconds, offset by offsetSeconds.
int LocalSecondsOfDay(long long offsetSeconds) {
  const time_t now = time(nullptr) + offsetSeconds;
  tm t{};
  localtime_r(&now, &t);
  return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// Seconds from a to b on a clock face, the shorter way round (so that a
// test running across midnight still compares).
int FaceDistance(int a, int b) {
  const int d = ((b - a) % 86400 + 86400) % 86400;
  return d > 43200 ? 86400 - d : d;
}

TEST(CalendarStepProcess, ASteppedCalendarNeitherEndsTheCallNorShortensItsLength) {
  proc::GameDir g;
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());
  proc::WriteFile(g.dir / "player.dat",
                  EncodePlayer(SessionHarness::NewPlayer("JANE", "ROE", "Jade", "Fox", 1)));
  const proc::fs::path offset = g.dir / "calendar-offset";
  // Written whole and renamed into place: the shim never reads half a number.
  auto setCalendar = [&](long long seconds) {
    proc::WriteFile(g.dir / "calendar-offset.new", std::to_string(seconds));
    proc::fs::rename(g.dir / "calendar-offset.new", offset);
  };
  setCalendar(0);
  std::map<std::string, std::string> env = proc::BaseEnv();
  env["LD_PRELOAD"] = CALENDAR_SHIFT_SHIM;
  env["NIGHTFANG_TEST_CALENDAR_OFFSET_FILE"] = offset.string();
  // A sanitized build's runtime would refuse a library loaded ahead of it.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";

  const auto started = proc::SteadyClock::now();
  const int startFace = LocalSecondsOfDay(0);
  proc::Door door;
  proc::SpawnOnPty(door, g, env);
  ASSERT_TRUE(door.WaitFor("Press [")) << proc::Escaped(door.seen) << door.err;
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor("Press [")) << proc::Escaped(door.seen);
  door.Type(" ");
  ASSERT_TRUE(door.WaitFor(kPrompt)) << proc::Escaped(door.seen);

  // Two hours on: the caller with 60 minutes plays on.
  setCalendar(2 * 3600);
  door.Type("I\r");
  ASSERT_TRUE(door.WaitFor("Your Stats")) << proc::Escaped(door.seen);
  EXPECT_EQ(door.seen.find("Your Time Has Expired!"), std::string::npos);

  // One hour back from the start: he leaves (at the next prompt).
  setCalendar(-3600);
  ASSERT_NO_FATAL_FAILURE(proc::Quit(door));
  ASSERT_TRUE(door.WaitExit(10));
  EXPECT_EQ(door.status, 0) << door.err;
  const int wallSeconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(proc::SteadyClock::now() - started)
          .count());

  const std::vector<std::string> lines = Lines(g.File(kSessionLogName));
  ASSERT_EQ(lines.size(), 2u) << g.File(kSessionLogName);
  const std::string& end = lines[1];
  EXPECT_TRUE(end.ends_with(": quit")) << end;
  // The farewell's pause runs to the next whole second: at least one.
  const int length = Seconds(LengthOf(end));
  EXPECT_GE(length, 1) << end;
  EXPECT_LE(length, wallSeconds + 1) << end;
  // The start at the calendar's time then, the end at its time now.
  EXPECT_LE(FaceDistance(Seconds(lines[0].substr(11, 8)), startFace), 2) << lines[0];
  EXPECT_LE(FaceDistance(Seconds(end.substr(11, 8)), LocalSecondsOfDay(-3600)), 3) << end;
}

}  // namespace
