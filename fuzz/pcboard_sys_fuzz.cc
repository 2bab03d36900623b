// PCBOARD.SYS (its first 128 bytes) and the PCBoard user file the caller's
// record is read from (the rest of the input). Binary fields of any value
// must read; the user record is taken only when it is wholly in the file.
#include <algorithm>

#include "door/session/door_error.h"
#include "door/session/drop_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = AsText(data, size);
  const size_t split = std::min(bytes.size(), kPcboardSysLength);
  WriteScratch("PCBOARD.SYS", bytes.substr(0, split));
  WriteScratch("USERS", bytes.substr(split));
  DoorSession s;
  s.DropDir = ScratchDir();
  s.BbsDir = ScratchPath("USERS");
  s.PcbMode = 1;
  s.Family = DropFamily::kPcboard;
  try {
    Require(DoorReadDropFile(s) == 0, "an existing PCBOARD.SYS must read");
  } catch (const DoorError& e) {
    Require(e.number == kErrorOverflow, "only an overflow may fail");
    return 0;
  }
  Require(s.LocalMode == (s.ComPort == 0 ? 1 : 0), "local mode follows the port");
  Require(s.DataBits == 8, "PCBoard data bits");
  Require(s.CallerName.size() <= 25, "caller name wider than its field");
  return 0;
}
