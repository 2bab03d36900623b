// Files of fixed-length records with no header. Record n (from 1) occupies
// bytes (n - 1) * length to n * length - 1; the count is the file length
// divided by the record length (a partial record at the end is not counted
// and is overwritten by the next append).
#pragma once

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

// An unexpected failure to read or write a record file. The game's error
// handler catches it ("An error has accured, ...").
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every whole record of a file as it stood when the view was made, over a
// read-only mapping of the file: one system call for a whole scan, and no
// copy. The mapping shows the file as it is, so what it shows is only one
// moment's file while no other holder writes: a reader keeps its shared
// world section around every use of the view (and the file never shrinks
// under a shared section, as every cut is made under the exclusive one).
class RecordView {
 public:
  RecordView() = default;
  RecordView(const RecordView&) = delete;
  RecordView& operator=(const RecordView&) = delete;
  RecordView(RecordView&& other) noexcept;
  RecordView& operator=(RecordView&& other) noexcept;
  ~RecordView();

  int Count() const { return count_; }
  // The bytes of record n, 1 <= n <= Count(): always one whole record.
  std::string_view Record(int n) const {
    return {data_ + static_cast<size_t>(n - 1) * length_, length_};
  }

 private:
  friend class RecordFile;
  void Release();
  const char* data_ = nullptr;
  size_t mapped_ = 0;
  size_t length_ = 0;
  int count_ = 0;
};

class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  ~RecordFile();

  // Opens the file for reading and writing, creating it empty when it does
  // not exist. Returns false with *err set when it cannot be opened.
  bool Open(const std::string& path, size_t recordLength, std::string* err);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  size_t RecordLength() const { return length_; }
  const std::string& Path() const { return path_; }

  // Number of whole records in the file. Throws RecordError on failure.
  int Count() const;

  // The bytes of record n (n >= 1). A record wholly or partly beyond the
  // end of the file comes back short (possibly empty); the layout decoders
  // read missing bytes as blanks in text fields and zeros in numbers.
  std::string Read(int n) const;

  // Records 1 to Count() (at most upTo) in one view. Throws RecordError
  // on failure.
  RecordView View(int upTo = INT_MAX) const;

  // Writes record n (n >= 1); bytes must be exactly one record long.
  void Write(int n, std::string_view bytes);

  // Cuts the file to its first count records (a failed append's remains).
  void Truncate(int count);

  // Writes the record as number Count() + 1 and returns that number.
  int Append(std::string_view bytes);

 private:
  int fd_ = -1;
  size_t length_ = 0;
  std::string path_;
};
