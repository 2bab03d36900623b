// DOOR.SYS: 31 text lines. A short file and a number too large for its
// field are door errors; everything else reads, and the call is local
// exactly when the port is 0.
#include "door/session/door_error.h"
#include "door/session/drop_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteScratch("DOOR.SYS", AsText(data, size));
  DoorSession s;
  s.DropDir = ScratchDir();
  s.BbsDir = ScratchDir();  // no node lock file there
  s.PcbMode = 0;
  s.Family = DropFamily::kGap;
  try {
    Require(DoorReadDropFile(s) == 0, "an existing DOOR.SYS must read");
  } catch (const DoorError& e) {
    Require(e.number == kErrorInputPastEnd || e.number == kErrorOverflow,
            "only a short file or an overflow may fail");
    return 0;
  }
  Require(s.LocalMode == (s.ComPort == 0 ? 1 : 0), "local mode follows the port");
  Require(s.Node == 0, "no lock file: single node");
  Require(s.Ansi == 0 || s.Ansi == 1, "flags are 0 or 1");
  return 0;
}
