// PCBOARD.DAT: version line, sysop, user-file path and node lines. A
// missing "14" is the version refusal, a short file a door error.
#include "door/session/door_error.h"
#include "door/session/drop_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteScratch("PCBOARD.DAT", AsText(data, size));
  DoorSession s;
  s.DropDir = ScratchDir();
  s.PcbMode = 1;
  s.Family = DropFamily::kPcboard;
  try {
    const BbsDataResult r = DoorReadBbsData(s);
    Require(r == BbsDataResult::kOk || r == BbsDataResult::kWrongVersion,
            "an existing PCBOARD.DAT is never missing");
  } catch (const DoorError& e) {
    Require(e.number == kErrorInputPastEnd || e.number == kErrorOverflow,
            "only a short file or an overflow may fail");
  }
  return 0;
}
