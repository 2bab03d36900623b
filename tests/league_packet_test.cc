// Packets: what a poll writes reads back whole, and every file that is not
// a sound packet of this link, league and season is refused, each for its
// own reason, before anything of it is used.
#include "league/packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Expect's keyOf hands out the address of this string, not a copy, so it has to outlive the reads;
// at namespace scope it does.
const std::string kKey = "a-secret-of-this-link";

// The reader's side: node 21:100/1 of league TEST in season 2, with 21:100/2 as its one known
// sender. keyOf answers null for any other address, which is what the unknown-sender cases rely
// on. Sample has to agree with these values, or the cases would be refused by the wrong check.
PacketExpect Expect() {
  PacketExpect e;
  e.league = "TEST";
  e.address = "21:100/1";
  e.season = 2;
  e.keyOf = [](const std::string& from) -> const std::string* {
    return from == "21:100/2" ? &kKey : nullptr;
  };
  return e;
}

// A packet that Expect accepts in every field, so that a case can spoil one thing and know which
// check refuses it. The sequence must not be 0 here, because a packet that carries events under
// sequence 0 counts as damaged.
Packet Sample() {
  Packet p;
  p.league = "TEST";
  p.season = 2;
  p.from = "21:100/2";
  p.to = "21:100/1";
  p.seq = 7;
  p.ack = 3;
  p.events.push_back({"21:100/2#12", "letter", "21:100/2", "21:100/3", {{"lines", {"hi"}}}});
  p.events.push_back({"21:100/2#13", "snapshot", "21:100/2", "21:100/1", {{"city", "North"}}});
  return p;
}

// The body of a packet re-signed with kKey, so that a case tests the check
// behind the signature.
std::string Resigned(const std::string& from, const std::string& to, const std::string& body) {
  // The signature is taken over the body alone, while sender and addressee stand in the header
  // line as well as in the body. A case can therefore make the two disagree and still carry a
  // matching signature, as BodyDisagreesWithHeader does.
  return "NFL1 " + from + " " + to + " " + HmacHex(kKey, body) + "\n" + body;
}

TEST(Packet, ReadsBackWhatWasWritten) {
  const Packet sent = Sample();
  Packet got;
  std::string why;
  ASSERT_EQ(ReadPacket(EncodePacket(sent, kKey), Expect(), &got, &why), PacketCheck::kOk) << why;
  EXPECT_EQ(got.league, sent.league);
  EXPECT_EQ(got.season, 2);
  EXPECT_EQ(got.from, sent.from);
  EXPECT_EQ(got.seq, 7u);
  EXPECT_EQ(got.ack, 3u);
  EXPECT_EQ(got.events, sent.events);
}

struct BadFile {
  const char* name;
  // A function rather than a string, so that the file is built while its own test runs.
  std::function<std::string()> bytes;
  PacketCheck check;
  // A sound packet of a season not begun here is decoded all the same:
  // the poll decides whether it brings that season.
  bool decoded = false;
};

class PacketRefused : public testing::TestWithParam<BadFile> {};

TEST_P(PacketRefused, ForItsReason) {
  Packet got;
  std::string why;
  EXPECT_EQ(ReadPacket(GetParam().bytes(), Expect(), &got, &why), GetParam().check) << why;
  if (GetParam().decoded) {
    EXPECT_EQ(got.events, Sample().events);
  } else {
    // A refusal must leave no events behind, even when the fault lies in a single event, as in
    // EventWithBadKind; otherwise a caller could apply part of a refused packet.
    EXPECT_TRUE(got.events.empty());
  }
}

// The change is made before encoding, so the signature fits the changed content and, with the
// default key, the refusal comes from a check other than the signature. Passing another key makes
// the signature itself the fault.
std::string WithSample(const std::function<void(Packet&)>& change, const std::string& key = kKey) {
  Packet p = Sample();
  change(p);
  return EncodePacket(p, key);
}

std::string Flipped(size_t fromEnd) {
  std::string b = EncodePacket(Sample(), kKey);
  // The count from the end starts at 1: Flipped(5) alters the fifth byte from the end, which lies
  // in the body. Flipping one bit is sure to change the byte and keeps the length as it was.
  b[b.size() - fromEnd] ^= 0x01;
  return b;
}

// CutShort expects a bad signature, not damage: the cut takes the end of the signed body, and the
// signature is judged before the body is parsed. TooLarge fills the body up to kMostPacketBytes,
// so the header line takes the file over that size.
INSTANTIATE_TEST_SUITE_P(
    Files, PacketRefused,
    testing::Values(
        BadFile{"Empty", [] { return std::string(); }, PacketCheck::kDamaged},
        BadFile{"CutShort", [] { std::string b = EncodePacket(Sample(), kKey); return b.substr(0, b.size() / 2); },
                PacketCheck::kBadSignature},
        BadFile{"HeaderOnly", [] { return std::string("NFL1 21:100/2 21:100/1\n{}"); }, PacketCheck::kDamaged},
        BadFile{"NotAPacket", [] { return std::string("AREA:NETMAIL\nhello\n"); }, PacketCheck::kDamaged},
        BadFile{"TooLarge", [] { return Resigned("21:100/2", "21:100/1", std::string(kMostPacketBytes, ' ')); },
                PacketCheck::kDamaged},
        BadFile{"BodyChanged", [] { return Flipped(5); }, PacketCheck::kBadSignature},
        BadFile{"SignedWithAnotherKey", [] { return WithSample([](Packet&) {}, "another-secret-key!"); },
                PacketCheck::kBadSignature},
        BadFile{"UnknownSender", [] { return WithSample([](Packet& p) { p.from = "21:100/9"; }); },
                PacketCheck::kUnknownSender},
        BadFile{"HeaderNamesAnotherSender",
                [] { std::string b = WithSample([](Packet& p) { p.from = "21:100/2"; });
                     // The first 13 bytes are "NFL1 " (5) and "21:100/2" (8). Only they are
                     // replaced; the old signature and body stay. The sender in the header is the
                     // one looked up, so the answer is an unknown sender although the body still
                     // names 21:100/2.
                     return "NFL1 21:100/9" + b.substr(13); },
                PacketCheck::kUnknownSender},
        BadFile{"BodyDisagreesWithHeader",
                [] { return Resigned("21:100/2", "21:100/1",
                                     R"({"v":1,"league":"TEST","season":2,"from":"21:100/5","to":"21:100/1","seq":1,"ack":0,"events":[]})"); },
                PacketCheck::kDamaged},
        BadFile{"OtherLeague", [] { return WithSample([](Packet& p) { p.league = "OTHER"; }); },
                PacketCheck::kOtherLeague},
        BadFile{"OldSeason", [] { return WithSample([](Packet& p) { p.season = 1; }); }, PacketCheck::kOldSeason},
        BadFile{"SeasonNotBegun", [] { return WithSample([](Packet& p) { p.season = 3; }); },
                PacketCheck::kNewSeason, true},
        BadFile{"ForAnotherBbs", [] { return WithSample([](Packet& p) { p.to = "21:100/3"; }); },
                PacketCheck::kNotForUs},
        BadFile{"NestedTooDeep",
                [] { return Resigned("21:100/2", "21:100/1",
                                     R"({"v":1,"league":"TEST","season":2,"from":"21:100/2","to":"21:100/1","seq":1,"ack":0,"events":[{"id":"a","kind":"x","origin":"21:100/2","to":"21:100/1","body":{"a":[[[[[[[[1]]]]]]]]}}]})"); },
                PacketCheck::kDamaged},
        BadFile{"NotJson", [] { return Resigned("21:100/2", "21:100/1", "{\"v\":1,"); }, PacketCheck::kDamaged},
        BadFile{"OtherVersion", [] { return Resigned("21:100/2", "21:100/1",
                                     R"({"v":2,"league":"TEST","season":2,"from":"21:100/2","to":"21:100/1","seq":1,"ack":0,"events":[]})"); },
                PacketCheck::kDamaged},
        BadFile{"NegativeSequence", [] { return Resigned("21:100/2", "21:100/1",
                                     R"({"v":1,"league":"TEST","season":2,"from":"21:100/2","to":"21:100/1","seq":-1,"ack":0,"events":[]})"); },
                PacketCheck::kDamaged},
        BadFile{"EventsWithoutSequence", [] { return WithSample([](Packet& p) { p.seq = 0; }); },
                PacketCheck::kDamaged},
        BadFile{"EventWithBadKind",
                [] { return WithSample([](Packet& p) { p.events[0].kind = "Letter!"; }); }, PacketCheck::kDamaged},
        BadFile{"EventWithBadAddress",
                [] { return WithSample([](Packet& p) { p.events[0].to = "21:100"; }); }, PacketCheck::kDamaged},
        BadFile{"EventIdTooLong",
                [] { return WithSample([](Packet& p) { p.events[0].id = std::string(65, 'i'); }); }, PacketCheck::kDamaged},
        BadFile{"TooManyEvents", [] { return WithSample([](Packet& p) {
                  p.events.assign(kMostPacketEvents + 1, p.events[0]); }); }, PacketCheck::kDamaged},
        BadFile{"ControlByteInField",
                [] { return WithSample([](Packet& p) { p.events[0].id = "21:100/2#1\x1b[2J"; }); }, PacketCheck::kDamaged}),
    [](const testing::TestParamInfo<BadFile>& p) { return p.param.name; });

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  EXPECT_TRUE(JsonDepthWithin(R"({"a":"[[[[[[[[[[[["})", 2));
  // The escaped quote does not end the string, so the four brackets after it are still text. Only
  // the outer brace and the array of "b" count, which makes a depth of 2, just within the limit.
  EXPECT_TRUE(JsonDepthWithin(R"({"a":"\"[[[[","b":[1]})", 2));
  // Brace, bracket, brace, bracket: four levels open at once, one more than the 3 allowed.
  EXPECT_FALSE(JsonDepthWithin(R"({"a":[{"b":[1]}]})", 3));
}

}  // namespace
