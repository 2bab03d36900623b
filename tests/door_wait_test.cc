// How the door waits for an answer: when it blocks, for how long, and
// what it does about the signals of the local terminal.
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/door_fixture.h"

namespace {

// A clock and a console of one case's own, with a caller's line on them.
struct CaseWorld {
  FakeClock clock;
  FakeConsole console{clock};
  FakeChannel* line = nullptr;
};

class DoorWaitTest : public DoorTest {
 protected:
  void Use(CaseWorld& w) {
    d.platform.clock = &w.clock;
    d.platform.console = &w.console;
    auto owned = std::make_unique<FakeChannel>(w.clock);
    w.line = owned.get();
    d.channel = std::move(owned);
    d.s.LocalMode = 0;
  }
};

// A line that takes in what has arrived while its carrier is looked at
// (as a real line reads the kernel's buffer then): a key that comes in
// during the last look before the wait is answered at once, not after it.
TEST_F(DoorTest, AKeyTakenInJustBeforeTheWaitIsAnsweredAtOnce) {
  FakeChannel& channel = Remote();
  bool arrived = false;
  channel.onCarrier = [&] {
    if (!arrived && channel.emptyLooks > 0) {
      arrived = true;
      channel.Arrive("y\r", clock.ElapsedMs());
    }
  };
  EXPECT_EQ(DoorInput(d, 1), "Y");
  EXPECT_TRUE(arrived);
  EXPECT_EQ(clock.waits, 0);
  EXPECT_EQ(clock.ElapsedMs(), 0);
}

// A question nobody answers: the door wakes only when it has something to
// do (the status-row clock while the row shows it, the time-left warning,
// the no-response limit), at most a minute apart, each at the whole
// second it is due; then the farewell's pauses.
TEST_F(DoorWaitTest, AnUnansweredQuestionWakesOnlyWhenSomethingIsDue) {
  struct Case {
    const char* name;
    bool statusShown;
    int minutes;
    std::vector<long long> wokeAtMs;
  } cases[] = {
      // The clock was noted at 0 s: it is refreshed at 60, 120, ... s. The
      // question starts at 30 s; no response ends it after 271 s.
      {"clock on the status row", true, 60,
       {60000, 120000, 180000, 240000, 271000, 273000, 274000}},
      {"no status row", false, 60, {90000, 150000, 210000, 270000, 271000, 273000, 274000}},
      // Seven minutes: 5 left (rounded) from 91 s on.
      {"time warning", false, 7, {90000, 91000, 151000, 211000, 271000, 273000, 274000}},
      // Three minutes: the warning at once, the expiry at 150 s.
      {"expiry", true, 3, {60000, 120000, 150000, 151000}},
  };
  for (const Case& c : cases) {
    CaseWorld w;
    Use(w);
    d.clockNoted = false;
    d.s.WarnState = 0;
    d.s.MinutesAllowed = static_cast<int16_t>(c.minutes);
    d.s.SessionStart = DoorClock(d);
    DoorStatusLine(d, c.statusShown ? 0 : 2);
    DoorUpdateClock(d);
    w.clock.Advance(30000);
    EXPECT_EQ(ExitStatus([&] { DoorInput(d, 5); }), kExitNormal) << c.name;
    EXPECT_EQ(w.clock.wokeAtMs, c.wokeAtMs) << c.name;
    if (c.minutes == 7) {
      EXPECT_NE(w.line->output.find("You Have Less Than 5 Minutes Left!"), std::string::npos);
    }
  }
}

TEST_F(DoorWaitTest, TerminalSignalsPutTheTerminalBackAndRedrawTheStatusRows) {
  struct Case {
    const char* name;
    int signals;
    std::string events;
    int stops;
  } cases[] = {
      {"suspend", terminal_signal::kSuspend, "<suspend><resume>", 1},
      {"continue after a stop from outside", terminal_signal::kContinue, "<resume>", 0},
      {"resize", terminal_signal::kResize, "", 0},
      {"suspend and resize", terminal_signal::kSuspend | terminal_signal::kResize,
       "<suspend><resume>", 1},
  };
  for (const Case& c : cases) {
    CaseWorld w;
    Use(w);
    DoorStatusLine(d, 2);  // the key help shows
    w.console.status24.clear();
    w.line->Arrive("\r", 1000);
    w.clock.terminalSignals = c.signals;
    EXPECT_EQ(DoorInput(d, 5), "") << c.name;
    EXPECT_EQ(w.console.events, c.events) << c.name;
    EXPECT_EQ(w.clock.stops, c.stops) << c.name;
    EXPECT_EQ(w.console.statusDraws, 2) << c.name << ": drawn, then redrawn once";
    EXPECT_NE(w.console.status24.find("[F5] = Dos Shell"), std::string::npos) << c.name;
    EXPECT_EQ(w.clock.ElapsedMs(), 1000) << c.name << ": the signals wake no further wait";
  }
}

}  // namespace
