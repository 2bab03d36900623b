// Eight sessions on one world at once, in one process, each on a thread of
// its own. Each caller answers what his screen asks (a seeded stream of
// moves, searches, stationing, attacks, letters, dojo takes and purchases)
// and keeps a ledger of what he did. Afterwards: every record file is
// whole, the ninjas are conserved, every letter sent is in mess.dat or was
// shown to its recipient exactly once, no two players share a record and
// no field holds a value no command can produce.
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "records/layouts.h"
#include "records/record_file.h"
#include "tests/session_harness.h"

namespace {

constexpr int kSessions = 8;
constexpr int kCommands = 300;    // per session, then Q
constexpr int kMostAnswers = 5000; // a caller who answers this often hangs up
constexpr int kRing = 6;          // streets 1..kRing link in a ring: masters meet
constexpr int kDojoRecruits = 400;

std::string Plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whole numbers in text, in order.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> numbers;
  for (size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    int n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) n = n * 10 + (text[i++] - '0');
    numbers.push_back(n);
  }
  return numbers;
}

int SumAfter(const std::string& text, const std::string& marker) {
  int sum = 0;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const std::vector<int> n = Numbers(Plain(text.substr(at + marker.size(), 16)));
    if (!n.empty()) sum += n.front();
  }
  return sum;
}

// What one caller did.
struct Ledger {
  std::vector<std::string> lettersSent;  // the token on each letter's first line
  int answers = 0;
};

// A caller who reads his screen and answers from a seeded stream.
class Caller {
 public:
  Caller(int index, Ledger& ledger) : index_(index), ledger_(ledger), random_(1000 + index) {}

  // Called whenever the door waits: answers the screen once it asks
  // something this caller knows; a screen that asks nothing he knows gets
  // a blind Enter after a few waits.
  void Answer(SessionHarness& h) {
    const std::string& out = h.Output();
    if (out.size() == lastAnswered_) return;  // the door has not read it yet
    const std::string tail = Plain(out.substr(out.size() > 400 ? out.size() - 400 : 0));
    std::string keys = Choose(tail);
    if (keys.empty()) {
      if (out.size() != seen_) {
        seen_ = out.size();
        idle_ = 0;
        return;
      }
      if (++idle_ < 3) return;
      keys = "\r";
    }
    idle_ = 0;
    lastAnswered_ = out.size();
    if (++ledger_.answers > kMostAnswers) {
      h.Channel().HangUpAt(h.Clock().ElapsedMs() + 1);
      return;
    }
    h.Channel().Arrive(keys, h.Clock().ElapsedMs() + 1);
  }

 private:
  int Draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Draw(1, 100) <= percent; }

  std::string Choose(const std::string& tail) {
    if (EndsWith(tail, "To Continue ")) return " ";
    if (EndsWith(tail, "?=HELP] :")) return Command();
    if (EndsWith(tail, "To which Street? ")) {
      const size_t at = tail.rfind("quadrants: ");
      std::vector<int> links = Numbers(at == std::string::npos ? "" : tail.substr(at));
      if (links.empty()) return "1\r";
      return std::to_string(links[static_cast<size_t>(Draw(0, static_cast<int>(links.size()) - 1))]) + "\r";
    }
    if (EndsWith(tail, "stationed in this street? ")) {
      const size_t at = tail.rfind("You have ");
      const std::vector<int> n = Numbers(at == std::string::npos ? "" : tail.substr(at, 24));
      const int available = n.empty() ? 0 : n.front();
      return std::to_string(Draw(0, available + 5)) + "\r";
    }
    if (EndsWith(tail, "power [y/n] ")) return Chance(60) ? "Y\r" : "N\r";
    if (EndsWith(tail, "Keep Fighting? ")) return Chance(60) ? "Y\r" : "N\r";
    if (EndsWith(tail, "Command (R,A)? ")) return Chance(50) ? "R\r" : "A\r";
    if (tail.find("fight until death") != std::string::npos &&
        (EndsWith(tail, "] ") || EndsWith(tail, "death? "))) {
      return "N\r";
    }
    if (EndsWith(tail, "Ninja to send mail to? ")) return std::to_string(Draw(1, kSessions)) + "\r";
    if (EndsWith(tail, "-=> ")) {
      if (letterLine_++ == 0) {
        token_ = "T" + std::to_string(index_) + "X" + std::to_string(letters_++);
        return token_ + "\r";
      }
      return "\r";
    }
    if (EndsWith(tail, " Send this message? ")) {
      letterLine_ = 0;
      if (Chance(10)) return "N\r";
      ledger_.lettersSent.push_back(token_);
      return "Y\r";
    }
    if (EndsWith(tail, "Command (? = Help)? ")) {
      if (dojoSteps_++ >= 2) {
        dojoSteps_ = 0;
        return "L\r";
      }
      const int pick = Draw(1, 4);
      return pick == 1 ? "1\r" : pick == 2 ? "2\r" : pick == 3 ? "3\r" : "I\r";
    }
    if (EndsWith(tail, "Ninja recruits do you wish to take? ")) return std::to_string(Draw(0, 90)) + "\r";
    if (EndsWith(tail, "How much power would you like? ")) return std::to_string(Draw(0, 30)) + "\r";
    if (EndsWith(tail, "How much $$$ do you wish to take? ")) return std::to_string(Draw(0, 30)) + "\r";
    if (EndsWith(tail, "Command (1,2,3): ")) return std::to_string(Draw(1, 3)) + "\r";
    if (EndsWith(tail, "How many should i raise it? ")) return std::to_string(Draw(0, 3)) + "\r";
    if (EndsWith(tail, "] ") && tail.find("build one [") != std::string::npos) return "N\r";
    if (EndsWith(tail, "] :") && tail.rfind("Are you sure [") != std::string::npos) {
      return quitting_ ? "Y\r" : "N\r";
    }
    // Any other question (the doctor, the casino, the stores): a small
    // amount, which is also "no" to a yes-or-no question.
    if (EndsWith(tail, "? ") || EndsWith(tail, ": ") || EndsWith(tail, ":")) return "1\r";
    return "";
  }

  std::string Command() {
    if (commands_++ >= kCommands) {
      quitting_ = true;
      return "Q\r";
    }
    const int pick = Draw(1, 100);
    if (pick <= 35) return "M\r";
    if (pick <= 45) return "S\r";
    if (pick <= 55) return "F\r";
    if (pick <= 65) return "A\r";
    if (pick <= 73) return "E\r";
    if (pick <= 81) return "B\r";
    if (pick <= 85) return "Z\r";
    if (pick <= 88) return "W\r";
    if (pick <= 91) return "R\r";
    if (pick <= 94) return "Q\r";  // answered N
    return "I\r";
  }

  int index_;
  Ledger& ledger_;
  std::mt19937 random_;
  size_t seen_ = 0, lastAnswered_ = static_cast<size_t>(-1);
  int idle_ = 0;
  int commands_ = 0;
  bool quitting_ = false;
  int letterLine_ = 0, letters_ = 0;
  int dojoSteps_ = 0;
  std::string token_;
};

template <typename Record>
std::vector<Record> ReadAll(const SessionHarness& h, const char* name, size_t length,
                            Record (*decode)(std::string_view)) {
  const std::string bytes = h.FileBytes(name);
  EXPECT_EQ(bytes.size() % length, 0u) << name << " holds a partial record";
  std::vector<Record> records;
  for (size_t at = 0; at + length <= bytes.size(); at += length) {
    records.push_back(decode(std::string_view(bytes).substr(at, length)));
  }
  return records;
}

// One clan: nobody fights, so the ninjas must add up exactly. Two clans:
// masters fight masters and guards die in battles, and the count lies
// between the bounds the battles show.
struct World {
  const char* name;
  int clans;
  int strength;
};

class StressTest : public ::testing::TestWithParam<World> {};

TEST_P(StressTest, EightSessionsOnOneWorld) {
  const int clans = GetParam().clans;
  const int strength = GetParam().strength;
  std::vector<std::unique_ptr<SessionHarness>> nodes;
  for (int i = 0; i < kSessions; ++i) {
    nodes.push_back(std::make_unique<SessionHarness>());
    if (i > 0) nodes[i]->ShareGameDirWith(*nodes[0]);
    nodes[i]->doorSys.callerName = "CALLER" + std::to_string(i + 1) + " NODE";
    nodes[i]->doorSys.node = std::to_string(i + 1);
    nodes[i]->env["NIGHTFANG_SEED"] = std::to_string(77 + i);
  }
  const SessionHarness& world = *nodes[0];
  for (int n = 1; n <= kStreetCount; ++n) {
    StreetRecord s;
    if (n <= kRing) s.Links = {n == kRing ? 1 : n + 1, n == 1 ? kRing : n - 1, 0, 0, 0, 0};
    s.Dojo = n == 1 ? 1 : n == 4 ? 2 : 0;
    s.LastMaster = "Nobody";
    world.WriteGameRecord("map.dat", kStreetRecordLength, n, EncodeStreet(s));
  }
  for (int d = 1; d <= 2; ++d) {
    world.WriteGameRecord("camps.dat", kDojoRecordLength, d,
                EncodeDojo({"DOJO " + std::to_string(d), 50, 50, 50, 5000, 5000, kDojoRecruits}));
  }
  for (int i = 0; i < kSessions; ++i) {
    PlayerRecord p = SessionHarness::NewPlayer("CALLER" + std::to_string(i + 1), "NODE",
                                               "Master" + std::to_string(i + 1),
                                               "Of" + std::to_string(i % clans + 1), i % clans + 1);
    p.Street = i % kRing + 1;
    p.Strength = strength;
    p.Money = 200000;
    nodes[0]->WritePlayer(i + 1, p);
  }
  const int totalBefore = kSessions * 200 + 2 * kDojoRecruits;

  std::vector<Ledger> ledgers(kSessions);
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < kSessions; ++i) {
    callers.push_back(std::make_unique<Caller>(i + 1, ledgers[i]));
    Caller* caller = callers.back().get();
    nodes[i]->onWait = [caller](SessionHarness& h) { caller->Answer(h); };
  }
  std::vector<std::thread> threads;
  std::vector<int> statuses(kSessions, -1);
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&, i] { statuses[i] = nodes[i]->RunSession(); });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kSessions; ++i) {
    EXPECT_EQ(statuses[i], 0) << "node " << i + 1;
    EXPECT_LE(ledgers[i].answers, kMostAnswers) << "node " << i + 1 << " never got through:\n"
        << Printable(nodes[i]->Output().substr(nodes[i]->Output().size() - 1500));
  }

  // Whole files.
  const auto players = ReadAll<PlayerRecord>(world, "player.dat", kPlayerRecordLength, DecodePlayer);
  const auto streets = ReadAll<StreetRecord>(world, "map.dat", kStreetRecordLength, DecodeStreet);
  const auto dojos = ReadAll<DojoRecord>(world, "camps.dat", kDojoRecordLength, DecodeDojo);
  const auto mail = ReadAll<MailRecord>(world, "mess.dat", kMailRecordLength, DecodeMail);
  ASSERT_EQ(players.size(), static_cast<size_t>(kSessions)) << "no player gained or lost a record";
  ASSERT_EQ(streets.size(), static_cast<size_t>(kStreetCount));

  // No two players share a record; every field is one a command can make.
  for (int i = 0; i < kSessions; ++i) {
    const PlayerRecord& p = players[static_cast<size_t>(i)];
    SCOPED_TRACE("player " + std::to_string(i + 1));
    EXPECT_EQ(Trim(p.BbsFirstName), "CALLER" + std::to_string(i + 1));
    EXPECT_EQ(p.Clan, i % clans + 1);
    EXPECT_GE(p.Ninjas, 0);
    // (Power may be below 0: a fight's last blow is saved as it fell.)
    EXPECT_GE(p.Money, 0);
    EXPECT_GE(p.Mines, 0);
    EXPECT_TRUE(p.Street >= 0 && p.Street <= kRing) << p.Street;
  }
  int guards = 0;
  for (size_t n = 0; n < streets.size(); ++n) {
    const StreetRecord& s = streets[n];
    SCOPED_TRACE("street " + std::to_string(n + 1));
    EXPECT_GE(s.Guards, 0);
    EXPECT_GE(s.StreetMines, 0);
    if (s.Guards > 0) {
      ASSERT_TRUE(s.GuardOwner >= 1 && s.GuardOwner <= kSessions) << s.GuardOwner;
      EXPECT_EQ(s.GuardClan, players[static_cast<size_t>(s.GuardOwner - 1)].Clan);
      EXPECT_LE(static_cast<int>(n + 1), kRing) << "guards where nobody can go";
    }
    EXPECT_EQ(s.Dojo, n == 0 ? 1 : n == 3 ? 2 : 0);
    guards += s.Guards;
  }
  int recruits = 0;
  ASSERT_EQ(dojos.size(), 2u);
  for (const DojoRecord& d : dojos) {
    EXPECT_GE(d.RecruitStock, 0);
    EXPECT_LE(d.RecruitStock, kDojoRecruits);
    recruits += d.RecruitStock;
  }

  // The ninjas: with the players, on guard, in the dojos, or lost in a
  // retreat or a battle that the transcripts show.
  int withPlayers = 0;
  for (const PlayerRecord& p : players) withPlayers += p.Ninjas;
  int retreatLosses = 0, shownKills = 0;
  std::string transcripts;
  for (const auto& node : nodes) {
    retreatLosses += SumAfter(node->Output(), "Your Ninja's get hit and lose ");
    shownKills += SumAfter(node->Output(), "Your warriors killed ");
    transcripts += node->Output();
  }
  const int totalAfter = withPlayers + guards + recruits;
  if (clans == 1) {
    EXPECT_EQ(shownKills, 0);
    EXPECT_EQ(totalAfter, totalBefore - retreatLosses)
        << "players " << withPlayers << ", guards " << guards << ", dojos " << recruits;
  } else {
    EXPECT_LE(totalAfter, totalBefore - retreatLosses) << "ninjas from nowhere";
    EXPECT_GE(totalAfter, totalBefore - retreatLosses - shownKills) << "ninjas lost";
  }

  // Every letter: in mess.dat or shown to its recipient, exactly once.
  size_t sent = 0;
  for (const Ledger& l : ledgers) {
    for (const std::string& token : l.lettersSent) {
      ++sent;
      int copies = 0;
      for (const MailRecord& m : mail) {
        if (TrimRight(m.FromFirst) != kFreeMailSender && Trim(m.Lines[0]) == token) ++copies;
      }
      const std::string shown = "\x1b[0;1;33m" + token + " ";
      for (size_t at = transcripts.find(shown); at != std::string::npos;
           at = transcripts.find(shown, at + 1)) {
        ++copies;
      }
      std::string where;
      for (size_t k = 0; k < nodes.size(); ++k) {
        if (nodes[k]->Output().find(shown) != std::string::npos) where += " shown to node " + std::to_string(k + 1);
        const size_t at = nodes[k]->Output().find(shown);
        if (at != std::string::npos) where += "\n" + Printable(nodes[k]->Output().substr(at, 1500));
      }
      EXPECT_EQ(copies, 1) << "letter " << token << where;
    }
  }
  EXPECT_GT(sent, 0u) << "the callers sent no letter";
  for (const MailRecord& m : mail) {
    const std::string from = TrimRight(m.FromFirst);
    EXPECT_TRUE(from == kFreeMailSender || from == "Police" || from.rfind("Master", 0) == 0) << from;
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, StressTest,
                         ::testing::Values(World{"OneClan", 1, 1}, World{"TwoClansAtWar", 2, 40}),
                         [](const ::testing::TestParamInfo<World>& p) { return p.param.name; });

}  // namespace
