#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

RegularFile OpenRegularFile(const std::string& path, int flags, int mode) {
  RegularFile file;
  // O_NONBLOCK makes open return at once on a FIFO with no writer or a
  // device that waits for a line; O_NOCTTY keeps a terminal from becoming
  // the program's controlling terminal.
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // With O_NOFOLLOW a symbolic link in the file's place is refused as
    // any other thing that is not a file.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
      file.result = FileOpen::kNotRegular;
      return file;
    }
    file.error = errno;
    return file;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    file.error = errno;
    ::close(fd);
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    file.result = FileOpen::kNotRegular;
    return file;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    file.error = errno;
    ::close(fd);
    return file;
  }
  file.result = FileOpen::kOpened;
  file.fd = fd;
  return file;
}

std::string NotRegularFileMessage(const std::string& name) {
  return name + " is not a regular file";
}

namespace {

// The first block read from a file whose size is not known (a pipe).
constexpr size_t kFirstReadBlock = 512;

}  // namespace

bool ReadAll(int fd, std::string* bytes) {
  bytes->clear();
  // Read straight into the string, in blocks sized for the file as it
  // stands (one more byte shows its end): no buffer of the worst case's
  // size, on the stack or the heap, for the small files most reads are.
  struct stat st {};
  size_t block = kFirstReadBlock;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) block = static_cast<size_t>(st.st_size) + 1;
  for (;;) {
    const size_t used = bytes->size();
    bytes->resize(used + block);
    const ssize_t n = ::read(fd, bytes->data() + used, block);
    bytes->resize(used + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    block = std::max(block, bytes->size());  // a file that grows: blocks double
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

size_t ReadAt(int fd, size_t at, char* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, data + done, count - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

std::optional<std::string> ReadRegularFile(const std::string& path, bool* notRegular) {
  const RegularFile file = OpenRegularFileForReading(path);
  if (notRegular != nullptr) *notRegular = file.result == FileOpen::kNotRegular;
  if (file.result != FileOpen::kOpened) return std::nullopt;
  std::string bytes;
  // A read that fails part way keeps what came before it, as a short file.
  ReadAll(file.fd, &bytes);
  ::close(file.fd);
  return bytes;
}
