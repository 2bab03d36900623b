// The link layer: the bookkeeping of one link between two BBSes, as a pure
// function of "packet in" and "time now" giving "events to apply" and
// "packets to send". No file, no socket and no clock inside: the poll
// (league/poll.h) reads and writes the files around it and saves the state
// in one step with what the applied events change.
//
// Each direction of a link numbers its packets from 1. The receiver applies
// packets strictly in order: one it has applied is a duplicate (dropped,
// and acknowledged again), one beyond the next is held until the gap is
// filled. Every packet carries the highest sequence its sender received in
// order (the acknowledgement); the sender keeps each packet until it is
// acknowledged and sends it again when its time comes, each try waiting
// twice as long as the one before. Times are nanoseconds of the local
// monotonic clock; nothing here compares the two BBSes' clocks.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "league/packet.h"

struct LinkTiming {
  int64_t firstResendNs = 600LL * 1000000000;     // the first resend's wait
  int64_t mostResendNs = 86400LL * 1000000000;    // the longest wait
  int64_t heartbeatNs = 3600LL * 1000000000;      // a packet at least this often
  size_t window = 8;              // packets sent and not acknowledged at most
  size_t eventsPerPacket = 16;
  uint64_t mostHeld = 64;         // packets held ahead of a gap at most
};

struct InFlight {
  uint64_t seq = 0;
  std::vector<LeagueEvent> events;
  int tries = 0;           // times sent
  int64_t nextSendNs = 0;  // when it goes again (0: at once)
};

struct LinkState {
  uint64_t nextSeq = 1;                // the sequence of our next packet
  std::vector<InFlight> inFlight;      // ours, by sequence, not yet acknowledged
  std::deque<LeagueEvent> pending;     // ours, not yet in a packet
  uint64_t received = 0;               // theirs: the highest applied in order
  std::map<uint64_t, std::vector<LeagueEvent>> held;  // theirs, beyond a gap
  bool ackDue = false;                 // they should hear our acknowledgement
  int64_t lastSentNs = -1;             // when we last sent anything (-1: never)
};

enum class Arrival {
  kApplied,     // applied, with any held packets it let through
  kDuplicate,   // applied before: dropped
  kHeld,        // beyond a gap: kept for later
  kTooFarAhead, // beyond what is held: dropped (it is sent again)
  kAckOnly,     // carried only an acknowledgement
};

struct Received {
  Arrival arrival = Arrival::kAckOnly;
  // The packets to apply now, in order: this one and those it let through.
  std::vector<std::pair<uint64_t, std::vector<LeagueEvent>>> apply;
  size_t released = 0;  // our packets this acknowledgement released
};

// A packet that arrived on the link (checked and verified already).
Received LinkReceive(LinkState& s, uint64_t seq, uint64_t ack, std::vector<LeagueEvent> events,
                     const LinkTiming& t);

// An event to send. With supersede, an event of the same kind and origin
// that has not gone into a packet yet is replaced by this one (a newer
// snapshot of a city makes an older one pointless).
void LinkQueue(LinkState& s, LeagueEvent e, bool supersede);

struct Outgoing {
  uint64_t seq = 0;  // 0: an acknowledgement alone
  uint64_t ack = 0;
  std::vector<LeagueEvent> events;
};

// Puts pending events into new packets while the window has room. A
// packet's events are fixed once it has a sequence number: the state must
// be saved after this and before any packet is written, or a poll stopped
// in between would send the same number again with other events.
void LinkPack(LinkState& s, const LinkTiming& t);

// What is due at now: new packets for pending events (while the window has
// room), packets whose resend time has come, and an acknowledgement alone
// when one is due (or the heartbeat) and nothing else goes.
std::vector<Outgoing> LinkDue(LinkState& s, int64_t nowNs, const LinkTiming& t);

// The monotonic clock started again (the machine rebooted): every packet
// waiting for an acknowledgement is due at once.
void LinkClockRestarted(LinkState& s);

// When the next resend is due, if any packet waits.
std::optional<int64_t> LinkNextResend(const LinkState& s);
