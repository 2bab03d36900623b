/*
 * Converts the game's records to and from their fixed-length bytes. Encoders append fields through
 * RecordWriter and decoders take them through RecordReader, both in file order, so the sequence of
 * calls is itself the layout. A change to a width or to the order must be made in the encoder, the
 * decoder, the length constant and, for players and mail, the fixed offsets of the in-place field
 * views. The free-record tests at the end compare trimmed text, because fields keep their blank
 * padding.
 */
#include "records/layouts.h"

#include <algorithm>

#include "common/text.h"

namespace {

// Builds a record field by field in file order, in a string sized for the
// whole record from the start: no string grown step by step, and no
// padded copy of each text field, is made and let go on the way.
struct RecordWriter {
  // The length is reserved, not enforced: a record comes out right because its field widths add up
  // to it, as 41 + 6 * 4 = 65 does for a dojo.
  explicit RecordWriter(size_t length) { bytes.reserve(length); }

  std::string bytes;

  // Exactly width bytes: cut when longer, padded with blanks when shorter.
  void Text(std::string_view value, size_t width) {
    // kept is at most width, so the count of blanks below cannot wrap around.
    const size_t kept = std::min(value.size(), width);
    bytes.append(value.data(), kept);
    bytes.append(width - kept, ' ');
  }
  void Int(int32_t value) {
    // Shifting an unsigned copy gives the two's complement bytes for negative values too: 300 is
    // written as 2C 01 00 00 and -2 as FE FF FF FF.
    uint32_t u = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
      bytes += static_cast<char>((u >> shift) & 0xFF);
    }
  }
};

// Takes a record apart field by field in file order. Bytes beyond the end
// of the input read as blanks in text fields and zeros in numbers.
struct RecordReader {
  // A view, not a copy: the caller's bytes must outlive the reader.
  std::string_view bytes;
  size_t offset = 0;

  std::string Text(size_t width) {
    std::string value(width, ' ');
    for (size_t i = 0; i < width && offset + i < bytes.size(); ++i) {
      value[i] = bytes[offset + i];
    }
    // Moves on by the full width even when the input ran out, so the later fields keep their
    // places and read as missing.
    offset += width;
    return value;
  }
  int32_t Int() {
    uint32_t u = 0;
    for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) {
      // Going through unsigned char stops a byte of 0x80 or more from being sign-extended over the
      // higher bytes.
      u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i]))
           << (8 * i);
    }
    offset += 4;
    return static_cast<int32_t>(u);
  }
};

constexpr int kReservedStreetInts = 10;

// Reads one number without decoding the fields before it. Bytes past the end count as zeros, as in
// RecordReader.
int32_t IntAt(std::string_view bytes, size_t offset) {
  RecordReader in{bytes, offset};
  return in.Int();
}

}  // namespace

std::string EncodePlayer(const PlayerRecord& r) {
  RecordWriter w(kPlayerRecordLength);
  w.Text(r.LastPlayed, 10);
  w.Text(r.BbsFirstName, 16);
  w.Text(r.BbsLastName, 16);
  w.Text(r.FirstName, 26);
  w.Text(r.LastName, 26);
  w.Int(r.Clan);
  w.Int(r.Ninjas);
  w.Int(r.Turns);
  w.Text(r.Rank, 24);
  w.Text(r.Weapon, 29);
  w.Int(r.LastStreet);
  w.Int(r.Street);
  w.Int(r.Mines);
  w.Int(r.Power);
  w.Int(r.Strength);
  w.Int(r.Money);
  return w.bytes;
}

PlayerRecord DecodePlayer(std::string_view bytes) {
  RecordReader in{bytes};
  PlayerRecord r;
  r.LastPlayed = in.Text(10);
  r.BbsFirstName = in.Text(16);
  r.BbsLastName = in.Text(16);
  r.FirstName = in.Text(26);
  r.LastName = in.Text(26);
  r.Clan = in.Int();
  r.Ninjas = in.Int();
  r.Turns = in.Int();
  r.Rank = in.Text(24);
  r.Weapon = in.Text(29);
  r.LastStreet = in.Int();
  r.Street = in.Int();
  r.Mines = in.Int();
  r.Power = in.Int();
  r.Strength = in.Int();
  r.Money = in.Int();
  return r;
}

std::string EncodeStreet(const StreetRecord& r) {
  RecordWriter w(kStreetRecordLength);
  for (int32_t link : r.Links) w.Int(link);
  for (int i = 0; i < kReservedStreetInts; ++i) w.Int(0);
  w.Int(r.Guards);
  w.Int(r.GuardOwner);
  w.Int(r.Dojo);
  w.Int(r.GuardClan);
  w.Text(r.LastMaster, 41);
  w.Int(r.StreetMines);
  w.Int(r.Store);
  return w.bytes;
}

StreetRecord DecodeStreet(std::string_view bytes) {
  RecordReader in{bytes};
  StreetRecord r;
  for (int32_t& link : r.Links) link = in.Int();
  // Steps over the 40 reserved bytes after the 24 bytes of links, so Guards is read at offset 64.
  // Any values stored there are lost when the street is encoded again.
  in.offset += 4 * kReservedStreetInts;
  r.Guards = in.Int();
  r.GuardOwner = in.Int();
  r.Dojo = in.Int();
  r.GuardClan = in.Int();
  r.LastMaster = in.Text(41);
  r.StreetMines = in.Int();
  r.Store = in.Int();
  return r;
}

std::string EncodeDojo(const DojoRecord& r) {
  RecordWriter w(kDojoRecordLength);
  w.Text(r.Name, 41);
  w.Int(r.MoneyRate);
  w.Int(r.PowerRate);
  w.Int(r.RecruitRate);
  w.Int(r.MoneyStock);
  w.Int(r.PowerStock);
  w.Int(r.RecruitStock);
  return w.bytes;
}

DojoRecord DecodeDojo(std::string_view bytes) {
  RecordReader in{bytes};
  DojoRecord r;
  r.Name = in.Text(41);
  r.MoneyRate = in.Int();
  r.PowerRate = in.Int();
  r.RecruitRate = in.Int();
  r.MoneyStock = in.Int();
  r.PowerStock = in.Int();
  r.RecruitStock = in.Int();
  return r;
}

std::string EncodeStore(const StoreRecord& r) {
  RecordWriter w(kStoreRecordLength);
  w.Text(r.Name, 25);
  return w.bytes;
}

StoreRecord DecodeStore(std::string_view bytes) {
  RecordReader in{bytes};
  StoreRecord r;
  r.Name = in.Text(25);
  return r;
}

std::string EncodeWeapon(const WeaponRecord& r) {
  RecordWriter w(kWeaponRecordLength);
  w.Text(r.Name, 40);
  w.Int(r.Price);
  w.Int(r.Strength);
  return w.bytes;
}

WeaponRecord DecodeWeapon(std::string_view bytes) {
  RecordReader in{bytes};
  WeaponRecord r;
  r.Name = in.Text(40);
  r.Price = in.Int();
  r.Strength = in.Int();
  return r;
}

std::string EncodeMail(const MailRecord& r) {
  RecordWriter w(kMailRecordLength);
  w.Text(r.FromFirst, 26);
  w.Text(r.FromLast, 26);
  w.Text(r.ToBbsFirst, 16);
  w.Text(r.ToBbsLast, 16);
  w.Text(r.ToFirst, 26);
  w.Text(r.ToLast, 26);
  for (const std::string& line : r.Lines) w.Text(line, 79);
  w.Text(r.Date, 10);
  return w.bytes;
}

MailRecord DecodeMail(std::string_view bytes) {
  RecordReader in{bytes};
  MailRecord r;
  r.FromFirst = in.Text(26);
  r.FromLast = in.Text(26);
  r.ToBbsFirst = in.Text(16);
  r.ToBbsLast = in.Text(16);
  r.ToFirst = in.Text(26);
  r.ToLast = in.Text(26);
  for (std::string& line : r.Lines) line = in.Text(79);
  r.Date = in.Text(10);
  return r;
}

// The strings here are shorter than their fields; EncodeMail pads them with blanks to full width.
MailRecord ReadLetterRecord() {
  MailRecord r;
  r.Date = r.FromFirst = r.FromLast = r.ToBbsFirst = r.ToBbsLast = r.ToFirst = r.ToLast =
      std::string(kFreeMailSender);
  for (std::string& line : r.Lines) line = "!@#$%^&*()!@#$%^&*()";
  return r;
}

// The view returns all 26 bytes of the name with padding, so the blanks on the right are trimmed
// before comparing.
bool IsFreeMail(const MailFields& r, bool senderLastToo) {
  return TrimRightView(r.FromFirst()) == kFreeMailSender &&
         (!senderLastToo || TrimRightView(r.FromLast()) == kFreeMailSender);
}

// Both names must match. A record decoded from no bytes has blank names and so does not count as
// free.
bool IsFreePlayer(const PlayerRecord& r) {
  return Trim(r.BbsFirstName) == kFreePlayerName &&
         Trim(r.BbsLastName) == kFreePlayerName;
}

// Offsets are the widths of the fields before each number in EncodePlayer: Clan follows 10 + 16 +
// 16 + 26 + 26 = 94 bytes of text, Street is at 163 and Power two numbers later at 171.
int32_t PlayerFields::Clan() const { return IntAt(bytes, 94); }
int32_t PlayerFields::Street() const { return IntAt(bytes, 163); }
int32_t PlayerFields::Power() const { return IntAt(bytes, 171); }

// Tests the raw bytes without building a PlayerRecord. The bytes must be a whole record, since
// substr throws when its start lies beyond the end.
bool PlayerFields::IsFree() const {
  return TrimView(BbsFirstName()) == kFreePlayerName && TrimView(BbsLastName()) == kFreePlayerName;
}
