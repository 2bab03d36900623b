/*
 * Reads settings written as key = value lines, checks them against a table of known keys, and
 * answers lookups by environment variable name. ReadSettingsFile loads the text and passes it to
 * ParseSettings, whose visitor, called by ParseSettingLines for each setting, stores accepted
 * values under the variable's name rather than the key's. LayerSettings puts an environment lookup
 * in front of those values, and SettingNumber reads a number through such a lookup.
 */
#include "common/settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/regular_file.h"
#include "common/text.h"

namespace {

// Blanks and tabs around a key or a value.
std::string_view Stripped(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  size_t end = text.size();
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A whole number of digits only, within [low, high].
std::optional<int> WholeNumber(std::string_view value, int low, int high) {
  // Nine digits at most keep n at 999999999 or below, so the sum cannot overflow an int. Leading
  // zeros count: 0000000007 has ten digits and is refused.
  if (value.empty() || value.size() > 9) return std::nullopt;
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return std::nullopt;
  return n;
}

// Like the other checks in the table, gives an empty string for a good value and otherwise the
// words that complete "must be ..." in a message.
std::string PlayerLimitProblem(std::string_view value) {
  return WholeNumber(value, 1, 32767) ? "" : "a whole number from 1 to 32767";
}

std::string PageLengthProblem(std::string_view value) {
  return WholeNumber(value, 0, 32767) ? "" : "a whole number from 0 (no pauses) to 32767";
}

std::string NewsDaysProblem(std::string_view value) {
  return WholeNumber(value, 1, 3650) ? "" : "a whole number of days from 1 to 3650";
}

std::string CharsetProblem(std::string_view value) {
  const std::string v = Lower(value);
  return v == "cp437" || v == "utf8" || v == "utf-8" ? "" : "cp437 or utf8";
}

std::string AnyText(std::string_view) { return ""; }

// A value as quoted in a message: controls shown as '?', long ones cut.
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size() && i < 40; ++i) {
    // Unsigned, so that bytes from 128 up count as above 32 and are kept, not turned into '?'.
    const unsigned char c = static_cast<unsigned char>(value[i]);
    out += c < 32 || c == 127 ? '?' : static_cast<char>(c);
  }
  if (value.size() > 40) out += "...";
  return out + "\"";
}

}  // namespace

std::optional<int> WholeSettingNumber(std::string_view value, int low, int high) {
  return WholeNumber(value, low, high);
}

std::string QuotedSettingValue(std::string_view value) { return Quoted(value); }

bool ParseSettingLines(std::string_view text, const std::string& name, bool sections,
                       FunctionRef<bool(const SettingLine&, std::string*)> visit,
                       std::string* err, int* stopLine) {
  // A byte-order mark left by an editor is no part of the first key.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int lineNumber = 0;
  std::string section;
  while (!text.empty()) {
    ++lineNumber;
    // Set before the line is examined, so a false return leaves the number of the line at fault;
    // after success it is the last line read.
    if (stopLine != nullptr) *stopLine = lineNumber;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Stripped(line);
    // Only a '#' at the start makes a comment; in "a = b # c" it belongs to the value.
    if (line.empty() || line[0] == '#') continue;

    const std::string where = name + " line " + std::to_string(lineNumber) + ": ";
    // '[' and ']' differ, so a line that passes has two characters or more and size() - 2 cannot
    // wrap. With sections off, "[x]" goes on to the '=' test and is refused.
    if (sections && line.front() == '[' && line.back() == ']') {
      section = std::string(Stripped(line.substr(1, line.size() - 2)));
      if (section.empty()) {
        *err = where + "a section needs a name";
        return false;
      }
      // An empty key marks a section header to the visitor; a setting's key is never empty, as the
      // test below refuses one.
      if (!visit({lineNumber, section, "", ""}, err)) return false;
      continue;
    }
    // The first '=' splits the line, so "a = b=c" has the key "a" and the value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || Stripped(line.substr(0, equals)).empty()) {
      *err = where + Quoted(line) + " is not a setting (key = value)";
      return false;
    }
    if (!visit({lineNumber, section, Lower(Stripped(line.substr(0, equals))),
                std::string(Stripped(line.substr(equals + 1)))},
               err)) {
      return false;
    }
  }
  return true;
}

const std::vector<SettingKey>& SettingKeys() {
  // Keys stand here in lower case, as ParseSettingLines lowers what it reads before the
  // comparison. The last field says whether CheckSettingValues tests the variable too.
  static const std::vector<SettingKey> specs = {
      {"player_limit", "NIGHTFANG_PLAYER_LIMIT", PlayerLimitProblem, true},
      {"author_password", "NIGHTFANG_AUTHOR_PASSWORD", AnyText, true},
      {"charset", "DOORCHARSET", CharsetProblem, false},
      {"door32_page_length", "NIGHTFANG_DOOR32_PAGE_LENGTH", PageLengthProblem, true},
      {"news_days", "NIGHTFANG_NEWS_DAYS", NewsDaysProblem, true},
  };
  return specs;
}

std::optional<std::string> SettingsFile::Find(const std::string& envName) const {
  for (const auto& [name, value] : values) {
    if (name == envName) return value;
  }
  return std::nullopt;
}

bool ParseSettings(std::string_view text, const std::string& name, SettingsFile* file,
                   std::vector<std::string>* warnings, std::string* err,
                   const SettingLookup& environment, SettingsFault* fault) {
  // A file full of mistakes says a few of them and counts the rest.
  const size_t warnedBefore = warnings->size();
  size_t unsaid = 0;
  const auto warn = [&](std::string line) {
    if (warnings->size() - warnedBefore < kMostSettingsWarnings) {
      warnings->push_back(std::move(line));
    } else {
      ++unsaid;
    }
  };
  // The line a stop came from, and its key when its value was refused.
  int stopLine = 0;
  std::string stopKey;
  const bool parsed = ParseSettingLines(
      text, name, false,
      [&](const SettingLine& line, std::string* e) {
        const std::string where = name + " line " + std::to_string(line.number) + ": ";
        const std::string& key = line.key;
        const std::string& value = line.value;
        const SettingKey* kind = nullptr;
        for (const SettingKey& s : SettingKeys()) {
          if (s.key == key) kind = &s;
        }
        if (kind == nullptr) {
          warn(where + "unknown key " + Quoted(key) + " ignored");
          return true;
        }
        const std::string envName(kind->envName);
        const std::string problem = kind->problem(value);
        if (!problem.empty()) {
          const std::string what = where + key + " must be " + problem + ", not " + Quoted(value);
          // A bad value stops the parse unless the environment sets the same variable:
          // LayerSettings would prefer that one, so the line could have no effect and only earns a
          // warning.
          if (environment && environment(envName)) {
            warn(what + "; ignored, as " + envName + " in the environment counts");
            return true;
          }
          *e = what;
          stopKey = key;
          return false;
        }
        bool replaced = false;
        // Keeps one entry per variable, so that the last line wins although Find returns the first
        // match.
        for (auto& [n, v] : file->values) {
          if (n == envName) {
            v = value;
            replaced = true;
          }
        }
        if (replaced) {
          warn(where + key + " is set again; this line counts");
        } else {
          file->values.emplace_back(envName, value);
        }
        return true;
      },
      err, &stopLine);
  // Values from lines before the stop remain in file, so a caller must not take false to mean it
  // is unchanged.
  if (!parsed) {
    if (fault != nullptr) *fault = {stopLine, stopKey};
    return false;
  }
  if (unsaid > 0) {
    warnings->push_back(name + ": " + std::to_string(unsaid) + " more " +
                        (unsaid == 1 ? "warning" : "warnings") + " like these not shown");
  }
  return true;
}

bool ReadSettingsText(const std::string& path, const std::string& name, std::string* text,
                      bool* missing, std::string* err) {
  *missing = false;
  // A FIFO or a device in the file's place is refused, not waited on.
  const RegularFile in = OpenRegularFileForReading(path);
  if (in.result == FileOpen::kNotRegular) {
    *err = NotRegularFileMessage(name);
    return false;
  }
  if (in.result != FileOpen::kOpened) {
    // No file is no failure: true with *missing set, and text left as it was.
    if (in.error == ENOENT) {
      *missing = true;
      return true;
    }
    *err = path + " cannot be opened: " + std::strerror(in.error);
    return false;
  }
  // One byte past the bound tells a file that is too long, without
  // reading the rest of it.
  text->assign(kSettingsFileMost + 1, '\0');
  // ReadAt returns a short count both at the end of the file and on failure, so errno, cleared
  // first, tells the two apart.
  errno = 0;
  text->resize(ReadAt(in.fd, 0, text->data(), text->size()));
  // Saved before close, which may change errno.
  const int readErrno = errno;
  ::close(in.fd);
  // EINTR can be left over from a read that ReadAt repeated with success, so it is no failure.
  if (readErrno != 0 && readErrno != EINTR) {
    *err = path + " cannot be read: " + std::strerror(readErrno);
    return false;
  }
  if (text->size() > kSettingsFileMost) {
    *err = name + " is longer than " + std::to_string(kSettingsFileMost / 1024) +
           " kB; a settings file is a few lines";
    return false;
  }
  return true;
}

bool ReadSettingsFile(const std::string& path, SettingsFile* file,
                      std::vector<std::string>* warnings, std::string* err,
                      const SettingLookup& environment, SettingsFault* fault) {
  std::string text;
  bool missing = false;
  if (!ReadSettingsText(path, kSettingsFileName, &text, &missing, err)) return false;
  if (missing) return true;
  return ParseSettings(text, kSettingsFileName, file, warnings, err, environment, fault);
}

SettingLookup LayerSettings(SettingLookup environment, SettingsFile file) {
  // The lookup owns both parts, moved in, and so does not depend on the caller's objects. Any
  // value the environment returns, even an empty one, hides the file's.
  return [environment = std::move(environment),
          file = std::move(file)](const std::string& name) -> std::optional<std::string> {
    if (environment) {
      std::optional<std::string> value = environment(name);
      if (value) return value;
    }
    return file.Find(name);
  };
}

bool CheckSettingValues(const SettingLookup& environment, std::string* err) {
  if (!environment) return true;
  for (const SettingKey& kind : SettingKeys()) {
    if (!kind.checkEnvironment) continue;
    const std::optional<std::string> value = environment(std::string(kind.envName));
    if (!value) continue;
    const std::string problem = kind.problem(*value);
    if (!problem.empty()) {
      *err = std::string(kind.envName) + " must be " + problem + ", not " + Quoted(*value);
      return false;
    }
  }
  return true;
}

int SettingNumber(const SettingLookup& lookup, const std::string& envName, int fallback, int low,
                  int high) {
  if (!lookup) return fallback;
  const std::optional<std::string> value = lookup(envName);
  if (!value) return fallback;
  // Out of range gives the fallback, not the nearest bound: with 1 to 10, " 7 " gives 7 and "12"
  // the fallback, which is itself not checked.
  return WholeNumber(Stripped(*value), low, high).value_or(fallback);
}
