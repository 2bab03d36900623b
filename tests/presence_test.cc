// The presence record on its own: slots taken, shown and cleared through
// the presence marks of several WorldLock holders in one process (each is
// a session as another process is), and a holder that closes without
// clearing its slot, as a killed session does.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/local_time.h"
#include "records/presence.h"
#include "records/record_file.h"
#include "records/world_lock.h"
#include "tests/process_harness.h"

namespace {

struct Session {
  WorldLock lock;
  RecordFile file;
  PresenceEntry entry;
  std::vector<PresenceEntry> filled;  // the record as the join read it
  std::vector<int> suspects;  // slots found filled without their mark
  std::vector<PresenceEntry> ended;
};

class PresenceTest : public testing::Test {
 protected:
  // A session on node with the presence record open, not yet in it.
  std::unique_ptr<Session> Open(int node, const std::string& caller) {
    auto s = std::make_unique<Session>();
    std::string err;
    EXPECT_TRUE(s->lock.Open(dir.path.string(), &err)) << err;
    EXPECT_TRUE(s->file.Open((dir.path / kPresenceFileName).string(), kPresenceRecordLength, &err))
        << err;
    s->entry.node = node;
    s->entry.caller = caller;
    s->entry.pid = 4242;
    s->entry.started = "2026-12-22 14:0" + std::to_string(node) + ":00";
    return s;
  }
  // The game's join in its three steps: the record read and its sessions
  // asked, with no section; a slot marked; the slot filled in a record
  // section on it and the suspects.
  void Ask(Session& s) {
    s.lock.Read([&] { s.filled = FilledPresence(s.file); });
    s.suspects = UnmarkedSlots(s.filled, s.lock);
  }
  void Mark(Session& s) {
    std::string err;
    s.entry.slot = MarkFreeSlot(s.filled, s.suspects, s.lock, s.file.Path(), &err);
    EXPECT_GE(s.entry.slot, 0) << err;
  }
  void Fill(Session& s) {
    const std::vector<RecordKey> keys = PresenceKeys(s.entry.slot, s.suspects);
    s.lock.EnterRecords(keys.data(), keys.size(), true);
    FillMarkedSlot(s.file, s.lock, s.entry.slot, EncodePresence(s.entry), s.suspects, &s.ended);
    s.lock.Leave();
  }
  std::unique_ptr<Session> Join(int node, const std::string& caller) {
    auto s = Open(node, caller);
    Ask(*s);
    Mark(*s);
    Fill(*s);
    return s;
  }

  // The callers another holder sees playing.
  std::vector<std::string> Live(Session& viewer) {
    std::vector<std::string> callers;
    WorldReadSection section(viewer.lock);
    for (const PresenceEntry& e : LivePresence(viewer.file, viewer.lock)) {
      callers.push_back(std::to_string(e.node) + " " + e.caller);
    }
    return callers;
  }

  proc::ScratchDir dir{"nfpresence"};
};

TEST(PresenceRecord, EncodesAndDecodesAndKnowsAFreeSlot) {
  PresenceEntry e;
  e.node = 12;
  e.player = 345;
  e.pid = 678901;
  e.started = "2026-12-22 14:00:00";
  e.caller = std::string("JANE \x1b]0;X\a ROE");
  const std::string bytes = EncodePresence(e);
  ASSERT_EQ(bytes.size(), kPresenceRecordLength);
  PresenceEntry back;
  ASSERT_TRUE(DecodePresence(bytes, &back));
  EXPECT_EQ(back.node, 12);
  EXPECT_EQ(back.player, 345);
  EXPECT_EQ(back.pid, 678901);
  EXPECT_EQ(back.started, e.started);
  EXPECT_EQ(back.caller, "JANE ?]0;X? ROE") << "stored without control bytes";
  for (const std::string& free : {std::string(kPresenceRecordLength, ' '),
                                  std::string(kPresenceRecordLength, '\0'), bytes.substr(1)}) {
    EXPECT_FALSE(DecodePresence(free, &back));
  }
  EXPECT_EQ(EndedWithoutAWordLine(LocalTime{2026, 12, 22, 15, 0, 1, 0}, back),
            "2026-12-22 15:00:01 node 12 end \"JANE ?]0;X? ROE\" started 2026-12-22 14:00:00: "
            "ended without a word");
}

TEST_F(PresenceTest, SessionsTakeFreeSlotsAndAKilledOneIsFoundOnce) {
  auto jane = Join(1, "JANE ROE");
  auto john = Join(2, "JOHN DOE");
  auto bob = Join(3, "BOB ROE");
  EXPECT_EQ(jane->entry.slot, 0);
  EXPECT_EQ(john->entry.slot, 1);
  EXPECT_EQ(bob->entry.slot, 2);
  EXPECT_TRUE(bob->ended.empty());
  EXPECT_EQ(Live(*jane), (std::vector<std::string>{"2 JOHN DOE", "3 BOB ROE"})) << "not herself";

  // John leaves as a session does; Bob is killed: his mark goes, his slot
  // stays filled.
  {
    WorldSection section(john->lock);
    LeavePresence(john->file, john->lock, john->entry);
  }
  bob.reset();
  EXPECT_EQ(Live(*jane), std::vector<std::string>{}) << "no ghost of Bob";

  // The next session names Bob (not John, who left with a word) and takes
  // the first free slot; nobody names Bob again.
  auto ann = Join(4, "ANN LEE");
  ASSERT_EQ(ann->ended.size(), 1u);
  EXPECT_EQ(ann->ended[0].caller, "BOB ROE");
  EXPECT_EQ(ann->ended[0].node, 3);
  EXPECT_EQ(ann->ended[0].started, "2026-12-22 14:03:00");
  EXPECT_EQ(ann->entry.slot, 1);
  {
    WorldSection section(jane->lock);
    EXPECT_TRUE(ClearEndedSessions(jane->file, jane->lock, jane->entry.slot).empty());
  }
  auto kim = Join(5, "KIM PARK");
  EXPECT_TRUE(kim->ended.empty());
  EXPECT_EQ(kim->entry.slot, 2);

  // A master found: the slot names him.
  ann->entry.player = 7;
  {
    WorldSection section(ann->lock);
    UpdatePresence(ann->file, ann->entry);
  }
  WorldReadSection section(jane->lock);
  const std::vector<PresenceEntry> live = LivePresence(jane->file, jane->lock);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].player, 7);
  EXPECT_EQ(live[1].player, 0) << "not yet logged on";
}

TEST_F(PresenceTest, AJoinAsksAgainOnlyTheSlotsFoundWithoutTheirMark) {
  auto jane = Join(1, "JANE ROE");
  auto bob = Join(2, "BOB ROE");
  auto kim = Join(3, "KIM PARK");
  bob.reset();  // killed
  auto ann = Open(4, "ANN LEE");
  Ask(*ann);
  EXPECT_EQ(ann->suspects, std::vector<int>{1});
  // Kim is killed after Ann asked: her join clears and names Bob alone,
  // and takes his slot.
  kim.reset();
  Mark(*ann);
  Fill(*ann);
  ASSERT_EQ(ann->ended.size(), 1u);
  EXPECT_EQ(ann->ended[0].caller, "BOB ROE");
  EXPECT_EQ(ann->entry.slot, 1);
  // The next join finds Kim; Jane and Ann, who still run, are left alone.
  auto lee = Join(5, "LEE PARK");
  ASSERT_EQ(lee->ended.size(), 1u);
  EXPECT_EQ(lee->ended[0].caller, "KIM PARK");
  EXPECT_EQ(lee->entry.slot, 2);
  EXPECT_EQ(Live(*lee), (std::vector<std::string>{"1 JANE ROE", "4 ANN LEE"}));
}

TEST_F(PresenceTest, SessionsJoiningAtOnceTakeTwoSlotsAndNameAKilledOneOnce) {
  auto jane = Join(1, "JANE ROE");
  auto bob = Join(2, "BOB ROE");
  bob.reset();  // killed
  // Ann and Kim both read the record, find Bob's slot without its mark
  // and mark a slot before either has written hers.
  auto ann = Open(3, "ANN LEE");
  auto kim = Open(4, "KIM PARK");
  Ask(*ann);
  Ask(*kim);
  Mark(*ann);
  Mark(*kim);
  EXPECT_EQ(ann->entry.slot, 1) << "Bob's slot, his mark gone";
  EXPECT_EQ(kim->entry.slot, 2) << "Bob's slot is Ann's now";
  // Kim writes first: Bob's slot is Ann's to clear, not hers.
  Fill(*kim);
  EXPECT_TRUE(kim->ended.empty());
  Fill(*ann);
  ASSERT_EQ(ann->ended.size(), 1u);
  EXPECT_EQ(ann->ended[0].caller, "BOB ROE");
  EXPECT_EQ(Live(*jane), (std::vector<std::string>{"3 ANN LEE", "4 KIM PARK"}));
}

}  // namespace
