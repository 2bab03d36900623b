// DOOR32.SYS: eleven text lines, missing ones read blank. A number too
// large for its field is the door's error; anything else reads, and the
// line check names a bad comm type or handle without touching it.
#include "door/session/door32.h"
#include "door/session/door_error.h"
#include "door/session/drop_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteScratch("DOOR32.SYS", AsText(data, size));
  DoorSession s;
  s.DropDir = ScratchDir();
  s.Family = DropFamily::kDoor32;
  try {
    Require(DoorReadDropFile(s) == 0, "an existing DOOR32.SYS must read");
  } catch (const DoorError& e) {
    Require(e.number == kErrorOverflow, "only an overflow may fail");
    return 0;
  }
  Require(s.LocalMode == (s.ComPort == 0 ? 1 : 0), "local mode follows the port");
  Require(s.ComPort == (s.CommType == kCommLocal ? 0 : 1), "the port follows the comm type");
  const std::string problem = Door32LineProblem(s, std::nullopt);
  if (s.CommType != kCommLocal && s.CommType != kCommSerial && s.CommType != kCommTelnet) {
    Require(!problem.empty(), "an unknown comm type is named");
  }
  Require(Door32LineProblem(s, std::string("stdio")).empty() ||
              (s.CommType != kCommSerial && s.CommType != kCommTelnet),
          "DOORCOM names the line of a serial or telnet call");
  return 0;
}
