// Finding and reading the files a BBS hands over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// dir joined to name with "/"; a trailing "/" or "\" on dir is accepted.
// An empty dir gives the name itself.
std::string JoinPath(std::string_view dir, std::string_view name);

// True when something exists at path (a file that may not be readable).
bool FileExists(const std::string& path);

// The path of name in dir as it exists: the exact name first, then the name
// in lower case (Linux BBSes often write lower-case drop files). When
// neither exists, the exact path.
std::string FindFile(std::string_view dir, std::string_view name);

// 1 when the file cannot be opened for reading, else 0.
int DoorFileMissing(const std::string& path);

// A character 0 in the last position becomes a blank, then trailing blanks
// are removed.
std::string DoorTrimField(std::string_view text);

// Reads a text file line by line, whole lines with blanks and commas; a
// line ends with LF, and a carriage return before it is not part of the
// line. Reading a line past the end throws DoorError kErrorInputPastEnd.
class TextLines {
 public:
  // False when the file cannot be read.
  bool Load(const std::string& path);
  std::string Next();
  bool AtEnd() const { return next_ >= lines_.size(); }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

// The leading bytes of a binary file, at most count. False when the file
// cannot be read.
bool ReadLeadingBytes(const std::string& path, size_t count, std::string* out);

// The numeric value of a text: its leading number after leading blanks,
// rounded half to even, 0 when there is none. A value outside the field's
// range throws DoorError kErrorOverflow.
int16_t Numeric16(std::string_view text);
int32_t Numeric32(std::string_view text);
