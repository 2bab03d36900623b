/*
 * Handles packets as files: naming them, listing and writing them, and moving bad ones to
 * quarantine, besides adding to the league's log. PacketFileName builds names that
 * IsPacketFileName accepts, and InboxFiles lists only such names. A directory that cannot be
 * opened counts as empty in the listing and in the quarantine count, without an error.
 */
#include "league/mailbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sodium.h>

#include "common/game_file.h"
#include "common/paths.h"
#include "common/regular_file.h"
#include "common/log_file.h"
#include "records/league_files.h"

namespace {

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A copy of from as to (a new file), for a quarantine on another file
// system than the inbox.
bool CopyFile(const std::string& from, const std::string& to) {
  std::string bytes, err;
  if (!ReadSmallFile(from, 64 << 20, &bytes, &err)) return false;
  // O_EXCL makes the copy fail rather than overwrite a file that took the name in the meantime.
  const RegularFile made = OpenGameFile(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0640);
  if (made.result != FileOpen::kOpened) return false;
  // Synced before success is reported, because the caller then removes the only other copy.
  const bool ok = WriteAll(made.fd, bytes) && ::fsync(made.fd) == 0;
  ::close(made.fd);
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

bool IsPacketFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  // The last suffix counts, and something must stand before it. After it may come nothing or a dot
  // and digits: ".2" passes, while ".tmp" or a lone dot does not.
  const size_t at = name.rfind(kPacketSuffix);
  if (at == std::string::npos || at == 0) return false;
  const std::string rest = name.substr(at + std::strlen(kPacketSuffix));
  return rest.empty() || (rest[0] == '.' && AllDigits(rest.substr(1)));
}

std::vector<std::string> InboxFiles(const std::string& inbox) {
  std::vector<std::string> names;
  DIR* d = ::opendir(inbox.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    if (IsPacketFileName(e->d_name)) names.push_back(e->d_name);
  }
  ::closedir(d);
  // readdir promises no order. This one is by text, so sequence 10 sorts before 9; the link layer
  // holds a packet that comes early.
  std::sort(names.begin(), names.end());
  return names;
}

std::string PacketFileName(const std::string& league, uint64_t seq) {
  char random[9];
  // Eight hex digits and the terminator fill the nine bytes. The random part gives a resend of the
  // same sequence a name of its own.
  std::snprintf(random, sizeof random, "%08x", randombytes_random());
  std::string lower = league;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // League "ABC" with sequence 12 gives "abc-12-", the eight digits and the suffix; an
  // acknowledgement alone has "a" in place of the number.
  return lower + "-" + (seq == 0 ? std::string("a") : std::to_string(seq)) + "-" + random +
         kPacketSuffix;
}

bool WriteOutbox(const std::string& outbox, const std::string& name, const std::string& bytes,
                 std::string* err) {
  return ReplaceFile(outbox, name, bytes, 0644, err);
}

bool Quarantine(const std::string& dir, const std::string& path, std::string* moved,
                std::string* err) {
  const std::string q = JoinPath(dir, kQuarantineDir);
  struct stat qs {};
  if (::lstat(q.c_str(), &qs) != 0 && !MakeGameDirectory(q, err)) return false;
  const std::string name = BaseName(path);
  for (int n = 0; n < 1000; ++n) {
    // Earlier files of the same name are kept: the tries run from the plain name through "~1" up
    // to "~999", then give up.
    const std::string to = JoinPath(q, n == 0 ? name : name + "~" + std::to_string(n));
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) continue;
    // rename cannot cross file systems (EXDEV). The file is then copied, and the original is
    // removed only once the copy is complete, so a failed copy leaves it where it was.
    if (::rename(path.c_str(), to.c_str()) == 0 ||
        (errno == EXDEV && CopyFile(path, to) && ::unlink(path.c_str()) == 0)) {
      *moved = to;
      return true;
    }
    *err = "cannot move " + path + " to " + to + ": " + std::strerror(errno);
    return false;
  }
  *err = "no free name in " + q + " for " + name;
  return false;
}

int QuarantinedCount(const std::string& dir) {
  int count = 0;
  DIR* d = ::opendir(JoinPath(dir, kQuarantineDir).c_str());
  if (d == nullptr) return 0;
  while (const dirent* e = ::readdir(d)) {
    // Skips "." and ".." along with other dot names.
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(d);
  return count;
}

bool LeagueLog(const std::string& dir, const LocalTime& now, const std::string& text,
               std::string* err) {
  return AppendSessionLog(JoinPath(dir, kLeagueLogName), JoinPath(dir, kLeagueLogOldName),
                          LogStamp(now) + " " + text, kSessionLogLimit, err);
}
