/*
 * Reads and writes fixed-length records by position, through a descriptor that RecordFile owns and
 * a mapping that RecordView owns. Open sets the record length from which the other methods work
 * out their offsets. Failures after that are thrown as RecordError with the path in front, while
 * Open itself reports through *err. Nothing here locks the file; keeping other writers out is up
 * to the caller.
 */
#include "records/record_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "common/game_file.h"

RecordFile::RecordFile(RecordFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      length_(std::exchange(other.length_, 0)),
      path_(std::move(other.path_)) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before it is replaced, or it would leak; the
    // self-assignment test keeps a file from closing itself.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    length_ = std::exchange(other.length_, 0);
    path_ = std::move(other.path_);
  }
  return *this;
}

RecordFile::~RecordFile() { Close(); }

bool RecordFile::Open(const std::string& path, size_t recordLength,
                      std::string* err) {
  // Whatever was open is closed first, so a failed Open leaves the object closed, not on its
  // earlier file.
  Close();
  // Count divides by the record length, so 0 must not get in.
  if (recordLength == 0) {
    *err = path + ": record length 0";
    return false;
  }
  // A FIFO or device in the file's place would block the open or the
  // reads: only a regular file is taken. A new file belongs to the game
  // directory's owner, whoever runs the program.
  const RegularFile file = OpenGameFile(path, O_RDWR | O_CREAT, 0644);
  if (file.result == FileOpen::kNotRegular) {
    *err = path + ": not a regular file";
    return false;
  }
  if (file.result != FileOpen::kOpened) {
    *err = path + ": " + std::strerror(file.error);
    return false;
  }
  fd_ = file.fd;
  length_ = recordLength;
  path_ = path;
  return true;
}

void RecordFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Marks the file as closed, so that a second Close, or the destructor after it, does not close
    // a descriptor number that has since been reused. The path stays, for the "not open" messages.
    fd_ = -1;
  }
}

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw RecordError(path + ": " + what);
}

[[noreturn]] void FailErrno(const std::string& path, const std::string& what) {
  Fail(path, what + ": " + std::strerror(errno));
}

}  // namespace

int RecordFile::Count() const {
  if (fd_ < 0) Fail(path_, "not open");
  struct stat st;
  if (::fstat(fd_, &st) != 0) FailErrno(path_, "stat");
  // The division drops a partial record at the end: 300 bytes of 128-byte records count as 2.
  off_t count = st.st_size / static_cast<off_t>(length_);
  if (count > INT_MAX) Fail(path_, "too many records");
  return static_cast<int>(count);
}

RecordView::RecordView(RecordView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      length_(std::exchange(other.length_, 0)),
      count_(std::exchange(other.count_, 0)) {}

RecordView& RecordView::operator=(RecordView&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    length_ = std::exchange(other.length_, 0);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

RecordView::~RecordView() { Release(); }

void RecordView::Release() {
  // An empty view has no mapping, so there is nothing to unmap.
  if (mapped_ > 0) ::munmap(const_cast<char*>(data_), mapped_);
  data_ = nullptr;
  mapped_ = 0;
  count_ = 0;
}

RecordView RecordFile::View(int upTo) const {
  RecordView view;
  view.length_ = length_;
  const int count = std::min(Count(), std::max(upTo, 0));
  // mmap refuses a length of 0, so an empty file, or an upTo of 0 or less, gives an empty view.
  if (count == 0) return view;
  const size_t bytes = static_cast<size_t>(count) * length_;
  // The page cache's own pages, mapped as a scan first touches them (the
  // kernel maps their neighbours with each fault): no copy of the file.
  void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd_, 0);
  if (at == MAP_FAILED) FailErrno(path_, "map");
  // From here the view owns the mapping, which stays valid even after the file is closed.
  view.data_ = static_cast<const char*>(at);
  view.mapped_ = bytes;
  view.count_ = count;
  return view;
}

std::string RecordFile::Read(int n) const {
  if (fd_ < 0) Fail(path_, "not open");
  if (n < 1) Fail(path_, "bad record number " + std::to_string(n));
  off_t offset = static_cast<off_t>(n - 1) * static_cast<off_t>(length_);
  std::string bytes(length_, '\0');
  size_t done = 0;
  while (done < length_) {
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped; a signal
    // that interrupts it just repeats the call.
    ssize_t got = ::pread(fd_, bytes.data() + done, length_ - done,
                          offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      FailErrno(path_, "read record " + std::to_string(n));
    }
    if (got == 0) break;  // end of file: the record comes back short
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

void RecordFile::Write(int n, std::string_view bytes) {
  if (fd_ < 0) Fail(path_, "not open");
  if (n < 1) Fail(path_, "bad record number " + std::to_string(n));
  if (bytes.size() != length_) {
    Fail(path_, "record of " + std::to_string(bytes.size()) +
                    " bytes, expected " + std::to_string(length_));
  }
  // Widened to off_t before multiplying, so that a large file does not overflow int. Writing
  // beyond the end is allowed, and the gap reads as zero bytes: a 128-byte record 3 in an empty
  // file leaves 256 of them before it.
  off_t offset = static_cast<off_t>(n - 1) * static_cast<off_t>(length_);
  size_t done = 0;
  while (done < length_) {
    ssize_t put = ::pwrite(fd_, bytes.data() + done, length_ - done,
                           offset + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      FailErrno(path_, "write record " + std::to_string(n));
    }
    if (put == 0) {
      // A write that makes no progress is an error, as the loop would otherwise never end.
      Fail(path_, "write record " + std::to_string(n) + ": nothing written");
    }
    done += static_cast<size_t>(put);
  }
}

int RecordFile::Append(std::string_view bytes) {
  // The count and the write are two steps: another process appending between them would get the
  // same number, so the caller must hold off other writers.
  int n = Count() + 1;
  Write(n, bytes);
  return n;
}

void RecordFile::Truncate(int count) {
  if (fd_ < 0) Fail(path_, "not open");
  if (count < 0) Fail(path_, "bad record count " + std::to_string(count));
  const off_t size = static_cast<off_t>(count) * static_cast<off_t>(length_);
  int rc;
  do {
    // ftruncate also lengthens: a count above the present one would add records of zero bytes.
    rc = ::ftruncate(fd_, size);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) FailErrno(path_, "truncate");
}
