// One poll of a league directory (a member's game directory or a hub's):
// read every packet waiting in the inbox, verify it whole, apply what is new
// and in order, take the game's queue, and write what is due into the
// outboxes. The link layer (league/link.h) decides; this file moves files
// around it and saves its state (league/state.h) with what it applied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "records/league_settings.h"

// The clocks a poll reads, once at its start: the local monotonic clock
// orders resends; the local time of day dates the news, the log and "last
// heard". bootId names the boot the monotonic clock counts from.
struct PollClock {
  int64_t monoNs = 0;
  int64_t wallSeconds = 0;
  LocalTime local;
  std::string bootId;
};

// The clocks of this machine now.
PollClock SystemPollClock();
// The local time of day of wallSeconds.
LocalTime LocalTimeOf(int64_t wallSeconds);

struct PollReport {
  int files = 0;        // packet files read
  int applied = 0;      // packets applied
  int duplicates = 0;
  int held = 0;
  int quarantined = 0;
  int sent = 0;         // packet files written
  int letters = 0;      // letters delivered into mess.dat
  std::vector<std::string> notes;  // for standard error and the log
};

// The poll. False with *err when it could not finish (what it saved stays
// whole; the next poll goes on from there).
bool Poll(const std::string& dir, const LeagueSettings& settings, const PollClock& now,
          PollReport* report, std::string* err);

// Takes dir's poll lock (league.lck), waiting up to waitMs for another
// poll to end. Returns the descriptor, -1 with *busy when another poll
// still runs, or -1 with *err.
int TakePollLock(const std::string& dir, int waitMs, bool* busy, std::string* err);
