// The help and menu texts shipped with the game: they go to the caller
// byte for byte, so line ends, widths and character sets must be right.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "game/game.h"

namespace {

struct TextFile {
  const char* name;
  bool ansi;  // the G variant: colour sequences and CP437 line art
};
constexpr TextFile kTextFiles[] = {
    {"HELP", false},   {"HELPG", true},   {"menu1", false},  {"menu1G", true},
    {"HELPL", false},  {"HELPLG", true},  {"menu1L", false}, {"menu1LG", true}};

std::string ReadData(const std::string& name) {
  std::ifstream in(std::string(NIGHTFANG_SOURCE_DIR) + "/data/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name << " is missing";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The text as the caller sees it: ANSI sequences (ESC [ parameters and a
// final byte) removed.
std::string Visible(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      i = j;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = bytes.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines.push_back(bytes.substr(start, at - start));
  }
  return lines;
}

TEST(DataFilesTest, LineEndsWidthsAndCharacters) {
  for (const TextFile& file : kTextFiles) {
    SCOPED_TRACE(file.name);
    const std::string bytes = ReadData(file.name);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(bytes.ends_with("\r\n"));
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at byte " << i;
      }
      if (bytes[i] == '\r') {
        ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at byte " << i;
      }
    }
    int lineNumber = 0;
    for (const std::string& line : Lines(bytes)) {
      ++lineNumber;
      EXPECT_LE(Visible(line).size(), 79u) << "line " << lineNumber;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == '\r' || c == '\n' || (c >= 32 && c <= 126)) continue;
      if (file.ansi) {
        // Colour sequences and CP437 graphics (box drawing, the middle
        // dot); UTF-8 line art would start with a byte outside these.
        EXPECT_TRUE(c == 27 || (c >= 0xB0 && c <= 0xDF) || c == 0xFA)
            << "byte " << i << " is 0x" << std::hex << static_cast<int>(c);
      } else {
        ADD_FAILURE() << "plain text holds byte " << static_cast<int>(c) << " at " << i;
      }
    }
    if (file.ansi) {
      EXPECT_NE(bytes.find("\x1b["), std::string::npos) << "no colour";
      EXPECT_NE(bytes.find('\xCD'), std::string::npos) << "no line art";
    }
  }
}

// CP437 box drawing: the characters that may stand on a box's left edge
// and on its right edge (corners, verticals and the tees of a divider),
// for double and single lines.
constexpr std::string_view kLeftEdge = "\xC9\xBA\xCC\xC8\xDA\xB3\xC3\xC0";
constexpr std::string_view kRightEdge = "\xBB\xBA\xB9\xBC\xBF\xB3\xB4\xD9";
constexpr std::string_view kTopLeft = "\xC9\xDA", kBottomLeft = "\xC8\xC0";

// Every box keeps its left and right borders in the columns of its top
// line, counting one column for each CP437 byte and none for colour
// sequences (the widths themselves are checked above).
TEST(DataFilesTest, BoxBordersLineUp) {
  for (const TextFile& file : kTextFiles) {
    SCOPED_TRACE(file.name);
    const std::vector<std::string> lines = Lines(ReadData(file.name));
    size_t left = std::string::npos, right = std::string::npos;  // of the open box
    for (size_t n = 0; n < lines.size(); ++n) {
      const std::string shown = Visible(lines[n]);
      SCOPED_TRACE("line " + std::to_string(n + 1) + ": " + shown);
      const size_t first = shown.find_first_of(kLeftEdge);
      if (left == std::string::npos) {
        if (first == std::string::npos) continue;
        ASSERT_NE(kTopLeft.find(shown[first]), std::string::npos) << "a box starts with its top";
        left = first;
        right = shown.find_last_of(kRightEdge);
        ASSERT_GT(right, left) << "a top line without its right corner";
        continue;
      }
      ASSERT_EQ(first, left) << "left border out of line";
      ASSERT_EQ(shown.find_last_of(kRightEdge), right) << "right border out of line";
      EXPECT_EQ(shown.find_first_not_of(' ', right + 1), std::string::npos)
          << "text after the right border";
      if (kBottomLeft.find(shown[left]) != std::string::npos) left = right = std::string::npos;
    }
    EXPECT_EQ(left, std::string::npos) << "a box is never closed";
  }
}

// The help is read on screens of 23 lines between MORE pauses: it takes
// two at most.
TEST(DataFilesTest, HelpFitsTwoScreens) {
  for (const char* name : {"HELP", "HELPG"}) {
    EXPECT_LE(Lines(ReadData(name)).size(), 2u * 23u) << name;
  }
}

// A city in a league shows HELPL and menu1L after the others: they name the
// league's commands.
TEST(DataFilesTest, LeagueHelpAndMenuNameTheLeaguesCommands) {
  const std::vector<std::string_view> every = CommandKeys(false);
  for (const char* name : {"HELPL", "HELPLG", "menu1L", "menu1LG"}) {
    SCOPED_TRACE(name);
    const std::string visible = Visible(ReadData(name));
    for (std::string_view key : CommandKeys(true)) {
      if (std::find(every.begin(), every.end(), key) != every.end()) continue;
      EXPECT_NE(visible.find("[" + std::string(key) + "]"), std::string::npos)
          << "command " << key << " is not described";
    }
  }
}

TEST(DataFilesTest, HelpAndMenuNameEveryCommandButTheHiddenOne) {
  for (const char* name : {"HELP", "HELPG", "menu1", "menu1G"}) {
    SCOPED_TRACE(name);
    const std::string visible = Visible(ReadData(name));
    for (std::string_view key : CommandKeys()) {
      if (key == "=GUN") continue;
      EXPECT_NE(visible.find("[" + std::string(key) + "]"), std::string::npos)
          << "command " << key << " is not described";
    }
  }
  for (const TextFile& file : kTextFiles) {
    EXPECT_EQ(ToUpper(Visible(ReadData(file.name))).find("=GUN"), std::string::npos)
        << file.name << " gives the hidden command away";
  }
}

}  // namespace
