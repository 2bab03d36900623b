/*
 * Moves events through one link's state. LinkQueue adds them to pending, LinkPack gives them
 * numbers in inFlight, LinkDue hands them out until LinkReceive sees them acknowledged. Everything
 * lives in the LinkState, which the caller must save.
 */
#include "league/link.h"

#include <algorithm>

namespace {

// With the default timing, tries 1, 2 and 3 wait 600, 1200 and 2400 seconds; try 9 would wait
// 153600 and is cut to 86400. Doubling stops at the limit, however many tries there were.
int64_t Backoff(int tries, const LinkTiming& t) {
  int64_t wait = t.firstResendNs;
  for (int i = 1; i < tries && wait < t.mostResendNs; ++i) wait *= 2;
  return std::min(wait, t.mostResendNs);
}

}  // namespace

Received LinkReceive(LinkState& s, uint64_t seq, uint64_t ack, std::vector<LeagueEvent> events,
                     const LinkTiming& t) {
  Received r;
  // An acknowledgement of what we never sent (the other side's state is
  // not ours to trust that far) releases only what we did send.
  const uint64_t acked = std::min(ack, s.nextSeq - 1);
  // inFlight is in ascending sequence, so everything before the first higher number is
  // acknowledged.
  const auto firstKept = std::find_if(s.inFlight.begin(), s.inFlight.end(),
                                      [&](const InFlight& f) { return f.seq > acked; });
  r.released = static_cast<size_t>(firstKept - s.inFlight.begin());
  s.inFlight.erase(s.inFlight.begin(), firstKept);

  // Leaves ackDue alone: otherwise two idle sides would answer each other's acknowledgements
  // endlessly.
  if (seq == 0) {
    r.arrival = Arrival::kAckOnly;
    return r;
  }
  s.ackDue = true;
  if (seq <= s.received) {
    r.arrival = Arrival::kDuplicate;
    return r;
  }
  if (seq > s.received + 1) {
    // With received at 10 and mostHeld at 64, packet 74 is held and 75 is dropped.
    if (seq - s.received > t.mostHeld) {
      r.arrival = Arrival::kTooFarAhead;
      return r;
    }
    s.held.emplace(seq, std::move(events));
    r.arrival = Arrival::kHeld;
    return r;
  }
  r.arrival = Arrival::kApplied;
  r.apply.emplace_back(seq, std::move(events));
  s.received = seq;
  // If 5 arrives while 6, 7 and 9 are held, 6 and 7 follow it and 9 stays behind the new gap.
  for (auto it = s.held.begin(); it != s.held.end() && it->first <= s.received + 1;) {
    if (it->first == s.received + 1) {
      r.apply.emplace_back(it->first, std::move(it->second));
      s.received = it->first;
    }
    it = s.held.erase(it);
  }
  return r;
}

void LinkQueue(LinkState& s, LeagueEvent e, bool supersede) {
  if (supersede) {
    for (LeagueEvent& p : s.pending) {
      if (p.kind == e.kind && p.origin == e.origin) {
        // The newer event takes the old one's place in the queue.
        p = std::move(e);
        return;
      }
    }
  }
  s.pending.push_back(std::move(e));
}

void LinkPack(LinkState& s, const LinkTiming& t) {
  while (!s.pending.empty() && s.inFlight.size() < t.window) {
    InFlight f;
    f.seq = s.nextSeq++;
    while (!s.pending.empty() && f.events.size() < t.eventsPerPacket) {
      f.events.push_back(std::move(s.pending.front()));
      s.pending.pop_front();
    }
    s.inFlight.push_back(std::move(f));
  }
}

std::vector<Outgoing> LinkDue(LinkState& s, int64_t nowNs, const LinkTiming& t) {
  LinkPack(s, t);
  std::vector<Outgoing> out;
  for (InFlight& f : s.inFlight) {
    if (f.tries > 0 && f.nextSendNs > nowNs) continue;
    ++f.tries;
    f.nextSendNs = nowNs + Backoff(f.tries, t);
    // A resend keeps its number and events but carries the current acknowledgement.
    out.push_back({f.seq, s.received, f.events});
  }
  const bool heartbeat = s.lastSentNs < 0 || nowNs - s.lastSentNs >= t.heartbeatNs;
  if (out.empty() && (s.ackDue || heartbeat)) out.push_back({0, s.received, {}});
  if (!out.empty()) {
    s.ackDue = false;
    s.lastSentNs = nowNs;
  }
  return out;
}

void LinkClockRestarted(LinkState& s) {
  // The tries are kept, so later waits go on growing from where they were.
  for (InFlight& f : s.inFlight) f.nextSendNs = 0;
  s.lastSentNs = -1;
}

std::optional<int64_t> LinkNextResend(const LinkState& s) {
  std::optional<int64_t> next;
  for (const InFlight& f : s.inFlight) {
    if (!next || f.nextSendNs < *next) next = f.nextSendNs;
  }
  return next;
}
