#include "door/session/door32.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "door/session/door_error.h"
#include "door/session/door_files.h"
#include "door/session/drop_files.h"

namespace {

// The next line, or a blank one past the end of the file.
std::string NextOrBlank(TextLines& lines) { return lines.AtEnd() ? std::string() : lines.Next(); }

}  // namespace

int ReadDoor32Sys(DoorSession& s) {
  const std::string path = FindFile(s.DropDir, "DOOR32.SYS");
  TextLines lines;
  if (const FileOpen opened = lines.Open(path); opened != FileOpen::kOpened) {
    return opened == FileOpen::kNotRegular ? kDropFileNotRegular : kDropFileMissing;
  }
  std::string line[kDoor32Lines + 1];
  for (int n = 1; n <= kDoor32Lines; ++n) line[n] = NextOrBlank(lines);

  s.CommType = Numeric16(line[kDoor32CommType]);
  s.CommHandle = Numeric32(line[kDoor32Handle]);
  s.CallerBaud = Numeric32(line[kDoor32Baud]);
  s.PortSpeed = s.CallerBaud;
  s.RecordNumber = Numeric32(line[kDoor32RecordNumber]);
  // The real name, as DOOR.SYS gives it, so that a caller keeps his player
  // when his BBS changes from one drop file to the other.
  s.CallerName = line[kDoor32RealName];
  s.SecurityLevel = Numeric16(line[kDoor32Security]);
  s.MinutesAllowed = Numeric16(line[kDoor32MinutesLeft]);
  const int16_t emulation = Numeric16(line[kDoor32Emulation]);
  s.Ansi = emulation >= 1 && emulation <= 4 ? 1 : 0;
  // Taken as written: the BBS that writes DOOR32.SYS knows its nodes, and
  // there is no BBS directory to look for lock files in.
  s.Node = Numeric16(line[kDoor32Node]);
  s.DropNode = s.Node;
  s.ComPort = s.CommType == kCommLocal ? 0 : 1;
  return 0;
}

int16_t Door32PageLength(const std::optional<std::string>& setting) {
  if (!setting || setting->empty()) return kDoor32DefaultPageLength;
  int value = -1;
  const char* end = setting->data() + setting->size();
  const auto r = std::from_chars(setting->data(), end, value);
  if (r.ec != std::errc() || r.ptr != end || value < 0 || value > 32767) {
    return kDoor32DefaultPageLength;
  }
  return static_cast<int16_t>(value);
}

std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  // The directory is read with the kernel's call and a small buffer of its
  // own: opendir's 32 kB buffer would stay with the door's heap for the
  // whole session, for the few entries a BBS hands down.
  const int own = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own >= 0) {
    alignas(dirent64) char buffer[1024];
    for (;;) {
      const long got = syscall(SYS_getdents64, own, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        int fd = -1;
        const char* name = entry->d_name;
        const char* end = name + std::char_traits<char>::length(name);
        const auto r = std::from_chars(name, end, fd);
        if (r.ec == std::errc() && r.ptr == end && fd != own) fds.push_back(fd);
      }
    }
    close(own);
  } else {
    // Without /proc: every number a BBS would hand down, one by one.
    constexpr int kHighestLooked = 1024;
    for (int fd = 0; fd < kHighestLooked; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
    }
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::string Door32LineProblem(const DoorSession& s, const std::optional<std::string>& doorcom,
                              const std::optional<std::vector<int>>& inherited) {
  if (s.CommType == kCommLocal) return "";
  if (s.CommType != kCommSerial && s.CommType != kCommTelnet) {
    return "DOOR32.SYS Comm Type " + std::to_string(s.CommType) + " Is Not 0, 1 Or 2";
  }
  if (s.CommType == kCommSerial || (doorcom && !doorcom->empty())) return "";
  const std::string handle = "DOOR32.SYS Handle " + std::to_string(s.CommHandle);
  const bool handedDown =
      !inherited || std::binary_search(inherited->begin(), inherited->end(), s.CommHandle);
  struct stat st {};
  if (s.CommHandle < 0 || !handedDown || fstat(s.CommHandle, &st) != 0) {
    return handle + " Is Not An Open Descriptor";
  }
  // The door's own files are open by now too: a number that names one of
  // them (or any other file) is no caller's line.
  if (!S_ISSOCK(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    return handle + " Is Not A Socket Or Terminal";
  }
  return "";
}

std::optional<int> Door32TelnetHandle(const std::string& configPath,
                                      const std::optional<std::string>& doormod,
                                      const std::optional<std::string>& doorcom) {
  if (DropFamilyFor(doormod) != DropFamily::kDoor32 || (doorcom && !doorcom->empty())) {
    return std::nullopt;
  }
  if (configPath.empty() || DoorFileMissing(configPath) == 1) return std::nullopt;
  DoorSession s;
  try {
    ReadBbsConfigFile(configPath, s);
    if (ReadDoor32Sys(s) != 0) return std::nullopt;
  } catch (const DoorError&) {
    return std::nullopt;  // the session start reports it
  }
  if (s.CommType != kCommTelnet) return std::nullopt;
  return s.CommHandle;
}
