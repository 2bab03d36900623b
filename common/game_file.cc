#include "common/game_file.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The directory a path names its file in ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether this process may give files to any owner (root, or a process
// granted the capability alone).
bool MayChangeOwners() {
  struct __user_cap_header_struct header {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[0].effective & (1u << CAP_CHOWN)) != 0;
}

bool InGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd pw {}, *found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "user " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  struct group gr {}, *found = nullptr;
  if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return "group " + std::to_string(gid);
}

// Gives what fd holds the owner and group of the directory it was made in
// (dirStat) and a mode with the owner's bits in want. False when the owner
// or group cannot be changed.
bool GiveAway(int fd, const struct stat& dirStat, mode_t want) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if ((st.st_uid != dirStat.st_uid || st.st_gid != dirStat.st_gid) &&
      ::fchown(fd, dirStat.st_uid, dirStat.st_gid) != 0) {
    return false;
  }
  // The umask may have taken the owner's own bits away; the change of
  // owner leaves the rest of the mode as the umask made it.
  const mode_t mode = st.st_mode & 07777;
  if ((mode & want) != want && ::fchmod(fd, mode | want) != 0) return false;
  return true;
}

}  // namespace

bool CanMakeGameFiles(const std::string& dir, std::string* err) {
  const std::string path = dir.empty() ? "." : dir;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *err = "cannot examine the game directory " + path + ": " + std::strerror(errno);
    return false;
  }
  if (MayChangeOwners()) return true;
  const std::string owner = UserName(st.st_uid);
  if (::geteuid() != st.st_uid) {
    *err = "the game directory " + path + " belongs to " + owner + ", and what is made there must be " +
           owner + "'s: run this as " + owner;
    return false;
  }
  // A new file gets the process's group, or the directory's where its
  // set-group-ID bit is on; the owner can hand it to any group he is in.
  if ((st.st_mode & S_ISGID) == 0 && !InGroup(st.st_gid)) {
    *err = "the game directory " + path + " has the group " + GroupName(st.st_gid) + ", which " +
           owner + " is not in, and what is made there must be that group's: run this as root, "
           "or give the directory a group of " + owner + "'s";
    return false;
  }
  return true;
}

namespace {

// A file just made (made.fd) given to the owner of its directory; on
// failure it is removed again. A function of its own, so that its status
// buffers take stack only when a file is made, not on every open of one
// that is there.
[[gnu::noinline]] RegularFile GiveMadeFileAway(const std::string& path, RegularFile made) {
  struct stat dirStat {};
  if (::stat(DirectoryOf(path).c_str(), &dirStat) != 0 ||
      !GiveAway(made.fd, dirStat, S_IRUSR | S_IWUSR)) {
    const int error = errno == 0 ? EPERM : errno;
    ::unlink(path.c_str());
    ::close(made.fd);
    RegularFile refused;
    refused.error = error;
    return refused;
  }
  return made;
}

}  // namespace

RegularFile OpenGameFile(const std::string& path, int flags, int mode) {
  if ((flags & O_CREAT) == 0) return OpenRegularFile(path, flags, mode);
  const bool exclusive = (flags & O_EXCL) != 0;
  // An existing file is opened as it is; a missing one is created apart
  // (O_EXCL), so that only a file this call made is given away. Another
  // process may create or remove the file in between: then again.
  for (int attempt = 0;; ++attempt) {
    if (!exclusive) {
      RegularFile existing = OpenRegularFile(path, flags & ~O_CREAT, mode);
      if (existing.result != FileOpen::kMissing || existing.error != ENOENT) return existing;
    }
    RegularFile made = OpenRegularFile(path, flags | O_EXCL, mode);
    if (made.result == FileOpen::kMissing && made.error == EEXIST && !exclusive && attempt < 8) {
      continue;
    }
    if (made.result != FileOpen::kOpened) return made;
    return GiveMadeFileAway(path, made);
  }
}

bool WriteGameFile(const std::string& path, int flags, std::string_view bytes, std::string* err) {
  const RegularFile file = OpenGameFile(path, flags | O_WRONLY | O_CREAT, 0644);
  if (file.result == FileOpen::kNotRegular) {
    *err = NotRegularFileMessage(path);
    return false;
  }
  if (file.result != FileOpen::kOpened) {
    *err = path + ": " + std::strerror(file.error);
    return false;
  }
  bool ok = WriteAll(file.fd, bytes);
  if (!ok) *err = path + ": " + std::strerror(errno);
  if (::close(file.fd) != 0 && ok) {
    *err = path + ": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

GameFileReplaced ReplaceGameFile(const std::string& temp, const std::string& path,
                                 std::string_view bytes, int mode) {
  const RegularFile made = OpenGameFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (made.result != FileOpen::kOpened) {
    return {made.result == FileOpen::kNotRegular ? GameFileReplace::kNotRegular
                                                 : GameFileReplace::kCreate,
            made.error};
  }
  const bool written = WriteAll(made.fd, bytes) && ::fsync(made.fd) == 0;
  const int writeErrno = errno;
  ::close(made.fd);
  if (!written) {
    ::unlink(temp.c_str());
    return {GameFileReplace::kWrite, writeErrno};
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int renameErrno = errno;
    ::unlink(temp.c_str());
    return {GameFileReplace::kRename, renameErrno};
  }
  return {};
}

bool MakeGameDirectory(const std::string& path, std::string* err) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    *err = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat dirStat {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool given = fd >= 0 && ::stat(DirectoryOf(path).c_str(), &dirStat) == 0 &&
                     GiveAway(fd, dirStat, S_IRWXU);
  if (!given) {
    *err = "cannot give " + path + " the game directory's owner: " + std::strerror(errno);
    ::rmdir(path.c_str());
  }
  if (fd >= 0) ::close(fd);
  return given;
}
