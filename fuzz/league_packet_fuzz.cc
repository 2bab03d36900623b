// The league's packet reader and the poll behind it: a file in a member's
// inbox is either quarantined or applied cleanly, never a crash, and the
// inbox is empty afterwards. The first byte picks the file: 0 the bytes as
// they are (a file from anywhere), anything else the bytes as a packet's
// body signed with the link's key (so that the checks behind the signature
// and the applying of every event kind are reached).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "league/commands.h"
#include "league/packet.h"
#include "records/layouts.h"

namespace {

const std::string kKey = "the-fuzzed-link-secret";

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::filesystem::create_directories(ScratchPath("in"));
  std::filesystem::create_directories(ScratchPath("out"));
  WriteScratch("hub.key", kKey + "\n");
  ::chmod(ScratchPath("hub.key").c_str(), 0600);
  WriteScratch("league.ini",
               "league = FUZZ\naddress = 21:100/2\ncity = Fuzz City\nhub = 21:100/1\n"
               "outbox = out\ninbox = in\nkey_file = hub.key\nsnapshot_minutes = 0\n");
  std::string players;
  for (const char* name : {"Kage", "Maru"}) {
    PlayerRecord r;
    r.BbsFirstName = name;
    r.BbsLastName = "BBS";
    r.FirstName = name;
    r.LastName = "Ninja";
    r.Clan = 1;
    r.Strength = 10;
    players += EncodePlayer(r);
  }
  WriteScratch("player.dat", players);
  std::string streets;
  for (int n = 1; n <= kStreetCount; ++n) streets += EncodeStreet(StreetRecord{});
  WriteScratch("map.dat", streets);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Setup();
  const std::string_view rest = AsText(data + 1, size - 1);
  std::string file;
  if (data[0] == 0) {
    file = std::string(rest);
  } else {
    file = "NFL1 21:100/1 21:100/2 " + HmacHex(kKey, rest) + "\n" + std::string(rest);
  }
  // Each input meets a fresh link and an empty mess.dat.
  for (const char* name : {"league-state.json", "league-standings.json", "news.txt",
                           "league-fame.txt"}) {
    RemoveScratch(name);
  }
  WriteScratch("mess.dat", "");
  std::filesystem::remove_all(ScratchPath("out"));
  std::filesystem::create_directories(ScratchPath("out"));
  WriteScratch("in/fuzz-1-00000000.nfl", file);

  PollClock now;
  now.monoNs = 5000000000LL;
  now.wallSeconds = 1798200000;
  now.local = LocalTimeOf(now.wallSeconds);
  now.bootId = "fuzz";
  std::ostringstream out, err;
  const int status = RunLeague(ScratchDir(), {"poll"}, now, out, err);
  Require(status == 0, "the poll finishes");
  // A sound packet of a season not begun here waits in the inbox for the
  // reset that brings it (which cannot run here: no MAP.LST); nothing
  // else is left.
  if (std::filesystem::exists(ScratchPath("in/fuzz-1-00000000.nfl"))) {
    PacketExpect expect;
    expect.league = "FUZZ";
    expect.address = "21:100/2";
    expect.season = 1;
    expect.keyOf = [](const std::string& from) { return from == "21:100/1" ? &kKey : nullptr; };
    Packet p;
    std::string why;
    Require(ReadPacket(file, expect, &p, &why) == PacketCheck::kNewSeason,
            "the file is applied or quarantined, or waits for its season");
    RemoveScratch("in/fuzz-1-00000000.nfl");
  }
  const std::string mail = ReadWhole(ScratchPath("mess.dat"));
  Require(mail.size() % kMailRecordLength == 0, "mess.dat holds whole records");
  Require(mail.find("\x01league") == std::string::npos, "no letter is left pending");
  std::filesystem::remove_all(ScratchPath("quarantine"));
  return 0;
}
