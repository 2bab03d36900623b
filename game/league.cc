// Commands C and X: the cities of the league and a letter to a master of
// another city. Both exist only in a game directory with a league.ini;
// what they show comes from the standings the league's poll writes
// (records/league_files.h), and a letter leaves through the queue the poll
// sends from.
#include "game/league.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "game/mail.h"
#include "records/layouts.h"
#include "records/league_files.h"

namespace {

// Each string opens with its own colour code, and the leading 0 in the code resets whatever was
// set before, so no line depends on the colour the previous one left.
constexpr const char* kCitiesHeading = "\x1b[0;1;33m" "The cities of the league ";
// # and City stand at the head of fields that ShowCities pads to 4 and 32 characters; a change of
// width has to be made in both places.
constexpr const char* kCitiesColumns =
    "\x1b[0;1;31m" "#   City                            Masters  Streets held";
constexpr const char* kRule =
    "\x1b[0;1;33m" "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";
constexpr const char* kNumberColour = "\x1b[0;1;34m";
constexpr const char* kCityColour = "\x1b[0;1;32m";
constexpr const char* kCountColour = "\x1b[0;1;37m";
constexpr const char* kClanColour = "\x1b[0;1;31m";
constexpr const char* kHeardColour = "\x1b[0;1;36m";
constexpr const char* kSilentColour = "\x1b[0;1;31m";
constexpr const char* kNoWordYet =
    "\x1b[0;1;36m" "No word has come from the league yet. The runners are on the road.";
constexpr const char* kBestHeading = "\x1b[0;1;33m" "The league's best twenty masters";
// The headings line up with rows padded to 6, 19, 31 and 7 characters before the rank.
constexpr const char* kBestColumns =
    "\x1b[0;1;31m" "#     Name               City                           Dojo   Rank";
constexpr const char* kNameColour = "\x1b[0;1;32m";
constexpr const char* kWinnersHeading = "\x1b[0;1;33m" "The winners of the league's season ";
constexpr const char* kWinnersColumns =
    "\x1b[0;1;31m" "#     Name               City                           Strength";
constexpr size_t kWinnersShown = 3;
constexpr const char* kRankColour = "\x1b[0;1;37m";

constexpr const char* kAbroad = "\x1b[0;1;32m" "A letter to a master of another city!";
constexpr const char* kWhichCity = "\x1b[0;1;34m" "City to send it to (its number in C)? ";
constexpr const char* kNoSuchCity = "\x1b[0;1;31m" " That city is not in the league!!";
constexpr const char* kOwnCity =
    "\x1b[0;1;31m" " That is your own city: E carries letters within it.";
constexpr const char* kMastersOf = "\x1b[0;1;33m" "The masters of ";
constexpr const char* kNoMasters = "\x1b[0;1;31m" " No master of that city is known yet.";
constexpr const char* kWhichMaster = "\x1b[0;1;34m" "Master to send it to? ";
constexpr const char* kNoSuchMaster = "\x1b[0;1;31m" " That master is not of that city!!";
constexpr const char* kOnItsWay = "\x1b[0;1;35m" " A runner leaves for ";
constexpr const char* kOnItsWayEnd = " with your letter.";
constexpr const char* kNotSent =
    "\x1b[0;1;31m" " No runner could be found: the letter stays with you.";

// kBestHeading spells this number out as "twenty", so the two change together.
constexpr size_t kBestCount = 20;
// Three characters reach 999, the upper limit given to AskLeagueNumber; the callers then check the
// number against the length of their own list.
constexpr int kNumberWidth = 3;


// Counts whole spans of 24 hours, not calendar days: 86399 seconds give 0 and read "today", 86400
// read "1 day ago", 172800 read "2 days ago".
std::string Ago(int64_t seconds) {
  const int64_t days = seconds / 86400;
  if (days <= 0) return "last heard today";
  return "last heard " + std::to_string(days) + (days == 1 ? " day ago" : " days ago");
}

// The error text is dropped here. Both commands also ignore the result and go by what the
// standings hold, starting from a fresh LeagueStandings.
bool ReadLeague(GameContext& g, LeagueStandings* s) {
  std::string err;
  return ReadStandings(g.gameDir, s, &err);
}

}  // namespace

// mktime takes the fields as local time and wants years counted from 1900 and months from 0, hence
// the two subtractions.
int64_t LeagueNowSeconds(GameContext& g) {
  const LocalTime t = g.door.platform.clock->Now();
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // -1 lets mktime work out whether summer time applies; a fixed 0 would put summer times an hour
  // off where clocks change.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// Only an empty answer gives 0, which callers take as giving up; a typed 0 lies below 1 and gives
// -1 like other refused numbers.
int AskLeagueNumber(GameContext& g, const char* prompt, int width, int most) {
  DoorPrint(g.door, prompt);
  const std::string answer = DoorInput(g.door, width);
  if (answer.empty()) return 0;
  const double n = RoundHalfEven(ParseNumber(answer));
  // The range is checked while n is still a double, so a value too large for an int is never cast.
  return n >= 1 && n <= most ? static_cast<int>(n) : -1;
}

// The wait for a key lets the caller read the refusal before a loop such as AskOtherCity's prints
// its question again.
void RefuseInLeague(GameContext& g, const char* text) {
  DoorNewLine(g.door, 2);
  DoorPrint(g.door, text, 1, 1);
  DoorPressAnyKey(g.door);
}

namespace {

// The best masters of the season that ended last, from the league's hall
// of fame; nothing before the league's first season has ended.
void ShowLastWinners(GameContext& g) {
  DoorContext& d = g.door;
  std::vector<LeagueFameRow> fame;
  std::string err;
  // A hall of fame that cannot be read is passed over silently, and command C simply ends after
  // the best masters.
  if (!ReadLeagueFame(g.gameDir, &fame, &err)) return;
  std::vector<LeagueFameRow> last = LastSeasonFame(fame);
  if (last.empty()) return;
  // Cuts only a longer list, since resize would pad a shorter one with blank rows. The rows are
  // taken in the order LastSeasonFame gives them.
  if (last.size() > kWinnersShown) last.resize(kWinnersShown);
  DoorPrint(d, kWinnersHeading + std::to_string(last.front().season), 0, 1);
  DoorPrint(d, kWinnersColumns, 0, 1);
  DoorPrint(d, kRule, 0, 1);
  for (const LeagueFameRow& r : last) {
    DoorPrint(d,
              kNumberColour + PadRight(std::to_string(r.place), 6) + kNameColour +
                  PadRight(r.master, 19) + kCityColour + PadRight(r.city, 31) + kCountColour +
                  std::to_string(r.strength),
              0, 1);
  }
  DoorNewLine(d, 1);
}

}  // namespace

// The pointer returned points into s.cities, so s must outlive it and its cities must not change
// meanwhile.
const LeagueCity* AskOtherCity(GameContext& g, const LeagueStandings& s,
                               const std::function<void()>& before, const char* prompt,
                               const char* ownCity) {
  for (;;) {
    before();
    const int n = AskLeagueNumber(g, prompt, kNumberWidth, 999);
    if (n == 0) return nullptr;
    // With five cities, 5 picks index 4 and 6 is refused. Without this check the index below would
    // run past the vector.
    if (n < 0 || static_cast<size_t>(n) > s.cities.size()) {
      RefuseInLeague(g, kNoSuchCity);
      continue;
    }
    const LeagueCity* city = &s.cities[static_cast<size_t>(n - 1)];
    // The player's own city is known by its address, not by its displayed name.
    if (city->address != s.address) return city;
    RefuseInLeague(g, ownCity);
  }
}

// Cities are numbered in the order the standings hold them, and AskOtherCity uses that number as
// an index; sorting them here alone would send letters to the wrong city. g.league must be set, as
// its name is printed without a check.
void ShowCities(GameContext& g) {
  DoorContext& d = g.door;
  LeagueStandings s;
  ReadLeague(g, &s);
  DoorNewLine(d, 1);
  DoorPrint(d, kCitiesHeading + g.league->league, 0, 1);
  DoorNewLine(d, 1);
  // Without cities there are no masters to rank, and last season's winners are left out too.
  if (s.cities.empty()) {
    DoorPrint(d, kNoWordYet, 0, 1);
    DoorNewLine(d, 1);
    return;
  }
  DoorPrint(d, kCitiesColumns, 0, 1);
  DoorPrint(d, kRule, 0, 1);
  // Local times only: when this BBS last had word of each city.
  const int64_t now = LeagueNowSeconds(g);
  int number = 0;
  for (const LeagueCity& c : s.cities) {
    ++number;
    std::string streets;
    for (int clan = 1; clan <= 3; ++clan) {
      streets += std::string(kClanColour) + std::string(ClanNameOf(clan)) + " " + kCountColour +
                 std::to_string(c.snapshot.streets[static_cast<size_t>(clan - 1)]) +
                 (clan < 3 ? "  " : "");
    }
    DoorPrint(d,
              kNumberColour + PadRight(std::to_string(number), 4) + kCityColour +
                  PadRight(c.snapshot.city, 32) + kCountColour + std::to_string(c.snapshot.masterCount),
              0, 1);
    // A lastHeard later than now, as after the clock was set back, counts as 0 seconds and reads
    // "last heard today".
    const std::string heard = c.address == s.address ? std::string("this city")
                                                     : Ago(std::max<int64_t>(now - c.lastHeard, 0));
    // The silent mark is taken from the standings as it is, not worked out from the days shown
    // beside it.
    DoorPrint(d, "    " + streets + "  " + kHeardColour + heard +
                     (c.silent ? std::string(kSilentColour) + " - silent" : std::string()),
              0, 1);
  }

  // The best twenty of the whole league, strongest first.
  struct Ranked {
    // Both pointers lead into s, which lives until the function ends, so no master or city name is
    // copied for the sort.
    const LeagueMaster* master;
    const std::string* city;
  };
  std::vector<Ranked> best;
  // The loops go by reference because best keeps addresses; a copied c would leave them dangling
  // after its turn.
  for (const LeagueCity& c : s.cities) {
    for (const LeagueMaster& m : c.snapshot.masters) best.push_back({&m, &c.snapshot.city});
  }
  // The sort is stable, so masters of equal strength keep the order of the cities and of their
  // lists.
  std::stable_sort(best.begin(), best.end(), [](const Ranked& a, const Ranked& b) {
    return a.master->strength > b.master->strength;
  });
  // The cut must follow the sort, or it would keep the first twenty found instead of the
  // strongest.
  if (best.size() > kBestCount) best.resize(kBestCount);
  DoorNewLine(d, 1);
  DoorPrint(d, kBestHeading, 0, 1);
  DoorPrint(d, kBestColumns, 0, 1);
  DoorPrint(d, kRule, 0, 1);
  number = 0;
  for (const Ranked& r : best) {
    ++number;
    DoorPrint(d,
              kNumberColour + PadRight(std::to_string(number), 6) + kNameColour +
                  PadRight(r.master->first + " " + r.master->last, 19) + kCityColour +
                  PadRight(*r.city, 31) + kClanColour + PadRight(std::to_string(r.master->clan), 7) +
                  kRankColour + r.master->rank,
              0, 1);
  }
  DoorNewLine(d, 1);
  ShowLastWinners(g);
}

// city and to point into s, which is read once and stays unchanged until the letter is queued, so
// the numbers shown and the master chosen agree.
void SendLetterAbroad(GameContext& g) {
  DoorContext& d = g.door;
  LeagueStandings s;
  ReadLeague(g, &s);
  const LeagueCity* city = AskOtherCity(
      g, s,
      [&] {
        DoorNewLine(d, 1);
        DoorPrint(d, kAbroad, 0, 1);
        DoorNewLine(d, 2);
      },
      kWhichCity, kOwnCity);
  if (city == nullptr) return;
  const std::vector<LeagueMaster>& masters = city->snapshot.masters;
  // Leaves the command, as the loop below would refuse every number for an empty list.
  if (masters.empty()) {
    RefuseInLeague(g, kNoMasters);
    return;
  }
  const LeagueMaster* to = nullptr;
  // The loop is left only by an empty answer, which ends the command, or by a valid number, so to
  // is set afterwards.
  for (;;) {
    DoorNewLine(d, 1);
    DoorPrint(d, kMastersOf + city->snapshot.city, 0, 1);
    DoorPrint(d, kRule, 0, 1);
    int number = 0;
    for (const LeagueMaster& m : masters) {
      ++number;
      DoorPrint(d,
                kNumberColour + PadRight(std::to_string(number), 6) + kNameColour +
                    PadRight(m.first + " " + m.last, 19) + kClanColour +
                    PadRight(std::to_string(m.clan), 7) + kRankColour + m.rank,
                0, 1);
    }
    DoorNewLine(d, 1);
    const int n = AskLeagueNumber(g, kWhichMaster, kNumberWidth, 999);
    if (n == 0) return;
    if (n < 0 || static_cast<size_t>(n) > masters.size()) {
      RefuseInLeague(g, kNoSuchMaster);
      continue;
    }
    to = &masters[static_cast<size_t>(n - 1)];
    break;
  }

  // This record only serves ComposeLetter's display and input; it is not written to mess.dat.
  MailRecord m;
  m.Date = TodayDate(g);
  m.FromFirst = g.player.FirstName;
  m.FromLast = g.player.LastName;
  m.ToFirst = to->first;
  // The city is added for the screen only; letter.toLast below carries the bare last name.
  m.ToLast = to->last + " of " + city->snapshot.city;
  // No step is needed before the question, unlike in SendMail, which looks for a free mail record
  // there. The answer N ends the command with nothing queued.
  if (!ComposeLetter(g, m, nullptr)) return;

  LeagueLetter letter;
  letter.toRecord = to->record;
  letter.toFirst = to->first;
  letter.toLast = to->last;
  // The sender's names are trimmed and pass through AsSentText, while the recipient's go back just
  // as the standings gave them.
  letter.fromFirst = AsSentText(Trim(g.player.FirstName));
  letter.fromLast = AsSentText(Trim(g.player.LastName));
  letter.fromCity = g.league->city;
  letter.date = m.Date;
  // Only the right end is trimmed, so a line's indentation survives.
  for (size_t i = 0; i < letter.lines.size(); ++i) letter.lines[i] = AsSentText(TrimRight(m.Lines[i]));
  std::string err;
  DoorNewLine(d, 1);
  // Success means that the letter is in the queue, not that it has arrived. On failure the player
  // sees kNotSent, and the text in err is not shown.
  if (QueueEvent(g.gameDir, {"letter", city->address, LetterJson(letter)}, &err)) {
    DoorPrint(d, kOnItsWay + city->snapshot.city + kOnItsWayEnd, 0, 1);
  } else {
    DoorPrint(d, kNotSent, 0, 1);
  }
  DoorNewLine(d, 1);
}
