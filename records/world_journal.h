// A rollback journal for a step that changes more than one file of a game
// directory at once (a raid leaving: the master's record and the raid
// ledger; a raid fought: the street, the defender's letter, the ledger and
// the league poll's state). Used inside one exclusive world section:
//
//   1. the step notes the before-image of every record and file it will
//      change (KeepRecord, KeepFile) and, when its commit point is the save
//      of another file, names that file and the token the save puts in it
//      (CommitWhen);
//   2. Begin writes the journal, nightfang.jnl, whole and synced (dot name,
//      sync, rename, directory synced): only then is anything changed;
//   3. the step writes its changes, Sync makes them durable, then the
//      commit point: the named file saved with the token, or (without one)
//      Done's removal of the journal itself;
//   4. Done removes the journal.
//
// A process stopped anywhere (SIGKILL, a crash, a power cut) leaves the
// journal behind with the changes made or half made. The next process to
// take the world lock exclusively (WorldLock::Enter calls
// RecoverWorldJournal) finds it before it reads or writes any record:
// when the step has committed the journal only goes; otherwise every
// before-image is written back (records cut back to their old length, a
// file that did not exist removed), synced, and then the journal goes. No
// other process can have changed those records meanwhile, since every
// writer enters an exclusive section first. A power cut during Begin leaves
// no journal and nothing changed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/record_file.h"

inline constexpr char kWorldJournalName[] = "nightfang.jnl";

class WorldJournal {
 public:
  explicit WorldJournal(std::string dir) : dir_(std::move(dir)) {}

  // Record n of file (in this journal's directory) as it is now; a record
  // beyond the end is cut off again by a rollback.
  void KeepRecord(const RecordFile& file, int n);
  // The whole of the small file name in the directory as it is now, or
  // that it does not exist.
  void KeepFile(const std::string& name);
  // The step commits when the file name in the directory holds token.
  void CommitWhen(const std::string& name, const std::string& token);

  bool Begin(std::string* err);
  // Makes the changes to every record file kept durable.
  bool Sync(std::string* err);
  bool Done(std::string* err);

 private:
  struct Range {
    int64_t at = 0;
    std::string bytes;
  };
  struct Image {
    std::string name;
    bool whole = false;   // a whole file (else records of a record file)
    bool existed = true;
    int64_t size = 0;     // a record file's length before
    std::vector<Range> ranges;
    std::string bytes;    // a whole file's bytes
  };
  Image& ImageOf(const std::string& name, bool whole);

  std::string dir_;
  std::vector<Image> images_;
  std::string commitFile_, commitToken_;
  bool begun_ = false;
};

// A fresh token for CommitWhen (random hex digits).
std::string FreshJournalToken();

// Undoes (or, when its commit was made, only removes) a journal a stopped
// process left in dir. True when there was none or it is dealt with.
bool RecoverWorldJournal(const std::string& dir, std::string* err);
