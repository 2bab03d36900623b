#include "door/session/drop_files.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <utility>

#include "common/numbers.h"
#include "common/text.h"
#include "door/session/door_files.h"

namespace {

// Field offsets of GAPBBS.CNF.
constexpr size_t kGapSysopAt = 0, kGapSysopSize = 16;
constexpr size_t kGapGenDirAt = 206, kGapGenDirSize = 26;
constexpr size_t kGapBbsDirAt = 232, kGapBbsDirSize = 26;

// PCBOARD.DAT: lines skipped before the user-file path (line 29) and
// between it and the node line (line 90).
constexpr int kPcbDatSkipBeforeUserFile = 26;  // lines 3-28, 27 read but not used
constexpr int kPcbDatSkipBeforeNode = 60;      // lines 30-89

// Node lock files in BbsDir: either one marks a multi-node system.
constexpr const char* kLockFiles[] = {"DUMMYLOK.DAT", "DUMMY.LOK"};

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
  if (DoorFileMissing(path) || !ReadLeadingBytes(path, kGapbbsRecordLength, &data)) {
    return BbsDataResult::kMissing;
  }
  // A short record reads as if padded with blanks, like its fields.
  data.resize(kGapbbsRecordLength, ' ');
  std::string_view record(data);
  s.SysopName = DoorTrimField(record.substr(kGapSysopAt, kGapSysopSize));
  s.GenDir = DoorTrimField(record.substr(kGapGenDirAt, kGapGenDirSize));
  s.BbsDir = Trim(DoorTrimField(record.substr(kGapBbsDirAt, kGapBbsDirSize)));
  return BbsDataResult::kOk;
}

BbsDataResult ReadPcboardDat(DoorSession& s) {
  std::string path = FindFile(s.DropDir, "PCBOARD.DAT");
  TextLines lines;
  if (DoorFileMissing(path) || !lines.Load(path)) return BbsDataResult::kMissing;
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
  return BbsDataResult::kOk;
}

int ReadDoorSys(DoorSession& s) {
  std::string path = FindFile(s.DropDir, "DOOR.SYS");
  TextLines lines;
  if (DoorFileMissing(path) || !lines.Load(path)) return 1;

  std::string port = lines.Next();                                  // 1
  s.ComPort = port.size() >= 4 ? Numeric16(std::string_view(port).substr(3, 1)) : 0;
  s.CallerBaud = Numeric32(lines.Next());                           // 2
  s.DataBits = Numeric16(lines.Next());                             // 3
  s.Node = Numeric16(lines.Next());                                 // 4
  if (!NodeLockExists(s)) s.Node = 0;
  std::string speed = lines.Next();                                 // 5
  if (!speed.empty() && speed[0] == 'N') {
    s.PortSpeed = s.CallerBaud;
  } else if (!speed.empty() && speed[0] == 'Y') {
    s.PortSpeed = 19200;
  } else {
    s.PortSpeed = Numeric32(speed);
  }
  s.ScreenOn = Flag(StartsWithY(lines.Next()));                     // 6
  s.PrinterOn = Flag(StartsWithY(lines.Next()));                    // 7
  s.PageBell = Flag(StartsWithY(lines.Next()));                     // 8
  s.CallerAlarm = Flag(StartsWithY(lines.Next()));                  // 9
  s.CallerName = lines.Next();                                      // 10
  s.City = lines.Next();                                            // 11
  s.HomePhone = lines.Next();                                       // 12
  s.BusinessPhone = lines.Next();                                   // 13
  s.Password = DoorTrimField(lines.Next());                         // 14
  s.SecurityLevel = Numeric16(lines.Next());                        // 15
  s.TimesOn = Numeric32(lines.Next());                              // 16
  s.LastCallDate = lines.Next();                                    // 17
  lines.Next();                                                     // 18 seconds left
  s.MinutesAllowed = Numeric16(lines.Next());                       // 19
  s.Ansi = Flag(lines.Next() == "GR");                              // 20
  s.PageLength = Numeric16(lines.Next());                           // 21
  s.Expert = Flag(lines.Next() == "Y");                             // 22
  lines.Next();                                                     // 23 conferences
  lines.Next();                                                     // 24 conference exited
  s.ExpiryDate = lines.Next();                                      // 25
  s.RecordNumber = Numeric32(lines.Next());                         // 26
  lines.Next();                                                     // 27 protocol
  s.Uploads = Numeric32(lines.Next());                              // 28
  s.Downloads = Numeric32(lines.Next());                            // 29
  s.DownloadKToday = Numeric32(lines.Next());                       // 30
  s.DownloadKMax = Numeric32(lines.Next());                         // 31
  return 0;
}

// The caller's record in the PCBoard user file named by BbsDir. A file that
// cannot be read, or a record that is not wholly in it, changes nothing.
void ReadPcbUserRecord(DoorSession& s) {
  if (s.RecordNumber < 1) return;
  std::ifstream file(s.BbsDir, std::ios::binary);
  if (!file) return;
  auto offset = static_cast<std::streamoff>(s.RecordNumber - 1) *
                static_cast<std::streamoff>(kPcbUserRecordLength);
  std::string data(kPcbUserRecordLength, '\0');
  if (!file.seekg(offset) ||
      !file.read(data.data(), static_cast<std::streamsize>(data.size()))) {
    return;
  }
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
  if (DoorFileMissing(path) || !ReadLeadingBytes(path, kPcboardSysLength, &data)) return 1;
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

BbsDataResult DoorReadBbsData(DoorSession& s) {
  return s.PcbMode == 1 ? ReadPcboardDat(s) : ReadGapbbsCnf(s);
}

int DoorReadDropFile(DoorSession& s) {
  int result = s.PcbMode == 1 ? ReadPcboardSys(s) : ReadDoorSys(s);
  if (result != 0) return result;
  s.LocalMode = Flag(s.ComPort == 0);
  return 0;
}
