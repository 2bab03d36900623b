// Standard error as the door writes to it: the lines a BBS logs (the
// session log's lines, a headless console's notices, warnings). Whoever
// holds the other end may not read it (a pipe the BBS drains only after
// the door, a terminal stopped by XOFF): a line is written as far as it
// is taken at once and the rest dropped, so that the caller never waits
// for it. nightfang.log keeps every session log line whole.
#pragma once

#include <string_view>

// A description of descriptor fd of the door's own, opened again through
// /proc with O_NONBLOCK and the file's append mode, so that the one shared
// with other processes (the BBS, the sysop's shell) keeps its blocking
// mode; -1 when fd cannot be opened again (a socket, no /proc). Never a
// different file than fd's.
int ReopenNonBlocking(int fd);

class ErrorOutput {
 public:
  // Over standard error as the door found it.
  ErrorOutput();
  ~ErrorOutput();
  ErrorOutput(const ErrorOutput&) = delete;
  ErrorOutput& operator=(const ErrorOutput&) = delete;

  // "nightfang: " (the program's name), text and a line end, as far as
  // standard error takes them now.
  void Line(std::string_view text);
  // Bytes as they are, as far as standard error takes them now.
  void Write(std::string_view bytes);

 private:
  int fd_ = 2;
  bool own_ = false;      // fd_ is a description of our own, non-blocking
  bool socket_ = false;   // standard error is a socket: sent without waiting
  bool regular_ = false;  // a file or /dev/null: never holds a write up
};
