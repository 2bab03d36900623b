// Helpers shared by the fuzz targets: a scratch directory for the readers
// that take a path, and a check that reports a broken property the way
// libFuzzer reports a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A directory of this process, made on first use and removed at exit.
const std::string& ScratchDir();

// path of name in the scratch directory.
std::string ScratchPath(std::string_view name);

// Writes bytes as the whole file name in the scratch directory.
void WriteScratch(std::string_view name, std::string_view bytes);

// Removes name from the scratch directory when it is there.
void RemoveScratch(std::string_view name);

// The whole file, or "" when it cannot be read.
std::string ReadWhole(const std::string& path);

// Ends the process with the message when the property does not hold; the
// fuzzer keeps the input that broke it.
void Require(bool holds, std::string_view what);

// The fuzzer's bytes as text.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}
