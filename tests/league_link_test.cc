// The link layer in memory: two ends of a link, a network that loses,
// doubles, delays and reorders packets, and the guarantee that every event
// is applied once and in order.
#include "league/link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSecond = 1000000000;

LeagueEvent Ev(int n) { return {"21:1/2#" + std::to_string(n), "letter", "21:1/2", "21:1/3", {}}; }

std::vector<std::string> Ids(const std::vector<LeagueEvent>& events) {
  std::vector<std::string> ids;
  for (const LeagueEvent& e : events) ids.push_back(e.id);
  return ids;
}

// What the network does to the k-th packet it carries (from 0): a fate
// string, one letter per packet ('.' deliver, 'x' lose, 'd' deliver twice,
// 'l' deliver late, after the next ones); beyond its end every packet is
// delivered.
struct NetworkCase {
  const char* name;
  const char* fates;
  int events;
};

struct Wire {
  Outgoing packet;
  int delay = 0;  // rounds it waits
};

class Network {
 public:
  explicit Network(std::string fates) : fates_(std::move(fates)) {}

  void Send(std::vector<Outgoing> packets, std::deque<Wire>* wire) {
    for (Outgoing& p : packets) {
      const char fate = carried_ < fates_.size() ? fates_[carried_] : '.';
      ++carried_;
      if (fate == 'x') continue;
      wire->push_back({p, fate == 'l' ? 2 : 0});
      if (fate == 'd') wire->push_back({p, 1});
    }
  }

 private:
  std::string fates_;
  size_t carried_ = 0;
};

// Runs a link A -> B until everything is acknowledged (or rounds run out);
// returns the ids B applied, in the order it applied them.
std::vector<std::string> RunLink(const NetworkCase& c, LinkState* aOut, LinkState* bOut) {
  LinkTiming t;
  t.firstResendNs = 10 * kSecond;
  t.window = 4;
  t.eventsPerPacket = 2;
  LinkState a, b;
  for (int i = 1; i <= c.events; ++i) LinkQueue(a, Ev(i), false);
  Network toB(c.fates), toA("");
  std::deque<Wire> wireB, wireA;
  std::vector<std::string> applied;
  int64_t now = 0;
  for (int round = 0; round < 200; ++round) {
    toB.Send(LinkDue(a, now, t), &wireB);
    toA.Send(LinkDue(b, now, t), &wireA);
    // Each round delivers what is due on either wire, late ones after.
    for (auto* wire : {&wireB, &wireA}) {
      std::deque<Wire> later;
      while (!wire->empty()) {
        Wire w = wire->front();
        wire->pop_front();
        if (w.delay > 0) {
          --w.delay;
          later.push_back(w);
          continue;
        }
        if (wire == &wireB) {
          const Received r = LinkReceive(b, w.packet.seq, w.packet.ack, w.packet.events, t);
          for (const auto& [seq, events] : r.apply) {
            for (const std::string& id : Ids(events)) applied.push_back(id);
          }
        } else {
          LinkReceive(a, w.packet.seq, w.packet.ack, w.packet.events, t);
        }
      }
      *wire = later;
    }
    now += 5 * kSecond;
    if (a.pending.empty() && a.inFlight.empty() && wireA.empty() && wireB.empty()) break;
  }
  *aOut = a;
  *bOut = b;
  return applied;
}

class LinkNetwork : public testing::TestWithParam<NetworkCase> {};

TEST_P(LinkNetwork, EveryEventAppliedOnceInOrder) {
  const NetworkCase& c = GetParam();
  LinkState a, b;
  const std::vector<std::string> applied = RunLink(c, &a, &b);
  std::vector<std::string> expected;
  for (int i = 1; i <= c.events; ++i) expected.push_back(Ev(i).id);
  EXPECT_EQ(applied, expected);
  EXPECT_TRUE(a.inFlight.empty()) << "the sender still waits for an acknowledgement";
  EXPECT_TRUE(b.held.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fates, LinkNetwork,
    testing::Values(NetworkCase{"Clean", "", 9}, NetworkCase{"FirstLost", "x", 9},
                    NetworkCase{"EveryOtherLost", "x.x.x.x.x.x.", 9},
                    NetworkCase{"LostAgainAndAgain", "xxxxxxx", 3},
                    NetworkCase{"AllDoubled", "dddddddddddd", 9},
                    NetworkCase{"FirstLateRestOnTime", "l...", 9},
                    NetworkCase{"ReorderedAndDoubled", "ldld.x", 9},
                    NetworkCase{"ResendsLostToo", "xx..xx..xx", 9}),
    [](const testing::TestParamInfo<NetworkCase>& p) { return p.param.name; });

// The receiver's side packet by packet: what each arrival does.
TEST(LinkReceive, DuplicatesDropGapsHoldAndFill) {
  LinkTiming t;
  t.mostHeld = 3;
  LinkState b;
  struct Step {
    uint64_t seq;
    Arrival arrival;
    std::vector<uint64_t> applied;  // sequences applied by this arrival
    uint64_t received;              // the acknowledgement after it
  };
  const std::vector<Step> steps = {
      {1, Arrival::kApplied, {1}, 1},      {1, Arrival::kDuplicate, {}, 1},
      {3, Arrival::kHeld, {}, 1},          {4, Arrival::kHeld, {}, 1},
      {3, Arrival::kHeld, {}, 1},          {9, Arrival::kTooFarAhead, {}, 1},
      {2, Arrival::kApplied, {2, 3, 4}, 4}, {3, Arrival::kDuplicate, {}, 4},
      {0, Arrival::kAckOnly, {}, 4},       {5, Arrival::kApplied, {5}, 5},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const Received r = LinkReceive(b, s.seq, 0, {Ev(static_cast<int>(s.seq))}, t);
    std::vector<uint64_t> applied;
    for (const auto& [seq, events] : r.apply) {
      applied.push_back(seq);
      EXPECT_EQ(Ids(events), std::vector<std::string>{Ev(static_cast<int>(seq)).id});
    }
    EXPECT_EQ(r.arrival, s.arrival) << "step " << i;
    EXPECT_EQ(applied, s.applied) << "step " << i;
    EXPECT_EQ(b.received, s.received) << "step " << i;
  }
  // A duplicate is acknowledged again: an acknowledgement is due.
  EXPECT_TRUE(b.ackDue);
  const std::vector<Outgoing> out = LinkDue(b, 0, t);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seq, 0u);
  EXPECT_EQ(out[0].ack, 5u);
}

TEST(LinkDue, ResendsWaitTwiceAsLongEachTryUntilAcknowledged) {
  LinkTiming t;
  t.firstResendNs = 10 * kSecond;
  t.mostResendNs = 40 * kSecond;
  t.heartbeatNs = 1000 * kSecond;
  LinkState a;
  LinkQueue(a, Ev(1), false);
  std::vector<int64_t> sentAt;
  for (int64_t now = 0; now <= 200 * kSecond; now += kSecond) {
    for (const Outgoing& o : LinkDue(a, now, t)) {
      EXPECT_EQ(o.seq, 1u);
      sentAt.push_back(now / kSecond);
    }
  }
  EXPECT_EQ(sentAt, (std::vector<int64_t>{0, 10, 30, 70, 110, 150, 190}));
  // The acknowledgement ends the resends; one beyond what was sent
  // releases only what was sent.
  EXPECT_EQ(LinkReceive(a, 0, 7, {}, t).released, 1u);
  EXPECT_TRUE(a.inFlight.empty());
  EXPECT_TRUE(LinkDue(a, 400 * kSecond, t).empty());
}

TEST(LinkDue, WindowBoundsPacketsInFlight) {
  LinkTiming t;
  t.window = 2;
  t.eventsPerPacket = 3;
  LinkState a;
  for (int i = 1; i <= 10; ++i) LinkQueue(a, Ev(i), false);
  const std::vector<Outgoing> out = LinkDue(a, 0, t);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Ids(out[0].events), (std::vector<std::string>{Ev(1).id, Ev(2).id, Ev(3).id}));
  EXPECT_EQ(out[1].seq, 2u);
  EXPECT_EQ(a.pending.size(), 4u);
  LinkReceive(a, 0, 1, {}, t);
  const std::vector<Outgoing> next = LinkDue(a, 1, t);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].seq, 3u);
}

TEST(LinkQueue, ANewerSnapshotReplacesOneNotYetSent) {
  LinkState a;
  LeagueEvent first{"21:1/2#1", "snapshot", "21:1/2", "21:1/1", {{"v", 1}}};
  LeagueEvent other{"21:1/3#1", "snapshot", "21:1/3", "21:1/1", {{"v", 1}}};
  LeagueEvent second{"21:1/2#2", "snapshot", "21:1/2", "21:1/1", {{"v", 2}}};
  LinkQueue(a, first, true);
  LinkQueue(a, other, true);
  LinkQueue(a, second, true);
  ASSERT_EQ(a.pending.size(), 2u);
  EXPECT_EQ(a.pending[0].id, "21:1/2#2");
  EXPECT_EQ(a.pending[1].id, "21:1/3#1");
  // Letters are never merged.
  LinkQueue(a, Ev(1), false);
  LinkQueue(a, Ev(1), false);
  EXPECT_EQ(a.pending.size(), 4u);
}

TEST(LinkClockRestarted, EveryPacketInFlightIsDueAtOnce) {
  LinkTiming t;
  LinkState a;
  LinkQueue(a, Ev(1), false);
  ASSERT_EQ(LinkDue(a, 5000 * kSecond, t).size(), 1u);
  // After a reboot the monotonic clock is small again: without the
  // restart the packet would wait for a time that means nothing now.
  EXPECT_TRUE(LinkDue(a, 1 * kSecond, t).empty());
  LinkClockRestarted(a);
  const std::vector<Outgoing> out = LinkDue(a, 1 * kSecond, t);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seq, 1u);
}

}  // namespace
