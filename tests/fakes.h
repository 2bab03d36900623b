// Fakes of the platform interfaces for in-process sessions. Input is a
// script of byte runs, each available from a given time of the fake clock;
// the fake clock only moves when the door waits, so a session runs as fast
// as the machine allows and always the same way.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "door/platform.h"

class FakeClock : public Clock {
 public:
  // Starts at 2026-12-22 14:00:00.000 local time, its monotonic clock at
  // a whole second of its own (not 0: nothing may take 0 for "never").
  FakeClock();
  LocalTime Now() override;
  int64_t MonotonicMs() override { return kMonotonicStartMs + elapsedMs_; }
  // Moves time on by timeoutMs, at least 1 ms, but never past a moment at
  // which scheduled input becomes available (see Schedule).
  unsigned Wait(const std::vector<int>& fds, int timeoutMs) override;
  bool StopRequested() override { return stopRequested; }
  int TakeTerminalSignals() override { return std::exchange(terminalSignals, 0); }
  void StopProcess() override { ++stops; }

  // Milliseconds since the start.
  long long ElapsedMs() const { return elapsedMs_; }
  void Advance(long long ms) { elapsedMs_ += ms; }
  // Sets the calendar on (or back, when negative) by ms, as the sysop or a
  // time service steps the system clock: Now() jumps, MonotonicMs() and
  // ElapsedMs() do not.
  void StepCalendar(long long ms) { calendarStepMs_ += ms; }

  static constexpr int64_t kMonotonicStartMs = 987654000;
  // Tells the clock that input becomes available at atMs, so Wait stops
  // there.
  void Schedule(long long atMs) { wakeups_.push_back(atMs); }

  bool stopRequested = false;
  int terminalSignals = 0;  // reported once by TakeTerminalSignals
  int stops = 0;            // StopProcess calls
  // Called each time the door waits, before the clock moves: lets a test
  // hold one session at a wait while another session plays.
  std::function<void()> onWait;
  // Number of Wait calls (a door that spins would never wait), and the
  // clock time at which each ended.
  int waits = 0;
  std::vector<long long> wokeAtMs;

 private:
  long long elapsedMs_ = 0;
  long long calendarStepMs_ = 0;
  std::vector<long long> wakeups_;
};

// The caller's line. Bytes written are collected in output.
class FakeChannel : public Channel {
 public:
  explicit FakeChannel(FakeClock& clock) : clock_(clock) {}

  // Queues bytes that arrive atMs after the clock's start.
  void Arrive(std::string bytes, long long atMs);
  // The line drops at atMs: after every byte that arrived before is read,
  // Carrier() is false and writes are lost.
  void HangUpAt(long long atMs);
  // Input ends at atMs, the line stays up for output: after every byte
  // that arrived before is read, InputEnded() is true.
  void InputEndsAt(long long atMs);

  bool Carrier() override;
  bool InputEnded() override;
  int Available() override;
  int ReadByte() override;
  void Write(std::string_view bytes) override;
  void Flush() override { ++flushes; }
  int WaitFd() const override { return -1; }
  void Close() override { closed = true; }

  // Run at each Carrier() call: a line that takes in what the kernel has
  // while its carrier is looked at.
  std::function<void()> onCarrier;

  std::string output;  // every byte sent to the caller
  // output.size() at the moment the first byte of each arrived run was
  // read, in the order of Arrive calls: lets a script check what the door
  // sent between two answers.
  std::vector<size_t> outputAtRun;
  int writes = 0;      // Write calls
  int emptyLooks = 0;  // Available calls that found nothing
  int flushes = 0;
  bool closed = false;

 private:
  struct Run {
    std::string bytes;
    long long atMs;
  };
  bool Up();  // the carrier, without the onCarrier hook
  FakeClock& clock_;
  std::deque<Run> input_;
  size_t readPos_ = 0;  // bytes already read from input_.front()
  long long hangUpAtMs_ = -1;
  long long inputEndsAtMs_ = -1;
};

// The local console. Window output is collected in screen; keys are
// scheduled like the channel's input.
class FakeConsole : public LocalConsole {
 public:
  explicit FakeConsole(FakeClock& clock) : clock_(clock) {}

  void PressKey(int code, long long atMs);

  void Write(std::string_view bytes) override { screen.append(bytes); }
  void Notice(std::string_view text) override { notices.emplace_back(text); }
  void ClearWindow() override { ++windowClears; screen += "<clear window>"; }
  void ClearScreen() override { ++screenClears; screen += "<clear screen>"; }
  void DrawStatus(std::string_view row24, std::string_view row25) override;
  void WriteStatus(int row, int col, std::string_view text) override;
  void ShowCursor(bool visible) override { cursorVisible = visible; }
  int PeekKey() override;
  int ReadKey() override;
  int WaitFd() const override { return -1; }
  int PendingKeyTimeoutMs() const override { return -1; }
  void Flush() override {}
  void Restore() override { restored = true; }
  // Runs shell (what the sysop does while out: advance the clock, ...).
  void RunShell() override;
  // Records the tone; plays it when speaker is true.
  bool Tone(int hz, int ms) override;
  void Bell() override { bellsAtMs.push_back(clock_.ElapsedMs()); }
  void Suspend() override { events += "<suspend>"; }
  void Resume() override { events += "<resume>"; }

  std::string screen;               // window output, with clear markers
  std::vector<std::string> notices;
  std::string status24, status25;   // the status rows as last drawn, 80 wide
  int statusDraws = 0;
  int windowClears = 0, screenClears = 0;
  bool cursorVisible = true;
  bool restored = false;
  std::string events;  // Suspend and Resume calls in order

  std::function<void()> shell;
  int shells = 0;
  struct ToneCall {
    int hz, ms;
    long long atMs;  // clock time when the tone started
  };
  std::vector<ToneCall> tones;
  bool speaker = true;
  std::vector<long long> bellsAtMs;

 private:
  struct Key {
    int code;
    long long atMs;
  };
  FakeClock& clock_;
  std::deque<Key> keys_;
};
