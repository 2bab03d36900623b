// CALLINFO.BBS through the whole converter: a file it cannot use writes
// nothing; a file it can use gives a DOOR.SYS and a GAPBBS.CNF that the
// door reads back (a number too large for its field being the door's
// error), with the caller's name as CALLINFO.BBS gave it (its control
// bytes as '?').
#include <sstream>

#include "common/text.h"
#include "door/session/door_error.h"
#include "door/session/door_files.h"
#include "door/session/drop_files.h"
#include "dropgen/dropgen.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    WriteScratch("dropgen.cfg", "Wildcat\r\nnode 1\r\n\r\n CALLINFO.BBS \r\n");
    return true;
  }();
  (void)configured;
  RemoveScratch("DOOR.SYS");
  RemoveScratch("GAPBBS.CNF");
  WriteScratch("CALLINFO.BBS", AsText(data, size));

  DropgenSettings settings;
  settings.dir = ScratchDir();
  settings.today = "12-22-2026";
  std::ostringstream screen;
  const int status = RunDropgen({"/GAP"}, settings, screen);

  TextLines callInfo;
  Require(callInfo.Load(ScratchPath("CALLINFO.BBS")), "scratch file readable");
  int lines = 0;
  std::string firstLine;
  while (!callInfo.AtEnd() && lines < kCallInfoLines) {
    std::string line = callInfo.Next();
    if (lines == 0) firstLine = line;
    ++lines;
  }
  if (lines < kCallInfoLines) {
    Require(status == kDropgenFailed, "a short CALLINFO.BBS fails");
    Require(!FileExists(ScratchPath("DOOR.SYS")) && !FileExists(ScratchPath("GAPBBS.CNF")),
            "nothing written for a short CALLINFO.BBS");
    Require(screen.str().find("Callinfo.BBS file not found or invalid!") != std::string::npos,
            "the failure is named");
    return 0;
  }
  Require(status == kDropgenDone, "a whole CALLINFO.BBS converts");
  Require(ReadWhole(ScratchPath("GAPBBS.CNF")).size() == kGapbbsRecordLength,
          "one GAPBBS.CNF record");

  DoorSession s;
  s.DropDir = ScratchDir();
  s.BbsDir = ScratchDir();
  s.Family = DropFamily::kGap;
  Require(DoorReadBbsData(s) == BbsDataResult::kOk, "the door reads GAPBBS.CNF");
  s.BbsDir = ScratchDir();
  try {
    Require(DoorReadDropFile(s) == 0, "the door finds DOOR.SYS");
  } catch (const DoorError& e) {
    Require(e.number == kErrorOverflow, "DOOR.SYS holds 31 lines: only an overflow may fail");
    return 0;
  }
  Require(s.CallerName == ControlBytesToQuestionMarks(firstLine),
          "the caller's name arrives whole, control bytes shown as '?'");
  return 0;
}
