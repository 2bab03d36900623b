/*
 * Checks the fixed-width record formats and the file class that stores them. Encoded records are
 * first compared at literal byte offsets, since an encoder and a decoder that share a mistake
 * would still pass a round trip. Round trips, cut-off input and the accessors that read fields in
 * place are then measured against the decoders. The file tests each work in a fresh directory and
 * compare what RecordFile reports with the raw bytes on disk.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "records/layouts.h"
#include "records/record_file.h"

namespace {

// Cuts a field out as a copy. substr shortens the result at the end of the record and throws only
// for an offset beyond it, which is why the tests assert the record's size first.
std::string Bytes(std::string_view record, size_t offset, size_t width) {
  return std::string(record.substr(offset, width));
}

// Builds the expected bytes by shifting, low byte first, so the result does not depend on the
// machine's own byte order: 200 gives C8 00 00 00.
std::string I32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// No two of the numbers are equal, so a pair of swapped fields shows up in the byte tests. Keep
// them distinct when changing a value; the tests below also repeat them as literals.
PlayerRecord SamplePlayer() {
  PlayerRecord r;
  r.LastPlayed = "12-22-2026";
  r.BbsFirstName = "JOHN";
  r.BbsLastName = "DOE";
  r.FirstName = "Shadow";
  r.LastName = std::string(30, 'x');  // longer than its 26-byte field
  r.Clan = 2;
  r.Ninjas = 200;
  r.Turns = 50;
  r.Rank = "Level 1 Ninja Master";
  r.Weapon = "KNIFE";
  r.LastStreet = 17;
  r.Street = 18;
  r.Mines = 3;
  r.Power = 2000;
  r.Strength = 1;
  r.Money = 50000;
  return r;
}

// Each offset is the sum of the widths before it: 10 + 16 + 16 + 26 + 26 puts Clan at 94. The
// numbers are packed without alignment, as LastStreet at 159 shows.
TEST(LayoutTest, PlayerRecordBytes) {
  std::string b = EncodePlayer(SamplePlayer());
  ASSERT_EQ(b.size(), kPlayerRecordLength);
  EXPECT_EQ(Bytes(b, 0, 10), "12-22-2026");
  EXPECT_EQ(Bytes(b, 10, 16), "JOHN            ");
  EXPECT_EQ(Bytes(b, 26, 16), "DOE             ");
  EXPECT_EQ(Bytes(b, 42, 26), PadOrCut("Shadow", 26));
  EXPECT_EQ(Bytes(b, 68, 26), std::string(26, 'x'));
  EXPECT_EQ(Bytes(b, 94, 4), I32(2));
  EXPECT_EQ(Bytes(b, 98, 4), I32(200));
  EXPECT_EQ(Bytes(b, 102, 4), I32(50));
  EXPECT_EQ(Bytes(b, 106, 24), PadOrCut("Level 1 Ninja Master", 24));
  EXPECT_EQ(Bytes(b, 130, 29), PadOrCut("KNIFE", 29));
  EXPECT_EQ(Bytes(b, 159, 4), I32(17));
  EXPECT_EQ(Bytes(b, 163, 4), I32(18));
  EXPECT_EQ(Bytes(b, 167, 4), I32(3));
  EXPECT_EQ(Bytes(b, 171, 4), I32(2000));
  EXPECT_EQ(Bytes(b, 175, 4), I32(1));
  // 50000 is C350 in hex, spelled out here without I32 as a check on that helper too. The length
  // argument is needed because the text would otherwise end at its first zero byte.
  EXPECT_EQ(Bytes(b, 179, 4), std::string("\x50\xC3\x00\x00", 4));
}

TEST(LayoutTest, NegativeNumbersAreTwosComplementLittleEndian) {
  WeaponRecord w;
  w.Name = "KNIFE";
  w.Price = -2;
  w.Strength = INT32_MIN;
  std::string b = EncodeWeapon(w);
  ASSERT_EQ(b.size(), kWeaponRecordLength);
  // The price follows the 40-byte name. -2 is FFFFFFFE, stored from its low byte up.
  EXPECT_EQ(Bytes(b, 40, 4), std::string("\xFE\xFF\xFF\xFF", 4));
  EXPECT_EQ(Bytes(b, 44, 4), std::string("\x00\x00\x00\x80", 4));
  EXPECT_EQ(DecodeWeapon(b).Price, -2);
  EXPECT_EQ(DecodeWeapon(b).Strength, INT32_MIN);
}

TEST(LayoutTest, StreetRecordBytesAndReservedZeros) {
  StreetRecord s;
  s.Links = {2, 3, 0, 0, 199, 200};
  s.Guards = 120;
  s.GuardOwner = 4;
  s.Dojo = 7;
  s.GuardClan = 3;
  s.LastMaster = "Shadow Fang";
  s.StreetMines = 9;
  s.Store = 5;
  std::string b = EncodeStreet(s);
  ASSERT_EQ(b.size(), kStreetRecordLength);
  // Six links of 4 bytes fill 0 to 23, so the fifth, 199, lies at 16. The reserved 40 bytes then
  // run up to Guards at 64.
  EXPECT_EQ(Bytes(b, 16, 4), I32(199));
  EXPECT_EQ(Bytes(b, 24, 40), std::string(40, '\0'));
  EXPECT_EQ(Bytes(b, 64, 4), I32(120));
  EXPECT_EQ(Bytes(b, 72, 4), I32(7));
  EXPECT_EQ(Bytes(b, 80, 41), PadOrCut("Shadow Fang", 41));
  EXPECT_EQ(Bytes(b, 121, 4), I32(9));
  EXPECT_EQ(Bytes(b, 125, 4), I32(5));

  // Reserved bytes found in a file are not carried into a rewrite.
  std::string dirty = b;
  dirty.replace(24, 40, std::string(40, '\x7F'));
  EXPECT_EQ(EncodeStreet(DecodeStreet(dirty)), b);
}

// The sender's names take 26 bytes each, the BBS names 16 and the addressee's names 26 again,
// which puts the first line at 136. Five lines of 79 follow, the last at 136 + 4 * 79 = 452, and
// the date at 531.
TEST(LayoutTest, MailRecordOffsets) {
  MailRecord m;
  m.FromFirst = "Police";
  m.FromLast = "HQ";
  m.ToBbsFirst = "JOHN";
  m.ToBbsLast = "DOE";
  m.ToFirst = "Shadow";
  m.ToLast = "Fang";
  m.Lines = {"one", "two", "three", "four", "five"};
  m.Date = "12-22-2026";
  std::string b = EncodeMail(m);
  ASSERT_EQ(b.size(), kMailRecordLength);
  EXPECT_EQ(Bytes(b, 26, 2), "HQ");
  EXPECT_EQ(Bytes(b, 52, 4), "JOHN");
  EXPECT_EQ(Bytes(b, 68, 3), "DOE");
  EXPECT_EQ(Bytes(b, 84, 6), "Shadow");
  EXPECT_EQ(Bytes(b, 110, 4), "Fang");
  EXPECT_EQ(Bytes(b, 136, 79), PadOrCut("one", 79));
  EXPECT_EQ(Bytes(b, 452, 79), PadOrCut("five", 79));
  EXPECT_EQ(Bytes(b, 531, 10), "12-22-2026");
}

// Every layout: decoding what was encoded gives the fields back (padded),
// and encoding again gives the same bytes.
TEST(LayoutTest, RoundTripOfEveryLayout) {
  // Decoded text keeps its padding, so it is compared with PadOrCut and not with the bare word.
  // The overlong LastName loses its tail in the first encoding only; encoding the cut name again
  // changes nothing, which is why the bytes at the end agree.
  PlayerRecord p = DecodePlayer(EncodePlayer(SamplePlayer()));
  EXPECT_EQ(p.BbsFirstName, PadOrCut("JOHN", 16));
  EXPECT_EQ(p.LastName, std::string(26, 'x'));
  EXPECT_EQ(p.Rank, PadOrCut("Level 1 Ninja Master", 24));
  EXPECT_EQ(p.Weapon, PadOrCut("KNIFE", 29));
  EXPECT_EQ(p.Clan, 2);
  EXPECT_EQ(p.Ninjas, 200);
  EXPECT_EQ(p.Turns, 50);
  EXPECT_EQ(p.LastStreet, 17);
  EXPECT_EQ(p.Street, 18);
  EXPECT_EQ(p.Mines, 3);
  EXPECT_EQ(p.Power, 2000);
  EXPECT_EQ(p.Strength, 1);
  EXPECT_EQ(p.Money, 50000);
  EXPECT_EQ(EncodePlayer(p), EncodePlayer(SamplePlayer()));

  StreetRecord s;
  // The negative link and the dojo number 70000, too large for 16 bits, show that sign and full
  // width survive.
  s.Links = {1, -2, 3, 4, 5, 6};
  s.Guards = 7;
  s.GuardOwner = 8;
  s.Dojo = 70000;
  s.GuardClan = 1;
  s.LastMaster = "A B";
  s.StreetMines = 11;
  s.Store = 2;
  StreetRecord s2 = DecodeStreet(EncodeStreet(s));
  EXPECT_EQ(s2.Links, s.Links);
  EXPECT_EQ(s2.Guards, 7);
  EXPECT_EQ(s2.GuardOwner, 8);
  EXPECT_EQ(s2.Dojo, 70000);
  EXPECT_EQ(s2.GuardClan, 1);
  EXPECT_EQ(s2.LastMaster, PadOrCut("A B", 41));
  EXPECT_EQ(s2.StreetMines, 11);
  EXPECT_EQ(s2.Store, 2);

  // The values are given by position, and the differing numbers tie each position to its member:
  // three rates, then three stocks.
  DojoRecord d{"IRON FIST", 50, 51, 52, 53, 54, 55};
  DojoRecord d2 = DecodeDojo(EncodeDojo(d));
  EXPECT_EQ(EncodeDojo(d).size(), kDojoRecordLength);
  EXPECT_EQ(d2.Name, PadOrCut("IRON FIST", 41));
  EXPECT_EQ(d2.MoneyRate, 50);
  EXPECT_EQ(d2.PowerRate, 51);
  EXPECT_EQ(d2.RecruitRate, 52);
  EXPECT_EQ(d2.MoneyStock, 53);
  EXPECT_EQ(d2.PowerStock, 54);
  EXPECT_EQ(d2.RecruitStock, 55);

  // The name is the whole record: 30 letters go in, and what is stored is letters from end to end,
  // 25 of them.
  StoreRecord st{std::string(30, 'S')};
  EXPECT_EQ(EncodeStore(st), std::string(kStoreRecordLength, 'S'));
  EXPECT_EQ(DecodeStore(EncodeStore(st)).Name, std::string(25, 'S'));

  WeaponRecord w{"KATANA", 12000, 6};
  WeaponRecord w2 = DecodeWeapon(EncodeWeapon(w));
  EXPECT_EQ(w2.Name, PadOrCut("KATANA", 40));
  EXPECT_EQ(w2.Price, 12000);
  EXPECT_EQ(w2.Strength, 6);

  MailRecord m;
  m.FromFirst = "a";
  m.FromLast = "b";
  m.ToBbsFirst = "c";
  m.ToBbsLast = "d";
  m.ToFirst = "e";
  m.ToLast = "f";
  m.Lines = {"1", "2", "3", "4", std::string(80, 'z')};
  m.Date = "01-02-2027";
  MailRecord m2 = DecodeMail(EncodeMail(m));
  // Joining the six names in record order checks them at once: a swapped pair would spell
  // something other than abcdef.
  EXPECT_EQ(Trim(m2.FromFirst) + Trim(m2.FromLast) + Trim(m2.ToBbsFirst) +
                Trim(m2.ToBbsLast) + Trim(m2.ToFirst) + Trim(m2.ToLast),
            "abcdef");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m2.Lines[i], PadOrCut(std::to_string(i + 1), 79));
  }
  EXPECT_EQ(m2.Lines[4], std::string(79, 'z'));
  EXPECT_EQ(m2.Date, "01-02-2027");
}

TEST(LayoutTest, ShortInputReadsAsBlanksAndZeros) {
  std::string full = EncodePlayer(SamplePlayer());
  // Cut inside FirstName (offset 42) and inside the Money field (179).
  PlayerRecord cutText = DecodePlayer(full.substr(0, 45));
  // The 45 bytes end three into FirstName, so the part that is there is kept and padded. Fields
  // wholly past the end come out blank or zero, and decoding does not fail.
  EXPECT_EQ(cutText.BbsLastName, PadOrCut("DOE", 16));
  EXPECT_EQ(cutText.FirstName, PadOrCut("Sha", 26));
  EXPECT_EQ(cutText.LastName, std::string(26, ' '));
  EXPECT_EQ(cutText.Clan, 0);
  EXPECT_EQ(cutText.Money, 0);

  PlayerRecord cutMoney = DecodePlayer(full.substr(0, 180));
  EXPECT_EQ(cutMoney.Strength, 1);
  // 180 bytes leave one byte of Money: of 50 C3 00 00 only 50 is read, and the missing bytes count
  // as zero. The result is 80, not 50000 and not 0.
  EXPECT_EQ(cutMoney.Money, 0x50);  // only the low byte is present

  PlayerRecord none = DecodePlayer("");
  EXPECT_EQ(none.BbsFirstName, std::string(16, ' '));
  EXPECT_EQ(none.Weapon, std::string(29, ' '));
  EXPECT_EQ(none.Money, 0);
  // Blank names are not the @ mark, so a record read from beyond the end of a file does not pass
  // for a free slot.
  EXPECT_FALSE(IsFreePlayer(none));

  MailRecord mail = DecodeMail("Po");
  EXPECT_EQ(mail.FromFirst, PadOrCut("Po", 26));
  EXPECT_EQ(mail.Lines[4], std::string(79, ' '));
  EXPECT_EQ(mail.Date, std::string(10, ' '));
}

TEST(LayoutTest, FreePlayerNeedsBothBbsNamesAt) {
  struct Case {
    const char* first;
    const char* last;
    bool free;
  };
  const Case cases[] = {
      {"@", "@", true},     {" @  ", "@ ", true}, {"@", "DOE", false},
      {"JOHN", "@", false}, {"@@", "@", false},   {"", "", false},
  };
  // Blanks around the mark do not count, but the name must be exactly one @. Each case goes
  // through the decoded record and through the fields read in place, as the two must agree on
  // which slots are free.
  for (const Case& c : cases) {
    PlayerRecord r;
    r.BbsFirstName = c.first;
    r.BbsLastName = c.last;
    const std::string bytes = EncodePlayer(r);
    EXPECT_EQ(IsFreePlayer(DecodePlayer(bytes)), c.free)
        << '"' << c.first << "\" \"" << c.last << '"';
    EXPECT_EQ(PlayerFields{bytes}.IsFree(), c.free)
        << '"' << c.first << "\" \"" << c.last << '"';
  }
}

// The fields scans read in place are the decoders' fields, byte for byte.
TEST(LayoutTest, FieldsReadInPlaceAreTheDecodedFields) {
  PlayerRecord negative = SamplePlayer();
  negative.Clan = -3;
  // Written as a difference because 2147483648 does not fit an int; the result is the lowest
  // 32-bit value.
  negative.Street = -2147483647 - 1;
  negative.Power = -7;
  // Names and rank fill their fields and each has its own letter, so an accessor with a wrong
  // offset or width would pick up a neighbour's letter instead of harmless padding. Clan 65537
  // would read as 1 if only its low two bytes were taken.
  PlayerRecord wide = SamplePlayer();
  wide.BbsFirstName = std::string(16, 'B');
  wide.BbsLastName = std::string(16, 'L');
  wide.FirstName = std::string(26, 'F');
  wide.LastName = std::string(26, 'N');
  wide.Rank = std::string(24, 'R');
  wide.Street = 200;
  wide.Clan = 65537;
  wide.Power = 2000000001;
  for (const PlayerRecord& r : {SamplePlayer(), negative, wide}) {
    const std::string bytes = EncodePlayer(r);
    const PlayerRecord d = DecodePlayer(bytes);
    const PlayerFields f{bytes};
    EXPECT_EQ(f.BbsFirstName(), d.BbsFirstName);
    EXPECT_EQ(f.BbsLastName(), d.BbsLastName);
    EXPECT_EQ(f.FirstName(), d.FirstName);
    EXPECT_EQ(f.LastName(), d.LastName);
    EXPECT_EQ(f.Rank(), d.Rank);
    EXPECT_EQ(f.Clan(), d.Clan);
    EXPECT_EQ(f.Street(), d.Street);
    EXPECT_EQ(f.Power(), d.Power);
  }
  MailRecord m;
  m.FromFirst = "Shin";
  m.FromLast = std::string(26, 'K');
  m.ToBbsFirst = "JOHN";
  m.ToBbsLast = std::string(16, 'D');
  const std::string bytes = EncodeMail(m);
  const MailRecord d = DecodeMail(bytes);
  const MailFields f{bytes};
  EXPECT_EQ(f.FromFirst(), d.FromFirst);
  EXPECT_EQ(f.FromLast(), d.FromLast);
  EXPECT_EQ(f.ToBbsFirst(), d.ToBbsFirst);
  EXPECT_EQ(f.ToBbsLast(), d.ToBbsLast);
}

// Only spaces are trimmed; tabs stay.
TEST(TextTest, TrimPadAndUpper) {
  EXPECT_EQ(TrimView("  a b  "), "a b");
  EXPECT_EQ(TrimRightView("  a b  "), "  a b");
  EXPECT_EQ(TrimView("   "), "");
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\ta\t"), "\ta\t");
  EXPECT_EQ(Trim("    "), "");
  EXPECT_EQ(TrimRight("  a b  "), "  a b");
  EXPECT_EQ(TrimRight(""), "");
  // The characters { and @ stand right after z and right before A, where a wrong range check would
  // show. The byte E4 is outside ASCII and must pass unchanged.
  EXPECT_EQ(ToUpper("abz AZ 1{@\xE4"), "ABZ AZ 1{@\xE4");
  EXPECT_EQ(PadOrCut("abc", 5), "abc  ");
  EXPECT_EQ(PadOrCut("abcdef", 4), "abcd");
  EXPECT_EQ(PadOrCut("abc", 0), "");
}

// Gives each test its own directory, removed afterwards with all in it, so file names can repeat
// between tests.
class RecordFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "nf_records_XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer,
    // and dir_ is taken from it afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) { return dir_ + "/" + name; }

  // Reads through a separate stream while the RecordFile may still be open, so a write that stayed
  // in the object's memory would be missed here.
  std::string Contents(const std::string& name) {
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The stream closes on return, so the bytes are in the file before a test opens it as records.
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream out(PathOf(name), std::ios::binary);
    out << bytes;
  }

  std::string dir_;
};

TEST_F(RecordFileTest, CreatesMissingFileEmpty) {
  RecordFile file;
  std::string err;
  ASSERT_TRUE(file.Open(PathOf("player.dat"), kPlayerRecordLength, &err))
      << err;
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Count(), 0);
  // Records are numbered from 1. Reading past the end gives an empty string and no exception, and
  // Append returns the number of the record it wrote.
  EXPECT_EQ(file.Read(1), "");
  EXPECT_TRUE(std::filesystem::exists(PathOf("player.dat")));
  EXPECT_EQ(std::filesystem::file_size(PathOf("player.dat")), 0u);
  EXPECT_EQ(file.Append(EncodePlayer(SamplePlayer())), 1);
  EXPECT_EQ(file.Count(), 1);
  EXPECT_EQ(DecodePlayer(file.Read(1)).Money, 50000);
}

TEST_F(RecordFileTest, CountReadWriteAndAppendWithAPartialRecord) {
  // 25 bytes at 10 a record: Count rounds down to 2, yet Read(3) still returns the 5 bytes left
  // over.
  Put("f.dat", "aaaaaaaaaa" "bbbbbbbbbb" "ccccc");  // 2.5 records of 10
  RecordFile file;
  std::string err;
  ASSERT_TRUE(file.Open(PathOf("f.dat"), 10, &err)) << err;
  EXPECT_EQ(file.Count(), 2);
  EXPECT_EQ(file.Read(1), "aaaaaaaaaa");
  EXPECT_EQ(file.Read(2), "bbbbbbbbbb");
  EXPECT_EQ(file.Read(3), "ccccc");  // short
  EXPECT_EQ(file.Read(4), "");       // beyond the end

  file.Write(1, "AAAAAAAAAA");
  // Append writes after the last whole record, at offset 20 and not at the file's end, so later
  // records stay on multiples of 10.
  EXPECT_EQ(file.Append("dddddddddd"), 3);  // overwrites the partial record
  EXPECT_EQ(file.Count(), 3);
  EXPECT_EQ(file.Append("eeeeeeeeee"), 4);
  EXPECT_EQ(Contents("f.dat"),
            "AAAAAAAAAA" "bbbbbbbbbb" "dddddddddd" "eeeeeeeeee");

  // Reopened, the records are the same.
  RecordFile again;
  ASSERT_TRUE(again.Open(PathOf("f.dat"), 10, &err)) << err;
  EXPECT_EQ(again.Count(), 4);
  EXPECT_EQ(again.Read(3), "dddddddddd");
}

// A view holds the whole records only (a partial one at the end is not
// counted), up to a limit, and stays valid when moved.
TEST_F(RecordFileTest, ViewHoldsTheWholeRecords) {
  Put("f.dat", "aaaaaaaaaa" "bbbbbbbbbb" "ccccc");
  RecordFile file;
  std::string err;
  ASSERT_TRUE(file.Open(PathOf("f.dat"), 10, &err)) << err;
  struct Case {
    int upTo;
    std::vector<std::string> records;
  };
  // The limit is a ceiling: INT_MAX yields just the two whole records, and zero or a negative
  // limit yields an empty view.
  for (const Case& c : {Case{INT_MAX, {"aaaaaaaaaa", "bbbbbbbbbb"}}, Case{1, {"aaaaaaaaaa"}},
                        Case{0, {}}, Case{-1, {}}}) {
    SCOPED_TRACE("up to " + std::to_string(c.upTo));
    RecordView view = file.View(c.upTo);
    const RecordView moved = std::move(view);
    std::vector<std::string> seen;
    for (int n = 1; n <= moved.Count(); ++n) seen.emplace_back(moved.Record(n));
    EXPECT_EQ(seen, c.records);
    // Reading the moved-from view is intended: it must report no records, as its contents now
    // belong to the other one.
    EXPECT_EQ(view.Count(), 0);
  }
  RecordFile empty;
  ASSERT_TRUE(empty.Open(PathOf("empty.dat"), 10, &err)) << err;
  EXPECT_EQ(empty.View().Count(), 0);
}

// A refused call must leave the file as it was, which the zero count and empty contents confirm.
// Number 0 throws, unlike a number past the end.
TEST_F(RecordFileTest, RefusesWrongLengthsAndNumbers) {
  RecordFile file;
  std::string err;
  ASSERT_TRUE(file.Open(PathOf("f.dat"), 10, &err)) << err;
  EXPECT_THROW(file.Write(1, "short"), RecordError);
  EXPECT_THROW(file.Write(1, "elevenbytes"), RecordError);
  EXPECT_THROW(file.Write(0, "0123456789"), RecordError);
  EXPECT_THROW(file.Read(0), RecordError);
  EXPECT_THROW(file.Append("x"), RecordError);
  EXPECT_EQ(file.Count(), 0);
  EXPECT_EQ(Contents("f.dat"), "");

  RecordFile closed;
  // An unopened file throws, so it cannot be mistaken for an empty one.
  EXPECT_THROW(closed.Count(), RecordError);
  EXPECT_THROW(closed.Read(1), RecordError);
}

// Open creates a missing file but not a missing directory. The message is the path, a colon and
// the system's text for the error.
TEST_F(RecordFileTest, OpenFailureNamesThePath) {
  RecordFile file;
  std::string err;
  std::string path = PathOf("missing/player.dat");
  EXPECT_FALSE(file.Open(path, kPlayerRecordLength, &err));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(err, path + ": " + std::strerror(ENOENT));
}

TEST_F(RecordFileTest, MoveTransfersTheDescriptor) {
  RecordFile first;
  std::string err;
  ASSERT_TRUE(first.Open(PathOf("f.dat"), 4, &err)) << err;
  first.Append("abcd");

  RecordFile second(std::move(first));
  // Asking the moved-from object is the point: it must report itself closed, while record length
  // and path go along with the descriptor.
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(second.Read(1), "abcd");
  EXPECT_EQ(second.RecordLength(), 4u);
  EXPECT_EQ(second.Path(), PathOf("f.dat"));

  RecordFile third;
  ASSERT_TRUE(third.Open(PathOf("g.dat"), 4, &err)) << err;
  // The target already has g.dat open and must let go of it. The append then lands in f.dat as
  // record 2, behind abcd, and g.dat stays empty.
  third = std::move(second);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(third.Append("efgh"), 2);
  EXPECT_EQ(Contents("f.dat"), "abcdefgh");
  EXPECT_EQ(Contents("g.dat"), "");
}

}  // namespace
