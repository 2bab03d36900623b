/*
 * Builds the text of the session's log lines and returns it; writing it out is left to the caller.
 * Start, page and end lines share a prefix of time stamp and node, followed by an event word and
 * the quoted caller name. The end line adds the duration, the exit status and the wording of the
 * end reason.
 */
#include "door/session_log.h"

#include "common/numbers.h"
#include "common/text.h"

namespace {

std::string Who(const LocalTime& at, const DoorSession& s) {
  // DropNode, because Node is zeroed when no node lock file exists: node 3 would then be logged as
  // 0.
  return LogStamp(at) + " node " + std::to_string(s.DropNode);
}

std::string Caller(const DoorSession& s) {
  // A control character (a line end that would forge a line) becomes '?'.
  std::string caller = ControlBytesToQuestionMarks(s.CallerName);
  // A double quote inside the name would end the quoted field early.
  for (char& c : caller) {
    if (c == '"') c = '\'';
  }
  return "\"" + caller + "\"";
}

}  // namespace

std::string SessionStartLine(const LocalTime& at, const DoorSession& s) {
  return Who(at, s) + " start " + Caller(s);
}

std::string SessionPageLine(const LocalTime& at, const DoorSession& s) {
  return Who(at, s) + " page " + Caller(s) + ": paged the sysop";
}

std::string EndReasonText(const SessionEnd& end) {
  // The detail is free text, so its control bytes are replaced before it joins the line.
  const std::string detail = ControlBytesToQuestionMarks(end.detail);
  switch (end.reason) {
    case EndReason::kNone:
      return "returned to the BBS";
    case EndReason::kQuit:
      return "quit";
    case EndReason::kRetired:
      return "retired";
    case EndReason::kLostFight:
      return "lost a fight";
    case EndReason::kKilledByMine:
      return "killed by a mine";
    case EndReason::kCarrierLost:
      return "carrier lost";
    case EndReason::kStopSignal:
      return "stopped by a signal (hang-up or terminate)";
    case EndReason::kTimeUp:
      return "time up";
    case EndReason::kNoResponse:
      return "no response";
    case EndReason::kSentBackBySysop:
      return "sent back by the sysop";
    case EndReason::kTurnedAway:
      return "turned away: " + detail;
    case EndReason::kDoorError:
      return "door error " + std::to_string(end.number) + (detail.empty() ? "" : ": " + detail);
    case EndReason::kGameError:
      return "game error: " + detail;
  }
  // Reached only when the reason holds a value outside the cases above.
  return "returned to the BBS";
}

std::string SessionEndLine(const LocalTime& at, const DoorSession& s, const SessionEnd& end,
                           int64_t seconds, int status) {
  // A negative duration is logged as 00:00:00.
  if (seconds < 0) seconds = 0;
  std::string length;
  // Hours are not wrapped at a day; 3725 seconds gives 01:02:05.
  AppendZeroPadded(length, seconds / 3600, 2);
  length += ':';
  AppendZeroPadded(length, seconds / 60 % 60, 2);
  length += ':';
  AppendZeroPadded(length, seconds % 60, 2);
  return Who(at, s) + " end " + Caller(s) + " " + length + " exit " + std::to_string(status) +
         ": " + EndReasonText(end);
}
