/*
 * Byte-wise string helpers that keep no state: the trimming functions that return strings copy the
 * result of their view versions, FameColumn builds on the control-byte filter, and FromHexText
 * reads back what HexText writes.
 */
#include "common/text.h"

#include <algorithm>

// The result points into the caller's bytes, so it must not outlive them; tabs are kept.
std::string_view TrimView(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && text[begin] == ' ') ++begin;
  // Stopping at begin leaves an all-blank text empty and keeps end - begin from wrapping.
  size_t end = text.size();
  while (end > begin && text[end - 1] == ' ') --end;
  return text.substr(begin, end - begin);
}

std::string_view TrimRightView(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string TrimRight(std::string_view text) { return std::string(TrimRightView(text)); }

std::string ControlBytesToQuestionMarks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string PadRight(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string FameColumn(std::string text) {
  text = ControlBytesToQuestionMarks(text);
  std::replace(text.begin(), text.end(), '|', '/');
  return text;
}

std::string PadOrCut(std::string_view text, size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string HexText(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Upper-case digits are refused. An odd length leaves *out untouched, a bad digit leaves the bytes
// decoded before it. hex must not view *out, which is cleared first.
bool FromHexText(std::string_view hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  auto value = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "7f" gives 7 * 16 + 15 = 127.
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}
