// Hang-ups and kills everywhere, with the real program on a pty. A scripted
// game visits every input point a caller can reach in a small world: the
// log-on pauses and questions, the prompt, every question of every command,
// the page pause of a file, the any-key pauses and the page to the sysop.
//
//  - In one run per input point the caller's line drops while the door
//    waits there. The program must end within the bound below, every record
//    file must hold whole records, and the caller's record must hold exactly
//    what the last save before that point wrote: every command finished
//    before it is saved by the time the prompt shows again. The test works
//    that record out from what the script did (a model of the player, fed
//    with the amounts the game drew as the caller saw them), not from the
//    file.
//  - In seeded runs a SIGKILL arrives at a random moment of the script. The
//    record files must still hold whole records, and every player record
//    must be either as it was before the call or one of the versions the
//    game saved (the same seed replays the same game, so a run without a
//    kill tells which versions those are).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "admin/check.h"
#include "records/layouts.h"
#include "tests/process_harness.h"

namespace {

using proc::Door;
using proc::GameDir;
using proc::kPrompt;

// How long after the hang-up the program may take to end. Waiting for an
// answer it watches the line and notices the drop at once; then it says
// "Returning to" and makes its 1-second farewell pause (measured: 1.00 s).
// The bound is that pause and half a second for the rest. In the page to
// the sysop the door looks at the line once a second, between its dots,
// so there the drop may take up to one more second to be noticed.
constexpr double kFarewellSeconds = 1.0;
constexpr double kMarginSeconds = 0.5;
constexpr double kPageLookSeconds = 1.0;

constexpr const char* kPassword = "{##==TEV*=&##}";
constexpr const char* kAnyKey = "Press [";
constexpr const char* kTheWeapon = "TANTO DAGGER";  // entry 7 of the shipped catalogue
constexpr int kWeaponPrice = 18000;
constexpr int kWeaponStrength = 150;

// Today in the given strftime form.
std::string Today(const char* form = "%m-%d-%Y") {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, form, &local);
  return text;
}

// The number right after marker in text (the first occurrence), if any.
std::optional<int> NumberAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + marker.size();
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  int value = 0;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    digits = true;
    ++i;
  }
  if (!digits) return std::nullopt;
  return negative ? -value : value;
}

// What the game holds of the caller and of Alice, and every version of
// their records it saved.
struct Model {
  PlayerRecord jane;               // the game's working copy
  std::vector<PlayerRecord> janeSaves;
  PlayerRecord alice;              // her record as the fight leaves it
  std::vector<PlayerRecord> aliceSaves;

  void SaveJane() {
    jane.LastPlayed = Today();
    janeSaves.push_back(jane);
  }
  // Back at the prompt: what the finished command changed is saved.
  void AtPrompt() {
    if (janeSaves.empty()) return;  // not enrolled yet
    PlayerRecord dated = jane;
    dated.LastPlayed = Today();
    if (EncodePlayer(dated) != EncodePlayer(janeSaves.back())) SaveJane();
  }
  void SaveAlice() {
    alice.LastPlayed = Today();
    aliceSaves.push_back(alice);
  }
  // A move along a link or a jump: a turn is spent.
  void MoveTo(int street) {
    jane.LastStreet = jane.Street;
    jane.Street = street;
    jane.Turns -= 1;
  }
};

PlayerRecord Alice() {
  PlayerRecord r;
  r.LastPlayed = "12-01-2026";
  r.BbsFirstName = "ALICE";
  r.BbsLastName = "SMITH";
  r.FirstName = "Alice";
  r.LastName = "Smith";
  r.Clan = 2;
  r.Ninjas = 200;
  r.Turns = 50;
  r.Rank = "Level 2 Ninja Master";
  r.Weapon = "KAMA SICKLE";
  r.LastStreet = 1;
  r.Street = 1;
  r.Power = 300;
  r.Strength = 100;
  r.Money = 60000;
  return r;
}

// Jane Roe as enrolment writes her: clan 1, the alias Shadow Fox.
PlayerRecord NewJane() {
  PlayerRecord r;
  r.BbsFirstName = "JANE";
  r.BbsLastName = "ROE";
  r.FirstName = "SHADOW";
  r.LastName = "FOX";
  r.Clan = 1;
  r.Ninjas = 200;
  r.Turns = 50;
  r.Rank = "Level 1 Ninja Master";
  r.Weapon = "KNIFE";
  r.Power = 2000;
  r.Strength = 1;
  r.Money = 50000;
  return r;
}

// One input point: what the door shows there (each text waited for in turn),
// what the caller types, and what that did to the records, worked out from
// what the caller saw after typing it (up to the next input point).
struct Step {
  const char* name;
  std::vector<std::string> wait;
  std::string keys;
  std::function<void(Model&, const std::string& seen)> apply;
  // Seconds the door may take to notice a dropped line here beyond an
  // answer's wait, which notices it at once.
  double noticeSeconds = 0;
};

void Nothing(Model&, const std::string&) {}

std::vector<Step> Script() {
  const std::string prompt = kPrompt;
  auto at = [](std::string text) { return std::vector<std::string>{std::move(text)}; };
  return {
      {"Title", at(kAnyKey), " ", Nothing},
      {"Clan", at("(1,2,3)? "), "1\r", Nothing},
      {"Alias", at("Do you wish to use an alias? "), "Y\r", Nothing},
      {"AliasFirst", at("Ninja's first name? "), "shadow\r", Nothing},
      // Enrolment writes the record at once.
      {"AliasLast", at("Commanders last name?  "), "fox\r",
       [](Model& m, const std::string&) {
         m.jane = NewJane();
         m.SaveJane();
       }},
      // The rank title is set and the player saved after the mail; then he
      // stands in street 1.
      {"MailPause", {"From the deadman, message: ", kAnyKey}, " ",
       [](Model& m, const std::string&) {
         m.SaveJane();
         m.jane.Street = 1;
       }},
      {"StatsPause", {"Your Stats", kAnyKey}, " ", Nothing},
      {"Prompt", at(prompt), "I\r", Nothing},
      {"PromptHelp", at(prompt), "H\r", Nothing},
      {"MorePause", at("MORE - "), "C", Nothing},
      {"HelpAgain", at("View it again? "), "N\r", Nothing},
      {"PromptMenu", at(prompt), "?\r", Nothing},
      {"MenuMorePause", at("MORE - "), " ", Nothing},
      {"MenuPause", at(kAnyKey), " ", Nothing},
      {"PromptSearch", at(prompt), "S\r",
       [](Model& m, const std::string& seen) {
         m.jane.Turns -= 1;
         m.jane.Money += NumberAfter(seen, "You Ninja's found $").value_or(0);
       }},
      {"PromptDoctor", at(prompt), "Z\r", Nothing},
      {"DoctorHowMany", at("] / How many? "), "10\r",
       [](Model& m, const std::string&) {
         m.jane.Money -= 750;
         m.jane.Power += 10;
       }},
      {"PromptCasino", at(prompt), "G\r", Nothing},
      {"CasinoBet", at("How much do you wanna bet? "), "100\r",
       [](Model& m, const std::string& seen) {
         if (seen.find("You Won!") != std::string::npos) m.jane.Money += 200;
         if (seen.find("You Lost!") != std::string::npos) m.jane.Money -= 100;
       }},
      {"PromptAuthor", at(prompt), "=gun\r", Nothing},
      {"Password", at("Enter Password :"), std::string(kPassword) + "\r", Nothing},
      {"AuthorChoice", at(":X: - Exit Authors Menu"), "+\r", Nothing},
      {"AuthorHowMuch", at("How much? "), "300000\r",
       [](Model& m, const std::string&) { m.jane.Money += 300000; }},
      {"PasswordAgain", at("Enter Password :"), std::string(kPassword) + "\r", Nothing},
      {"AuthorExit", at(":X: - Exit Authors Menu"), "X\r", Nothing},
      {"PromptSupply", at(prompt), "V\r", Nothing},
      {"SupplyMines", at("How many mines do you wish to purchase? "), "1\r",
       [](Model& m, const std::string&) {
         m.jane.Money -= 80000;
         m.jane.Mines += 1;
       }},
      {"SupplyTurns", at("How many turns do you wish to purchase? "), "4\r",
       [](Model& m, const std::string&) {
         m.jane.Money -= 1000;
         m.jane.Turns += 4;
       }},
      {"PromptMine", at(prompt), "D\r", Nothing},
      {"DropMine", at(" mines! Drop one here? "), "Y\r",
       [](Model& m, const std::string&) { m.jane.Mines -= 1; }},
      {"PromptMove", at(prompt), "M\r", Nothing},
      {"WhichStreet", at("To which Street? "), "2\r",
       [](Model& m, const std::string&) { m.MoveTo(2); }},
      {"BattleCommand", at("Command (R,A)? "), "A\r", Nothing},
      {"BattleUntilDeath", at(" Order your Ninja's to fight until death? "), "N\r",
       [](Model& m, const std::string& seen) {
         m.jane.Power -= NumberAfter(seen, "The enemy Ninjas hit you for ").value_or(0);
       }},
      // Giving up falls back to street 1, where the mine she dropped hits.
      {"BattleKeepFighting", at("                 Keep Fighting? "), "N\r",
       [](Model& m, const std::string& seen) {
         m.MoveTo(1);
         m.jane.Power -= NumberAfter(seen, " You Lost ").value_or(0);
       }},
      {"PromptAttack", at(prompt), "A\r", Nothing},
      {"FightOffer", at("Fight Alice Smith with a KAMA SICKLE and 300 power [y/n] "), "Y\r",
       Nothing},
      {"FightUntilDeath", at("Order Ninja's to fight until death ["), "N\r",
       [](Model& m, const std::string& seen) {
         m.jane.Power -= NumberAfter(seen, "They knock you down by ").value_or(0);
         m.alice.Power -= NumberAfter(seen, "You knock them down by ").value_or(0);
       }},
      // Breaking off saves the opponent, not the attacker.
      {"FightKeepFighting", at("                      Keep Fighting? "), "N\r",
       [](Model& m, const std::string&) { m.SaveAlice(); }},
      {"PromptMail", at(prompt), "E\r", Nothing},
      {"MailTo", at("Ninja to send mail to? "), "1\r", Nothing},
      {"MailLine1", at("-=> "), "Well fought.\r", Nothing},
      {"MailLine2", at("-=> "), "\r", Nothing},
      {"MailSend", at(" Send this message? "), "Y\r", Nothing},
      {"PromptList", at(prompt), "L\r", Nothing},
      {"PromptRetire", at(prompt), "K\r", Nothing},
      {"RetireSure", at("Are you sure? "), "N\r", Nothing},
      {"PromptPage", at(prompt), "P\r", Nothing},
      {"Paging", at("Paging Sysop ."), "\x0b", Nothing, kPageLookSeconds},
      {"PromptJump", at(prompt), "=GUN\r", Nothing},
      {"JumpPassword", at("Enter Password :"), std::string(kPassword) + "\r", Nothing},
      {"JumpChoice", at(":X: - Exit Authors Menu"), "C\r", Nothing},
      {"JumpStreet", at("Which Street? "), "50\r",
       [](Model& m, const std::string&) { m.MoveTo(50); }},
      {"PromptShop", at(prompt), "V\r", Nothing},
      {"ShopChoice", at("(1,2)? "), "2\r", Nothing},
      {"WhichWeapon", at("Which Weapon? "), "7\r", Nothing},
      // A purchase sets the rank title and saves at once.
      {"BuyIt", at("Buy it? "), "Y\r",
       [](Model& m, const std::string&) {
         m.jane.Money -= kWeaponPrice;
         m.jane.Weapon = kTheWeapon;
         m.jane.Strength = kWeaponStrength;
         m.jane.Rank = "Level 2 Ninja Master";
         m.SaveJane();
       }},
      {"PromptSell", at(prompt), "V\r", Nothing},
      {"SellChoice", at("(1,2)? "), "1\r", Nothing},
      {"SellAccept", at(" Accept? "), "N\r", Nothing},
      {"PromptDojo", at(prompt), "B\r", Nothing},
      {"DojoBuild", at("Would you like to build one ["), "Y\r", Nothing},
      {"DojoName", at("What would you like to name this Dojo (41 Chars Max)? "), "Lotus\r",
       Nothing},
      {"DojoCorrect", at(" Is this correct? "), "Y\r",
       [](Model& m, const std::string&) {
         m.jane.Money -= 50000;
         m.SaveJane();  // the dojo is built in one step with the player's save
       }},
      {"DojoMenu", at("Command (? = Help)? "), "1\r", Nothing},
      {"DojoPower", at("How much power would you like? "), "10\r",
       [](Model& m, const std::string&) {
         m.jane.Power += 10;
         m.SaveJane();  // a take saves the dojo and the taker at once
       }},
      {"DojoMenuMoney", at("Command (? = Help)? "), "2\r", Nothing},
      {"DojoMoney", at("How much $$$ do you wish to take? "), "20\r",
       [](Model& m, const std::string&) {
         m.jane.Money += 20;
         m.SaveJane();
       }},
      {"DojoMenuRecruits", at("Command (? = Help)? "), "3\r", Nothing},
      {"DojoRecruits", at("How many  Ninja recruits do you wish to take? "), "5\r",
       [](Model& m, const std::string&) {
         m.jane.Ninjas += 5;
         m.SaveJane();
       }},
      {"DojoMenuRaise", at("Command (? = Help)? "), "I\r", Nothing},
      {"DojoRaiseWhich", at("Command (1,2,3): "), "1\r", Nothing},
      {"DojoRaiseBy", at("How many should i raise it? "), "2\r",
       [](Model& m, const std::string&) {
         m.jane.Money -= 1000;
         m.SaveJane();
       }},
      {"DojoMenuLeave", at("Command (? = Help)? "), "L\r", Nothing},
      {"PromptStation", at(prompt), "F\r", Nothing},
      {"StationHowMany", at("How many would you like stationed in this street? "), "20\r",
       [](Model& m, const std::string&) {
         m.jane.Ninjas -= 20;
         m.SaveJane();  // guards and the player are saved in one step
       }},
      // Today's news fills more than a page.
      {"PromptNews", at(prompt), "N\r", Nothing},
      {"NewsMorePause", at("MORE - "), " ", Nothing},
      {"PromptQuitNo", at(prompt), "Q\r", Nothing},
      {"QuitNo", at("] :"), "N\r", Nothing},
      {"PromptQuit", at(prompt), "Q\r", Nothing},
      {"Quit", at("] :"), "Y\r", [](Model& m, const std::string&) { m.SaveJane(); }},
  };
}

// The world: the city streetgen builds, without mines; Jane's first
// street leads to street 2, where Alice's guards stand; Alice stands in
// street 1; a letter waits for Jane; eight lines of today's news; pages of
// 10 lines.
void MakeWorld(GameDir& g) {
  ASSERT_NO_FATAL_FAILURE(g.BuildCity());
  std::string map = g.File("map.dat");
  ASSERT_EQ(map.size(), kStreetRecordLength * kStreetCount);
  for (int n = 1; n <= kStreetCount; ++n) {
    const size_t at = static_cast<size_t>(n - 1) * kStreetRecordLength;
    StreetRecord s = DecodeStreet(std::string_view(map).substr(at, kStreetRecordLength));
    s.StreetMines = 0;
    if (n == 1) s.Links = {2, 3, 0, 0, 0, 0};
    if (n == 2) {
      s.Links = {1, 0, 0, 0, 0, 0};
      s.Guards = 25;
      s.GuardOwner = 1;
      s.GuardClan = 2;
    }
    map.replace(at, kStreetRecordLength, EncodeStreet(s));
  }
  proc::WriteFile(g.dir / "map.dat", map);
  proc::WriteFile(g.dir / "player.dat", EncodePlayer(Alice()));
  MailRecord letter;
  letter.FromFirst = "Alice";
  letter.FromLast = "Smith";
  letter.ToBbsFirst = "JANE";
  letter.ToBbsLast = "ROE";
  letter.ToFirst = "JANE";
  letter.ToLast = "ROE";
  letter.Lines = {"Welcome to the city.", "", "", "", ""};
  letter.Date = "12-20-2026";
  proc::WriteFile(g.dir / "mess.dat", EncodeMail(letter));
  std::string news;
  for (int i = 0; i < 8; ++i) {
    news += Today("%Y-%m-%d") + " 00:0" + std::to_string(i) + " Event " + std::to_string(i) +
            ".\n";
  }
  proc::WriteFile(g.dir / "news.txt", news);
  g.doorSys[20] = "10";  // page length
  g.WriteDoorSys();
}

std::string Shown(const PlayerRecord& r) {
  return r.FirstName + "|" + r.LastName + " clan " + std::to_string(r.Clan) + " ninjas " +
         std::to_string(r.Ninjas) + " turns " + std::to_string(r.Turns) + " rank " + r.Rank +
         "| weapon " + r.Weapon + "| street " + std::to_string(r.LastStreet) + "->" +
         std::to_string(r.Street) + " mines " + std::to_string(r.Mines) + " power " +
         std::to_string(r.Power) + " strength " + std::to_string(r.Strength) + " money " +
         std::to_string(r.Money) + " played " + r.LastPlayed;
}

std::vector<std::string> Records(const std::string& file) {
  std::vector<std::string> out;
  for (size_t at = 0; at + kPlayerRecordLength <= file.size(); at += kPlayerRecordLength) {
    out.push_back(file.substr(at, kPlayerRecordLength));
  }
  return out;
}

void ExpectWholeRecords(const GameDir& g) {
  for (const auto& [name, length] : proc::RecordFiles()) {
    EXPECT_EQ(g.File(name).size() % length, 0u) << name << " holds a partial record";
  }
  EXPECT_EQ(g.File("map.dat").size(), kStreetRecordLength * kStreetCount);
}

// Plays steps 0 to point - 1 and stops when the door waits at point.
// Feeds the model as it goes. Returns false (with a failure) when the door
// did not show what the script expects.
bool PlayTo(Door& door, const std::vector<Step>& steps, size_t point, Model& m) {
  size_t from = 0;
  for (size_t i = 0; i <= point && i < steps.size(); ++i) {
    for (const std::string& text : steps[i].wait) {
      if (!door.WaitFor(text)) {
        ADD_FAILURE() << "step " << i << " (" << steps[i].name << "): never saw "
                      << proc::Escaped(text) << "\nafter:\n"
                      << proc::Escaped(door.seen.substr(from));
        return false;
      }
    }
    if (i > 0) steps[i - 1].apply(m, door.seen.substr(from, door.matched - from));
    if (steps[i].wait.front() == kPrompt) m.AtPrompt();
    from = door.matched;
    if (i == point) return true;
    door.Type(steps[i].keys);
  }
  // Past the last step: the game ends by itself.
  if (!door.WaitExit(10)) {
    ADD_FAILURE() << "the game did not end after the script";
    return false;
  }
  steps.back().apply(m, door.seen.substr(from));
  return true;
}

class HangUpTest : public ::testing::TestWithParam<size_t> {};

TEST_P(HangUpTest, LineDropsAtThisInputPoint) {
  const std::vector<Step> steps = Script();
  const size_t point = GetParam();
  GameDir g;
  ASSERT_NO_FATAL_FAILURE(MakeWorld(g));
  const std::string shopsBefore = g.File("shops.dat");

  Door door;
  proc::SpawnOnPty(door, g);
  Model m;
  m.alice = Alice();
  ASSERT_TRUE(PlayTo(door, steps, point, m));

  if (point < steps.size()) {
    const auto start = proc::SteadyClock::now();
    door.CloseCaller();
    ASSERT_TRUE(door.WaitExit(10)) << "still running 10 s after the hang-up";
    const double seconds =
        std::chrono::duration<double>(proc::SteadyClock::now() - start).count();
    const double bound = steps[point].noticeSeconds + kFarewellSeconds + kMarginSeconds;
    EXPECT_LE(seconds, bound) << "ended " << seconds << " s after the hang-up";
    RecordProperty("seconds_to_exit", std::to_string(seconds));
    std::printf("hang-up at %s: ended after %.3f s\n", steps[point].name, seconds);
    // Said in the BBS's log as the session lines are: name, time, text.
    EXPECT_TRUE(std::regex_search(
        door.err, std::regex("(^|\n)nightfang: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Lost Carrier!\n")))
        << door.err;
  }
  EXPECT_EQ(door.status, 0) << door.err;

  ExpectWholeRecords(g);
  EXPECT_EQ(g.File("shops.dat"), shopsBefore);
  // Whatever the game has written, the sysop's check finds nothing wrong
  // with it. (Until Jane enrols, the letter the test put there waits for a
  // caller who is no player yet.)
  if (!m.janeSaves.empty()) {
    for (const WorldProblem& p : CheckWorld(g.dir.string())) {
      ADD_FAILURE() << "check: " << p.file << " " << p.record << " " << p.field << ": " << p.what;
    }
  }
  const std::vector<std::string> players = Records(g.File("player.dat"));
  ASSERT_GE(players.size(), 1u);
  EXPECT_EQ(players[0], EncodePlayer(m.aliceSaves.empty() ? Alice() : m.aliceSaves.back()))
      << "Alice: " << Shown(DecodePlayer(players[0]));
  if (m.janeSaves.empty()) {
    EXPECT_EQ(players.size(), 1u) << "Jane was never saved";
  } else {
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[1], EncodePlayer(m.janeSaves.back()))
        << "file:  " << Shown(DecodePlayer(players[1]))
        << "\nmodel: " << Shown(m.janeSaves.back());
  }
}

// Every input point of the script, then the whole script without a hang-up.
INSTANTIATE_TEST_SUITE_P(Points, HangUpTest, ::testing::Range<size_t>(0, Script().size() + 1),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                           const std::vector<Step> steps = Script();
                           return p.param < steps.size()
                                      ? std::to_string(p.param) + "_" + steps[p.param].name
                                      : std::string("WholeGame");
                         });

TEST(KillTest, RecordsAreWholeAndEachOldOrSaved) {
  const std::vector<Step> steps = Script();

  // The versions a whole game saves: the seed makes every run the same game.
  Model reference;
  reference.alice = Alice();
  {
    GameDir g;
    ASSERT_NO_FATAL_FAILURE(MakeWorld(g));
    Door door;
    proc::SpawnOnPty(door, g);
    ASSERT_TRUE(PlayTo(door, steps, steps.size(), reference));
  }
  ASSERT_GE(reference.janeSaves.size(), 3u);
  ASSERT_EQ(reference.aliceSaves.size(), 1u);

  std::mt19937 random(20261222);
  constexpr int kRuns = 12;
  for (int run = 0; run < kRuns; ++run) {
    const size_t point = std::uniform_int_distribution<size_t>(1, steps.size() - 1)(random);
    const int delayMs = std::uniform_int_distribution<int>(0, 30)(random);
    SCOPED_TRACE("kill " + std::to_string(delayMs) + " ms after typing at " + steps[point].name);
    GameDir g;
    ASSERT_NO_FATAL_FAILURE(MakeWorld(g));
    Door door;
    proc::SpawnOnPty(door, g);
    Model m;
    m.alice = Alice();
    ASSERT_TRUE(PlayTo(door, steps, point, m));
    door.Type(steps[point].keys);
    // The kill comes delayMs after the keys, while the game acts on them.
    const auto killAt = proc::SteadyClock::now() + std::chrono::milliseconds(delayMs);
    while (proc::SteadyClock::now() < killAt) {
      pollfd p = {door.caller, POLLIN, 0};
      ::poll(&p, 1, 1);
      Door::Drain(door.caller, &door.seen);
    }
    ::kill(door.pid, SIGKILL);
    ASSERT_TRUE(door.WaitExit(5));
    EXPECT_EQ(door.status, 128 + SIGKILL);

    ExpectWholeRecords(g);
    const std::vector<std::string> players = Records(g.File("player.dat"));
    ASSERT_GE(players.size(), 1u);
    ASSERT_LE(players.size(), 2u);
    const std::string alice = players[0];
    bool aliceKnown = alice == EncodePlayer(Alice());
    for (const PlayerRecord& r : reference.aliceSaves) aliceKnown |= alice == EncodePlayer(r);
    EXPECT_TRUE(aliceKnown) << Shown(DecodePlayer(alice));
    if (players.size() == 2) {
      bool janeKnown = false;
      for (const PlayerRecord& r : reference.janeSaves) janeKnown |= players[1] == EncodePlayer(r);
      EXPECT_TRUE(janeKnown) << Shown(DecodePlayer(players[1]));
    }
  }
}

}  // namespace
