// Finding and reading the files a BBS hands over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/regular_file.h"

// dir joined to name with "/"; a trailing "/" or "\" on dir is accepted.
// An empty dir gives the name itself.
std::string JoinPath(std::string_view dir, std::string_view name);

// True when something exists at path (a file that may not be readable).
bool FileExists(const std::string& path);

// The path of name in dir as it exists: the exact name first, then the name
// in lower case (Linux BBSes often write lower-case drop files). When
// neither exists, the exact path.
std::string FindFile(std::string_view dir, std::string_view name);

// Whether the file can be opened for reading: kOpened (and closed again),
// kMissing, or kNotRegular for a FIFO, device or directory.
FileOpen DoorFileState(const std::string& path);

// 1 when the file cannot be opened for reading or is not a regular file,
// else 0.
int DoorFileMissing(const std::string& path);

// A character 0 in the last position becomes a blank, then trailing blanks
// are removed.
std::string DoorTrimField(std::string_view text);

// The longest line a text reader keeps; the rest of a longer line is read
// past and dropped, so that a file's size never sets the memory it takes.
inline constexpr size_t kMaxTextLine = 1024;

// Reads a text file line by line as the lines are asked for, whole lines
// with blanks and commas (cut at kMaxTextLine bytes); a line ends with LF,
// and a carriage return before it is not part of the line. Reading a line
// past the end throws DoorError kErrorInputPastEnd.
class TextLines {
 public:
  TextLines() = default;
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;
  ~TextLines();

  // Opens the file; anything but kOpened leaves no lines to read.
  FileOpen Open(const std::string& path);
  // False when the file cannot be read.
  bool Load(const std::string& path) { return Open(path) == FileOpen::kOpened; }
  std::string Next();
  bool AtEnd();

 private:
  // Makes at least one unread byte wait in the buffer; false at the end of
  // the file (or on a read error, which ends the file there).
  bool Fill();
  void Close();

  int fd_ = -1;
  std::string buffer_;
  size_t at_ = 0;
  int linesRead_ = 0;
};

// The leading bytes of a binary file, at most count. Anything but kOpened
// leaves out empty; a read error counts as a missing file.
FileOpen ReadLeadingBytes(const std::string& path, size_t count, std::string* out);

// The numeric value of a text: its leading number after leading blanks,
// rounded half to even, 0 when there is none. A value outside the field's
// range throws DoorError kErrorOverflow.
int16_t Numeric16(std::string_view text);
int32_t Numeric32(std::string_view text);
