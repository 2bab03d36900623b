// The rollback journal: a step stopped at any point before its commit is
// undone by the next exclusive world section, whoever takes it; a step
// stopped after its commit keeps every change.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "records/layouts.h"
#include "records/league_files.h"
#include "records/record_file.h"
#include "records/world_journal.h"
#include "records/world_lock.h"
#include "tests/process_harness.h"

namespace {

namespace fs = std::filesystem;
using proc::ReadFile;
using proc::WriteFile;

std::string Record(char c) { return std::string(kStreetRecordLength, c); }

// How far the step got before it was stopped.
enum class StoppedAt { kAfterBegin, kHalfWritten, kAllWritten, kCommitted };

struct Case {
  const char* name;
  StoppedAt at;
  bool withToken;  // the commit is a token in another file
  bool kept;       // the changes survive
};

class JournalStopped : public testing::TestWithParam<Case> {};

TEST_P(JournalStopped, NextExclusiveSectionSettlesIt) {
  const Case c = GetParam();
  proc::ScratchDir scratch{"nfjournal"};
  const std::string dir = scratch.path.string();
  WriteFile(scratch.path / "map.dat", Record('a') + Record('b'));
  WriteFile(scratch.path / "ledger.json", "old ledger\n");
  std::string err;
  RecordFile streets;
  ASSERT_TRUE(streets.Open(dir + "/map.dat", kStreetRecordLength, &err)) << err;
  {
    WorldLock lock;
    ASSERT_TRUE(lock.Open(dir, &err)) << err;
    WorldSection section(lock);
    WorldJournal journal(dir);
    journal.KeepRecord(streets, 2);
    journal.KeepRecord(streets, 3);  // a record the step appends
    journal.KeepFile("ledger.json");
    journal.KeepFile("new.json");    // a file the step makes
    const std::string token = FreshJournalToken();
    if (c.withToken) journal.CommitWhen("state.json", token);
    ASSERT_TRUE(journal.Begin(&err)) << err;
    if (c.at != StoppedAt::kAfterBegin) {
      streets.Write(2, Record('B'));
      if (c.at != StoppedAt::kHalfWritten) {
        streets.Append(Record('C'));
        ASSERT_TRUE(ReplaceFile(dir, "ledger.json", "new ledger\n", 0644, &err)) << err;
        ASSERT_TRUE(ReplaceFile(dir, "new.json", "{}\n", 0644, &err)) << err;
        ASSERT_TRUE(journal.Sync(&err)) << err;
      }
    }
    if (c.at == StoppedAt::kCommitted) {
      if (c.withToken) {
        ASSERT_TRUE(ReplaceFile(dir, "state.json", "{\"step\":\"" + token + "\"}\n", 0644, &err));
      } else {
        ASSERT_TRUE(journal.Done(&err)) << err;
      }
    }
    // Stopped here: the journal's Done never comes (the section ends as
    // the kernel drops a dead process's locks).
  }
  WorldLock other;
  ASSERT_TRUE(other.Open(dir, &err)) << err;
  { WorldReadSection read(other); }  // a reader settles nothing
  EXPECT_EQ(fs::exists(scratch.path / kWorldJournalName), c.at != StoppedAt::kCommitted || c.withToken);
  { WorldSection section(other); }
  EXPECT_FALSE(fs::exists(scratch.path / kWorldJournalName));
  if (c.kept) {
    EXPECT_EQ(ReadFile(scratch.path / "map.dat"), Record('a') + Record('B') + Record('C'));
    EXPECT_EQ(ReadFile(scratch.path / "ledger.json"), "new ledger\n");
    EXPECT_TRUE(fs::exists(scratch.path / "new.json"));
  } else {
    EXPECT_EQ(ReadFile(scratch.path / "map.dat"), Record('a') + Record('b'));
    EXPECT_EQ(ReadFile(scratch.path / "ledger.json"), "old ledger\n");
    EXPECT_FALSE(fs::exists(scratch.path / "new.json"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, JournalStopped,
    testing::Values(Case{"AfterBegin", StoppedAt::kAfterBegin, false, false},
                    Case{"HalfWritten", StoppedAt::kHalfWritten, false, false},
                    Case{"AllWrittenNotCommitted", StoppedAt::kAllWritten, false, false},
                    Case{"AllWrittenTokenNotSaved", StoppedAt::kAllWritten, true, false},
                    Case{"CommittedByRemoval", StoppedAt::kCommitted, false, true},
                    Case{"CommittedByToken", StoppedAt::kCommitted, true, true}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A journal that names a file outside the game directory is refused, and
// the section with it: nothing is written anywhere.
TEST(WorldJournal, RefusesAFileOutsideTheDirectory) {
  proc::ScratchDir scratch{"nfjournal"};
  const fs::path game = scratch.path / "game";
  fs::create_directories(game);
  WriteFile(game / kWorldJournalName,
            R"({"images":[{"file":"../victim","whole":true,"existed":false}],)"
            R"("commit_file":"","commit_token":""})" "\n");
  WriteFile(scratch.path / "victim", "x");
  std::string err;
  WorldLock lock;
  ASSERT_TRUE(lock.Open(game.string(), &err)) << err;
  EXPECT_THROW(lock.Enter(), std::runtime_error);
  EXPECT_FALSE(lock.InSection());
  EXPECT_TRUE(fs::exists(scratch.path / "victim"));
}

}  // namespace
