// The six record layouts and the record file. Decoding never fails, a
// whole record encodes back to the same bytes, and a file whose length is
// not a multiple of its record length counts only its whole records and
// has the partial one overwritten by the next append. The sysop's check
// of a world holding the file, repaired, finds nothing more.
#include <filesystem>
#include <functional>
#include <string>

#include "admin/check.h"

#include "fuzz/fuzz_support.h"
#include "game/working_copy.h"
#include "records/layouts.h"
#include "records/record_file.h"

namespace {

struct Layout {
  const char* file;
  size_t length;
  std::function<std::string(std::string_view)> roundTrip;  // decode, then encode
};

const Layout kLayouts[] = {
    {"player.dat", kPlayerRecordLength,
     [](std::string_view b) { return EncodePlayer(DecodePlayer(b)); }},
    {"map.dat", kStreetRecordLength,
     [](std::string_view b) {
       // The reserved integers are always written as 0.
       return EncodeStreet(DecodeStreet(b));
     }},
    {"camps.dat", kDojoRecordLength, [](std::string_view b) { return EncodeDojo(DecodeDojo(b)); }},
    {"shops.dat", kStoreRecordLength,
     [](std::string_view b) { return EncodeStore(DecodeStore(b)); }},
    {"weapons.dat", kWeaponRecordLength,
     [](std::string_view b) { return EncodeWeapon(DecodeWeapon(b)); }},
    {"mess.dat", kMailRecordLength, [](std::string_view b) { return EncodeMail(DecodeMail(b)); }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes = AsText(data, size);
  const Layout& layout = kLayouts[static_cast<unsigned char>(bytes[0]) % std::size(kLayouts)];
  const std::string_view content = bytes.substr(1);

  // Every record of the content, the short last one included.
  for (size_t at = 0; at < content.size(); at += layout.length) {
    const std::string_view record = content.substr(at, layout.length);
    const std::string encoded = layout.roundTrip(record);
    Require(encoded.size() == layout.length, "an encoded record has its length");
    if (record.size() == layout.length) {
      std::string expected(record);
      if (layout.length == kStreetRecordLength) expected.replace(24, 40, 40, '\0');
      Require(encoded == expected, "a whole record encodes back to its bytes");
    }
  }

  // The working copies the game keeps of players and streets.
  const PlayerRecord p = DecodePlayer(content);
  (void)RecordFromPlayer(PlayerFromRecord(p));
  (void)RecordFromStreet(StreetFromRecord(DecodeStreet(content)));

  WriteScratch(layout.file, content);
  RecordFile file;
  std::string err;
  Require(file.Open(ScratchPath(layout.file), layout.length, &err), "record file opens");
  const int count = file.Count();
  Require(static_cast<size_t>(count) == content.size() / layout.length, "whole records counted");
  for (int n = 1; n <= count + 1; ++n) {
    const std::string r = file.Read(n);
    Require(r.size() == (n <= count ? layout.length : content.size() % layout.length),
            "a record reads whole; the partial one comes back short");
  }
  const std::string fresh(layout.length, 'X');
  Require(file.Append(fresh) == count + 1, "append after the whole records");
  const std::string after = ReadWhole(ScratchPath(layout.file));
  Require(after.size() == static_cast<size_t>(count + 1) * layout.length,
          "the partial record is overwritten");
  Require(after.compare(0, static_cast<size_t>(count) * layout.length, content, 0,
                        static_cast<size_t>(count) * layout.length) == 0,
          "whole records are kept");

  // A world made of this one file (the others missing) and a street list
  // for the streets the repair builds: whatever the check finds, the
  // repair mends, so that a second check is clean.
  if (std::string(layout.file) != "weapons.dat") {
    const std::filesystem::path world = ScratchPath("world");
    std::filesystem::remove_all(world);
    std::filesystem::create_directory(world);
    std::string mapList;
    for (int street = 1; street <= 200; ++street) {
      mapList += std::to_string(street % 200 + 1) + ",0,0,0,0,0\r\n";
    }
    WriteScratch("world/MAP.LST", mapList);
    WriteScratch(std::string("world/") + layout.file, content);
    (void)CheckWorld(world.string());
    Require(RepairWorld(world.string(), &err), "the repair writes its files");
    const std::vector<WorldProblem> left = CheckWorld(world.string());
    Require(left.empty(), left.empty() ? "" : "after the repair: " + left[0].file + " " +
                                                  std::to_string(left[0].record) + " " +
                                                  left[0].field + " " + left[0].what);
  }
  return 0;
}
