// Whole sessions of the game played with random keystrokes: the caller, a
// returning player, types the fuzzer's bytes into a small world (a few
// streets with a store, a weapon shop, a dojo, guards and a mine, six
// player records, mail and a weapon catalogue) over the fake platform,
// with a fixed random seed, and then his line drops. Afterwards:
//
//  - the session ended normally (exit 0), without the game's error message;
//  - every record file holds a whole number of records, map.dat holds 200
//    streets if it did (and never more), the player count is unchanged,
//    and the files no session writes (shops.dat, weapons.dat, the texts)
//    are as they were;
//  - the caller's saved street is 0 (put out of the streets) to 200;
//  - no record changed that the session could not reach.
//
// What a session can reach: it writes player records only as the caller's
// own save and as the opponent of a fight (command A), and an opponent is
// a master of another clan standing in the caller's street; the caller can
// reach any street (moves, retreats, the author's menu). So a player record
// may change only when it is the caller's, or a record in use of another
// clan whose stored street is a city street (1 to 200). A record of the
// caller's clan, a free record and a master put out of the streets (street
// 0) must stay byte for byte as they were. Dojo records are written only
// for the dojo of the street the caller stands in and for a dojo he builds,
// which takes the first free record or a new one at the end: a dojo record
// may change only when some street named it at the start, when it was free
// at the start, or when it lies beyond the end of the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "door/session/drop_files.h"
#include "fuzz/fuzz_support.h"
#include "game/game.h"
#include "records/layouts.h"
#include "tests/fakes.h"

namespace {

constexpr int kCallerClan = 1;
constexpr long long kRunGapMs = 100;
constexpr size_t kMaxRun = 8;

const char* const kRecordFiles[] = {"player.dat", "map.dat", "camps.dat", "shops.dat",
                                    "mess.dat"};
const std::map<std::string, size_t> kRecordLength = {
    {"player.dat", kPlayerRecordLength}, {"map.dat", kStreetRecordLength},
    {"camps.dat", kDojoRecordLength},    {"shops.dat", kStoreRecordLength},
    {"mess.dat", kMailRecordLength},     {"weapons.dat", kWeaponRecordLength}};

// Files the game only reads.
const char* const kReadOnlyFiles[] = {"shops.dat", "weapons.dat", "HELP", "HELPG", "menu1",
                                      "menu1G"};

PlayerRecord Master(const char* bbsFirst, const char* bbsLast, const char* first,
                    const char* last, int clan, int street, int power, int strength,
                    const char* weapon) {
  PlayerRecord r;
  r.LastPlayed = "12-01-2026";
  r.BbsFirstName = bbsFirst;
  r.BbsLastName = bbsLast;
  r.FirstName = first;
  r.LastName = last;
  r.Clan = clan;
  r.Ninjas = 200;
  r.Turns = 50;
  r.Rank = "Level 1 Ninja Master";
  r.Weapon = weapon;
  r.Street = street;
  r.LastStreet = street;
  r.Power = power;
  r.Strength = strength;
  r.Money = 60000;
  return r;
}

StreetRecord MakeStreet(std::array<int32_t, 6> links, int store = 0) {
  StreetRecord s;
  s.Links = links;
  s.Store = store;
  s.LastMaster = "The Overseer (The Founder)";
  return s;
}

std::string Join(const std::vector<std::string>& records) {
  std::string all;
  for (const std::string& r : records) all += r;
  return all;
}

// The world's files by name; shortMap keeps only five streets in map.dat.
std::map<std::string, std::string> MakeWorld(bool shortMap) {
  std::map<std::string, std::string> files;

  PlayerRecord caller = Master("JOHN", "DOE", "Johnny", "Blade", kCallerClan, 1, 2000, 1, "KNIFE");
  caller.Money = 300000;
  caller.Mines = 2;
  PlayerRecord free;
  free.BbsFirstName = free.BbsLastName = free.FirstName = free.LastName = "@";
  free.Rank = "DEAD";
  free.Weapon = "#";
  files["player.dat"] = Join({
      EncodePlayer(caller),
      EncodePlayer(Master("ALICE", "SMITH", "Alice", "Smith", 2, 1, 300, 100, "NUNCHAKU")),
      EncodePlayer(Master("BOB", "BROWN", "Bob", "Brown", kCallerClan, 1, 900, 1, "KNIFE")),
      EncodePlayer(free),
      EncodePlayer(Master("CAROL", "KING", "Carol", "King", 3, 0, 0, 1000, "KATANA")),
      EncodePlayer(Master("DAVE", "LEE", "Dave", "Lee", 3, 2, 400, 100, "NUNCHAKU")),
  });

  std::vector<std::string> streets;
  for (int n = 1; n <= kStreetCount; ++n) {
    StreetRecord s = MakeStreet({1, 0, 0, 0, 0, 0});
    switch (n) {
      case 1: s = MakeStreet({2, 3, 0, 0, 0, 0}, 1); break;
      case 2:
        s = MakeStreet({1, 3, 4, 0, 0, 0}, 2);
        s.Dojo = 1;
        s.Guards = 30;
        s.GuardOwner = 6;
        s.GuardClan = 3;
        break;
      case 3: s = MakeStreet({1, 2, 5, 0, 0, 0}); s.StreetMines = 1; break;
      case 4:
        s = MakeStreet({2, 200, 0, 0, 0, 0});
        s.Guards = 10;
        s.GuardOwner = 3;
        s.GuardClan = kCallerClan;
        break;
      case 5: s = MakeStreet({1, 0, 0, 0, 0, 0}); break;
      case 200: s = MakeStreet({1, 4, 0, 0, 0, 0}, 5); break;
      default: break;
    }
    streets.push_back(EncodeStreet(s));
  }
  if (shortMap) streets.resize(5);
  files["map.dat"] = Join(streets);

  auto dojo = [](const char* name, int stock) {
    DojoRecord d;
    d.Name = name;
    d.MoneyRate = d.PowerRate = d.RecruitRate = 50;
    d.MoneyStock = d.PowerStock = d.RecruitStock = stock;
    return EncodeDojo(d);
  };
  files["camps.dat"] = Join({dojo("IRON LOTUS", 500), dojo("HIDDEN GARDEN", 900),
                             dojo("!@#$%^&*()", 0)});

  std::vector<std::string> stores;
  for (const char* name : {"Ninja HQ", "Gun Shop #5", "Gun Shop #2", "Gun Shop #3", "Gun Shop #4"}) {
    StoreRecord s;
    s.Name = name;
    stores.push_back(EncodeStore(s));
  }
  files["shops.dat"] = Join(stores);

  auto weapon = [](const char* name, int price, int strength) {
    WeaponRecord w;
    w.Name = name;
    w.Price = price;
    w.Strength = strength;
    return EncodeWeapon(w);
  };
  files["weapons.dat"] = Join({weapon("KNIFE", 100, 1), weapon("NUNCHAKU", 5000, 100),
                               weapon("KATANA", 60000, 1000), weapon("DRAGON BLADE", 900000, 25000)});

  auto letter = [](const char* toFirst, const char* toLast, const char* from) {
    MailRecord m;
    m.FromFirst = from;
    m.FromLast = "Smith";
    m.ToBbsFirst = toFirst;
    m.ToBbsLast = toLast;
    m.ToFirst = toFirst;
    m.ToLast = toLast;
    m.Lines = {"Meet me in street 2.", "", "", "", ""};
    m.Date = "12-20-2026";
    return EncodeMail(m);
  };
  MailRecord freeSlot;
  freeSlot.FromFirst = freeSlot.FromLast = freeSlot.ToBbsFirst = freeSlot.ToBbsLast = "@";
  freeSlot.ToFirst = freeSlot.ToLast = freeSlot.Date = "@";
  freeSlot.Lines.fill("!@#$%^&*()!@#$%^&*()");
  files["mess.dat"] = Join({letter("JOHN", "DOE", "Alice"), EncodeMail(freeSlot),
                            letter("ALICE", "SMITH", "Dave")});

  std::string help;
  for (int i = 1; i <= 12; ++i) help += "Help line " + std::to_string(i) + "\r\n";
  files["HELP"] = help;
  files["HELPG"] = "@\x1b[2J\x1b[0;1;33m" + help;
  files["menu1"] = "{" + help;
  files["menu1G"] = "\x1b[0;1;32m" + help.substr(0, 80);
  return files;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // A new file rather than a truncated one: ext4 flushes a file to disk
  // when it is truncated and written again.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Require(static_cast<bool>(out), "cannot write the world");
}

std::string Record(const std::string& file, size_t length, int n) {
  const size_t at = static_cast<size_t>(n - 1) * length;
  if (at >= file.size()) return {};
  return file.substr(at, length);
}

int Count(const std::string& file, size_t length) {
  return static_cast<int>(file.size() / length);
}

// Passes everything to the fake line, which outlives the door's ownership.
class Borrowed : public Channel {
 public:
  explicit Borrowed(Channel& c) : c_(c) {}
  bool Carrier() override { return c_.Carrier(); }
  int Available() override { return c_.Available(); }
  int ReadByte() override { return c_.ReadByte(); }
  void Write(std::string_view b) override { c_.Write(b); }
  void Flush() override { c_.Flush(); }
  int WaitFd() const override { return -1; }
  void Close() override { c_.Close(); }

 private:
  Channel& c_;
};

std::vector<std::string> DoorSysLines(bool ansi, int pageLength) {
  return {"COM1:", "2400", "8", "1", "N", "Y", "N", "N", "N", "JOHN DOE", "ANYTOWN",
          "555-0100", "555-0199", "SECRET", "10", "5", "12/01/26", "3600", "60",
          ansi ? "GR" : "NG", std::to_string(pageLength), "N", "1", "1", "12/31/99", "1",
          "Z", "0", "0", "0", "1024"};
}

void CheckWorld(const std::map<std::string, std::string>& before, const std::string& dir) {
  std::map<std::string, std::string> after;
  for (const auto& [name, bytes] : before) after[name] = ReadWhole(dir + "/" + name);

  for (const char* name : kRecordFiles) {
    Require(after[name].size() % kRecordLength.at(name) == 0,
            std::string(name) + " holds a partial record");
  }
  for (const char* name : kReadOnlyFiles) {
    Require(after[name] == before.at(name), std::string(name) + " was written");
  }

  const int streetsBefore = Count(before.at("map.dat"), kStreetRecordLength);
  const int streetsAfter = Count(after["map.dat"], kStreetRecordLength);
  if (streetsBefore == kStreetCount) Require(streetsAfter == kStreetCount, "map.dat lost its 200 streets");
  Require(streetsAfter <= kStreetCount, "map.dat grew beyond 200 streets");

  // Players.
  const std::string& pb = before.at("player.dat");
  const std::string& pa = after["player.dat"];
  Require(Count(pa, kPlayerRecordLength) == Count(pb, kPlayerRecordLength),
          "a returning caller added a player record");
  for (int n = 1; n <= Count(pb, kPlayerRecordLength); ++n) {
    const std::string old = Record(pb, kPlayerRecordLength, n);
    if (Record(pa, kPlayerRecordLength, n) == old) continue;
    const PlayerRecord r = DecodePlayer(old);
    const bool caller = Trim(r.BbsFirstName) == "JOHN" && Trim(r.BbsLastName) == "DOE";
    const bool opponent = !IsFreePlayer(r) && r.Clan != kCallerClan && r.Street >= 1 &&
                          r.Street <= kStreetCount;
    Require(caller || opponent, "player record " + std::to_string(n) + " changed out of reach");
  }
  const PlayerRecord saved = DecodePlayer(Record(pa, kPlayerRecordLength, 1));
  Require(saved.Street >= 0 && saved.Street <= kStreetCount,
          "the caller was left in a street that does not exist");

  // Dojos.
  std::set<int> named;
  for (int n = 1; n <= streetsBefore; ++n) {
    const StreetRecord s = DecodeStreet(Record(before.at("map.dat"), kStreetRecordLength, n));
    named.insert(static_cast<int16_t>(static_cast<uint32_t>(s.Dojo) & 0xFFFFu));
  }
  const std::string& db = before.at("camps.dat");
  const std::string& da = after["camps.dat"];
  for (int n = 1; n <= Count(db, kDojoRecordLength); ++n) {
    const std::string old = Record(db, kDojoRecordLength, n);
    if (Record(da, kDojoRecordLength, n) == old) continue;
    const bool free = TrimRight(DecodeDojo(old).Name) == kFreeDojoName;
    Require(named.count(n) > 0 || free, "dojo record " + std::to_string(n) + " changed out of reach");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t settings = data[0];
  const bool shortMap = (settings & 1) != 0;
  const bool ansi = (settings & 2) == 0;
  const int pageLength = (settings >> 2 & 3) == 0 ? 0 : (settings >> 2 & 3) == 1 ? 5 : 23;
  const std::string_view keys = AsText(data + 1, size - 1);

  static const std::string root = ScratchDir();
  static const std::string gameDir = root + "/game";
  static const std::string dropDir = root + "/drop";
  static const bool made = [] {
    std::filesystem::create_directories(gameDir);
    std::filesystem::create_directories(dropDir);
    std::string gap(kGapbbsRecordLength, ' ');
    gap.replace(0, 5, "SYSOP");
    WriteFile(dropDir + "/GAPBBS.CNF", gap);
    WriteFile(root + "/bbs.cfg", dropDir + "\r\nFUZZ BBS\r\n");
    return true;
  }();
  (void)made;
  static const std::map<std::string, std::string> worlds[2] = {MakeWorld(false), MakeWorld(true)};
  const std::map<std::string, std::string>& world = worlds[shortMap ? 1 : 0];
  for (const auto& [name, bytes] : world) WriteFile(gameDir + "/" + name, bytes);
  WriteFile(dropDir + "/DOOR.SYS", EncodeDoorSys(DoorSysLines(ansi, pageLength)));

  FakeClock clock;
  FakeChannel channel(clock);
  FakeConsole console(clock);
  // The keys arrive in runs, each after the door has asked for input: up to
  // and including a carriage return or a blank (the usual answer to a
  // pause), at most a few bytes. What a run holds beyond what the door
  // reads is type-ahead, which a line end may throw away.
  long long at = kRunGapMs;
  size_t start = 0;
  while (start < keys.size()) {
    size_t end = start;
    while (end < keys.size() && end - start < kMaxRun && keys[end] != '\r' && keys[end] != ' ') {
      ++end;
    }
    if (end < keys.size() && (keys[end] == '\r' || keys[end] == ' ')) ++end;
    channel.Arrive(std::string(keys.substr(start, end - start)), at);
    at += kRunGapMs;
    start = end;
  }
  channel.HangUpAt(at);

  Platform platform;
  platform.console = &console;
  platform.clock = &clock;
  platform.openChannel = [&channel](const DoorSession&, std::string*) {
    return std::unique_ptr<Channel>(std::make_unique<Borrowed>(channel));
  };
  platform.env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "NIGHTFANG_SEED") return "4242";
    // A short password, so that the author's menu (any street, money) is
    // within the fuzzer's reach.
    if (name == "NIGHTFANG_AUTHOR_PASSWORD") return "K9";
    return std::nullopt;
  };

  const int status = RunNightfang(root + "/bbs.cfg", gameDir, platform);
  // NIGHTFANG_FUZZ_SHOW=1 shows what the caller got, to see what an input
  // (a seed, a finding) does.
  static const bool show = std::getenv("NIGHTFANG_FUZZ_SHOW") != nullptr;
  if (show) std::fwrite(channel.output.data(), 1, channel.output.size(), stderr);
  Require(status == kExitNormal, "the session did not end normally");
  Require(channel.output.find("An error has accured") == std::string::npos,
          "the game's error handler ran");
  CheckWorld(world, gameDir);
  return 0;
}
