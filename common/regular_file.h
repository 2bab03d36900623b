// Opening the files the programs read. A FIFO, a device or a directory put
// where a file belongs would otherwise block in open (a FIFO waits for a
// writer) or feed endless data; such a path is refused instead.
#pragma once

#include <fcntl.h>

#include <optional>
#include <string>
#include <string_view>

enum class FileOpen {
  kOpened,
  kMissing,     // nothing there, or it cannot be opened (errno says why)
  kNotRegular,  // something is there, but not a regular file (nor, with
                // O_NOFOLLOW, a symbolic link)
};

struct RegularFile {
  FileOpen result = FileOpen::kMissing;
  int fd = -1;    // the open descriptor when kOpened, else -1
  int error = 0;  // errno of the failed open when kMissing
};

// Opens path with flags (O_RDONLY, O_RDWR, O_CREAT and the like) without
// waiting, keeps it only when it is a regular file, and hands it back in
// blocking mode and close-on-exec. The caller closes fd. A file the call
// may create in the game directory is opened by OpenGameFile
// (common/game_file.h) instead.
RegularFile OpenRegularFile(const std::string& path, int flags, int mode = 0644);

// The same for reading only.
inline RegularFile OpenRegularFileForReading(const std::string& path) {
  return OpenRegularFile(path, O_RDONLY);
}

// "NAME is not a regular file", the message for kNotRegular.
std::string NotRegularFileMessage(const std::string& name);

// The whole file at path; nullopt when it is missing or unreadable, with
// *notRegular set (when given) when something that is no file (a FIFO, a
// device, a directory) stands in its place: it is never opened for
// reading. A read that fails part way keeps what came before it.
std::optional<std::string> ReadRegularFile(const std::string& path, bool* notRegular = nullptr);

// Reads fd to its end into *bytes; false on a read failure.
bool ReadAll(int fd, std::string* bytes);
// Writes all of bytes to fd, going on after short writes and signals;
// false when the write fails.
bool WriteAll(int fd, std::string_view bytes);
// Reads up to count bytes of fd from offset at into data, going on after
// short reads and signals; returns how many it read (fewer at the end of
// the file or on a read failure).
size_t ReadAt(int fd, size_t at, char* data, size_t count);
