// A door context over the fakes, for the door layer's own tests: a call
// with a filled session record, local until Remote() gives it a line.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "door/door.h"
#include "tests/fakes.h"

inline constexpr std::string_view kEsc = "\x1b";

class DoorTest : public testing::Test {
 protected:
  DoorTest() {
    Platform p;
    p.console = &console;
    p.clock = &clock;
    p.openChannel = [this](const DoorSession&, std::string* err) -> std::unique_ptr<Channel> {
      ++opens;
      if (openFails) {
        *err = "cannot open the line";
        return nullptr;
      }
      auto channel = std::make_unique<FakeChannel>(clock);
      line = channel.get();
      return channel;
    };
    p.env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    DoorInit(d, p);
    DoorSession& s = d.s;
    s.BbsName = "Test BBS";
    s.CallerName = "John Smith";
    s.MinutesAllowed = 60;
    s.Ansi = 1;
    s.LocalMode = 1;
    s.LogonTime = "14:00";
    s.SessionStart = s.Now = s.LastActivity = DoorClock(d);
  }

  // Gives the call a caller's line.
  FakeChannel& Remote() {
    auto channel = std::make_unique<FakeChannel>(clock);
    line = channel.get();
    d.channel = std::move(channel);
    d.s.LocalMode = 0;
    return *line;
  }

  // Runs f; the exit status it ended the session with, or -1 when it
  // returned.
  template <typename F>
  int ExitStatus(F f) {
    try {
      f();
    } catch (const DoorExit& e) {
      return e.status;
    }
    return -1;
  }

  FakeClock clock;
  FakeConsole console{clock};
  FakeChannel* line = nullptr;
  DoorContext d;
  std::map<std::string, std::string> env;
  bool openFails = false;
  int opens = 0;
};

inline int Count(const std::string& haystack, std::string_view needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// A directory of its own for a test's files, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nfdoorXXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};
