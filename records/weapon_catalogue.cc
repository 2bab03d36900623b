// make-weapons: builds weapons.dat from the text catalogue data/weapons.
//
//   make-weapons SOURCE OUTPUT
//
// Each line of SOURCE is "name | price | strength" (blank lines and lines
// starting with '#' are skipped; numbers may carry thousands commas). The
// entries become 48-byte weapon records in line order. A catalogue the game
// cannot use as it stands is refused with the line's number: a name longer
// than the list's 25 columns, a strength that another entry already has
// (a weapon is sold back by its strength), more entries than the 50 a shop
// offers.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "records/layouts.h"

namespace {

constexpr size_t kMostNameLength = 25;
constexpr size_t kMostEntries = 50;

// A whole number of at most 31 bits, with optional thousands commas.
bool ParseAmount(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  int64_t v = 0;
  bool digits = false;
  for (char c : text) {
    if (c == ',') continue;
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return false;
    digits = true;
  }
  *value = static_cast<int32_t>(v);
  return digits;
}

bool ParseLine(const std::string& line, WeaponRecord* entry, std::string* err) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t bar = line.find('|', start);
    fields.push_back(Trim(line.substr(start, bar == std::string::npos ? bar : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (fields.size() != 3) {
    *err = "expected \"name | price | strength\"";
    return false;
  }
  entry->Name = fields[0];
  if (entry->Name.empty()) {
    *err = "no name";
    return false;
  }
  if (entry->Name.size() > kMostNameLength) {
    *err = "name longer than " + std::to_string(kMostNameLength) + " characters";
    return false;
  }
  if (!ParseAmount(fields[1], &entry->Price)) {
    *err = "price is not a whole number: " + fields[1];
    return false;
  }
  if (!ParseAmount(fields[2], &entry->Strength)) {
    *err = "strength is not a whole number: " + fields[2];
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-weapons SOURCE OUTPUT\n");
    return 2;
  }
  const std::string source = argv[1];
  const std::string output = argv[2];
  std::ifstream in(source);
  if (!in) {
    std::fprintf(stderr, "make-weapons: cannot read %s\n", source.c_str());
    return 1;
  }

  std::string records;
  std::set<int32_t> strengths;
  size_t entries = 0;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    WeaponRecord entry;
    std::string err;
    if (ParseLine(text, &entry, &err)) {
      if (!strengths.insert(entry.Strength).second) {
        err = "strength " + std::to_string(entry.Strength) + " is already taken";
      } else if (++entries > kMostEntries) {
        err = "more than " + std::to_string(kMostEntries) + " weapons";
      }
    }
    if (!err.empty()) {
      std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), number, err.c_str());
      return 1;
    }
    records += EncodeWeapon(entry);
  }

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(records.data(), static_cast<std::streamsize>(records.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make-weapons: cannot write %s\n", output.c_str());
    std::remove(output.c_str());
    return 1;
  }
  return 0;
}
