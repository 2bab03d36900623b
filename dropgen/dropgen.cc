#include "dropgen/dropgen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "common/game_file.h"
#include "common/numbers.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "door/session/door_files.h"
#include "door/session/drop_files.h"

namespace {

// Colours of the screen items (light colours are bold).
constexpr std::string_view kLightRed = "\x1b[0;1;31m";
constexpr std::string_view kYellow = "\x1b[0;1;33m";
constexpr std::string_view kLightBlue = "\x1b[0;1;34m";
constexpr std::string_view kLightCyan = "\x1b[0;1;36m";
constexpr std::string_view kBrightWhite = "\x1b[0;1;37m";
constexpr std::string_view kLightGrey = "\x1b[0;37m";
constexpr std::string_view kResetColour = "\x1b[0m";
constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";

constexpr std::string_view kNoParameter = "You must state a parameter!!";
constexpr std::string_view kUsageSlash = "    /";
constexpr std::string_view kUsageGap = "gap   ";
constexpr std::string_view kUsageWhat = ">Makes DOOR.SYS, and GAPBBS.CNF for GAP 4.x";
constexpr std::string_view kTitle = "             Nightfang ][ dropgen Version 1.0";
constexpr std::string_view kCredit =
    " Drop-file converter of the Nightfang team - CALLINFO.BBS to DOOR.SYS and GAPBBS.CNF";
constexpr std::string_view kReading = "Reading: ";
constexpr std::string_view kWriting = "Writing: ";
constexpr std::string_view kCompleted = "Dropgen Completed! Door.Sys, and Gapbbs.Cnf Created!";
constexpr std::string_view kConfigNotFound = "Dropgen.Cfg file not found in current directory!";
constexpr std::string_view kCallInfoInvalid = "Callinfo.BBS file not found or invalid!";
// The names of the two inputs as the messages above write them.
constexpr const char* kConfigShownName = "Dropgen.Cfg";
constexpr const char* kCallInfoShownName = "Callinfo.BBS";

constexpr std::string_view kGapOption = "/GAP";
constexpr const char* kConfigName = "dropgen.cfg";
constexpr const char* kConfigNameUpper = "DROPGEN.CFG";
constexpr const char* kGapbbsName = "GAPBBS.CNF";
constexpr const char* kDoorSysName = "DOOR.SYS";

// Steps named in the error message for failures after the reading.
constexpr int kStepGapbbs = 3000;
constexpr int kStepDoorSys = 4000;

// Error numbers shown for a file that cannot be written.
constexpr int kErrorDeviceIo = 57;
constexpr int kErrorDiskFull = 61;
constexpr int kErrorPermission = 70;
constexpr int kErrorFileAccess = 75;
constexpr int kErrorPathNotFound = 76;

// The speed text of each CALLINFO.BBS speed code.
struct SpeedCode {
  std::string_view code;
  std::string_view speed;
};
constexpr SpeedCode kSpeedCodes[] = {
    {"0", "2400"}, {"1", "300"}, {"2", "1200"}, {"3", "9600"}, {"4", "19200"}, {"5", "0"},
};
constexpr std::string_view kLocalSpeed = "0";
constexpr std::string_view kLocalPort = "COM0:";

// The screen: each item starts with its colour when colours are on.
struct Screen {
  std::ostream& out;
  bool colour;

  void Print(std::string_view colourCode, std::string_view text, bool newLine = true) {
    if (colour) out << colourCode;
    out << text;
    if (newLine) out << '\n';
  }
  void NewLine() { out << '\n'; }
  void Finish() {
    if (colour) out << kResetColour;
    out.flush();
  }
};

int ErrorNumberFor(int errnum) {
  switch (errnum) {
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return kErrorPermission;
    case ENOENT:
    case ENOTDIR:
      return kErrorPathNotFound;
    case EIO:
      return kErrorDeviceIo;
    default:
      return kErrorFileAccess;
  }
}

// The first count lines of a text file (LF or CRLF line ends), each cut
// at the readers' longest line. kMissing also when it has fewer lines.
FileOpen ReadLines(const std::string& path, int count, std::vector<std::string>* out) {
  TextLines lines;
  out->clear();
  if (const FileOpen opened = lines.Open(path); opened != FileOpen::kOpened) return opened;
  for (int i = 0; i < count; ++i) {
    if (lines.AtEnd()) return FileOpen::kMissing;
    out->push_back(lines.Next());
  }
  return FileOpen::kOpened;
}

// The message for an input that could not be read (missing when it is not
// there, too short or unreadable), or "" when it was read.
std::string ReadFailure(FileOpen read, std::string_view missing, const char* shownName) {
  switch (read) {
    case FileOpen::kOpened:
      return "";
    case FileOpen::kMissing:
      return std::string(missing);
    case FileOpen::kNotRegular:
      break;
  }
  return NotRegularFileMessage(shownName) + "!";
}

// A path as the program's current directory (dir) sees it.
std::string InDir(const std::string& dir, const std::string& path) {
  if (dir.empty() || dir == "." || (!path.empty() && path[0] == '/')) return path;
  return JoinPath(dir, path);
}

std::string ConfigPath(const std::string& dir) {
  std::string lower = InDir(dir, kConfigName);
  if (FileExists(lower)) return lower;
  std::string upper = InDir(dir, kConfigNameUpper);
  if (FileExists(upper)) return upper;
  return lower;
}

// Writes all of bytes at offset; false with *errnum set on failure.
bool WriteAt(int fd, std::string_view bytes, off_t offset, int* errnum) {
  while (!bytes.empty()) {
    ssize_t put = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      *errnum = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
    offset += put;
  }
  return true;
}

// Opens path with flags, writes bytes at its start and closes it. Returns 0,
// or the error number to show.
int WriteFileStart(const std::string& path, int flags, std::string_view bytes) {
  // A FIFO in the file's place would hold the converter in open until a
  // reader came: only a regular file is written.
  // A new file belongs to the directory's owner, as every file of the
  // game directory does.
  const RegularFile file = OpenGameFile(path, flags, 0666);
  if (file.result == FileOpen::kNotRegular) return kErrorFileAccess;
  if (file.result != FileOpen::kOpened) return ErrorNumberFor(file.error);
  const int fd = file.fd;
  int errnum = 0;
  bool ok = WriteAt(fd, bytes, 0, &errnum);
  if (close(fd) != 0 && ok) {
    ok = false;
    errnum = errno;
  }
  return ok ? 0 : ErrorNumberFor(errnum);
}

int Fail(Screen& screen, std::string_view message) {
  screen.Print(kLightGrey, message);
  screen.Finish();
  return kDropgenFailed;
}

int FailAtStep(Screen& screen, int number, int step) {
  return Fail(screen, "Error # " + std::to_string(number) + " at line: " + std::to_string(step));
}

void ShowUsage(Screen& screen) {
  if (screen.colour) screen.out << kClearScreen;
  screen.Print(kLightRed, kNoParameter);
  screen.NewLine();
  screen.Print(kYellow, kUsageSlash, false);
  screen.Print(kLightBlue, kUsageGap, false);
  screen.Print(kLightCyan, kUsageWhat);
  screen.NewLine();
}

}  // namespace

std::string DropgenParameter(const std::vector<std::string>& args) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  return Trim(ToUpper(joined));
}

bool WantsGapFiles(std::string_view parameter) {
  return parameter.find(kGapOption) != std::string_view::npos;
}

CallInfo TreatCallInfo(const std::vector<std::string>& lines) {
  auto line = [&lines](int n) -> const std::string& { return lines.at(static_cast<size_t>(n - 1)); };
  CallInfo c;
  // The name goes into DOOR.SYS and from there to other callers' screens:
  // its control bytes become '?'.
  c.CallerName = ControlBytesToQuestionMarks(line(1));
  for (const SpeedCode& s : kSpeedCodes) {
    if (line(2) == s.code) c.SpeedText = s.speed;
  }
  c.City = line(3);
  c.Security = line(4);
  c.Minutes = line(5);
  c.Seconds = ParseNumber(line(5)) * 60;
  c.Graphics = line(6) == "COLOR" ? "GR" : "NG";
  c.Password = Trim(line(7));
  c.Downloads = Trim(line(15));
  c.Phone = Trim(line(17));
  c.Expert = Trim(line(19)) == "NOVICE" ? "N" : "Y";
  const std::string& protocolLine = line(20);
  size_t first = protocolLine.find_first_not_of(' ');
  if (first != std::string::npos) c.RecordNumber = ToUpper(protocolLine.substr(first, 1));
  c.TimesOn = Trim(line(22));
  c.PageLength = Trim(line(23));
  c.Protocol = Trim(line(25));
  c.Uploads = Trim(line(26));
  c.DataBits = Trim(line(27));
  c.Local = Trim(line(28)) == "LOCAL";
  c.Port = Trim(line(29));
  return c;
}

std::vector<std::string> DoorSysLinesFor(const CallInfo& c, const std::string& today) {
  std::vector<std::string> lines(kDoorSysLines);
  auto set = [&lines](DoorSysLine n, std::string text) {
    lines[static_cast<size_t>(n - 1)] = std::move(text);
  };
  set(kDoorSysPort, c.Local || c.SpeedText == kLocalSpeed ? std::string(kLocalPort) : c.Port + ":");
  set(kDoorSysCallerBaud, c.SpeedText);
  set(kDoorSysDataBits, c.DataBits);
  // The node line stays empty: a single-node system.
  // The port speed follows the caller's speed.
  set(kDoorSysPortSpeed, "N");
  set(kDoorSysScreen, "Y");
  set(kDoorSysPrinter, "N");
  set(kDoorSysPageBell, "N");
  set(kDoorSysCallerAlarm, "N");
  set(kDoorSysCallerName, c.CallerName);
  set(kDoorSysCity, c.City);
  set(kDoorSysHomePhone, c.Phone);
  set(kDoorSysBusinessPhone, c.Phone);
  set(kDoorSysPassword, c.Password);
  set(kDoorSysSecurity, c.Security);
  set(kDoorSysTimesOn, c.TimesOn);
  set(kDoorSysLastCall, today);
  set(kDoorSysSecondsLeft, FormatNumber(c.Seconds));
  set(kDoorSysMinutesLeft, c.Minutes);
  set(kDoorSysGraphics, c.Graphics);
  set(kDoorSysPageLength, c.PageLength);
  set(kDoorSysExpert, c.Expert);
  set(kDoorSysConferences, "1234567");
  // The conference exited from stays empty.
  set(kDoorSysExpiry, "2");
  set(kDoorSysRecordNumber, c.RecordNumber);
  set(kDoorSysProtocol, c.Protocol);
  set(kDoorSysUploads, c.Uploads);
  set(kDoorSysDownloads, c.Downloads);
  set(kDoorSysKToday, c.Downloads);
  // The daily download limit stays empty.
  return lines;
}

int RunDropgen(const std::vector<std::string>& args, const DropgenSettings& settings,
               std::ostream& out) {
  Screen screen{out, settings.colour};
  const std::string parameter = DropgenParameter(args);
  if (parameter.empty()) {
    ShowUsage(screen);
    screen.Finish();
    return kDropgenFailed;
  }

  std::vector<std::string> config;
  if (const std::string why = ReadFailure(ReadLines(ConfigPath(settings.dir), kConfigLines, &config),
                                          kConfigNotFound, kConfigShownName);
      !why.empty()) {
    return Fail(screen, why);
  }
  const std::string callInfoPath = Trim(config[kConfigLines - 1]);

  screen.NewLine();
  screen.NewLine();
  screen.Print(kLightRed, kTitle);
  screen.Print(kYellow, kCredit);
  screen.NewLine();
  screen.Print(kYellow, kReading, false);
  screen.Print(kLightBlue, callInfoPath);
  out.flush();

  std::vector<std::string> callInfoLines;
  if (const std::string why =
          ReadFailure(ReadLines(InDir(settings.dir, callInfoPath), kCallInfoLines, &callInfoLines),
                      kCallInfoInvalid, kCallInfoShownName);
      !why.empty()) {
    return Fail(screen, why);
  }
  const CallInfo info = TreatCallInfo(callInfoLines);
  if (!WantsGapFiles(parameter)) {
    screen.Finish();
    return kDropgenDone;
  }

  // Both inputs are read: only now are the output files touched. GAPBBS.CNF
  // is written over its first record, keeping anything after it. A file
  // made here belongs to the directory's owner: a run that could not give
  // it to him writes neither.
  const std::string gapbbsPath = InDir(settings.dir, kGapbbsName);
  const std::string doorSysPath = InDir(settings.dir, kDoorSysName);
  std::string ownerErr;
  if ((::access(gapbbsPath.c_str(), F_OK) != 0 || ::access(doorSysPath.c_str(), F_OK) != 0) &&
      !CanMakeGameFiles(settings.dir, &ownerErr)) {
    return Fail(screen, "Cannot write the drop files: " + ownerErr);
  }
  screen.Print(kYellow, kWriting, false);
  screen.Print(kLightBlue, kGapbbsName);
  GapbbsRecord record;
  record.Password = settings.password;
  if (int number = WriteFileStart(gapbbsPath, O_RDWR | O_CREAT,
                                  EncodeGapbbs(record));
      number != 0) {
    return FailAtStep(screen, number, kStepGapbbs);
  }

  screen.Print(kYellow, kWriting, false);
  screen.Print(kLightBlue, kDoorSysName);
  if (int number = WriteFileStart(doorSysPath,
                                  O_WRONLY | O_CREAT | O_TRUNC,
                                  EncodeDoorSys(DoorSysLinesFor(info, settings.today)));
      number != 0) {
    return FailAtStep(screen, number, kStepDoorSys);
  }

  screen.NewLine();
  screen.Print(kBrightWhite, kCompleted);
  screen.NewLine();
  screen.Finish();
  return kDropgenDone;
}
