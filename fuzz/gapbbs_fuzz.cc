// GAPBBS.CNF: a binary record of which the door takes the sysop's name and
// two directories. Any content, any length, must read.
#include "door/session/door_error.h"
#include "door/session/drop_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteScratch("GAPBBS.CNF", AsText(data, size));
  DoorSession s;
  s.DropDir = ScratchDir();
  s.PcbMode = 0;
  s.Family = DropFamily::kGap;
  Require(DoorReadBbsData(s) == BbsDataResult::kOk, "an existing GAPBBS.CNF must read");
  Require(s.SysopName.size() <= kGapbbsSysopWidth, "sysop name wider than its field");
  Require(s.BbsDir.size() <= kGapbbsDirWidth, "BBS directory wider than its field");
  Require(s.GenDir.size() <= kGapbbsDirWidth, "directory wider than its field");
  return 0;
}
