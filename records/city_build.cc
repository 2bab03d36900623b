/*
 * Turns the text of a street list into a table of links and writes a whole city from it.
 * ReadMapList loads the file and hands its text to ParseMapList, which fills the table or explains
 * what is wrong. WriteCity takes a filled table and writes the street records, then the store
 * records. The random draws are used up in street order, two for each street, so the resulting
 * city depends on that order as well as on the seed.
 */
#include "records/city_build.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/numbers.h"
#include "common/regular_file.h"

namespace {

// LastMaster for each draw from 0 to 18.
constexpr std::array<std::string_view, 19> kSeedNames = {
    "The Overseer (The Founder)",  // 0
    "The Overseer (The Founder)",  // 1
    "The Overseer (The Founder)",  // 2
    "Lord Ashgrove (Calm Blade)",  // 3
    "Cold Iron (Rook)",            // 4
    "Copper Sage (Wren)",          // 5
    "Dead Line (Moth)",            // 6
    "Iron Wall (Hard Case)",       // 7
    "The Overseer (The Founder)",  // 8
    "The Overseer (The Founder)",  // 9
    "Bent Spoke (Lark)",           // 10
    "Bent Spoke (Lark)",           // 11
    "The Night Kite Kid",          // 12
    "The Overseer (The Founder)",  // 13
    "The Overseer (The Founder)",  // 14
    "Lord Ashgrove (Calm Blade)",  // 15
    "Harbor Lamp Hall",            // 16
    "Harbor Lamp Hall",            // 17
    "Harbor Lamp Hall",            // 18
};

// Streets holding stores 1 to 5.
constexpr std::array<int, 5> kStoreStreets = {1, 50, 100, 150, 200};

bool IsSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An optional sign and digits with at most one decimal point: the numbers
// ParseNumber reads in full.
bool IsNumber(std::string_view token) {
  // The digits flag turns away a bare sign, a lone point and an empty token, while "5." and ".5"
  // pass. An exponent such as "1e5" is refused at the letter.
  size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  bool digits = false;
  bool point = false;
  for (; i < token.size(); ++i) {
    char c = token[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// A token as quoted in a message; a long run of garbage is cut.
std::string Shown(std::string_view token) {
  constexpr size_t kMaxShown = 20;
  if (token.size() <= kMaxShown) return std::string(token);
  return std::string(token.substr(0, kMaxShown)) + "...";
}

}  // namespace

bool ParseMapList(std::string_view text, StreetLinks* links,
                  std::string* err) {
  const std::string name = kMapListName;
  size_t i = 0;
  int count = 0;
  while (count < kMapListNumbers) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    if (i == text.size()) break;
    size_t begin = i;
    while (i < text.size() && !IsSeparator(text[i])) ++i;
    std::string_view token = text.substr(begin, i - begin);

    // Position count, from 0, becomes a street and link from 1 for messages: count 7 gives street
    // 7 / 6 + 1 = 2 and link 7 % 6 + 1 = 2. The table is indexed from 0, so both lose 1 again when
    // the value is stored.
    int street = count / kLinksPerStreet + 1;
    int link = count % kLinksPerStreet + 1;
    std::string where = name + ": street " + std::to_string(street) +
                        " link " + std::to_string(link) + " is ";
    if (!IsNumber(token)) {
      *err = where + "\"" + Shown(token) + "\", which is not a number";
      return false;
    }
    // Rounding comes before the range test, so 200.5 becomes 200 and passes, while 200.6 becomes
    // 201 and is refused.
    double value = RoundHalfEven(ParseNumber(token));
    // Written as a negated "in range" so that a NaN would be refused too. The cast to int32_t
    // below relies on this bound.
    if (!(value >= 0.0 && value <= static_cast<double>(kStreetCount))) {
      *err = where + Shown(token) + "; links must be 0 to " +
             std::to_string(kStreetCount);
      return false;
    }
    (*links)[static_cast<size_t>(street - 1)][static_cast<size_t>(link - 1)] =
        static_cast<int32_t>(value);
    ++count;
  }
  if (count < kMapListNumbers) {
    *err = name + " holds " + std::to_string(count) + " number" +
           (count == 1 ? "" : "s") + "; " + std::to_string(kMapListNumbers) +
           " are needed (" + std::to_string(kLinksPerStreet) +
           " for each of " + std::to_string(kStreetCount) + " streets)";
    return false;
  }
  return true;
}

bool ReadMapList(const std::string& path, StreetLinks* links,
                 std::string* err) {
  const std::string name = kMapListName;
  const RegularFile file = OpenRegularFileForReading(path);
  if (file.result == FileOpen::kNotRegular) {
    *err = NotRegularFileMessage(name);
    return false;
  }
  if (file.result != FileOpen::kOpened) {
    *err = file.error == ENOENT ? name + " not found"
                                : name + " cannot be opened: " + std::strerror(file.error);
    return false;
  }
  std::string text;
  const bool read = ReadAll(file.fd, &text);
  // Saved before close, which may change errno.
  const int readErrno = errno;
  close(file.fd);
  if (!read) {
    *err = name + " cannot be read: " + std::strerror(readErrno);
    return false;
  }
  return ParseMapList(text, links, err);
}

// A draw outside 0 to 18 throws std::out_of_range from at(); a negative one becomes a huge index
// and throws as well.
std::string_view SeedName(int64_t draw) {
  return kSeedNames.at(static_cast<size_t>(draw));
}

// Index k in the table is store k + 1: street 150 is at index 3 and holds store 4.
int StoreForStreet(int street) {
  for (size_t k = 0; k < kStoreStreets.size(); ++k) {
    if (kStoreStreets[k] == street) return static_cast<int>(k) + 1;
  }
  return 0;
}

void WriteCity(RecordFile& map, RecordFile& shops, const StreetLinks& links, Random& random,
               const std::function<void(int street)>& onStreet) {
  for (int s = 1; s <= kStreetCount; ++s) {
    if (onStreet) onStreet(s);
    // Guards, GuardOwner, Dojo and GuardClan keep their defaults of 0, so a new street starts
    // unguarded.
    StreetRecord street;
    street.Links = links[static_cast<size_t>(s - 1)];
    // The name is drawn before the mines. Swapping the two draws, or adding one, changes the rest
    // of the city for a given seed.
    street.LastMaster = std::string(SeedName(DrawRange(random, 0, 18)));
    // One value of the sixteen, 1, puts mines in the street.
    street.StreetMines = DrawRange(random, 0, 15) == 1 ? 1 : 0;
    street.Store = StoreForStreet(s);
    map.Write(s, EncodeStreet(street));
  }
  for (size_t k = 0; k < kStoreNames.size(); ++k) {
    StoreRecord store;
    store.Name = std::string(kStoreNames[k]);
    shops.Write(static_cast<int>(k) + 1, EncodeStore(store));
  }
}
