/*
 * Builds the score bulletins in four formats from one reading of the game's files. RunBulletin
 * makes sure of the target directory, has ReadBulletinData fill a BulletinData, renders it four
 * times and puts each text in place with WriteAtomically. The ANSI and plain pages share one path:
 * Sections lays the data out as lines of coloured pieces and Pages splits those into screens. JSON
 * and HTML are built from the data directly. Record texts are CP437 and league texts UTF-8, so
 * each rendering converts the one or the other, and mixing the two helpers up would garble names.
 */
#include "admin/bulletin.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <ctime>

#include "admin/check.h"
#include "admin/game_dir.h"
#include "admin/hall_of_fame.h"
#include "admin/output.h"
#include "common/game_file.h"
#include "common/text.h"
#include "door/cp437.h"
#include "records/layouts.h"

namespace fs = std::filesystem;

namespace {

// --- Reading -------------------------------------------------------------------

std::string DateText(const NewsDate& d) {
  // The remainders bound the length for whatever numbers come in: even negative parts need no more
  // than 14 bytes with the end byte.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year % 10000, d.month % 100, d.day % 100);
  return text;
}

std::string TimeText(int hour, int minute) {
  char text[8];
  // Just large enough at worst: "-99:-99" and its end byte fill the 8 bytes.
  std::snprintf(text, sizeof text, "%02d:%02d", hour % 100, minute % 100);
  return text;
}

std::string MadeText(const LocalTime& t) {
  return DateText(DateOf(t)) + " " + TimeText(t.hour, t.minute);
}

// --- Text for each rendering -----------------------------------------------------

// A record's CP437 text as it may stand in a bulletin: control bytes (which
// would move the cursor or end a line) become "?".
std::string Shown(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Without the cast a plain char may be signed, and the CP437 letters and line graphics from
    // 128 up would count as less than 32 and be lost.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) ch = '?';
  }
  return out;
}

// Plain ASCII: every byte outside printable ASCII becomes "?".
std::string Ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    // One byte becomes one byte, so columns padded for the ANSI pages still line up on the plain
    // ones.
    if (c < 32 || c >= 127) ch = '?';
  }
  return out;
}

// A league text (UTF-8, as other cities send it) in CP437 for the ANSI
// pages: a character without a CP437 form, a control character or a
// broken sequence becomes "?".
std::string Cp437Of(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The lead byte's top bits give the length of the sequence; 0 marks a byte that cannot start
    // one. For "é", bytes C3 A9, C3 >> 5 is 6, so the length is 2; cp starts as 3 and becomes 3 <<
    // 6 | 0x29 = 0xE9, which is byte 0x82 in CP437.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = length == 1 ? c : length == 2 ? (c & 0x1f) : length == 3 ? (c & 0x0f) : (c & 0x07);
    // A sequence cut off by the end of the text fails here, and the loop then does not run, so
    // nothing is read past the end.
    bool whole = length > 0 && i + length <= utf8.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      whole = (next & 0xc0) == 0x80;
      cp = (cp << 6) | (next & 0x3f);
    }
    const int byte = whole ? UnicodeToCp437(cp) : -1;
    // CP437 has glyphs below 32 too, but on the caller's terminal those bytes would act as control
    // codes.
    out += byte >= 32 && byte != 127 ? static_cast<char>(byte) : '?';
    // After a broken sequence only one byte is passed over, so a good character right behind it is
    // kept. It also moves on when length is 0, where the loop would otherwise stand still.
    i += whole ? length : 1;
  }
  return out;
}

// A record's text for the JSON file, as nightfang-admin's JSON gives it.
std::string RecordJson(std::string_view cp437) { return JsonText(cp437); }

// HTML of a UTF-8 text.
std::string HtmlOfUtf8(std::string_view utf8) {
  // A single pass, so the "&" of an entity just written is not escaped again. The single quote is
  // left alone: a text may go between tags or into a double-quoted attribute, not a single-quoted
  // one.
  std::string out;
  for (char ch : utf8) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

// For record texts only. League texts are UTF-8 already and go straight to HtmlOfUtf8; here they
// would be taken for CP437.
std::string Html(std::string_view cp437) { return HtmlOfUtf8(ScreenText(cp437)); }

// The local date and time of seconds since 1970, "YYYY-MM-DD HH:MM".
std::string HeardText(int64_t seconds) {
  // Shown in the time zone of the machine that runs the command, like the local time the bulletins
  // are stamped with.
  const time_t t = static_cast<time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// The league's best masters, strongest first, as command C ranks them.
struct LeagueBest {
  // Both pointers lead into the standings given to BestOfLeague, so those must outlive the list
  // and stay unchanged while it is used.
  const LeagueMaster* master;
  const std::string* city;
};
std::vector<LeagueBest> BestOfLeague(const LeagueStandings& s) {
  std::vector<LeagueBest> best;
  for (const LeagueCity& c : s.cities) {
    for (const LeagueMaster& m : c.snapshot.masters) best.push_back({&m, &c.snapshot.city});
  }
  // Stable, so masters of equal strength keep the order of their cities and of the lists within
  // them, and each rendering shows the same ranking.
  std::stable_sort(best.begin(), best.end(), [](const LeagueBest& a, const LeagueBest& b) {
    return a.master->strength > b.master->strength;
  });
  // Cut only after sorting; before it, the first cities would crowd out stronger masters of later
  // ones.
  if (best.size() > 20) best.resize(20);
  return best;
}

// --- Pages of text (ANSI and ASCII) ------------------------------------------------

// The game's colours, as command L shows its roster.
constexpr const char* kTitleColour = "\x1b[0;1;33m";
// Each colour begins with 0, which clears what the piece before had set. Without it the plain text
// colour would stay bright after a bright name.
constexpr const char* kHeadingColour = "\x1b[0;1;31m";
constexpr const char* kRuleColour = "\x1b[0;1;33m";
constexpr const char* kNumberColour = "\x1b[0;1;34m";
constexpr const char* kNameColour = "\x1b[0;1;32m";
constexpr const char* kClanColour = "\x1b[0;1;31m";
constexpr const char* kRankColour = "\x1b[0;1;37m";
constexpr const char* kTextColour = "\x1b[0;37m";
constexpr const char* kReset = "\x1b[0m";

// One line of a page: pieces of text, each in a colour.
struct Piece {
  const char* colour;
  std::string text;   // CP437
  // Needed where Ascii would spoil the text: the rule's line graphics would come out as a row of
  // "?".
  std::string ascii = "";  // the plain pages' text instead, when not empty
};
using Line = std::vector<Piece>;

// A section: its heading lines, repeated on every page it fills, and its
// lines.
struct Section {
  std::string title;
  std::vector<Line> heading;
  std::vector<Line> lines;
  std::string empty;  // the line shown when there are none
};

// For the last column of a line: held to its width like the others, but without the blanks
// PadOrCut fills up with.
std::string Cut(std::string_view text, size_t width) { return TrimRight(PadOrCut(text, width)); }

// text broken at blanks into lines of at most width (a longer word is cut).
std::vector<std::string> Wrapped(std::string_view text, size_t width) {
  // With width 5, "ab abcdefg" becomes "ab", "abcde" and "fg": the long word first pushes out the
  // line begun, then gives up pieces of 5 until the rest fits, and that rest starts the next line.
  std::vector<std::string> out;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(at, end - at));
    // After the last word this lies past the end of the text, which ends the loop.
    at = end + 1;
    while (word.size() > width) {
      if (!line.empty()) out.push_back(std::exchange(line, ""));
      out.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    // Two blanks in a row give an empty word; leaving it out shrinks a run of blanks to one.
    if (word.empty()) continue;
    // The 1 is the blank that would join the word to the line.
    if (!line.empty() && line.size() + 1 + word.size() > width) out.push_back(std::exchange(line, ""));
    line += (line.empty() ? "" : " ") + word;
  }
  // An empty text still gives one empty line, so a news item without words keeps the line that
  // shows its time.
  if (!line.empty() || out.empty()) out.push_back(line);
  return out;
}

// The order of the pushes is the order of the pages. Texts are made fit for CP437 here, by Shown
// for records and Cp437Of for the league, since BulletinAnsi writes the pieces out as they are.
std::vector<Section> Sections(const BulletinData& data) {
  std::vector<Section> sections;
  // A rule of the PC's horizontal line, dashes on the plain pages.
  const Line rule = {{kRuleColour, std::string(kBulletinColumns - 1, '\xc4'),
                      std::string(kBulletinColumns - 1, '-')}};

  Section standings{"Standings", {}, {}, "No masters have entered the city yet."};
  // The blanks in a heading follow the widths of the cells below it, here 6, 31 and 18 before the
  // rank; change them together.
  standings.heading = {{{kHeadingColour, "#     Master                         Clan              Rank"}},
                       rule};
  for (const BulletinMaster& m : data.standings) {
    standings.lines.push_back({{kNumberColour, PadOrCut(std::to_string(m.number), 6)},
                               {kNameColour, PadOrCut(Shown(m.name), 31)},
                               {kClanColour, PadOrCut(ClanName(m.clan), 18)},
                               {kRankColour, Cut(Shown(m.rank), 23)}});
  }
  sections.push_back(standings);

  Section news{"The day's news", {}, {}, "No news today or yesterday."};
  news.heading = {rule};
  // The date of the group being written. It is empty only before the first item, which therefore
  // gets no blank line above its date. Grouping relies on items of one day standing together, as
  // ReadBulletinData leaves them.
  std::string day;
  for (const NewsItem& item : data.news) {
    const std::string date = DateText(item.date);
    if (date != day) {
      if (!day.empty()) news.lines.push_back({});
      news.lines.push_back({{kHeadingColour, date}});
      day = date;
    }
    // The 7 columns taken off are the time and two blanks, "21:05  ", or the 7 blanks that indent
    // a continued line.
    const std::vector<std::string> text = Wrapped(Shown(item.text), kBulletinColumns - 7);
    for (size_t i = 0; i < text.size(); ++i) {
      news.lines.push_back({{kNumberColour, i == 0 ? TimeText(item.hour, item.minute) + "  " : "       "},
                            {kTextColour, text[i]}});
    }
  }
  sections.push_back(news);

  Section fame{"Hall of fame", {}, {}, "No season has ended yet."};
  fame.heading = {{{kHeadingColour, "Ended       #  Master                      Rank                   Power"}},
                  rule};
  for (const BulletinFame& f : data.fame) {
    fame.lines.push_back({{kTextColour, PadOrCut(f.ended, 12)},
                          {kNumberColour, PadOrCut(std::to_string(f.place), 3)},
                          {kNameColour, PadOrCut(Shown(f.name), 28)},
                          {kRankColour, PadOrCut(Shown(f.rank), 22)},
                          {kClanColour, Cut(std::to_string(f.power), 13)}});
  }
  sections.push_back(fame);

  // A game outside a league has no cities here, and so has one whose standings could not be read;
  // both get no league pages at all rather than empty ones.
  if (!data.league.cities.empty()) {
    Section cities{"The league " + Cp437Of(data.league.league), {}, {}, ""};
    cities.heading = {{{kHeadingColour, "#   City                             Masters"}}, rule};
    int number = 0;
    for (const LeagueCity& c : data.league.cities) {
      cities.lines.push_back({{kNumberColour, PadOrCut(std::to_string(++number), 4)},
                              {kNameColour, PadOrCut(Cp437Of(c.snapshot.city), 33)},
                              {kRankColour, std::to_string(c.snapshot.masterCount)}});
      // Each city takes a second line, indented by the 4 columns of its number.
      Line streets = {{kTextColour, "    "}};
      for (int clan = 1; clan <= 3; ++clan) {
        streets.push_back({kClanColour, std::string(ClanNameOf(clan)) + " "});
        // Clans count from 1 and the array from 0, so clan 3 is streets[2].
        streets.push_back({kNumberColour, std::to_string(c.snapshot.streets[static_cast<size_t>(clan - 1)]) + "  "});
      }
      // A city is recognised as this one by its address, not its name, and then has no time of
      // last contact to show.
      streets.push_back({kTextColour, c.address == data.league.address
                                          ? std::string("this city")
                                          : "heard " + HeardText(c.lastHeard) + (c.silent ? " - silent" : "")});
      cities.lines.push_back(streets);
    }
    sections.push_back(cities);

    Section best{"The league's best", {}, {}, "No masters in the league yet."};
    best.heading = {{{kHeadingColour, "#     Master              City                    Clan   Rank"}}, rule};
    // Starts again at 1, since cities and masters are numbered separately.
    number = 0;
    for (const LeagueBest& b : BestOfLeague(data.league)) {
      best.lines.push_back({{kNumberColour, PadOrCut(std::to_string(++number), 6)},
                            {kNameColour, PadOrCut(Cp437Of(b.master->first + " " + b.master->last), 20)},
                            {kTextColour, PadOrCut(Cp437Of(*b.city), 24)},
                            {kClanColour, PadOrCut(std::to_string(b.master->clan), 7)},
                            {kRankColour, Cut(Cp437Of(b.master->rank), 21)}});
    }
    sections.push_back(best);
  }
  return sections;
}

// Every section on pages of its own: a title line, a blank, the heading
// and as many lines as fit in the page's rows less one (the BBS's pause).
std::vector<std::vector<Line>> Pages(const BulletinData& data) {
  std::vector<std::vector<Line>> pages;
  const size_t rows = kBulletinPageRows - 1;
  // A reference to the section's own copy, so the line added for an empty section does not touch
  // the data.
  for (Section& s : Sections(data)) {
    // Without this line an empty section would come to 0 pages and vanish instead of saying that
    // there is nothing.
    if (s.lines.empty()) s.lines.push_back({{kTextColour, s.empty}});
    // The 2 are the title and the blank line under it.
    const size_t fixed = 2 + s.heading.size();
    // Unsigned, and a divisor below: a heading must stay short enough to leave at least one row
    // for lines.
    const size_t perPage = rows - fixed;
    // Rounds up: 45 lines at 20 a page give (45 + 19) / 20 = 3 pages, the last with 5 lines.
    const size_t count = (s.lines.size() + perPage - 1) / perPage;
    for (size_t p = 0; p < count; ++p) {
      std::string title = "Nightfang - " + s.title;
      if (count > 1) title += " (" + std::to_string(p + 1) + " of " + std::to_string(count) + ")";
      const std::string made = MadeText(data.made);
      // Pushes the time to the right edge: on 80 columns a title of 24 and a time of 16 get 40
      // blanks between them. The min keeps the subtraction from going below 1, so an overlong
      // title still has a blank before the time, and the Cut below then shortens the end.
      title += std::string(kBulletinColumns - std::min<size_t>(kBulletinColumns - 1, title.size() + made.size()), ' ') + made;
      std::vector<Line> page = {{{kTitleColour, Cut(title, kBulletinColumns)}}, {}};
      page.insert(page.end(), s.heading.begin(), s.heading.end());
      const size_t from = p * perPage;
      const size_t to = std::min(s.lines.size(), from + perPage);
      page.insert(page.end(), s.lines.begin() + static_cast<long>(from), s.lines.begin() + static_cast<long>(to));
      pages.push_back(page);
    }
  }
  return pages;
}

// --- Writing ------------------------------------------------------------------------

// Writes bytes into dir/name through a temporary file in dir that is renamed
// over it, so that a reader sees the old file or the new one, never a part.
bool WriteAtomically(const fs::path& dir, const std::string& name, std::string_view bytes,
                     std::string* err) {
  // The temporary file lies in the same directory because rename cannot move a file to another
  // file system. The process number in its name keeps two runs at once from writing into one file.
  const fs::path path = dir / name;
  const fs::path temp = dir / ("." + name + "." + std::to_string(getpid()) + ".tmp");
  // A leftover of a run that was killed between the write and the rename.
  ::unlink(temp.c_str());
  // O_EXCL makes the open fail if the name has come back since the unlink, so the bytes go only
  // into a file created here, not through a link or into someone's existing file.
  const RegularFile file = OpenGameFile(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (file.result != FileOpen::kOpened) {
    *err = temp.string() + ": " +
           (file.result == FileOpen::kNotRegular ? "not a regular file" : std::strerror(file.error));
    return false;
  }
  // The bytes are forced to disk before the rename; otherwise a power cut could leave the final
  // name on an empty or partial file.
  const bool written = WriteAll(file.fd, bytes) && ::fsync(file.fd) == 0;
  // Kept before close, which may change errno.
  const int error = errno;
  ::close(file.fd);
  // When the write failed, rename is not tried and the saved error is reported; when rename itself
  // failed, errno is still its own. Either way the temporary file goes and the old bulletin stays
  // as it was.
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    *err = path.string() + ": " + std::strerror(written ? errno : error);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Appends to the lists in data, so it must be given an empty one. Trouble with the players, news
// or hall of fame fails the call through err; trouble with the league only fills leagueProblem,
// and the rest is still usable.
bool ReadBulletinData(const std::string& dir, const LocalTime& now, BulletinData* data,
                      std::string* err, std::string* leagueProblem) {
  data->made = now;
  bool notRegular = false;
  const std::optional<std::string> players =
      ReadRegularFile((fs::path(dir) / "player.dat").string(), &notRegular);
  if (notRegular) {
    *err = NotRegularFileMessage("player.dat");
    return false;
  }
  // A player file that gave no text, and was not refused above, counts as a city without masters.
  const std::string bytes = players.value_or("");
  // The condition asks for a whole record, so a partial one at the end of the file is passed over.
  for (size_t at = 0; at + kPlayerRecordLength <= bytes.size(); at += kPlayerRecordLength) {
    const std::string_view record = std::string_view(bytes).substr(at, kPlayerRecordLength);
    const PlayerRecord p = DecodePlayer(record);
    // A record of zero bytes (a crash's) names nobody; check reports it.
    if (IsFreePlayer(p) || IsZeroRecord(record)) continue;
    // The number comes from the record's place in the file, not from a count of masters: the third
    // record is player 3 even if the first two are free.
    data->standings.push_back(
        {static_cast<int>(at / kPlayerRecordLength) + 1, MasterName(p), p.Clan, Trim(p.Rank)});
  }

  // What command N shows: today's and yesterday's news, newest first.
  std::vector<NewsItem> news;
  if (!ReadNews(dir, &news, err)) return false;
  const NewsDate today = DateOf(now), yesterday = DaysBefore(today, 1);
  // Walks the file's order backwards, so of two lines of one day the later one also comes first.
  for (auto it = news.rbegin(); it != news.rend(); ++it) {
    if (it->date == today || it->date == yesterday) data->news.push_back(*it);
  }

  std::vector<std::vector<std::string>> fame;
  if (!ReadHallOfFame(dir, &fame, err)) return false;
  // Uses fields 0 to 6 of each row, so ReadHallOfFame has to deliver at least seven. A place,
  // power or money that is no number becomes 0, and the row is still shown.
  for (const std::vector<std::string>& row : fame) {
    data->fame.push_back({row[0], static_cast<int>(WholeNumber(row[1]).value_or(0)), row[2], row[3],
                          row[4], WholeNumber(row[5]).value_or(0), WholeNumber(row[6]).value_or(0)});
  }
  // What command C shows, when the game is in a league.
  if (!ReadStandings(dir, &data->league, leagueProblem)) data->league = LeagueStandings{};
  // Also reached when the league could not be read: its part was then set back to empty, so
  // half-read standings are never shown.
  return true;
}

std::string BulletinAnsi(const BulletinData& data) {
  std::string out;
  for (const std::vector<Line>& page : Pages(data)) {
    // Each page on a screen of its own.
    out += "\x1b[2J\x1b[H";
    for (const Line& line : page) {
      // The reset at the end of each line keeps the last colour from running on into the next line
      // or into what the BBS prints after the page.
      for (const Piece& piece : line) out += piece.colour + piece.text;
      out += std::string(kReset) + "\r\n";
    }
  }
  return out;
}

// The same pages as the ANSI bulletin, set apart by a blank line instead of a cleared screen.
std::string BulletinAscii(const BulletinData& data) {
  std::string out;
  bool first = true;
  for (const std::vector<Line>& page : Pages(data)) {
    if (!first) out += "\r\n";
    first = false;
    for (const Line& line : page) {
      std::string text;
      for (const Piece& piece : line) text += piece.ascii.empty() ? Ascii(piece.text) : piece.ascii;
      // Cells are padded for the columns to their right; where nothing follows, the blanks are
      // dropped.
      out += TrimRight(text) + "\r\n";
    }
  }
  return out;
}

// Record texts go through RecordJson because they are CP437; the league's are stored as they came,
// being UTF-8. The "league" key is there only for a game in a league, so a reader must not count
// on it.
std::string BulletinJson(const BulletinData& data) {
  Json j;
  j["made"] = MadeText(data.made);
  j["standings"] = Json::array();
  for (const BulletinMaster& m : data.standings) {
    j["standings"].push_back({{"number", m.number},
                              {"name", RecordJson(m.name)},
                              {"clan", m.clan},
                              {"clanName", ClanName(m.clan)},
                              {"rank", RecordJson(m.rank)}});
  }
  j["news"] = Json::array();
  for (const NewsItem& item : data.news) {
    j["news"].push_back({{"date", DateText(item.date)},
                         {"time", TimeText(item.hour, item.minute)},
                         {"text", RecordJson(item.text)}});
  }
  j["hallOfFame"] = Json::array();
  for (const BulletinFame& f : data.fame) {
    j["hallOfFame"].push_back({{"ended", RecordJson(f.ended)},
                               {"place", f.place},
                               {"name", RecordJson(f.name)},
                               {"clan", RecordJson(f.clan)},
                               {"rank", RecordJson(f.rank)},
                               {"power", f.power},
                               {"money", f.money}});
  }
  if (!data.league.cities.empty()) {
    // Best holds the same at most 20 masters as the pages, with the strength that ranks them.
    Json league = {{"name", data.league.league}, {"cities", Json::array()}, {"best", Json::array()}};
    for (const LeagueCity& c : data.league.cities) {
      league["cities"].push_back({{"address", c.address},
                                  {"city", c.snapshot.city},
                                  {"masters", c.snapshot.masterCount},
                                  {"streets", c.snapshot.streets},
                                  {"lastHeard", HeardText(c.lastHeard)},
                                  {"silent", c.silent}});
    }
    for (const LeagueBest& b : BestOfLeague(data.league)) {
      league["best"].push_back({{"name", b.master->first + " " + b.master->last},
                                {"city", *b.city},
                                {"clan", b.master->clan},
                                {"rank", b.master->rank},
                                {"strength", b.master->strength}});
    }
    j["league"] = league;
  }
  return j.dump(2) + "\n";
}

// Gives one page that needs no other file, with its styles inside. What comes from a record or
// another city passes through Html or HtmlOfUtf8 before it is added; only numbers, dates and fixed
// words go in directly.
std::string BulletinHtml(const BulletinData& data) {
  const std::string made = Html(MadeText(data.made));
  std::string out =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Nightfang - standings of " + made + "</title>\n"
      "<style>\n"
      // The game's colours on its black screen: yellow titles and rules,
      // red headings and clans, blue numbers, green names, white ranks.
      "html{background:#000;color:#aaa}\n"
      "body{margin:0 auto;padding:1em;max-width:60em;font:1rem/1.4 monospace;"
      "overflow-wrap:anywhere}\n"
      "h1,h2{color:#ff5;font-weight:bold;margin:1em 0 .4em}\n"
      "h1{font-size:1.4em;margin-top:0}h2{font-size:1.15em;border-bottom:1px solid #ff5}\n"
      "table{border-collapse:collapse;width:100%}\n"
      "th{color:#f55;text-align:left;padding:.2em .6em .2em 0}\n"
      "td{padding:.2em .6em .2em 0;vertical-align:top}\n"
      ".n{color:#55f}.m{color:#5f5}.c{color:#f55}.r{color:#fff}.d{color:#f55}\n"
      ".made{color:#aaa;font-size:.9em}\n"
      "ul{list-style:none;padding:0;margin:0}li{margin:.2em 0}\n"
      // On a narrow screen every row is a block of its own and every cell
      // says what it is, so no table is wider than the screen.
      "@media (max-width:40em){thead{display:none}tr{display:block;padding:.4em 0;"
      "border-bottom:1px solid #333}td{display:block;padding:0}"
      "td::before{content:attr(data-label) \": \";color:#f55}}\n"
      "</style>\n</head>\n<body>\n"
      "<h1>Nightfang</h1>\n<p class=\"made\">Standings of " + made + "</p>\n";

  out += "<h2>Standings</h2>\n";
  if (data.standings.empty()) {
    out += "<p>No masters have entered the city yet.</p>\n";
  } else {
    out += "<table>\n<thead><tr><th>#</th><th>Master</th><th>Clan</th><th>Rank</th></tr></thead>\n<tbody>\n";
    for (const BulletinMaster& m : data.standings) {
      // The one-letter classes pick the colours set in the style sheet above. data-label repeats
      // the column's heading, because a narrow screen hides the head of the table and shows this
      // label before the cell; rename both together.
      out += "<tr><td class=\"n\" data-label=\"#\">" + std::to_string(m.number) +
             "</td><td class=\"m\" data-label=\"Master\">" + Html(m.name) +
             "</td><td class=\"c\" data-label=\"Clan\">" + Html(ClanName(m.clan)) +
             "</td><td class=\"r\" data-label=\"Rank\">" + Html(m.rank) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }

  out += "<h2>The day's news</h2>\n";
  if (data.news.empty()) {
    out += "<p>No news today or yesterday.</p>\n";
  } else {
    out += "<ul>\n";
    for (const NewsItem& item : data.news) {
      out += "<li><span class=\"d\">" + DateText(item.date) + "</span> <span class=\"n\">" +
             TimeText(item.hour, item.minute) + "</span> " + Html(item.text) + "</li>\n";
    }
    out += "</ul>\n";
  }

  out += "<h2>Hall of fame</h2>\n";
  if (data.fame.empty()) {
    out += "<p>No season has ended yet.</p>\n";
  } else {
    out += "<table>\n<thead><tr><th>Ended</th><th>#</th><th>Master</th><th>Clan</th><th>Rank</th>"
           "<th>Power</th><th>Money</th></tr></thead>\n<tbody>\n";
    // Shows clan and money as well, for which the text pages have no column.
    for (const BulletinFame& f : data.fame) {
      out += "<tr><td data-label=\"Ended\">" + Html(f.ended) + "</td><td class=\"n\" data-label=\"#\">" +
             std::to_string(f.place) + "</td><td class=\"m\" data-label=\"Master\">" + Html(f.name) +
             "</td><td class=\"c\" data-label=\"Clan\">" + Html(f.clan) +
             "</td><td class=\"r\" data-label=\"Rank\">" + Html(f.rank) +
             "</td><td class=\"n\" data-label=\"Power\">" + std::to_string(f.power) +
             "</td><td class=\"n\" data-label=\"Money\">" + std::to_string(f.money) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  if (!data.league.cities.empty()) {
    out += "<h2>The league " + HtmlOfUtf8(data.league.league) + "</h2>\n<table>\n<thead><tr><th>#</th>"
           "<th>City</th><th>Masters</th><th>Streets</th><th>Heard</th></tr></thead>\n<tbody>\n";
    int number = 0;
    for (const LeagueCity& c : data.league.cities) {
      // Collects the three clans' streets into one cell, where the text pages use a line of their
      // own.
      std::string streets;
      for (int clan = 1; clan <= 3; ++clan) {
        streets += "<span class=\"c\">" + std::string(ClanNameOf(clan)) + "</span> <span class=\"n\">" +
                   std::to_string(c.snapshot.streets[static_cast<size_t>(clan - 1)]) + "</span> ";
      }
      out += "<tr><td class=\"n\" data-label=\"#\">" + std::to_string(++number) +
             "</td><td class=\"m\" data-label=\"City\">" + HtmlOfUtf8(c.snapshot.city) +
             "</td><td class=\"n\" data-label=\"Masters\">" + std::to_string(c.snapshot.masterCount) +
             "</td><td data-label=\"Streets\">" + streets + "</td><td data-label=\"Heard\">" +
             (c.address == data.league.address ? std::string("this city")
                                               : HeardText(c.lastHeard) + (c.silent ? " - silent" : "")) +
             "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n<h2>The league's best</h2>\n<table>\n<thead><tr><th>#</th><th>Master</th>"
           "<th>City</th><th>Clan</th><th>Rank</th></tr></thead>\n<tbody>\n";
    number = 0;
    // No line stands in for an empty list here: a league without masters leaves a table with
    // headings only.
    for (const LeagueBest& b : BestOfLeague(data.league)) {
      out += "<tr><td class=\"n\" data-label=\"#\">" + std::to_string(++number) +
             "</td><td class=\"m\" data-label=\"Master\">" + HtmlOfUtf8(b.master->first + " " + b.master->last) +
             "</td><td data-label=\"City\">" + HtmlOfUtf8(*b.city) + "</td><td class=\"c\" data-label=\"Clan\">" +
             std::to_string(b.master->clan) + "</td><td class=\"r\" data-label=\"Rank\">" +
             HtmlOfUtf8(b.master->rank) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

// Exit status 2 means a wrong number of words; 1 means that the directory, the reading or a write
// failed.
int RunBulletin(const AdminArgs& a, const AdminContext& c) {
  const std::vector<std::string>& words = a.words;
  if (words.size() != 1) {
    *c.err << "nightfang-admin: bulletin needs the directory to write into: nightfang-admin "
              "bulletin DIR\n";
    return 2;
  }
  // Relative to where the command runs, not to the game directory in the context.
  const fs::path dir = words[0].empty() ? fs::path(".") : fs::path(words[0]);
  std::string why;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    // symlink_status looks at a link itself, so a link that leads nowhere counts as existing and
    // no directory is made in its place. In that case, as with a plain file of this name, why is
    // still empty and the general message is used.
    if (fs::exists(fs::symlink_status(dir, ec)) || !MakeGameDirectory(dir.string(), &why)) {
      *c.err << "nightfang-admin: " << (why.empty() ? dir.string() + " is not a directory" : why)
             << '\n';
      return 1;
    }
  }
  BulletinData data;
  std::string leagueProblem;
  // Reading comes before the first write, so a failure here leaves the bulletins of the last run
  // untouched.
  if (!ReadBulletinData(c.dir, c.now, &data, &why, &leagueProblem)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return 1;
  }
  // Only a warning: the bulletins are still written, without the league, and the status can still
  // be 0.
  if (!leagueProblem.empty()) {
    *c.err << "nightfang-admin: the league is left out of the bulletins: " << leagueProblem << '\n';
  }
  // All four are rendered from the same data before any is written, so they agree on the standings
  // and carry the same time.
  const std::pair<const char*, std::string> files[] = {
      {"nightfang.ans", BulletinAnsi(data)},
      {"nightfang.asc", BulletinAscii(data)},
      {"nightfang.html", BulletinHtml(data)},
      {"nightfang.json", BulletinJson(data)},
  };
  for (const auto& [name, bytes] : files) {
    // Each file is replaced whole, but the set is not: if the third fails, the first two are
    // already new and the last keeps its old content. The paths printed tell which ones were done.
    if (!WriteAtomically(dir, name, bytes, &why)) {
      *c.err << "nightfang-admin: " << why << '\n';
      return 1;
    }
    *c.out << (dir / name).string() << '\n';
  }
  return 0;
}
