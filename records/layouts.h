// The six record layouts of the game's files, byte for byte. Text fields
// are fixed width, padded with blanks on the right and cut when longer;
// numbers are 32-bit little-endian two's complement. Decoded text fields
// keep their padding: readers trim before comparing or showing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kPlayerRecordLength = 183;  // player.dat
inline constexpr size_t kStreetRecordLength = 129;  // map.dat
inline constexpr size_t kDojoRecordLength = 65;     // camps.dat
inline constexpr size_t kStoreRecordLength = 25;    // shops.dat
inline constexpr size_t kWeaponRecordLength = 48;   // weapons.dat
inline constexpr size_t kMailRecordLength = 541;    // mess.dat

inline constexpr int kStreetCount = 200;

// The three clans, by the number a player's Clan and a street's GuardClan
// hold (1 to 3). Characters, not pointers, so that the table needs no
// relocation when a program is loaded.
inline constexpr char kClanNames[3][16] = {"The Takomo Klan", "The Bushido Son",
                                           "So JoHu Kwan"};
// The name of clan n, or empty when n is no clan.
inline std::string_view ClanNameOf(int n) {
  return n >= 1 && n <= 3 ? std::string_view(kClanNames[n - 1]) : std::string_view();
}

// Markers of free records.
inline constexpr std::string_view kFreePlayerName = "@";       // both BBS names
inline constexpr std::string_view kFreeDojoName = "!@#$%^&*()";
inline constexpr std::string_view kFreeMailSender = "@";

struct PlayerRecord {
  std::string LastPlayed;    // 10, "mm-dd-yyyy"
  std::string BbsFirstName;  // 16
  std::string BbsLastName;   // 16
  std::string FirstName;     // 26
  std::string LastName;      // 26
  int32_t Clan = 0;
  int32_t Ninjas = 0;
  int32_t Turns = 0;
  std::string Rank;    // 24
  std::string Weapon;  // 29
  int32_t LastStreet = 0;
  int32_t Street = 0;
  int32_t Mines = 0;
  int32_t Power = 0;
  int32_t Strength = 0;
  int32_t Money = 0;
};

struct StreetRecord {
  std::array<int32_t, 6> Links{};  // Link1..Link6; 0 = no link
  // Ten reserved integers follow the links: always written as 0, never read.
  int32_t Guards = 0;
  int32_t GuardOwner = 0;
  int32_t Dojo = 0;
  int32_t GuardClan = 0;
  std::string LastMaster;  // 41
  int32_t StreetMines = 0;
  int32_t Store = 0;
};

struct DojoRecord {
  std::string Name;  // 41
  int32_t MoneyRate = 0;
  int32_t PowerRate = 0;
  int32_t RecruitRate = 0;
  int32_t MoneyStock = 0;
  int32_t PowerStock = 0;
  int32_t RecruitStock = 0;
};

struct StoreRecord {
  std::string Name;  // 25
};

struct WeaponRecord {
  std::string Name;  // 40
  int32_t Price = 0;
  int32_t Strength = 0;
};

struct MailRecord {
  std::string FromFirst;   // 26
  std::string FromLast;    // 26
  std::string ToBbsFirst;  // 16
  std::string ToBbsLast;   // 16
  std::string ToFirst;     // 26
  std::string ToLast;      // 26
  std::array<std::string, 5> Lines;  // 79 each
  std::string Date;        // 10
};

// Encoders give exactly one record's bytes. Decoders accept short input
// (a record read beyond the end of its file): missing text is blanks and
// missing numbers are 0.
std::string EncodePlayer(const PlayerRecord& r);
PlayerRecord DecodePlayer(std::string_view bytes);
std::string EncodeStreet(const StreetRecord& r);
StreetRecord DecodeStreet(std::string_view bytes);
std::string EncodeDojo(const DojoRecord& r);
DojoRecord DecodeDojo(std::string_view bytes);
std::string EncodeStore(const StoreRecord& r);
StoreRecord DecodeStore(std::string_view bytes);
std::string EncodeWeapon(const WeaponRecord& r);
WeaponRecord DecodeWeapon(std::string_view bytes);
std::string EncodeMail(const MailRecord& r);
MailRecord DecodeMail(std::string_view bytes);

// True for a free player record: both trimmed BBS names are "@".
bool IsFreePlayer(const PlayerRecord& r);

// What a delivered letter leaves in its record: a free slot.
MailRecord ReadLetterRecord();

// The fields a scan looks at, read in place from one whole record's bytes
// (a view's record): a scan over every record decodes only the few it keeps.
struct PlayerFields {
  std::string_view bytes;  // exactly kPlayerRecordLength bytes
  std::string_view BbsFirstName() const { return bytes.substr(10, 16); }
  std::string_view BbsLastName() const { return bytes.substr(26, 16); }
  std::string_view FirstName() const { return bytes.substr(42, 26); }
  std::string_view LastName() const { return bytes.substr(68, 26); }
  std::string_view Rank() const { return bytes.substr(106, 24); }
  int32_t Clan() const;
  int32_t Street() const;
  int32_t Power() const;
  bool IsFree() const;  // as IsFreePlayer
};

struct MailFields {
  std::string_view bytes;  // exactly kMailRecordLength bytes
  std::string_view FromFirst() const { return bytes.substr(0, 26); }
  std::string_view FromLast() const { return bytes.substr(26, 26); }
  std::string_view ToBbsFirst() const { return bytes.substr(52, 16); }
  std::string_view ToBbsLast() const { return bytes.substr(68, 16); }
};

// What a delivered letter leaves in its mess.dat record: every field the
// free marker, every line a row of the read marker.
MailRecord ReadLetterRecord();

// True for a mess.dat record a new letter may take: its sender's first name
// is the free marker (and, when senderLastToo, his last name too).
bool IsFreeMail(const MailFields& r, bool senderLastToo);
