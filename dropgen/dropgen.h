// The drop-file converter: a BBS that describes its caller in CALLINFO.BBS
// runs it before the door; it reads its configuration file "dropgen.cfg"
// and CALLINFO.BBS and writes DOOR.SYS and GAPBBS.CNF for the door.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kConfigLines = 4;    // line 4 is the CALLINFO.BBS path
inline constexpr int kCallInfoLines = 30;

// Exit statuses.
inline constexpr int kDropgenDone = 0;    // files written, or no "/GAP" asked
inline constexpr int kDropgenFailed = 1;  // an error, or no parameter (usage)

// The CALLINFO.BBS lines the converter uses, each already treated as it is
// read; named after the DOOR.SYS line each one goes to.
struct CallInfo {
  std::string CallerName;    // line 1 as read
  std::string SpeedText;     // line 2's code as a speed; "0" local, "" unknown
  std::string City;          // line 3 as read
  std::string Security;      // line 4 as read
  std::string Minutes;       // line 5 as read
  double Seconds = 0;        // line 5's numeric value times 60
  std::string Graphics;      // line 6: "GR" for exactly "COLOR", else "NG"
  std::string Password;      // line 7 trimmed
  std::string Downloads;     // line 15 trimmed (DOOR.SYS lines 29 and 30)
  std::string Phone;         // line 17 trimmed
  std::string Expert;        // line 19 trimmed: "N" for exactly "NOVICE", else "Y"
  std::string RecordNumber;  // line 20: its first character after leading blanks, upper case
  std::string TimesOn;       // line 22 trimmed
  std::string PageLength;    // line 23 trimmed
  std::string Protocol;      // line 25 trimmed (DOOR.SYS line 27)
  std::string Uploads;       // line 26 trimmed (DOOR.SYS line 28)
  std::string DataBits;      // line 27 trimmed (DOOR.SYS line 3)
  bool Local = false;        // line 28 trimmed is exactly "LOCAL"
  std::string Port;          // line 29 trimmed, the port name
};

// The command line's parameter: the arguments joined with blanks, in upper
// case, leading and trailing blanks removed.
std::string DropgenParameter(const std::vector<std::string>& args);

// True when the parameter asks for the files: it contains "/GAP".
bool WantsGapFiles(std::string_view parameter);

// Treats the first 30 lines of CALLINFO.BBS; lines must hold at least 30.
CallInfo TreatCallInfo(const std::vector<std::string>& lines);

// The 31 DOOR.SYS lines for a caller; today is the date as mm-dd-yyyy.
std::vector<std::string> DoorSysLinesFor(const CallInfo& info, const std::string& today);

// What the program takes from outside its files.
struct DropgenSettings {
  std::string dir = ".";  // the current directory: configuration and outputs
  std::string today;      // mm-dd-yyyy
  std::string password;   // for GAPBBS.CNF; empty writes blanks
  bool colour = false;    // ANSI colours, for a terminal
};

// The whole program: args are the command-line arguments after the
// program's name; the screen goes to out. Returns the exit status.
int RunDropgen(const std::vector<std::string>& args, const DropgenSettings& settings,
               std::ostream& out);
