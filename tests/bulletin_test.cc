// nightfang-admin bulletin: the score bulletins of a small world (masters
// whose names hold a PC accent, a control byte and HTML's own characters,
// news of three days, a hall of fame), in each of the four renderings, the
// ANSI pages within a screen, the files replaced whole; and the web page
// laid out by a real browser at a phone's and a desktop's width.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "admin/admin.h"
#include "admin/bulletin.h"
#include "door/ansi_strip.h"
#include "records/layouts.h"
#include "records/league_files.h"
#include "tests/process_harness.h"

namespace {

using namespace proc;

PlayerRecord Master(const std::string& first, const std::string& last, int clan,
                    const std::string& rank) {
  PlayerRecord p;
  p.LastPlayed = "12-24-2026";
  p.BbsFirstName = "CALLER";
  p.BbsLastName = first.substr(0, 10);
  p.FirstName = first;
  p.LastName = last;
  p.Clan = clan;
  p.Rank = rank;
  p.Weapon = "Hands";
  p.Power = 100;
  return p;
}

PlayerRecord Freed() {
  PlayerRecord p = Master("@", "@", 1, "Level 1 Ninja Master");
  p.BbsFirstName = "@";
  p.BbsLastName = "@";
  return p;
}

// A world of `extra` plain masters after three with awkward names and a
// freed record; news of today, yesterday and three days ago.
struct World {
  GameDir g;
  fs::path out = g.dir / "bulletins";
  std::vector<std::string> names;  // as the records hold them (CP437)

  explicit World(int extra = 0) {
    std::vector<PlayerRecord> players = {
        Master("Ren\x82", "Kuro", 1, "Level 3 Ninja Master"),  // 0x82: e acute
        Freed(),
        Master("Bell\x07", "Night", 2, "Level 1 Ninja Master"),
        Master("<b>Fox", "&Co", 3, "DEAD"),
    };
    for (int i = 0; i < extra; ++i) {
      players.push_back(Master("Shadow", "No" + std::to_string(i), 1 + i % 3, "Level 2 Ninja Master"));
    }
    std::string bytes;
    for (const PlayerRecord& p : players) {
      bytes += EncodePlayer(p);
      if (!IsFreePlayer(p)) names.push_back(p.FirstName + " " + p.LastName);
    }
    WriteFile(g.dir / "player.dat", bytes);
    WriteFile(g.dir / "news.txt",
              "2026-12-22 10:00 An old story nobody tells.\n"
              "2026-12-24 21:15 Ren\x82 Kuro joins The Takomo Klan.\n"
              "2026-12-25 04:02 <b>Fox &Co kills Bell Night in a duel.\n");
    WriteFile(g.dir / "halloffame.txt",
              "11-30-2026 | 1 | Old Champion | The Bushido Son | Level 10 Ninja Master | 99000 | 123456\n");
  }

  int Run(const std::vector<std::string>& args, std::string* err = nullptr) {
    std::ostringstream o, e;
    AdminContext c;
    c.dir = g.dir.string();
    c.out = &o;
    c.err = &e;
    c.now = LocalTime{2026, 12, 25, 5, 17, 0, 0};
    const int status = RunAdmin(args, c);
    if (err != nullptr) *err = e.str();
    return status;
  }
};

std::vector<std::string> Split(const std::string& text, const std::string& by) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = text.find(by, at)) != std::string::npos; at = end + by.size()) {
    out.push_back(text.substr(at, end - at));
  }
  out.push_back(text.substr(at));
  return out;
}

// A fixture name in UTF-8 (its one accent is 0x82, e acute), its control
// bytes as "?" as a reader is shown them, or kept as JSON escapes them.
std::string Utf8Of(const std::string& cp437, bool keepControls = false) {
  std::string out;
  for (char ch : cp437) {
    const auto c = static_cast<unsigned char>(ch);
    out += c == 0x82 ? "\xc3\xa9" : (c < 32 && !keepControls ? "?" : std::string(1, ch));
  }
  return out;
}

TEST(Bulletin, WritesTheStandingsNewsAndHallOfFameInFourForms) {
  World w;
  std::string err;
  ASSERT_EQ(w.Run({"bulletin", w.out.string()}, &err), 0) << err;

  const std::string ans = ReadFile(w.out / "nightfang.ans");
  const std::string asc = ReadFile(w.out / "nightfang.asc");
  const std::string html = ReadFile(w.out / "nightfang.html");
  const nlohmann::json json = nlohmann::json::parse(ReadFile(w.out / "nightfang.json"));

  // The standings: every master but the freed record, in record order.
  ASSERT_EQ(json["standings"].size(), 3u);
  const int numbers[] = {1, 3, 4};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(json["standings"][i]["number"], numbers[i]);
    EXPECT_EQ(json["standings"][i]["name"], Utf8Of(w.names[i], true));
  }
  EXPECT_EQ(json["standings"][2]["rank"], "DEAD");
  EXPECT_EQ(json["standings"][1]["clanName"], "The Bushido Son");
  // What N shows: today's and yesterday's news, newest first.
  ASSERT_EQ(json["news"].size(), 2u);
  EXPECT_EQ(json["news"][0]["date"], "2026-12-25");
  EXPECT_EQ(json["news"][1]["text"], "Ren\xc3\xa9 Kuro joins The Takomo Klan.");
  EXPECT_FALSE(json.contains("league")) << "no league, no league part";
  ASSERT_EQ(json["hallOfFame"].size(), 1u);
  EXPECT_EQ(json["hallOfFame"][0]["name"], "Old Champion");
  EXPECT_EQ(json["hallOfFame"][0]["money"], 123456);

  // CP437 as the record holds it in the ANSI pages, ASCII alone in the
  // plain ones, control bytes never.
  EXPECT_NE(ans.find("Ren\x82 Kuro"), std::string::npos);
  EXPECT_NE(ans.find("Bell? Night"), std::string::npos);
  EXPECT_NE(ans.find("\x1b[0;1;32m"), std::string::npos) << "names in the game's green";
  EXPECT_NE(ans.find(std::string(78, '\xc4')), std::string::npos) << "rules of PC line art";
  EXPECT_NE(asc.find(std::string(78, '-')), std::string::npos);
  EXPECT_NE(asc.find("Ren? Kuro"), std::string::npos);
  for (unsigned char c : asc) EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 32 && c < 127)) << int(c);
  EXPECT_EQ(ans.find('\x07'), std::string::npos);
  EXPECT_EQ(asc.find("An old story"), std::string::npos) << "news of three days ago";
  EXPECT_NE(asc.find("Old Champion"), std::string::npos);

  // The web page: UTF-8, escaped, and nothing from outside.
  EXPECT_NE(html.find("Ren\xc3\xa9 Kuro"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;Fox &amp;Co"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  for (const char* outside : {"<script", "src=", "href=", "url(", "@import", "http:", "https:"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  // Nothing left behind but the four files.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(w.out)) {
    EXPECT_EQ(entry.path().filename().string().rfind('.', 0), std::string::npos) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 4);
}

// In a league, the cities and the league's best as command C shows them,
// other BBSes' UTF-8 names in CP437 on the ANSI pages ("?" where CP437 has
// no such character), and a standings file that cannot be read leaves the
// league out with a word on standard error, not the bulletins.
TEST(Bulletin, AddsTheLeagueWhenThereIsOne) {
  World w;
  LeagueStandings s;
  s.league = "Eastern";
  s.address = "1:1/1";
  LeagueCity home{"1:1/1", {"Home City", 3, {4, 5, 6}, {{1, "Ren", "Kuro", 1, 50, "Level 3 Ninja Master"}}}, 0,
                  false};
  LeagueCity far{"2:2/2", {"Caf\xc3\xa9 \xe6\xbc\xa2", 9, {1, 2, 3},
                           {{4, "Iron", "Crane", 2, 900, "Level 9 Ninja Master"}}},
                 1798200000, true};
  s.cities = {home, far};
  std::string err;
  ASSERT_TRUE(WriteStandings(w.g.dir.string(), s, &err)) << err;
  ASSERT_EQ(w.Run({"bulletin", w.out.string()}, &err), 0) << err;
  const nlohmann::json json = nlohmann::json::parse(ReadFile(w.out / "nightfang.json"));
  ASSERT_TRUE(json.contains("league"));
  EXPECT_EQ(json["league"]["name"], "Eastern");
  ASSERT_EQ(json["league"]["cities"].size(), 2u);
  EXPECT_EQ(json["league"]["cities"][1]["silent"], true);
  ASSERT_EQ(json["league"]["best"].size(), 2u);
  EXPECT_EQ(json["league"]["best"][0]["name"], "Iron Crane") << "the strongest first";
  const std::string ans = ReadFile(w.out / "nightfang.ans");
  EXPECT_NE(ans.find("Caf\x82 ?"), std::string::npos);
  EXPECT_NE(ans.find("Iron Crane"), std::string::npos);
  EXPECT_NE(ans.find("silent"), std::string::npos);
  const std::string html = ReadFile(w.out / "nightfang.html");
  EXPECT_NE(html.find("Caf\xc3\xa9 \xe6\xbc\xa2"), std::string::npos);

  WriteFile(w.g.dir / "league-standings.json", "{ not json");
  ASSERT_EQ(w.Run({"bulletin", w.out.string()}, &err), 0);
  EXPECT_NE(err.find("league is left out"), std::string::npos) << err;
  EXPECT_FALSE(nlohmann::json::parse(ReadFile(w.out / "nightfang.json")).contains("league"));
}

// Pages of a screen each: a clear screen first, at most 23 lines (the 24th
// row is the BBS's pause), none wider than 79 columns; a long roster goes
// on over pages and still names every master.
TEST(Bulletin, AnsiPagesFitAScreen) {
  for (int extra : {0, 60}) {
    SCOPED_TRACE(extra);
    World w(extra);
    ASSERT_EQ(w.Run({"bulletin", w.out.string()}), 0);
    const std::string ans = ReadFile(w.out / "nightfang.ans");
    ASSERT_TRUE(ans.starts_with("\x1b[2J\x1b[H"));
    std::vector<std::string> pages = Split(ans, "\x1b[2J\x1b[H");
    pages.erase(pages.begin());
    EXPECT_GE(pages.size(), extra == 0 ? 3u : 6u);
    std::string shown;
    for (const std::string& page : pages) {
      AnsiStripper strip;
      const std::string text = strip.Filter(page);
      ASSERT_TRUE(text.ends_with("\r\n"));
      const std::vector<std::string> lines = Split(text.substr(0, text.size() - 2), "\r\n");
      EXPECT_LE(lines.size(), 23u) << text;
      for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
      shown += text;
    }
    for (const std::string& name : w.names) {
      std::string seen = name;
      for (char& ch : seen) ch = ch == '\x07' ? '?' : ch;
      EXPECT_NE(shown.find(seen), std::string::npos) << name;
    }
  }
}

// Each file is replaced by a rename: a reader holding the old file keeps
// it whole, and a link put where a bulletin belongs is replaced, not
// written through.
TEST(Bulletin, ReplacesEachFileWhole) {
  World w;
  ASSERT_EQ(w.Run({"bulletin", w.out.string()}), 0);
  struct stat before {};
  ASSERT_EQ(stat((w.out / "nightfang.asc").c_str(), &before), 0);
  const std::string old = ReadFile(w.out / "nightfang.asc");
  const fs::path victim = w.g.dir / "victim";
  WriteFile(victim, "mine");
  fs::remove(w.out / "nightfang.html");
  fs::create_symlink(victim, w.out / "nightfang.html");

  ASSERT_EQ(w.Run({"bulletin", w.out.string()}), 0);
  struct stat after {};
  ASSERT_EQ(stat((w.out / "nightfang.asc").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed into place";
  EXPECT_EQ(ReadFile(w.out / "nightfang.asc"), old);
  EXPECT_EQ(ReadFile(victim), "mine");
  EXPECT_FALSE(fs::is_symlink(w.out / "nightfang.html"));
}

TEST(Bulletin, RefusesWhatItCannotWriteInto) {
  World w;
  WriteFile(w.g.dir / "plain", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"bulletin"}, 2, "bulletin DIR"},
      {{"bulletin", "a", "b"}, 2, "bulletin DIR"},
      {{"bulletin", (w.g.dir / "plain").string()}, 1, "not a directory"},
      {{"bulletin", (w.g.dir / "no" / "such").string()}, 1, "such"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(w.Run(c.args, &err), c.status) << c.args.back();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

// --- The web page in a browser ---------------------------------------------------------

// The page as a browser lays it out at width pixels: a copy of it with a
// probe at its end that records, after the layout, how wide the page is
// against the window and the text a reader sees; a screenshot beside it.
struct Rendered {
  bool overflows = true;
  std::string text;
};

Rendered Render(const fs::path& html, int width, const fs::path& screenshot) {
  const std::string probe =
      "<script>document.body.setAttribute('data-probe', JSON.stringify({"
      "wide: document.documentElement.scrollWidth > window.innerWidth,"
      "text: document.body.innerText}));</script>";
  std::string page = ReadFile(html);
  page.insert(page.rfind("</body>"), probe);
  const fs::path probed = html.parent_path() / ("probe-" + std::to_string(width) + ".html");
  WriteFile(probed, page);
  const std::string flags = " --headless --no-sandbox --disable-gpu --hide-scrollbars"
                            " --window-size=" + std::to_string(width) + ",1600 ";
  int status = -1;
  const std::string dom = Shell("chromium" + flags + "--dump-dom 'file://" + probed.string() + "' 2>/dev/null", &status);
  Shell("chromium" + flags + "--screenshot='" + screenshot.string() + "' 'file://" + html.string() +
          "' >/dev/null 2>&1",
      &status);
  Rendered r;
  std::smatch m;
  if (!std::regex_search(dom, m, std::regex("data-probe=\"([^\"]*)\""))) return r;
  std::string value = m[1];
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&quot;", "\""}, {"&lt;", "<"},
                                 {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t at = value.find(from); at != std::string::npos; at = value.find(from, at + 1)) {
      value.replace(at, from.size(), to);
    }
  }
  const nlohmann::json j = nlohmann::json::parse(value);
  r.overflows = j["wide"];
  r.text = j["text"];
  return r;
}

TEST(Bulletin, WebPageShowsEveryMasterWithinAPhoneAndADesktop) {
  int status = -1;
  if (Shell("command -v chromium", &status).empty()) {
    GTEST_SKIP() << "chromium is not installed (apt-get install chromium) - the web page was not rendered";
  }
  World w(20);
  ASSERT_EQ(w.Run({"bulletin", w.out.string()}), 0);
  for (int width : {360, 1280}) {
    SCOPED_TRACE(width);
    const fs::path shot = w.out / ("screen-" + std::to_string(width) + ".png");
    const Rendered r = Render(w.out / "nightfang.html", width, shot);
    EXPECT_FALSE(r.overflows) << "wider than the window";
    for (const std::string& name : w.names) EXPECT_NE(r.text.find(Utf8Of(name)), std::string::npos) << name;
    EXPECT_NE(r.text.find("Old Champion"), std::string::npos);
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0);
    // NIGHTFANG_KEEP_SCREENSHOTS=DIR keeps them for a look.
    if (const char* keep = std::getenv("NIGHTFANG_KEEP_SCREENSHOTS")) {
      fs::copy_file(shot, fs::path(keep) / shot.filename(), fs::copy_options::overwrite_existing);
    }
  }
}

}  // namespace
