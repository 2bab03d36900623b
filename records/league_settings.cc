/*
 * Reads a league directory's settings into a LeagueSettings and refuses them, with the line at
 * fault, when they do not hold together. ReadLeagueSettings fetches the text and
 * ParseLeagueSettings works on it in two passes: a callback takes each setting line by itself,
 * then the checks that need the whole text run, as role may stand below the keys it governs. A
 * hub's member sections and a member's single hub both become Pending entries, so one loop at the
 * end checks them, reads their keys and fills links. Addresses are kept in the form
 * FormatFtnAddress gives, which makes comparing them as text enough.
 */
#include "records/league_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "common/regular_file.h"
#include "common/settings.h"

namespace {

bool IsLeagueId(std::string_view v) {
  if (v.empty() || v.size() > kMostLeagueId) return false;
  for (char c : v) {
    // The ranges are spelled out so that only ASCII letters and digits pass, whatever the locale.
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

// A city's name: printable ASCII, 1 to 30 characters (other BBSes show it
// on screens of their own).
bool IsCityName(std::string_view v) {
  if (v.empty() || v.size() > kMostCityName) return false;
  for (char c : v) {
    // Where char is signed, bytes from 128 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    if (c < 32 || c > 126) return false;
  }
  return true;
}

// The secret in the key file: refused unless only its owner may read it.
bool ReadKey(const std::string& path, std::string* key, std::string* why) {
  const RegularFile in = OpenRegularFileForReading(path);
  if (in.result == FileOpen::kNotRegular) {
    *why = path + " is not a regular file";
    return false;
  }
  if (in.result != FileOpen::kOpened) {
    *why = path + " cannot be opened: " + std::strerror(in.error);
    return false;
  }
  struct stat st {};
  std::string text;
  // Size and mode are taken from the open descriptor, not the path, so they belong to the very
  // file that is read. The size is tested before ReadAll, so a file of more than 4096 bytes is not
  // loaded.
  const bool read = ::fstat(in.fd, &st) == 0 && st.st_size <= 4096 && ReadAll(in.fd, &text);
  ::close(in.fd);
  if (!read) {
    *why = path + " cannot be read";
    return false;
  }
  // Any permission bit for group or others refuses the file: 0600 & 077 is 0 and passes, 0640 &
  // 077 is 040 and does not.
  if ((st.st_mode & 077) != 0) {
    *why = path + " may be read by others: only its owner may (chmod 600)";
    return false;
  }
  // The newline an editor leaves at the end is not part of the secret. Blanks at the start or
  // inside stay, and count.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // Measured after the trimming: 16 characters and a newline are 17 bytes in the file and just
  // long enough.
  if (text.size() < kLeastKeyLength || text.size() > kMostKeyLength) {
    *why = path + " must hold a secret of 16 to 1024 characters";
    return false;
  }
  *key = text;
  return true;
}

// A link whose key is still to be read: the path waits here until the whole text has been parsed.
struct Pending {
  LeagueLink link;
  std::string keyFile;
  int keyLine = 0;  // the key_file line
};

}  // namespace

std::optional<FtnAddress> ParseFtnAddress(std::string_view text) {
  FtnAddress a;
  const size_t colon = text.find(':');
  const size_t slash = text.find('/');
  // The colon must come before the slash, or the length slash - colon - 1 below would wrap around;
  // "1/2:3" is refused here.
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
    return std::nullopt;
  }
  std::string_view node = text.substr(slash + 1);
  // Without a dot the point is 0. A dot followed by a bad number turns this into nullopt, which
  // refuses the whole address below.
  std::optional<int> point = 0;
  if (const size_t dot = node.find('.'); dot != std::string_view::npos) {
    point = WholeSettingNumber(node.substr(dot + 1), 0, 65535);
    // The node is cut at the dot only after the point has been taken from behind it: "1:2/3.4"
    // gives node 3 and point 4.
    node = node.substr(0, dot);
  }
  const auto zone = WholeSettingNumber(text.substr(0, colon), 1, 32767);
  const auto net = WholeSettingNumber(text.substr(colon + 1, slash - colon - 1), 0, 65535);
  const auto n = WholeSettingNumber(node, 0, 65535);
  if (!zone || !net || !n || !point) return std::nullopt;
  a.zone = *zone;
  a.net = *net;
  a.node = *n;
  a.point = *point;
  return a;
}

std::string FormatFtnAddress(const FtnAddress& a) {
  std::string s = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
                  std::to_string(a.node);
  // Point 0 is left out, so "1:2/3.0" and "1:2/3" both come out as "1:2/3" and count as the same
  // address.
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

const LeagueLink* LeagueSettings::LinkTo(std::string_view to) const {
  for (const LeagueLink& l : links) {
    // An exact comparison of text: pass an address as FormatFtnAddress writes it. The pointer is
    // into links and lasts only while they are unchanged.
    if (l.address == to) return &l;
  }
  return nullptr;
}

std::string LeaguePath(const std::string& dir, const std::string& path) {
  // An empty path stays empty rather than becoming the directory itself. With dir "/game", "in"
  // becomes "/game/in" and "/in" stays as it is.
  if (path.empty() || path[0] == '/' || dir.empty()) return path;
  return dir.back() == '/' ? dir + path : dir + "/" + path;
}

// *s is reset first and filled along the way, so after kBad it may hold part of the settings; use
// it only after kRead.
LeagueSettingsRead ParseLeagueSettings(std::string_view text, const std::string& dir,
                                       bool withKeys, LeagueSettings* s, std::string* err) {
  const std::string name = kLeagueSettingsName;
  *s = LeagueSettings{};
  // Where each key was last given, for the messages about what is missing.
  std::string role, hub, outbox, keyFile;
  // Zero means that no such line was seen; the checks after the parse rely on it.
  int lastLine = 0, keyLine = 0, memberOnlyLine = 0, followLine = 0;
  std::vector<Pending> members;
  const bool parsed = ParseSettingLines(
      text, name, true, [&](const SettingLine& line, std::string* e) {
        lastLine = line.number;
        const std::string where = name + " line " + std::to_string(line.number) + ": ";
        const std::string& v = line.value;
        // Returns false so that a branch can set the message and refuse the line in one statement.
        auto bad = [&](const std::string& what) {
          *e = where + line.key + " must be " + what + ", not " + QuotedSettingValue(v);
          return false;
        };
        auto addressInto = [&](std::string* out) {
          const auto a = ParseFtnAddress(v);
          if (!a) return bad("an address zone:net/node");
          *out = FormatFtnAddress(*a);
          return true;
        };
        if (!line.section.empty()) {
          // A section with no key is the header line itself; the keys under it come with the same
          // section name.
          if (line.key.empty()) {
            if (line.section.rfind("member ", 0) != 0) {
              *e = where + "unknown section [" + line.section + "] (a hub's are [member ADDRESS])";
              return false;
            }
            // 7 is the length of "member " with its blank; the rest must be an address.
            const auto a = ParseFtnAddress(line.section.substr(7));
            if (!a) {
              *e = where + "[" + line.section + "] does not name an address zone:net/node";
              return false;
            }
            for (const Pending& m : members) {
              // Compared in the formatted form, so two spellings of one address are caught as a
              // duplicate.
              if (m.link.address == FormatFtnAddress(*a)) {
                *e = where + "member " + m.link.address + " is given twice";
                return false;
              }
            }
            members.push_back({{FormatFtnAddress(*a), "", "", line.number}, ""});
            return true;
          }
          // Keys of a section belong to the member added last, which its header line has put
          // there.
          Pending& m = members.back();
          if (line.key == "outbox" && !v.empty()) {
            m.link.outbox = LeaguePath(dir, v);
          } else if (line.key == "key_file" && !v.empty()) {
            m.keyFile = LeaguePath(dir, v);
            m.keyLine = line.number;
          } else if (line.key == "outbox" || line.key == "key_file") {
            return bad("a path");
          } else {
            *e = where + "unknown key \"" + line.key + "\" in [" + line.section + "]";
            return false;
          }
          return true;
        }
        if (line.key == "role") {
          if (v != "hub" && v != "member") return bad("hub or member");
          role = v;
        } else if (line.key == "league") {
          if (!IsLeagueId(v)) return bad("1 to 8 letters or digits");
          s->league = v;
        } else if (line.key == "address") {
          return addressInto(&s->address);
        } else if (line.key == "hub") {
          // Noted, not refused, as the role may not be known yet; if it turns out to be hub, the
          // message names the last line of this kind.
          memberOnlyLine = line.number;
          return addressInto(&hub);
        } else if (line.key == "city") {
          if (!IsCityName(v)) return bad("a name of 1 to 30 letters, digits, blanks or punctuation");
          s->city = v;
          memberOnlyLine = line.number;
        } else if (line.key == "inbox" || line.key == "outbox" || line.key == "key_file") {
          if (v.empty()) return bad("a path");
          std::string& target = line.key == "inbox" ? s->inbox : line.key == "outbox" ? outbox : keyFile;
          target = LeaguePath(dir, v);
          if (line.key == "key_file") keyLine = line.number;
          // An inbox is left out because hub and member both need one.
          if (line.key != "inbox") memberOnlyLine = line.number;
        } else if (line.key == "silent_days") {
          const auto n = WholeSettingNumber(v, 1, 3650);
          if (!n) return bad("a whole number of days from 1 to 3650");
          s->silentDays = *n;
        } else if (line.key == "snapshot_minutes") {
          const auto n = WholeSettingNumber(v, 0, 1440);
          if (!n) return bad("a whole number of minutes from 0 to 1440");
          s->snapshotMinutes = *n;
        } else if (line.key == "follow_reset") {
          if (v != "yes" && v != "no") return bad("yes or no");
          s->followReset = v == "yes";
          // Noted for "no" as well: a hub may not give the key at all, whatever its value.
          followLine = line.number;
        } else if (line.key == "raid_silent_days") {
          const auto n = WholeSettingNumber(v, 1, 3650);
          if (!n) return bad("a whole number of days from 1 to 3650");
          s->raidSilentDays = *n;
        } else if (line.key == "raids_per_master") {
          const auto n = WholeSettingNumber(v, 1, 100);
          if (!n) return bad("a whole number of raids from 1 to 100");
          s->raidsPerMaster = *n;
        } else if (line.key == "resend_seconds") {
          const auto n = WholeSettingNumber(v, 1, 86400);
          if (!n) return bad("a whole number of seconds from 1 to 86400");
          s->resendSeconds = *n;
        } else {
          *e = where + "unknown key \"" + line.key + "\"";
          return false;
        }
        return true;
      },
      err);
  if (!parsed) return LeagueSettingsRead::kBad;

  // Anything but "hub", a role left out too, makes this a member.
  s->hub = role == "hub";
  auto missing = [&](const std::string& what) {
    *err = name + " line " + std::to_string(lastLine + 1) + ": " + what + " is missing";
    return LeagueSettingsRead::kBad;
  };
  if (s->league.empty()) return missing("league");
  if (s->address.empty()) return missing("address");
  if (s->inbox.empty()) return missing("inbox");
  if (s->hub) {
    if (memberOnlyLine != 0) {
      *err = name + " line " + std::to_string(memberOnlyLine) +
             ": a hub has no city, hub, outbox or key_file of its own (its members' are in "
             "their [member ADDRESS] sections)";
      return LeagueSettingsRead::kBad;
    }
    if (followLine != 0) {
      *err = name + " line " + std::to_string(followLine) +
             ": follow_reset is a member's choice; the hub starts the seasons";
      return LeagueSettingsRead::kBad;
    }
    if (members.empty()) return missing("a [member ADDRESS] section");
  } else {
    if (!members.empty()) {
      *err = name + " line " + std::to_string(members.front().link.line) +
             ": [member] sections are a hub's (role = hub)";
      return LeagueSettingsRead::kBad;
    }
    if (s->city.empty()) return missing("city");
    if (hub.empty()) return missing("hub");
    if (outbox.empty()) return missing("outbox");
    if (keyFile.empty()) return missing("key_file");
    // A member's only link is its hub. Its outbox and key file were checked just above, so the
    // loop asks for them only on a hub.
    members.push_back({{hub, outbox, "", keyLine}, keyFile, keyLine});
  }
  for (Pending& m : members) {
    if (m.link.address == s->address) {
      *err = name + " line " + std::to_string(m.link.line) + ": " + m.link.address +
             " is this directory's own address";
      return LeagueSettingsRead::kBad;
    }
    if (s->hub && (m.link.outbox.empty() || m.keyFile.empty())) {
      *err = name + " line " + std::to_string(m.link.line) + ": [member " + m.link.address +
             "] needs an outbox and a key_file";
      return LeagueSettingsRead::kBad;
    }
    // Without withKeys no key file is opened and each link's key stays empty, so a caller that
    // only needs the settings does not need access to the secrets.
    if (withKeys) {
      std::string why;
      if (!ReadKey(m.keyFile, &m.link.key, &why)) {
        *err = name + " line " + std::to_string(m.keyLine) + ": key_file " + why;
        return LeagueSettingsRead::kBad;
      }
    }
    s->links.push_back(m.link);
  }
  return LeagueSettingsRead::kRead;
}

LeagueSettingsRead ReadLeagueSettings(const std::string& dir, bool withKeys,
                                      LeagueSettings* settings, std::string* err) {
  std::string text;
  bool missing = false;
  // A file that is not there gives kNone with *settings untouched, so a directory outside any
  // league can be told from one whose settings are bad.
  if (!ReadSettingsText(LeaguePath(dir, kLeagueSettingsName), kLeagueSettingsName, &text,
                        &missing, err)) {
    return LeagueSettingsRead::kBad;
  }
  if (missing) return LeagueSettingsRead::kNone;
  return ParseLeagueSettings(text, dir, withKeys, settings, err);
}
