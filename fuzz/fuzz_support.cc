/*
 * Keeps a process's scratch files in one temporary directory and aborts when a check fails. Names
 * resolve through ScratchDir(), whose first call makes the directory and registers its removal at
 * exit. abort() skips exit handlers, so a failed check leaves the files behind.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string MakeScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nightfang-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

void RemoveScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
}

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string made = MakeScratchDir();
    return made;
  }();
  // Registered after dir is built: exit work runs in reverse order, so RemoveScratchDir still
  // finds the string alive.
  static const bool cleanup = [] { return std::atexit(RemoveScratchDir) == 0; }();
  (void)cleanup;
  return dir;
}

std::string ScratchPath(std::string_view name) {
  return ScratchDir() + "/" + std::string(name);
}

void WriteScratch(std::string_view name, std::string_view bytes) {
  // A new file rather than a truncated one: ext4 flushes a file to disk
  // when it is truncated and written again, which would make every run
  // wait for the disk.
  RemoveScratch(name);
  std::ofstream out(ScratchPath(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Require(static_cast<bool>(out), "cannot write a scratch file");
}

void RemoveScratch(std::string_view name) {
  std::error_code ec;
  std::filesystem::remove(ScratchPath(name), ec);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A missing or empty file inserts nothing, and both give "".
  bytes << in.rdbuf();
  return bytes.str();
}

void Require(bool holds, std::string_view what) {
  if (holds) return;
  // The precision bounds the print, as a string_view need not end in NUL.
  std::fprintf(stderr, "\nBROKEN: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}
