// Command J: a band of the master's free ninjas sent to raid a street of
// another city of the league, and the bands that come back. The band
// leaves his band and enters the city's raid ledger (records/
// league_raids.h) in one journaled step; the league's poll sends it and
// brings the answer; at his next prompt the survivors join him again.
#include <algorithm>
#include <string>

#include "common/numbers.h"
#include "common/text.h"
#include "game/league.h"
#include "game/shared_world.h"
#include "records/layouts.h"
#include "records/league_files.h"
#include "records/league_raids.h"
#include "records/world_journal.h"

namespace {

constexpr const char* kRaidHeading = "\x1b[0;1;32m" "A raid on a street of another city!";
constexpr const char* kWhichCity = "\x1b[0;1;34m" "City to raid (its number in C)? ";
constexpr const char* kOwnCity =
    "\x1b[0;1;31m" " That is your own city: its streets are fought in with A and M.";
constexpr const char* kSilent =
    "\x1b[0;1;31m" " No word has come from that city for days: no band marches into silence.";
constexpr const char* kOnTheRoad =
    "\x1b[0;1;31m" " Your bands are on the road already: wait until they come home.";
constexpr const char* kWhichStreet = "\x1b[0;1;34m" "Street to raid (1-200)? ";
constexpr const char* kNoSuchStreet = "\x1b[0;1;31m" " The city has streets 1 to 200 only!";
constexpr const char* kYouHave = "\x1b[0;1;31m" "You have ";
constexpr const char* kYouHaveEnd = " free ninjas.";
constexpr const char* kHowMany = "\x1b[0;1;32m" "How many will you send? ";
constexpr const char* kNotThatMany = "\x1b[0;1;31m" " You don't have that many ninjas!";
constexpr const char* kConfirm = "\x1b[0;1;34m" "Send ";
constexpr const char* kConfirmMiddle = " ninjas against street ";
constexpr const char* kConfirmOf = " of ";
constexpr const char* kConfirmEnd =
    " ["
    "\x1b[0;1;37m" "y"
    "\x1b[0;1;34m" "/"
    "\x1b[0;1;37m" "n"
    "\x1b[0;1;34m" "]? ";
constexpr const char* kUnderWay = "\x1b[0;1;35m" " Your band of ";
constexpr const char* kUnderWayMiddle = " sets out for street ";
constexpr const char* kUnderWayEnd = ". The raid is under way!";
constexpr const char* kNotSent =
    "\x1b[0;1;31m" " The band could not set out: your ninjas stay with you.";
constexpr const char* kBandsHome = "\x1b[0;1;35m" "Your raiders are home: ";
constexpr const char* kBandsHomeEnd = " ninjas join your band again.";

constexpr int kStreetWidth = 3;
constexpr int kCountWidth = 4;
constexpr int kStreets = 200;

std::string FirstName(const GameContext& g) { return AsSentText(Trim(g.player.FirstName)); }
std::string LastName(const GameContext& g) { return AsSentText(Trim(g.player.LastName)); }

int RaidsUnderWay(GameContext& g) {
  RaidLedger ledger;
  std::string err;
  if (!ReadRaidLedger(g.gameDir, &ledger, &err)) return 0;
  return RaidsUnderWayOf(ledger, g.PlayerNumber, FirstName(g), LastName(g));
}

// The band leaves: his record and the ledger in one journaled step under
// the world lock, the journal's removal its commit. False (nothing
// changed) when the ledger cannot be read or written, or the limit was
// reached meanwhile.
bool SendBand(GameContext& g, const LeagueCity& city, int street, int ninjas) {
  const Player before = g.player;
  bool sent = false;
  try {
    InWorldSection(g, [&] {
      RaidLedger ledger;
      std::string err;
      if (!ReadRaidLedger(g.gameDir, &ledger, &err) ||
          RaidsUnderWayOf(ledger, g.PlayerNumber, FirstName(g), LastName(g)) >=
              g.league->raidsPerMaster ||
          ninjas > RoundToInt32(g.player.Ninjas)) {
        return;
      }
      LeagueRaid raid;
      raid.id = g.league->address + "#r" + std::to_string(ledger.next++);
      raid.record = g.PlayerNumber;
      raid.first = FirstName(g);
      raid.last = LastName(g);
      raid.city = g.league->city;
      raid.clan = RoundToInt32(g.player.Clan);
      raid.strength = RoundToInt32(g.player.Strength);
      raid.ninjas = ninjas;
      raid.target = city.address;
      raid.targetCity = city.snapshot.city;
      raid.street = street;
      raid.started = LeagueNowSeconds(g);
      ledger.underWay.push_back(raid);
      ledger.sentNinjas += ninjas;

      WorldJournal journal(g.gameDir);
      journal.KeepRecord(g.files.players, g.PlayerNumber);
      journal.KeepFile(kLeagueRaidsName);
      if (!journal.Begin(&err)) return;
      g.player.Ninjas -= static_cast<float>(ninjas);
      SavePlayer(g);
      // Written but not committed, the step is undone by the next
      // exclusive section (this session's own next one, or another's).
      if (!ReplaceFile(g.gameDir, kLeagueRaidsName, RaidLedgerBytes(ledger), 0644, &err) ||
          !journal.Sync(&err) || !journal.Done(&err)) {
        g.player = before;
        return;
      }
      sent = true;
    });
  } catch (...) {
    g.player = before;
    throw;
  }
  return sent;
}

}  // namespace

void RaidAnotherCity(GameContext& g) {
  DoorContext& d = g.door;
  DoorNewLine(d, 1);
  DoorPrint(d, kRaidHeading, 0, 1);
  if (RaidsUnderWay(g) >= g.league->raidsPerMaster) {
    RefuseInLeague(g, kOnTheRoad);
    return;
  }
  LeagueStandings s;
  std::string err;
  ReadStandings(g.gameDir, &s, &err);
  const LeagueCity* city = AskOtherCity(g, s, [&] { DoorNewLine(d, 1); }, kWhichCity, kOwnCity);
  if (city == nullptr) return;
  // A city not heard from (or never) for the raid's days gets no band:
  // its answer might never come.
  const int64_t silence = LeagueNowSeconds(g) - city->lastHeard;
  if (city->lastHeard <= 0 || silence > static_cast<int64_t>(g.league->raidSilentDays) * 86400) {
    RefuseInLeague(g, kSilent);
    return;
  }
  int street = 0;
  for (;;) {
    DoorNewLine(d, 1);
    street = AskLeagueNumber(g, kWhichStreet, kStreetWidth, kStreets);
    if (street == 0) return;
    if (street > 0) break;
    RefuseInLeague(g, kNoSuchStreet);
  }
  DoorNewLine(d, 1);
  const int free = std::max(RoundToInt32(g.player.Ninjas), 0);
  DoorPrint(d, kYouHave + FormatNumber(static_cast<float>(free)) + kYouHaveEnd, 0, 1);
  const int ninjas = AskLeagueNumber(g, kHowMany, kCountWidth, std::min(free, kMostRaiders));
  if (ninjas == 0) return;
  if (ninjas < 0) {
    RefuseInLeague(g, kNotThatMany);
    return;
  }
  DoorNewLine(d, 1);
  DoorPrint(d, kConfirm + std::to_string(ninjas) + kConfirmMiddle + std::to_string(street) +
                   kConfirmOf + city->snapshot.city + kConfirmEnd);
  if (DoorInput(d, 1) != "Y") {
    DoorNewLine(d, 1);
    return;
  }
  DoorNewLine(d, 2);
  if (SendBand(g, *city, street, ninjas)) {
    DoorPrint(d, kUnderWay + std::to_string(ninjas) + " ninjas" + kUnderWayMiddle +
                     std::to_string(street) + kConfirmOf + city->snapshot.city + kUnderWayEnd,
              0, 1);
  } else {
    DoorPrint(d, kNotSent, 1, 1);
  }
  DoorNewLine(d, 1);
}

void TakeBandsHome(GameContext& g) {
  if (!g.league || g.PlayerNumber < 1) return;
  const auto his = [&](const RaidReturn& r) {
    return r.record == g.PlayerNumber && r.first == FirstName(g) && r.last == LastName(g);
  };
  // A look first, outside the lock: most prompts find nothing.
  {
    RaidLedger ledger;
    std::string err;
    if (!ReadRaidLedger(g.gameDir, &ledger, &err) ||
        std::none_of(ledger.home.begin(), ledger.home.end(), his)) {
      return;
    }
  }
  const Player before = g.player;
  int64_t back = 0;
  try {
    InWorldSection(g, [&] {
      RaidLedger ledger;
      std::string err;
      if (!ReadRaidLedger(g.gameDir, &ledger, &err)) return;
      for (const RaidReturn& r : ledger.home) {
        if (his(r)) back += r.ninjas;
      }
      const size_t bands = ledger.home.size();
      std::erase_if(ledger.home, his);
      if (ledger.home.size() == bands) return;
      WorldJournal journal(g.gameDir);
      journal.KeepRecord(g.files.players, g.PlayerNumber);
      journal.KeepFile(kLeagueRaidsName);
      if (!journal.Begin(&err)) {
        back = 0;
        return;
      }
      g.player.Ninjas += static_cast<float>(back);
      SavePlayer(g);
      if (!ReplaceFile(g.gameDir, kLeagueRaidsName, RaidLedgerBytes(ledger), 0644, &err) ||
          !journal.Sync(&err) || !journal.Done(&err)) {
        g.player = before;
        back = 0;
      }
    });
  } catch (...) {
    g.player = before;
    throw;
  }
  if (back <= 0) return;
  DoorNewLine(g.door, 1);
  DoorPrint(g.door, kBandsHome + std::to_string(back) + kBandsHomeEnd, 0, 1);
}
