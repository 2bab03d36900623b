#include "door/session/drop_files.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "common/numbers.h"
#include "common/text.h"
#include "door/session/door32.h"
#include "door/session/door_files.h"

namespace {

// The constant file names of GAPBBS.CNF between the numbers and the
// directories, each at its offset and blank padded to its width. The
// names are held in the table, not pointed to, so that the table needs no
// relocation when the program is loaded.
struct GapbbsName {
  size_t at;
  size_t width;
  char text[10];
};
constexpr GapbbsName kGapbbsNames[] = {
    {53, 8, "ANSWERS"}, {61, 7, "CALLERS"}, {68, 9, "DOORS.DAT"}, {77, 9, "FORUM.DAT"},
    {86, 8, "NEWS"},    {94, 8, "EXITN"},   {102, 9, "PWRD"},     {111, 9, "FSEC"},
    {120, 9, "MSGS"},   {129, 8, "NEWUSER"}, {137, 8, ""},        {145, 9, "REMOTE"},
    {154, 9, "TCAN"},   {163, 9, "USERS"},  {172, 8, "WELCOME"},
};
static_assert(kGapbbsCountsAt + 2 * kGapbbsCounts == 53);
static_assert(kGapbbsNames[std::size(kGapbbsNames) - 1].at +
                  kGapbbsNames[std::size(kGapbbsNames) - 1].width ==
              kGapbbsUploadDirAt);
static_assert(kGapbbsBbsDirAt + kGapbbsDirWidth == kGapbbsRecordLength);

// PCBOARD.DAT: lines skipped before the user-file path (line 29) and
// between it and the node line (line 90).
constexpr int kPcbDatSkipBeforeUserFile = 26;  // lines 3-28, 27 read but not used
constexpr int kPcbDatSkipBeforeNode = 60;      // lines 30-89

// Node lock files in BbsDir: either one marks a multi-node system.
constexpr char kLockFiles[][13] = {"DUMMYLOK.DAT", "DUMMY.LOK"};

BbsDataResult BbsDataFailure(FileOpen opened) {
  return opened == FileOpen::kNotRegular ? BbsDataResult::kNotRegular : BbsDataResult::kMissing;
}

int DropFileFailure(FileOpen opened) {
  return opened == FileOpen::kNotRegular ? kDropFileNotRegular : kDropFileMissing;
}

int16_t Flag(bool on) { return on ? 1 : 0; }

bool StartsWithY(const std::string& line) { return !line.empty() && line[0] == 'Y'; }

// A fixed block of bytes read from a binary file. Bytes past the end of a
// short file read as zero in numbers and are left out of text fields.
struct Block {
  std::string bytes;  // padded with zeros to the block's full length
  size_t have = 0;    // bytes actually in the file

  Block(std::string data, size_t length) : bytes(std::move(data)) {
    if (bytes.size() > length) bytes.resize(length);
    have = bytes.size();
    bytes.resize(length, '\0');
  }

  std::string_view Raw(size_t at, size_t size) const {
    if (at >= have) return {};
    return std::string_view(bytes).substr(at, std::min(size, have - at));
  }
  std::string Text(size_t at, size_t size) const { return DoorTrimField(Raw(at, size)); }
  unsigned char Byte(size_t at) const { return static_cast<unsigned char>(bytes[at]); }
  int16_t Int16(size_t at) const {
    return static_cast<int16_t>(static_cast<uint16_t>(Byte(at) | (Byte(at + 1) << 8)));
  }
  double Real(size_t at) const {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(Byte(at + i)) << (8 * i);
    return std::bit_cast<double>(bits);
  }
};

// "yymmdd" as "mm/dd/yy".
std::string PcbDate(std::string_view yymmdd) {
  std::string d(yymmdd);
  d.resize(6, ' ');
  return d.substr(2, 2) + "/" + d.substr(4, 2) + "/" + d.substr(0, 2);
}

// A real rounded half to even into 32 bits; a value that is not a number
// or does not fit gives 0.
int32_t RealToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  double rounded = RoundHalfEven(value);
  if (rounded < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      rounded > static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return 0;
  }
  return static_cast<int32_t>(rounded);
}

// The PCBOARD.SYS switches hold "-1" for on; the integer -1 is taken as on
// too, as some writers store the field as a number.
int16_t PcbSwitch(const Block& b, size_t at) {
  return Flag(b.Raw(at, 2) == "-1" || b.Int16(at) == -1);
}

bool NodeLockExists(const DoorSession& s) {
  for (const char* name : kLockFiles) {
    if (FileExists(FindFile(s.BbsDir, name))) return true;
  }
  return false;
}

BbsDataResult ReadGapbbsCnf(DoorSession& s) {
  std::string path = FindFile(s.DropDir, "GAPBBS.CNF");
  std::string data;
  if (const FileOpen opened = ReadLeadingBytes(path, kGapbbsRecordLength, &data);
      opened != FileOpen::kOpened) {
    return BbsDataFailure(opened);
  }
  // A short record reads as if padded with blanks, like its fields.
  data.resize(kGapbbsRecordLength, ' ');
  std::string_view record(data);
  s.SysopName = DoorTrimField(record.substr(kGapbbsSysopAt, kGapbbsSysopWidth));
  s.GenDir = DoorTrimField(record.substr(kGapbbsGenDirAt, kGapbbsDirWidth));
  s.BbsDir = Trim(DoorTrimField(record.substr(kGapbbsBbsDirAt, kGapbbsDirWidth)));
  return BbsDataResult::kOk;
}

BbsDataResult ReadPcboardDat(DoorSession& s) {
  std::string path = FindFile(s.DropDir, "PCBOARD.DAT");
  TextLines lines;
  if (const FileOpen opened = lines.Open(path); opened != FileOpen::kOpened) {
    return BbsDataFailure(opened);
  }
  if (lines.Next().find("14") == std::string::npos) return BbsDataResult::kWrongVersion;
  s.SysopName = lines.Next();
  for (int i = 0; i < kPcbDatSkipBeforeUserFile; ++i) lines.Next();
  s.BbsDir = Trim(lines.Next());
  for (int i = 0; i < kPcbDatSkipBeforeNode; ++i) lines.Next();
  // Node line "0" marks a single-node system; otherwise the next line holds
  // the node number.
  if (lines.Next() == "0") {
    s.Node = 0;
  } else {
    s.Node = Numeric16(lines.Next());
  }
  s.DropNode = s.Node;
  return BbsDataResult::kOk;
}

// DOOR.SYS read in order: At(n) reads on to line n, past the lines in
// between, so that a short file fails at the first line it lacks.
class DoorSysCursor {
 public:
  explicit DoorSysCursor(TextLines& lines) : lines_(lines) {}
  std::string At(DoorSysLine n) {
    std::string line;
    while (read_ < n) {
      line = lines_.Next();
      ++read_;
    }
    return line;
  }

 private:
  TextLines& lines_;
  int read_ = 0;
};

int ReadDoorSys(DoorSession& s) {
  std::string path = FindFile(s.DropDir, "DOOR.SYS");
  TextLines lines;
  if (const FileOpen opened = lines.Open(path); opened != FileOpen::kOpened) {
    return DropFileFailure(opened);
  }
  DoorSysCursor in(lines);

  std::string port = in.At(kDoorSysPort);
  s.ComPort = port.size() >= 4 ? Numeric16(std::string_view(port).substr(3, 1)) : 0;
  s.CallerBaud = Numeric32(in.At(kDoorSysCallerBaud));
  s.DataBits = Numeric16(in.At(kDoorSysDataBits));
  s.Node = Numeric16(in.At(kDoorSysNode));
  s.DropNode = s.Node;
  if (!NodeLockExists(s)) s.Node = 0;
  std::string speed = in.At(kDoorSysPortSpeed);
  if (!speed.empty() && speed[0] == 'N') {
    s.PortSpeed = s.CallerBaud;
  } else if (!speed.empty() && speed[0] == 'Y') {
    s.PortSpeed = 19200;
  } else {
    s.PortSpeed = Numeric32(speed);
  }
  s.ScreenOn = Flag(StartsWithY(in.At(kDoorSysScreen)));
  s.PrinterOn = Flag(StartsWithY(in.At(kDoorSysPrinter)));
  s.PageBell = Flag(StartsWithY(in.At(kDoorSysPageBell)));
  s.CallerAlarm = Flag(StartsWithY(in.At(kDoorSysCallerAlarm)));
  s.CallerName = in.At(kDoorSysCallerName);
  s.City = in.At(kDoorSysCity);
  s.HomePhone = in.At(kDoorSysHomePhone);
  s.BusinessPhone = in.At(kDoorSysBusinessPhone);
  s.Password = DoorTrimField(in.At(kDoorSysPassword));
  s.SecurityLevel = Numeric16(in.At(kDoorSysSecurity));
  s.TimesOn = Numeric32(in.At(kDoorSysTimesOn));
  s.LastCallDate = in.At(kDoorSysLastCall);
  // Line 18, the seconds left, is not used.
  s.MinutesAllowed = Numeric16(in.At(kDoorSysMinutesLeft));
  s.Ansi = Flag(in.At(kDoorSysGraphics) == "GR");
  s.PageLength = Numeric16(in.At(kDoorSysPageLength));
  s.Expert = Flag(in.At(kDoorSysExpert) == "Y");
  // Lines 23 and 24, the conferences, are not used.
  s.ExpiryDate = in.At(kDoorSysExpiry);
  s.RecordNumber = Numeric32(in.At(kDoorSysRecordNumber));
  // Line 27, the protocol, is not used.
  s.Uploads = Numeric32(in.At(kDoorSysUploads));
  s.Downloads = Numeric32(in.At(kDoorSysDownloads));
  s.DownloadKToday = Numeric32(in.At(kDoorSysKToday));
  s.DownloadKMax = Numeric32(in.At(kDoorSysKMax));
  return 0;
}

// The caller's record in the PCBoard user file named by BbsDir. A file that
// cannot be read, or a record that is not wholly in it, changes nothing.
void ReadPcbUserRecord(DoorSession& s) {
  if (s.RecordNumber < 1) return;
  const RegularFile file = OpenRegularFileForReading(s.BbsDir);
  if (file.result != FileOpen::kOpened) return;
  const size_t offset = static_cast<size_t>(s.RecordNumber - 1) * kPcbUserRecordLength;
  std::string data(kPcbUserRecordLength, '\0');
  const size_t done = ReadAt(file.fd, offset, data.data(), data.size());
  close(file.fd);
  if (done < data.size()) return;
  Block u(std::move(data), kPcbUserRecordLength);
  s.City = u.Text(25, 24);
  s.BusinessPhone = u.Text(61, 13);
  s.HomePhone = u.Text(74, 13);
  s.LastCallDate = PcbDate(u.Raw(87, 6));
  s.Expert = Flag(u.Byte(98) == 'Y');
  s.SecurityLevel = u.Byte(107);
  s.TimesOn = u.Int16(108);
  s.PageLength = u.Byte(110);
  s.Uploads = u.Int16(111);
  s.Downloads = u.Int16(113);
  s.ExpiryDate = PcbDate(u.Raw(185, 6));
  s.DownloadKToday = RealToInt32(u.Real(208));
}

int ReadPcboardSys(DoorSession& s) {
  std::string path = FindFile(s.DropDir, "PCBOARD.SYS");
  std::string data;
  if (const FileOpen opened = ReadLeadingBytes(path, kPcboardSysLength, &data);
      opened != FileOpen::kOpened) {
    return DropFileFailure(opened);
  }
  Block b(std::move(data), kPcboardSysLength);
  s.ScreenOn = PcbSwitch(b, 0);
  s.PrinterOn = PcbSwitch(b, 2);
  s.PageBell = PcbSwitch(b, 4);
  s.CallerAlarm = PcbSwitch(b, 6);
  s.Ansi = Flag(b.Byte(11) == 'Y');
  s.PortSpeed = Numeric32(b.Raw(13, 5));
  s.ComPort = Numeric16(b.Raw(125, 1));
  if (b.Raw(18, 5) == "Local") {
    s.CallerBaud = 2400;
    s.ComPort = 0;
  } else {
    s.CallerBaud = Numeric32(b.Raw(18, 5));
  }
  s.RecordNumber = b.Int16(23);
  s.Password = b.Text(40, 12);
  s.DownloadKMax = b.Int16(63);
  s.CallerName = b.Text(84, 25);
  s.MinutesAllowed = b.Int16(109);
  s.DataBits = 8;
  ReadPcbUserRecord(s);
  return 0;
}

}  // namespace

std::string EncodeGapbbs(const GapbbsRecord& r) {
  std::string out(kGapbbsRecordLength, ' ');
  auto put = [&out](size_t at, size_t width, std::string_view text) {
    out.replace(at, width, PadOrCut(text, width));
  };
  put(kGapbbsSysopAt, kGapbbsSysopWidth, r.SysopName);
  put(kGapbbsPasswordAt, kGapbbsPasswordWidth, r.Password);
  for (size_t i = 0; i < kGapbbsCounts; ++i) {
    out[kGapbbsCountsAt + 2 * i] = static_cast<char>(kGapbbsCountValue & 0xFF);
    out[kGapbbsCountsAt + 2 * i + 1] = static_cast<char>(kGapbbsCountValue >> 8);
  }
  for (const GapbbsName& name : kGapbbsNames) put(name.at, name.width, name.text);
  put(kGapbbsUploadDirAt, kGapbbsDirWidth, r.UploadDir);
  put(kGapbbsGenDirAt, kGapbbsDirWidth, r.GenDir);
  put(kGapbbsBbsDirAt, kGapbbsDirWidth, r.BbsDir);
  return out;
}

std::string EncodeDoorSys(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += kLineEnd;
  }
  return out;
}

void ReadBbsConfigFile(const std::string& path, DoorSession& s) {
  TextLines lines;
  // An unreadable file has no lines: reading it runs past its end.
  (void)lines.Load(path);
  s.DropDir = Trim(lines.Next());
  s.BbsName = lines.Next();
}

int16_t PcbModeFor(const std::optional<std::string>& doormod) {
  return Flag(doormod && *doormod == "PCB");
}

DropFamily DropFamilyFor(const std::optional<std::string>& doormod) {
  if (doormod && *doormod == "PCB") return DropFamily::kPcboard;
  if (doormod && *doormod == "DOOR32") return DropFamily::kDoor32;
  return DropFamily::kGap;
}

BbsDataResult DoorReadBbsData(DoorSession& s) {
  if (s.Family == DropFamily::kDoor32) {
    s.SysopName = kDoor32SysopName;
    return BbsDataResult::kOk;
  }
  const BbsDataResult result = s.PcbMode == 1 ? ReadPcboardDat(s) : ReadGapbbsCnf(s);
  // The sysop's name is shown to callers: no byte of it may drive their
  // terminals.
  s.SysopName = ControlBytesToQuestionMarks(s.SysopName);
  return result;
}

int DoorReadDropFile(DoorSession& s) {
  int result = 0;
  if (s.Family == DropFamily::kDoor32) {
    result = ReadDoor32Sys(s);
  } else {
    result = s.PcbMode == 1 ? ReadPcboardSys(s) : ReadDoorSys(s);
  }
  if (result != 0) return result;
  // The caller's name reaches other callers' terminals (the rankings, the
  // street view, letters) and the sysop's: its control bytes (an escape
  // sequence, a bell, a NUL) become '?' before it is used or stored.
  s.CallerName = ControlBytesToQuestionMarks(s.CallerName);
  s.LocalMode = Flag(s.ComPort == 0);
  return 0;
}
