// news [--prune]: the day's news of news.txt, and dropping the old.
#include <algorithm>
#include <cstdio>
#include <ostream>

#include "admin/game_dir.h"
#include "admin/output.h"
#include "common/settings.h"
#include "records/news_file.h"

namespace {

std::string DateText(const NewsDate& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// The settings are checked before a line is dropped: an unreadable file or a bad value must end
// the command, not let it prune by a wrong number of days.
int Prune(const AdminArgs& a, const AdminContext& c) {
  std::string why;
  if (!c.settingsError.empty()) {
    *c.err << "nightfang-admin: " << c.settingsError << '\n';
    return 1;
  }
  if (!CheckSettingValues(c.settings, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return 1;
  }
  // c.settings may hold no function, and calling an empty std::function throws; nullopt then
  // stands for "not set".
  const int days = NewsDaysFromSetting(c.settings ? c.settings(kNewsDaysSetting) : std::nullopt);
  int dropped = 0;
  if (!PruneNews(c.dir, c.now, days, &why, &dropped)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return 1;
  }
  const std::string what = Count(dropped, "line", "lines") + " of news older than " +
                           Count(days, "day", "days") + " dropped";
  // A run that drops nothing changes nothing and leaves no log line.
  if (dropped > 0) LogChange(c, "news --prune: " + what);
  if (a.json) PrintJson(*c.out, {{"dropped", dropped}, {"daysKept", days}});
  else *c.out << what << '\n';
  return 0;
}

}  // namespace

int RunNews(const AdminArgs& a, const AdminContext& c) {
  if (a.prune) return Prune(a, c);
  std::string why;
  std::vector<NewsItem> items;
  if (!ReadNews(c.dir, &items, &why)) {
    *c.err << "nightfang-admin: " << why << '\n';
    return 1;
  }
  std::vector<std::vector<std::string>> rows;
  Json json = Json::array();
  for (const NewsItem& item : items) {
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", item.hour, item.minute);
    if (a.json) {
      // JSON takes the text with its control bytes, which the JSON writer escapes; the table takes
      // ScreenText, where they become "?".
      json.push_back({{"date", DateText(item.date)}, {"time", time}, {"text", JsonText(item.text)}});
    } else {
      rows.push_back({DateText(item.date), time, ScreenText(item.text)});
    }
  }
  // Tested before the empty case, so a script gets an empty array and never the sentence meant for
  // people.
  if (a.json) {
    PrintJson(*c.out, json);
  } else if (rows.empty()) {
    *c.out << "no news: news.txt holds no dated line\n";
  } else {
    // The list has at least one item here, as each item made one row. File order need not be date
    // order, so the earliest and latest dates are sought over all items.
    NewsDate first = items.front().date, last = first;
    for (const NewsItem& item : items) {
      first = std::min(first, item.date);
      last = std::max(last, item.date);
    }
    *c.out << "every dated line of news.txt, " << DateText(first) << " to " << DateText(last)
           << ", in file order\n(callers see today's and yesterday's with N)\n";
    PrintTable(*c.out, {"date", "time", "news"}, rows, {.wrapLast = true, .cuttable = {}});
  }
  return 0;
}
