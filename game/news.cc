// The day's news in the game: a line for each notable event, and command N
// (the file itself is records/news_file).
#include "game/news.h"

#include <algorithm>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "game/game.h"
#include "records/layouts.h"

namespace {

// --- The game's events -----------------------------------------------------------

std::string ClanName(float clan) {
  const std::string_view name = ClanNameOf(RoundToInt32(clan));
  if (!name.empty()) return std::string(name);
  return "clan " + FormatNumber(clan);
}

std::string MasterName(const std::string& first, const std::string& last) {
  return Trim(Trim(first) + " " + Trim(last));
}

std::string PlayerName(const Player& p) { return MasterName(p.FirstName, p.LastName); }

std::string StreetText(float street) { return "street " + FormatNumber(street); }

std::string StreetOf(const GameContext& g) { return StreetText(g.player.Street); }

// The master who owns the guards of the player's street, by name.
std::string GuardOwnerName(const GameContext& g) {
  const int n = RoundToInt32(g.street.GuardOwner);
  std::string name;
  try {
    if (n >= 1 && n <= g.files.players.Count()) {
      const PlayerRecord r = DecodePlayer(g.files.players.Read(n));
      name = MasterName(r.FirstName, r.LastName);
    }
  } catch (const RecordError&) {
    // The news says less; the session goes on as without it.
  }
  return name.empty() ? "an unknown master" : name;
}

void Tell(GameContext& g, const std::string& text) {
  const Platform& platform = g.door.platform;
  std::optional<std::string> days;
  if (platform.env) days = platform.env(kNewsDaysSetting);
  std::string err;
  AppendNews(g.gameDir, platform.clock->Now(), NewsDaysFromSetting(days), text, &err,
             SessionLockWait(g));
}

// --- Command N ------------------------------------------------------------------

constexpr const char* kHeading = "\x1b[0;1;33m" "The news of the city";
constexpr const char* kRule = "\x1b[0;1;32m" "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";
constexpr const char* kDayColour = "\x1b[0;1;31m";
constexpr const char* kTimeColour = "\x1b[0;1;37m";
constexpr const char* kTextColour = "\x1b[0;1;36m";
constexpr char kQuiet[] =
    "\x1b[0;1;34m" "All is quiet: nothing of note happened today or yesterday.";

std::string TimeText(const NewsItem& item) { return ClockText(item.hour, item.minute); }

}  // namespace

void NewsNewcomer(GameContext& g) {
  Tell(g, PlayerName(g.player) + " joins " + ClanName(g.player.Clan) + ".");
}

void NewsRetired(GameContext& g) {
  Tell(g, PlayerName(g.player) + " of " + ClanName(g.player.Clan) + " retires from the streets.");
}

void NewsMineDeath(GameContext& g) {
  Tell(g, PlayerName(g.player) + " dies on a mine in " + StreetOf(g) + ".");
}

void NewsStreetBattle(GameContext& g, bool won) {
  const std::string owner = GuardOwnerName(g);
  if (won) {
    Tell(g, PlayerName(g.player) + " wipes out the guards of " + owner + " in " + StreetOf(g) +
                ".");
  } else {
    Tell(g, PlayerName(g.player) + " is wasted by the guards of " + owner + " in " +
                StreetOf(g) + ".");
  }
}

void NewsMasterFight(GameContext& g, const Player& other, bool won, float street) {
  Tell(g, PlayerName(g.player) + (won ? " kills " : " is killed by ") + PlayerName(other) +
              " in " + StreetText(street) + ".");
}

void NewsDojoBuilt(GameContext& g, const std::string& name) {
  Tell(g, PlayerName(g.player) + " builds the dojo " + Trim(name) + " in " + StreetOf(g) + ".");
}

void NewsStationing(GameContext& g, float count, bool wasHis) {
  if (count <= 0 || wasHis) return;
  Tell(g, PlayerName(g.player) + " takes " + StreetOf(g) + " for " + ClanName(g.player.Clan) +
              ".");
}

void ShowNews(GameContext& g) {
  const NewsDate today = DateOf(g.door.platform.clock->Now());
  const NewsDate yesterday = DaysBefore(today, 1);
  std::vector<NewsItem> items;
  std::string err;
  // Only the end of the file is read, however long it has grown.
  ReadRecentNews(g.gameDir, yesterday, today, kMostNewsShown, &items, &err);  // unreadable: none

  // Newest first: later days, then later times, then later in the file.
  // The items stay where they are and their places are sorted: the place
  // in the file settles a tie, so a plain sort is stable here, with no
  // copy of the items and no sort buffer.
  std::vector<const NewsItem*> recent;
  recent.reserve(items.size());
  for (const NewsItem& item : items) recent.push_back(&item);
  std::sort(recent.begin(), recent.end(), [](const NewsItem* a, const NewsItem* b) {
    if (a->date != b->date) return a->date > b->date;
    const int timeA = a->hour * 60 + a->minute, timeB = b->hour * 60 + b->minute;
    if (timeA != timeB) return timeA > timeB;
    return a > b;
  });

  // At most the heading and rule, the two day lines and the blank between
  // them, and a line for each item: one block for all of them.
  std::vector<std::string> lines;
  lines.reserve(recent.size() + 5);
  lines.emplace_back(kHeading);
  lines.emplace_back(kRule);
  if (recent.empty()) lines.emplace_back(kQuiet);
  for (size_t i = 0; i < recent.size(); ++i) {
    if (i == 0 || recent[i]->date != recent[i - 1]->date) {
      if (i != 0) lines.emplace_back();
      lines.push_back(kDayColour + std::string(recent[i]->date == today ? "Today" : "Yesterday"));
    }
    lines.push_back(kTimeColour + TimeText(*recent[i]) + " " + kTextColour + recent[i]->text);
  }
  DoorShowText(g.door, lines);
}
