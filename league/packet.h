// The league's packets: the files one BBS's poll writes for another. A
// packet is one file, a header line and a JSON body:
//
//   NFL1 21:100/2 21:100/1 <HMAC-SHA256 of the body, 64 hex digits>
//   {"v":1,"league":"MOONLIT","season":1,"from":"21:100/2","to":"21:100/1",
//    "seq":7,"ack":3,"events":[{"id":"21:100/2#12","kind":"letter",
//    "origin":"21:100/2","to":"21:100/3","body":{...}}]}
//
// The header names the sender so that the receiver can pick the link's key
// before it trusts anything; the body says it again, signed. seq numbers
// the packets of one direction of a link from 1 (0 is a packet that only
// acknowledges and is never acknowledged itself); ack is the highest
// sequence the sender has received in order from the receiver. An event's
// id (its origin's address, "#", a number of that origin) is unique in the
// league; its kind says what its body is, and a receiver acknowledges an
// event of a kind it does not know without applying it, so new kinds need
// no new format.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/league_files.h"

inline constexpr int kPacketVersion = 1;
inline constexpr size_t kMostPacketBytes = 1 << 20;
inline constexpr size_t kMostPacketEvents = 64;
inline constexpr size_t kMostEventBytes = 64 * 1024;
inline constexpr int kMostJsonDepth = 8;

struct LeagueEvent {
  std::string id;
  std::string kind;
  std::string origin;  // the BBS that made it
  std::string to;      // the BBS it is for (the hub's address for the hub)
  nlohmann::json body = nlohmann::json::object();
  bool operator==(const LeagueEvent&) const = default;
};

struct Packet {
  std::string league;
  int64_t season = 1;
  std::string from, to;
  uint64_t seq = 0;
  uint64_t ack = 0;
  std::vector<LeagueEvent> events;
};

// Why a file was not taken; kOk when it was.
enum class PacketCheck {
  kOk,
  kDamaged,        // not a packet, cut short, too large, a bad field
  kUnknownSender,  // its sender is no link of this directory
  kBadSignature,
  kOtherLeague,
  kOldSeason,
  kNewSeason,      // a season that has not begun here
  kNotForUs,       // addressed to another BBS
};
std::string PacketCheckText(PacketCheck c);

// What the receiver expects.
struct PacketExpect {
  std::string league;
  std::string address;  // this directory's
  int64_t season = 1;
  // The key of the link to a sender, or nullptr when it is none.
  std::function<const std::string*(const std::string& from)> keyOf;
};

// An event's JSON form, as packets and the poll's state keep it; the reader
// checks every field (false for a bad one).
nlohmann::json EventJson(const LeagueEvent& e);
bool EventFromJson(const nlohmann::json& j, LeagueEvent* e);

// The file's bytes of p signed with key.
std::string EncodePacket(const Packet& p, const std::string& key);
// Checks bytes whole (size, header, signature, every field and bound,
// league, season, address) and only then decodes them into *p. *why says
// more for the log. A packet of a newer season (kNewSeason) is decoded
// too: it is sound, and the poll decides whether it brings that season.
PacketCheck ReadPacket(std::string_view bytes, const PacketExpect& expect, Packet* p,
                       std::string* why);

// The body of a JSON text nested no deeper than most (a bound checked
// before the parser sees it).
bool JsonDepthWithin(std::string_view text, int most);
// HMAC-SHA256 of data under key, as 64 lower-case hex digits.
std::string HmacHex(const std::string& key, std::string_view data);
