// league.ini: a member's and a hub's file read whole, and every bad or
// missing setting refused with the file and the line.
#include "records/league_settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/process_harness.h"

namespace {

namespace fs = std::filesystem;
using proc::WriteFile;

constexpr char kMember[] =
    "# a member\n"
    "league = MOONLIT\n"
    "address = 21:100/2.0\n"
    "city = Moonlit Crane\n"
    "hub = 21:100/1\n"
    "outbox = out/hub\n"
    "inbox = /var/spool/in\n"
    "key_file = hub.key\n";

// Each test has a scratch directory of its own with a key file that is accepted, so a refusal
// comes from what the test itself changes.
class LeagueSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_.path / "hub.key", "0123456789abcdef-secret\n");
    ::chmod((dir_.path / "hub.key").c_str(), 0600);
  }
  // Hands over the text directly, so no league.ini has to be written. The directory is still
  // needed: relative paths such as hub.key are looked up in it.
  LeagueSettingsRead Parse(const std::string& text, LeagueSettings* s, std::string* err) {
    return ParseLeagueSettings(text, dir_.path.string(), true, s, err);
  }
  proc::ScratchDir dir_{"nfleagueini"};
};

TEST_F(LeagueSettingsTest, MemberFile) {
  LeagueSettings s;
  std::string err;
  ASSERT_EQ(Parse(kMember, &s, &err), LeagueSettingsRead::kRead) << err;
  EXPECT_FALSE(s.hub);
  EXPECT_EQ(s.league, "MOONLIT");
  // The .0 of the file is dropped, so both spellings of an address compare equal.
  EXPECT_EQ(s.address, "21:100/2");
  EXPECT_EQ(s.city, "Moonlit Crane");
  // An absolute path stays as written, while the relative outbox below is joined to the directory.
  EXPECT_EQ(s.inbox, "/var/spool/in");
  // A member has one link, its hub, built from the hub, outbox and key_file settings.
  ASSERT_EQ(s.links.size(), 1u);
  EXPECT_EQ(s.links[0].address, "21:100/1");
  EXPECT_EQ(s.links[0].outbox, (dir_.path / "out/hub").string());
  // The newline at the end of the key file is not part of the key.
  EXPECT_EQ(s.links[0].key, "0123456789abcdef-secret");
  // The value taken when the file does not set silent_days.
  EXPECT_EQ(s.silentDays, 7);
}

TEST_F(LeagueSettingsTest, HubFile) {
  WriteFile(dir_.path / "b.key", "another-secret-of-16\n");
  ::chmod((dir_.path / "b.key").c_str(), 0400);
  LeagueSettings s;
  std::string err;
  // A hub names no outbox or key of its own; each [member] section becomes a link, in the order of
  // the file, with its own key. The second key file has mode 0400, so a file its owner can only
  // read is accepted too.
  ASSERT_EQ(Parse("role = hub\nleague = M1\naddress = 21:100/1\ninbox = in\nsilent_days = 3\n"
                  "[member 21:100/2]\noutbox = to-2\nkey_file = hub.key\n"
                  "[member 21:100/3]\noutbox = to-3\nkey_file = b.key\n",
                  &s, &err),
            LeagueSettingsRead::kRead)
      << err;
  EXPECT_TRUE(s.hub);
  EXPECT_EQ(s.silentDays, 3);
  ASSERT_EQ(s.links.size(), 2u);
  EXPECT_EQ(s.links[1].address, "21:100/3");
  EXPECT_EQ(s.links[1].key, "another-secret-of-16");
  EXPECT_NE(s.LinkTo("21:100/2"), nullptr);
  // An address that is no member's gives a null pointer, which a caller has to check for.
  EXPECT_EQ(s.LinkTo("21:100/4"), nullptr);
}

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
// The message is compared whole, line number and wording.
struct BadIni {
  const char* name;
  std::string text;
  std::string message;
};

class LeagueSettingsRefused : public LeagueSettingsTest,
                              public testing::WithParamInterface<BadIni> {};

TEST_P(LeagueSettingsRefused, NamingFileAndLine) {
  LeagueSettings s;
  std::string err;
  EXPECT_EQ(Parse(GetParam().text, &s, &err), LeagueSettingsRead::kBad);
  EXPECT_EQ(err, GetParam().message);
}

// Gives kMember with one setting changed in its place, so the line numbers stay as they were. An
// empty value leaves the line out, and the lines after it move up by one.
std::string MemberWith(const std::string& key, const std::string& value) {
  std::string out;
  std::istringstream in(kMember);
  for (std::string line; std::getline(in, line);) {
    // Matches at the start of the line only, and with the " =" the whole key: "hub" changes the
    // hub line but not key_file, whose value also begins with hub.
    if (line.rfind(key + " =", 0) == 0) {
      if (!value.empty()) out += key + " = " + value + "\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeagueSettingsRefused,
    testing::Values(
        BadIni{"LeagueTooLong", MemberWith("league", "NINELETTR"),
               "league.ini line 2: league must be 1 to 8 letters or digits, not \"NINELETTR\""},
        BadIni{"LeagueWithBlank", MemberWith("league", "MOON LIT"),
               "league.ini line 2: league must be 1 to 8 letters or digits, not \"MOON LIT\""},
        BadIni{"AddressWithoutNode", MemberWith("address", "21:100"),
               "league.ini line 3: address must be an address zone:net/node, not \"21:100\""},
        BadIni{"ZoneZero", MemberWith("hub", "0:100/1"),
               "league.ini line 5: hub must be an address zone:net/node, not \"0:100/1\""},
        BadIni{"CityTooLong", MemberWith("city", std::string(31, 'c')),
               "league.ini line 4: city must be a name of 1 to 30 letters, digits, blanks or punctuation, not \"" +
                   std::string(31, 'c') + "\""},
        BadIni{"NoCity", MemberWith("city", ""), "league.ini line 8: city is missing"},
        BadIni{"NoKeyFile", MemberWith("key_file", ""), "league.ini line 8: key_file is missing"},
        BadIni{"NotASetting", std::string(kMember) + "oops\n",
               "league.ini line 9: \"oops\" is not a setting (key = value)"},
        BadIni{"UnknownKey", std::string(kMember) + "colour = red\n",
               "league.ini line 9: unknown key \"colour\""},
        BadIni{"OwnAddressAsHub", MemberWith("hub", "21:100/2"),
               "league.ini line 8: 21:100/2 is this directory's own address"},
        BadIni{"MissingKeyFile", MemberWith("key_file", "/nonexistent/none.key"),
               "league.ini line 8: key_file /nonexistent/none.key cannot be opened: No such file "
               "or directory"},
        BadIni{"MemberSectionInMember", std::string(kMember) + "[member 21:100/3]\n",
               "league.ini line 9: [member] sections are a hub's (role = hub)"},
        BadIni{"HubWithCity",
               "role = hub\nleague = M\naddress = 21:100/1\ninbox = in\ncity = X\n"
               "[member 21:100/2]\noutbox = o\nkey_file = hub.key\n",
               "league.ini line 5: a hub has no city, hub, outbox or key_file of its own (its "
               "members' are in their [member ADDRESS] sections)"},
        BadIni{"HubWithoutMembers", "role = hub\nleague = M\naddress = 21:100/1\ninbox = in\n",
               "league.ini line 5: a [member ADDRESS] section is missing"},
        BadIni{"MemberWithoutKey",
               "role = hub\nleague = M\naddress = 21:100/1\ninbox = in\n[member 21:100/2]\n"
               "outbox = o\n",
               "league.ini line 5: [member 21:100/2] needs an outbox and a key_file"},
        BadIni{"MemberTwice",
               "role = hub\nleague = M\naddress = 21:100/1\ninbox = in\n[member 21:100/2]\n"
               "[member 21:100/2.0]\n",
               "league.ini line 6: member 21:100/2 is given twice"},
        BadIni{"OtherSection", "role = hub\n[members]\n",
               "league.ini line 2: unknown section [members] (a hub's are [member ADDRESS])"},
        BadIni{"SilentDaysZero", std::string(kMember) + "silent_days = 0\n",
               "league.ini line 9: silent_days must be a whole number of days from 1 to 3650, "
               "not \"0\""}),
    [](const testing::TestParamInfo<BadIni>& p) { return p.param.name; });

TEST_F(LeagueSettingsTest, KeyFileRefusedUnlessOnlyItsOwnerMayReadIt) {
  struct Case {
    mode_t mode;
    const char* content;
    bool taken;
  };
  // One case is accepted and each of the others differs from it in one thing: reading by the group
  // (0640), reading by others (0604), or a key of 12 characters instead of 16.
  for (const Case& c : {Case{0600, "0123456789abcdef\n", true}, Case{0640, "0123456789abcdef\n", false},
                        Case{0604, "0123456789abcdef\n", false}, Case{0600, "short-secret\n", false}}) {
    // The mode is set after the writing in each round, so it does not depend on the round before
    // or on the umask.
    WriteFile(dir_.path / "hub.key", c.content);
    ::chmod((dir_.path / "hub.key").c_str(), c.mode);
    LeagueSettings s;
    std::string err;
    EXPECT_EQ(Parse(kMember, &s, &err) == LeagueSettingsRead::kRead, c.taken)
        << std::oct << c.mode << " " << c.content << err;
    if (!c.taken) {
      // Only the start is compared, since the reason that follows differs between a bad mode and a
      // short key.
      EXPECT_EQ(err.rfind("league.ini line 8: key_file ", 0), 0u) << err;
    }
  }
}

TEST_F(LeagueSettingsTest, NoFileIsNoLeague) {
  LeagueSettings s;
  std::string err;
  // The directory holds the key file but no league.ini. That is an answer of its own, kNone with
  // no message, and not the kBad of a file that is refused.
  EXPECT_EQ(ReadLeagueSettings(dir_.path.string(), false, &s, &err), LeagueSettingsRead::kNone);
  EXPECT_EQ(err, "");
}

TEST(FtnAddress, Forms) {
  struct Case {
    const char* text;
    const char* formatted;  // nullptr: refused
  };
  // A point of 0 is dropped and any other kept, and node 0 is allowed. 65536 is one more than 16
  // bits can hold. A sign, a leading blank or a domain after the @ is refused rather than skipped.
  for (const Case& c : {Case{"2:280/464", "2:280/464"}, Case{"2:280/464.0", "2:280/464"},
                        Case{"2:280/464.7", "2:280/464.7"}, Case{"1:1/0", "1:1/0"},
                        Case{"2:280", nullptr}, Case{"2/280:1", nullptr}, Case{"2:280/", nullptr},
                        Case{"2:280/464@fidonet", nullptr}, Case{"2:65536/1", nullptr},
                        Case{"-2:280/1", nullptr}, Case{" 2:280/1", nullptr}}) {
    const auto a = ParseFtnAddress(c.text);
    if (c.formatted == nullptr) {
      EXPECT_FALSE(a) << c.text;
    } else {
      // Stops the test here if there is no address, because the next line reads it.
      ASSERT_TRUE(a) << c.text;
      EXPECT_EQ(FormatFtnAddress(*a), c.formatted);
    }
  }
}

}  // namespace
