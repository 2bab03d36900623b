/*
 * Turns a Packet into signed file bytes and turns received bytes back into a Packet. EncodePacket
 * builds the JSON body, signs those exact bytes and puts the header line in front. ReadPacket goes
 * the other way in a fixed order: size, header, key lookup, signature, nesting, and only then the
 * JSON parser and the fields. The two share the event form and HmacHex, so a change to the body or
 * the signing must be made on both sides. No state is kept between calls.
 */
#include "league/packet.h"

#include <sodium.h>

#include <stdexcept>

#include "records/league_settings.h"

using nlohmann::json;

namespace {

constexpr std::string_view kMagic = "NFL1";
constexpr size_t kHexLength = 64;
// 4 + 1 + 32 + 1 + 32 + 1 + 64 = 135, so a newline at index 135 still passes and one at 136 does
// not.
constexpr size_t kMostHeader = 4 + 1 + 32 + 1 + 32 + 1 + kHexLength;

// Cuts at single blanks. Two blanks in a row give an empty word, which spoils the count of four in
// ReadPacket; one blank at the end gives no extra word. The views point into line's bytes, which
// must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const size_t blank = line.find(' ');
    words.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return words;
}

// The round trip admits just the spelling FormatFtnAddress writes. Addresses are compared as plain
// text from here on, so a second spelling of one address would match no link.
bool IsAddress(std::string_view text) {
  const auto a = ParseFtnAddress(text);
  return a && FormatFtnAddress(*a) == text;
}

// Checks the form alone: "snapshot" passes, "Raid2" does not. A well-formed kind nobody knows
// passes too and is left to whoever applies the event.
bool IsKind(std::string_view k) {
  if (k.empty() || k.size() > 16) return false;
  for (char c : k) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

// Read as a signed number from 0 up, so the cast cannot change the value; the upper half of
// uint64_t is out of reach.
bool Unsigned(const json& j, const char* key, uint64_t* out) {
  int64_t n = 0;
  if (!NumberField(j, key, 0, INT64_MAX, &n)) return false;
  *out = static_cast<uint64_t>(n);
  return true;
}

}  // namespace

// Fills *out field by field, so after false it may be half written and must be thrown away. What
// is inside body is not looked at here.
bool EventFromJson(const json& e, LeagueEvent* out) {
  if (!e.is_object() || !TextField(e, "id", 64, &out->id) || out->id.empty() ||
      !TextField(e, "kind", 16, &out->kind) || !IsKind(out->kind) ||
      !TextField(e, "origin", 32, &out->origin) || !IsAddress(out->origin) ||
      !TextField(e, "to", 32, &out->to) || !IsAddress(out->to)) {
    return false;
  }
  const auto body = e.find("body");
  if (body == e.end() || !body->is_object()) return false;
  out->body = *body;
  return true;
}

json EventJson(const LeagueEvent& e) {
  return {{"id", e.id}, {"kind", e.kind}, {"origin", e.origin}, {"to", e.to}, {"body", e.body}};
}

// The poll adds ReadPacket's *why in brackets, giving log text such as "bad signature (sender
// 21:100/2)".
std::string PacketCheckText(PacketCheck c) {
  switch (c) {
    case PacketCheck::kOk: return "ok";
    case PacketCheck::kDamaged: return "damaged";
    case PacketCheck::kUnknownSender: return "from an address that is no link here";
    case PacketCheck::kBadSignature: return "bad signature";
    case PacketCheck::kOtherLeague: return "of another league";
    case PacketCheck::kOldSeason: return "of an old season";
    case PacketCheck::kNewSeason: return "of a season not begun here";
    case PacketCheck::kNotForUs: return "addressed to another BBS";
  }
  return "?";
}

std::string HmacHex(const std::string& key, std::string_view data) {
  // sodium_init returns 1 when the library is already running, so calling it each time is fine and
  // only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  crypto_auth_hmacsha256_state state;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()),
                                data.size());
  crypto_auth_hmacsha256_final(&state, mac);
  // 32 bytes make 64 digits, and sodium_bin2hex also writes a closing NUL, hence the extra char.
  char hex[2 * sizeof mac + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return std::string(hex, 2 * sizeof mac);
}

// Counts brackets outside strings without pairing them; malformed text is left to the parser. The
// packet object, the events list, an event and its body take levels 1 to 4, so a limit of 8 leaves
// four more inside a body.
bool JsonDepthWithin(std::string_view text, int most) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > most) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

std::string EncodePacket(const Packet& p, const std::string& key) {
  json events = json::array();
  for (const LeagueEvent& e : p.events) events.push_back(EventJson(e));
  const std::string body = JsonText({{"v", kPacketVersion},
                                     {"league", p.league},
                                     {"season", p.season},
                                     {"from", p.from},
                                     {"to", p.to},
                                     {"seq", p.seq},
                                     {"ack", p.ack},
                                     {"events", events}});
  // The MAC covers the very bytes appended here; serialising the JSON a second time for either use
  // could break the match.
  return std::string(kMagic) + " " + p.from + " " + p.to + " " + HmacHex(key, body) + "\n" + body;
}

PacketCheck ReadPacket(std::string_view bytes, const PacketExpect& expect, Packet* p,
                       std::string* why) {
  *p = Packet{};
  why->clear();
  if (bytes.size() > kMostPacketBytes) {
    *why = "larger than " + std::to_string(kMostPacketBytes) + " bytes";
    return PacketCheck::kDamaged;
  }
  const size_t lf = bytes.find('\n');
  if (lf == std::string_view::npos || lf > kMostHeader) {
    *why = "no header line";
    return PacketCheck::kDamaged;
  }
  const std::vector<std::string_view> header = Words(bytes.substr(0, lf));
  if (header.size() != 4 || header[0] != kMagic || !IsAddress(header[1]) ||
      !IsAddress(header[2]) || header[3].size() != kHexLength) {
    *why = "not a league packet's header";
    return PacketCheck::kDamaged;
  }
  const std::string from(header[1]);
  // An empty keyOf counts as knowing no sender, since calling an empty std::function throws.
  const std::string* key = expect.keyOf ? expect.keyOf(from) : nullptr;
  if (key == nullptr) {
    *why = "sender " + from;
    return PacketCheck::kUnknownSender;
  }
  const std::string_view body = bytes.substr(lf + 1);
  const std::string mac = HmacHex(*key, body);
  // Compares in constant time. Both sides are 64 chars, as the header check ensured, and the
  // comparison is of text, so upper-case digits fail.
  if (sodium_memcmp(mac.data(), header[3].data(), kHexLength) != 0) {
    *why = "sender " + from;
    return PacketCheck::kBadSignature;
  }
  // Signed by the link's key: what follows was written by our own code on
  // the other side, and is still checked field by field.
  if (!JsonDepthWithin(body, kMostJsonDepth)) {
    *why = "nested too deep";
    return PacketCheck::kDamaged;
  }
  // With exceptions off, bad JSON comes back as a discarded value, tested below.
  const json j = json::parse(body, nullptr, false);
  int64_t version = 0;
  Packet in;
  if (j.is_discarded() || !j.is_object() || !NumberField(j, "v", 1, 1000, &version) ||
      !TextField(j, "league", 8, &in.league) || !NumberField(j, "season", 1, INT32_MAX, &in.season) ||
      !TextField(j, "from", 32, &in.from) || !TextField(j, "to", 32, &in.to) ||
      !Unsigned(j, "seq", &in.seq) || !Unsigned(j, "ack", &in.ack)) {
    *why = "a bad field in the body";
    return PacketCheck::kDamaged;
  }
  // The field check lets 1 to 1000 through, so a version 2 packet is logged as "format version 2"
  // and not as a bad field.
  if (version != kPacketVersion) {
    *why = "format version " + std::to_string(version);
    return PacketCheck::kDamaged;
  }
  // The signature does not cover the header, so its addresses count only once the signed body
  // repeats them.
  if (in.from != from || in.to != header[2]) {
    *why = "header and body disagree";
    return PacketCheck::kDamaged;
  }
  const auto events = j.find("events");
  if (events == j.end() || !events->is_array() || events->size() > kMostPacketEvents) {
    *why = "no list of at most " + std::to_string(kMostPacketEvents) + " events";
    return PacketCheck::kDamaged;
  }
  for (const json& e : *events) {
    LeagueEvent ev;
    if (!EventFromJson(e, &ev)) {
      *why = "a bad event";
      return PacketCheck::kDamaged;
    }
    in.events.push_back(std::move(ev));
  }
  if (in.seq == 0 && !in.events.empty()) {
    *why = "events in a packet without a sequence number";
    return PacketCheck::kDamaged;
  }
  if (in.league != expect.league) {
    *why = "league " + in.league;
    return PacketCheck::kOtherLeague;
  }
  if (in.to != expect.address) {
    *why = "to " + in.to;
    return PacketCheck::kNotForUs;
  }
  if (in.season < expect.season) {
    *why = "season " + std::to_string(in.season);
    return PacketCheck::kOldSeason;
  }
  // Season comes last, so kNewSeason also means that league and address matched; TakeNewSeason
  // relies on the decoded packet. Every other refusal leaves *p empty.
  if (in.season > expect.season) {
    *why = "season " + std::to_string(in.season);
    *p = std::move(in);
    return PacketCheck::kNewSeason;
  }
  *p = std::move(in);
  return PacketCheck::kOk;
}
