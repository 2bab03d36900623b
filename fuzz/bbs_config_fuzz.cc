// The BBS configuration file named on the command line: line 1 the drop
// directory, line 2 the BBS's name. A short file is a door error; anything
// else is taken line by line.
#include "door/session/door_error.h"
#include "door/session/drop_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteScratch("bbs.cfg", AsText(data, size));
  DoorSession s;
  try {
    ReadBbsConfigFile(ScratchPath("bbs.cfg"), s);
  } catch (const DoorError& e) {
    Require(e.number == kErrorInputPastEnd, "only a short file may fail");
    return 0;
  }
  Require(s.DropDir.find('\n') == std::string::npos, "a line holds a line feed");
  Require(s.BbsName.find('\n') == std::string::npos, "a line holds a line feed");
  Require(s.DropDir.empty() || (s.DropDir.front() != ' ' && s.DropDir.back() != ' '),
          "the drop directory is trimmed");
  return 0;
}
