// The sysop's settings file, nightfang.ini in the game directory: plain
// "key = value" lines, "#" comments and blank lines. Each key has the name
// of an environment setting of the same meaning; the file only fills in
// what the environment leaves unset, so every program reads a setting by
// its environment name through one lookup.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/function_ref.h"

inline constexpr char kSettingsFileName[] = "nightfang.ini";
// The longest settings file read (the shipped one is under 2 kB); a longer
// one is refused whole, unread.
inline constexpr size_t kSettingsFileMost = 64 * 1024;
// Warnings said for one file; the rest are counted in one more line.
inline constexpr size_t kMostSettingsWarnings = 5;

// Looks up a setting by its environment name (the same type as the door's
// Platform::env).
using SettingLookup = std::function<std::optional<std::string>(const std::string&)>;

struct SettingKey {
  std::string_view key;      // in nightfang.ini
  std::string_view envName;  // in the environment
  // Empty when the value is good; otherwise what the value must be, for
  // the message ("a whole number from 1 to 32767").
  std::string (*problem)(std::string_view value);
  // Whether a value of envName coming from the environment is checked. The
  // environment's DOORCHARSET predates the file and keeps its meaning:
  // anything but utf8 is CP437.
  bool checkEnvironment;
};

// Every key the file knows, in the order the shipped file lists them.
const std::vector<SettingKey>& SettingKeys();

// The keys a file set, by environment name, in the file's order.
struct SettingsFile {
  std::vector<std::pair<std::string, std::string>> values;
  std::optional<std::string> Find(const std::string& envName) const;
};

// Where the line that stopped a parse stands: its number, and its key
// (empty for a line that is no setting).
struct SettingsFault {
  int line = 0;
  std::string key;
};

// Parses the file's text (name is used in messages). Keys are compared in
// lower case; blanks around keys and values are dropped; a value runs to
// the end of its line. An unknown key, or a key given twice (the later
// line counts), adds a line to *warnings, up to kMostSettingsWarnings and a
// last line that counts the others. Returns false with *err set (and
// *fault, when given) for a line that is not "key = value" or a value its
// key cannot take. A bad value of a key that environment sets is only a
// warning: the environment's value counts.
bool ParseSettings(std::string_view text, const std::string& name, SettingsFile* file,
                   std::vector<std::string>* warnings, std::string* err,
                   const SettingLookup& environment = {}, SettingsFault* fault = nullptr);

// One "key = value" line of a settings file (key in lower case, blanks
// around key and value dropped), or with sections a "[section]" line, which
// comes with an empty key. section is the last "[...]" line's name before
// it, empty before the first.
struct SettingLine {
  int number = 0;
  std::string section;
  std::string key;
  std::string value;
};

// The lines of a settings file's text in order, each handed to visit
// (which may set *err and return false to stop): the same form as
// nightfang.ini, for a file of other keys (league.ini). Blank lines and "#"
// comments are skipped; a line that is no setting (nor, with sections, a
// "[name]" line) stops with *err naming the file and the line. *stopLine,
// when given, is the number of the line a stop came from.
bool ParseSettingLines(std::string_view text, const std::string& name, bool sections,
                       FunctionRef<bool(const SettingLine&, std::string*)> visit,
                       std::string* err, int* stopLine = nullptr);

// A whole number of digits only (at most nine), within [low, high].
std::optional<int> WholeSettingNumber(std::string_view value, int low, int high);

// A value as a message quotes it: controls shown as '?', long ones cut.
std::string QuotedSettingValue(std::string_view value);

// Reads the text of the settings file at path (name is used in messages):
// a missing file gives *missing and no error; a FIFO or a device in its
// place, a failed read or a file longer than kSettingsFileMost bytes false
// with *err.
bool ReadSettingsText(const std::string& path, const std::string& name, std::string* text,
                      bool* missing, std::string* err);

// Reads and parses the file at path; a missing file is an empty one, and
// one longer than kSettingsFileMost bytes is refused with *err set.
bool ReadSettingsFile(const std::string& path, SettingsFile* file,
                      std::vector<std::string>* warnings, std::string* err,
                      const SettingLookup& environment = {}, SettingsFault* fault = nullptr);

// The environment first, then the file.
SettingLookup LayerSettings(SettingLookup environment, SettingsFile file);

// Checks the values lookup gives for the settings with checkEnvironment
// (the file's values were checked as it was read, so a layered lookup is
// checked whole). Returns false with *err naming the first bad one.
bool CheckSettingValues(const SettingLookup& lookup, std::string* err);

// A setting's whole-number value through lookup, or fallback when it is
// unset or not a whole number within [low, high].
int SettingNumber(const SettingLookup& lookup, const std::string& envName, int fallback,
                  int low, int high);
