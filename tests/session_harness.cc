/*
 * Turns a recorded list of script steps into one in-process run of the door game and then checks
 * what the caller was sent. The step methods append to steps_; RunSession builds fresh fakes,
 * writes the BBS files, places the steps on the fake clock's time line, calls RunNightfang and
 * hands the captured output to CheckExpects before it clears the script. Settings and script must
 * therefore be in place before RunSession. The record helpers read and write the game directory's
 * files directly, and Baton lets sessions on different threads wait for one another.
 */
#include "tests/session_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "door/session/drop_files.h"
#include "game/game.h"
#include "records/record_file.h"

namespace {

// Each run of keys arrives this long after the one before, so that the door
// has asked for it (and no line end's type-ahead check can swallow it).
constexpr long long kStepGapMs = 100;

// The GAPBBS.CNF fields the door reads.
constexpr size_t kGapSysopAt = 0, kGapSysopWidth = 16;
// The field covers bytes 232 to 257, counted from 0.
constexpr size_t kGapBbsDirAt = 232, kGapBbsDirWidth = 26;

// Passes everything to the harness's FakeChannel, which outlives the door's
// ownership of the line so that a test can read what was sent.
class ForwardingChannel : public Channel {
 public:
  // Holds a plain reference and owns nothing, so the target must outlive the channel handed to the
  // door.
  explicit ForwardingChannel(Channel& target) : target_(target) {}
  bool Carrier() override { return target_.Carrier(); }
  int Available() override { return target_.Available(); }
  int ReadByte() override { return target_.ReadByte(); }
  void Write(std::string_view bytes) override { target_.Write(bytes); }
  void Flush() override { target_.Flush(); }
  int WaitFd() const override { return target_.WaitFd(); }
  void Close() override { target_.Close(); }

 private:
  Channel& target_;
};

void WriteFile(const std::string& path, std::string_view bytes) {
  // Binary mode keeps the CR LF pairs and padded records byte for byte; truncation drops what an
  // earlier session left.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string MakeTempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so after the call
  // pattern itself holds the path of the new directory.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/nightfang-session-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << " failed";
  }
  return pattern;
}

std::string Where(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

}  // namespace

std::string Printable(std::string_view bytes) {
  std::string out;
  // Unsigned, so that a byte such as 0xC4 compares as 196 and prints as \xC4 rather than as a
  // negative number.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n\n"; break;  // a real line break for reading
      // Doubled, so that a backslash the door really sent can't be mistaken for the start of an
      // escape.
      case '\\': out += "\\\\"; break;
      default:
        if (c == 27) {
          out += "\\e";
        } else if (c < 32 || c > 126) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// --- DOOR.SYS ---------------------------------------------------------------

std::vector<std::string> DoorSysSettings::Lines() const {
  std::vector<std::string> l = {
      port,            // 1 port
      baud,            // 2 caller's speed
      "8",             // 3 data bits
      node,            // 4 node
      "N",             // 5 port speed: the caller's
      "Y",             // 6 screen
      "N",             // 7 printer
      "N",             // 8 page bell
      "N",             // 9 caller alarm
      callerName,      // 10
      "ANYTOWN, USA",  // 11 city
      "555-555-0100",  // 12 home phone
      "555-555-0199",  // 13 business phone
      "SECRET",        // 14 password
      security,        // 15 security level
      "5",             // 16 times on
      "12/01/26",      // 17 last call
      "3600",          // 18 seconds left
      minutes,         // 19 minutes left
      graphics,        // 20 graphics
      pageLength,      // 21 page length
      "N",             // 22 expert
      "1",             // 23 conferences
      "1",             // 24 conference exited
      "12/31/99",      // 25 expiry
      "1",             // 26 record number
      "Z",             // 27 protocol
      "0",             // 28 uploads
      "0",             // 29 downloads
      "0",             // 30 K today
      "1024",          // 31 K limit
  };
  // Overrides go in last and so beat the named settings: lines[10] replaces l[9], the caller's
  // name. Numbers outside 1 to kDoorSysLines are skipped. The list above must have at least
  // kDoorSysLines entries, or an override could index past its end.
  for (const auto& [number, text] : lines) {
    if (number >= 1 && number <= kDoorSysLines) l[static_cast<size_t>(number - 1)] = text;
  }
  return l;
}

// --- The harness --------------------------------------------------------------

SessionHarness::SessionHarness()
    : root_(MakeTempRoot()),
      gameDir_(root_ + "/game"),
      dropDir_(root_ + "/drop"),
      configPath_(root_ + "/drop/nightfang.cnf"),
      clock_(std::make_unique<FakeClock>()),
      channel_(std::make_unique<FakeChannel>(*clock_)),
      console_(std::make_unique<FakeConsole>(*clock_)) {
  // The fakes above take *clock_, which works because members are initialised in the order the
  // class declares them; clock_ must stay declared before channel_ and console_.
  std::filesystem::create_directories(gameDir_);
  std::filesystem::create_directories(dropDir_);
}

// Removes just this harness's own root. A game directory taken over from another harness lies
// outside it and goes when its owner does, so the owner must live longer. The error_code overload
// reports a failed removal there instead of throwing out of the destructor.
SessionHarness::~SessionHarness() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

// Copies into the current gameDir_, so a change of game directory has to come first. A missing
// source file makes copy_file throw; repeated calls simply overwrite.
void SessionHarness::InstallDataFiles() {
  for (const char* name : {"HELP", "HELPG", "menu1", "menu1G", "HELPL", "HELPLG", "menu1L", "menu1LG"}) {
    std::filesystem::copy_file(std::string(NIGHTFANG_SOURCE_DIR) + "/data/" + name,
                               GameFile(name),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// As a default argument, source_location::current() is evaluated at the call, so where is the
// test's own line; CheckExpects reports it.
void SessionHarness::Keys(std::string bytes, std::source_location where) {
  steps_.push_back({StepKind::kKeys, std::move(bytes), 0, where});
}

void SessionHarness::Advance(int seconds, std::source_location where) {
  steps_.push_back({StepKind::kAdvance, {}, seconds, where});
}

void SessionHarness::HangUp(std::source_location where) {
  steps_.push_back({StepKind::kHangUp, {}, 0, where});
}

void SessionHarness::SysopKey(int code, std::source_location where) {
  steps_.push_back({StepKind::kSysopKey, {}, code, where});
}

void SessionHarness::Expect(std::string bytes, std::source_location where) {
  steps_.push_back({StepKind::kExpect, std::move(bytes), 0, where});
}

void SessionHarness::WriteBbsFiles() const {
  // Written even when writeDropFiles is false, since the door finds the drop directory through
  // this file: the directory on the first line, the BBS name on the second.
  WriteFile(configPath_, dropDir_ + "\r\n" + bbsName + "\r\n");
  if (!writeDropFiles) return;

  std::string gapbbs(kGapbbsRecordLength, ' ');
  // Each replacement must be exactly as wide as its field; any other length would shift all the
  // bytes behind it.
  gapbbs.replace(kGapSysopAt, kGapSysopWidth, PadOrCut(sysopName, kGapSysopWidth));
  gapbbs.replace(kGapBbsDirAt, kGapBbsDirWidth, PadOrCut(bbsDir, kGapBbsDirWidth));
  WriteFile(dropDir_ + "/GAPBBS.CNF", gapbbs);

  std::string doorSysText;
  for (const std::string& line : doorSys.Lines()) doorSysText += line + "\r\n";
  WriteFile(dropDir_ + "/DOOR.SYS", doorSysText);
}

int SessionHarness::RunSession() { return RunSession(configPath_); }

int SessionHarness::RunSession(const std::string& commandLine) {
  // New fakes for each call start time and output afresh. References a test kept from Output(),
  // Clock() and the like dangle from here on.
  clock_ = std::make_unique<FakeClock>();
  channel_ = std::make_unique<FakeChannel>(*clock_);
  console_ = std::make_unique<FakeConsole>(*clock_);
  WriteBbsFiles();

  // The moment, in fake milliseconds, at which the next step happens. Keys, Advance(61), Keys
  // arrive at 100 and at 61200: 100 + 100 + 61000.
  long long at = kStepGapMs;
  for (const Step& step : steps_) {
    switch (step.kind) {
      case StepKind::kKeys:
        channel_->Arrive(step.bytes, at);
        at += kStepGapMs;
        break;
      case StepKind::kAdvance:
        at += static_cast<long long>(step.number) * 1000;
        break;
      case StepKind::kHangUp:
        channel_->HangUpAt(at);
        at += kStepGapMs;
        break;
      case StepKind::kSysopKey:
        console_->PressKey(step.number, at);
        at += kStepGapMs;
        break;
      case StepKind::kExpect:
        // Takes no time and schedules nothing; it is matched against the output after the run.
        break;
    }
  }

  Platform platform;
  platform.console = console_.get();
  platform.clock = clock_.get();
  FakeChannel* channel = channel_.get();
  platform.openChannel = [channel](const DoorSession&, std::string*) {
    return std::make_unique<ForwardingChannel>(*channel);
  };
  // Works on a copy of env, so changes made from onWait don't reach the running session. A name
  // not in the map gives nullopt, which differs from a variable set to the empty string.
  platform.env = [vars = env](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  logLines_.clear();
  platform.log = [this](std::string_view line) { logLines_.emplace_back(line); };

  // Looks up onWait at each wait, so a test may set or clear it while the session runs.
  clock_->onWait = [this] {
    if (onWait) onWait(*this);
  };
  const int status = RunNightfang(commandLine, gameDir_, platform);
  // Must come before the script is cleared, because it walks steps_. Unmet Expects are recorded as
  // test failures and don't change the returned status.
  CheckExpects();
  steps_.clear();
  return status;
}

// Walks the script and gives each Expect a window [from, to) of the output. atRun[i] is the output
// length when the door began reading Keys run i, counted from 0. With atRun = {120, 300, 450}, an
// Expect after the second Keys is searched from 300, or from the previous match's end if that is
// later, up to 450.
void SessionHarness::CheckExpects() const {
  const std::string& out = channel_->output;
  const std::vector<size_t>& atRun = channel_->outputAtRun;
  size_t previousEnd = 0;
  size_t keysBefore = 0;
  const Step* lastKeys = nullptr;
  for (const Step& step : steps_) {
    if (step.kind == StepKind::kKeys) {
      ++keysBefore;
      lastKeys = &step;
      continue;
    }
    if (step.kind != StepKind::kExpect) continue;

    size_t from = previousEnd;
    bool keysUnread = false;
    if (keysBefore > 0) {
      if (keysBefore - 1 < atRun.size()) {
        from = std::max(from, atRun[keysBefore - 1]);
      } else {
        // The door never got to the run before this Expect, so the window is empty and earlier
        // output can't satisfy it by accident.
        from = out.size();
        keysUnread = true;
      }
    }
    size_t to = keysBefore < atRun.size() ? atRun[keysBefore] : out.size();
    // to - from is unsigned and would wrap to a huge length if to fell before from.
    to = std::max(to, from);

    const std::string_view segment = std::string_view(out).substr(from, to - from);
    const size_t found = segment.find(step.bytes);
    if (found != std::string_view::npos) {
      // Moving past the match means two equal Expects need two occurrences. After a miss
      // previousEnd stays put, so the following Expects are still searched from the last match.
      previousEnd = from + found + step.bytes.size();
      continue;
    }
    std::ostringstream message;
    message << "Expect at " << Where(step.where) << " not met";
    if (keysUnread) {
      // lastKeys can't be null here: keysUnread is set only when at least one Keys step came
      // before.
      message << " (the keys at " << Where(lastKeys->where) << " were never read)";
    }
    message << "\nexpected:\n" << Printable(step.bytes)
            << "\nin the output from byte " << from << " to " << to << ":\n"
            << Printable(segment);
    ADD_FAILURE_AT(step.where.file_name(), static_cast<int>(step.where.line()))
        << message.str();
  }
}

// --- Record files -----------------------------------------------------------

std::string SessionHarness::FileBytes(const std::string& name) const {
  // A missing file yields an empty string without a failure, so Players() is then empty and
  // Street() returns none.
  std::ifstream in(GameFile(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<PlayerRecord> SessionHarness::Players() const {
  const std::string bytes = FileBytes("player.dat");
  std::vector<PlayerRecord> players;
  // An incomplete record at the end is ignored: 400 bytes hold two records of 183, and the other
  // 34 are left out.
  for (size_t at = 0; at + kPlayerRecordLength <= bytes.size(); at += kPlayerRecordLength) {
    players.push_back(DecodePlayer(std::string_view(bytes).substr(at, kPlayerRecordLength)));
  }
  return players;
}

std::string SessionHarness::PlayerBytes(int n) const {
  const std::string bytes = FileBytes("player.dat");
  const size_t at = static_cast<size_t>(n - 1) * kPlayerRecordLength;
  // For n below 1 the cast above wraps, so n is tested before at is used. The blank record
  // returned after the failure has full length, which lets Player() decode it and the test run on.
  if (n < 1 || at + kPlayerRecordLength > bytes.size()) {
    ADD_FAILURE() << "player.dat has no record " << n;
    return std::string(kPlayerRecordLength, ' ');
  }
  return bytes.substr(at, kPlayerRecordLength);
}

PlayerRecord SessionHarness::Player(int n) const { return DecodePlayer(PlayerBytes(n)); }

void SessionHarness::WritePlayer(int n, const PlayerRecord& r) {
  RecordFile file;
  std::string err;
  // ASSERT_TRUE returns from this function only, which must be void for it; the calling test
  // continues.
  ASSERT_TRUE(file.Open(GameFile("player.dat"), kPlayerRecordLength, &err)) << err;
  file.Write(n, EncodePlayer(r));
}

void SessionHarness::WriteGameRecord(const std::string& name, size_t length, int n,
                                     const std::string& bytes) const {
  RecordFile file;
  std::string err;
  ASSERT_TRUE(file.Open(GameFile(name), length, &err)) << err;
  file.Write(n, bytes);
}

std::optional<StreetRecord> SessionHarness::Street(int n) const {
  const std::string bytes = FileBytes("map.dat");
  const size_t at = static_cast<size_t>(n - 1) * kStreetRecordLength;
  // Unlike PlayerBytes, a number without a complete record is an ordinary answer here, not a test
  // failure.
  if (n < 1 || at + kStreetRecordLength > bytes.size()) return std::nullopt;
  return DecodeStreet(std::string_view(bytes).substr(at, kStreetRecordLength));
}

PlayerRecord SessionHarness::NewPlayer(const std::string& bbsFirst, const std::string& bbsLast,
                                       const std::string& first, const std::string& last,
                                       int clan) {
  // Fields not set below keep PlayerRecord's defaults.
  PlayerRecord r;
  r.LastPlayed = "12-01-2026";
  r.BbsFirstName = bbsFirst;
  r.BbsLastName = bbsLast;
  r.FirstName = first;
  r.LastName = last;
  r.Clan = clan;
  r.Ninjas = 200;
  r.Turns = 50;
  r.Rank = "Level 1 Ninja Master";
  r.Weapon = "KNIFE";
  r.Street = 1;
  r.Power = 2000;
  r.Strength = 1;
  r.Money = 50000;
  return r;
}

PlayerRecord SessionHarness::FreePlayer() {
  PlayerRecord r;
  r.LastPlayed = "12-01-2026";
  r.BbsFirstName = r.BbsLastName = r.FirstName = r.LastName = "@";
  r.Rank = "DEAD";
  r.Weapon = "#";
  return r;
}

// --- Baton ----------------------------------------------------------------

void Baton::Post(const std::string& name) {
  {
    // The lock ends before the notify, so woken threads needn't wait for it. Names stay in the
    // set: a Post that comes before the WaitFor still counts, and a second one changes nothing.
    std::lock_guard<std::mutex> hold(mutex_);
    posted_.insert(name);
  }
  changed_.notify_all();
}

bool Baton::Posted(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  return posted_.count(name) > 0;
}

bool Baton::WaitFor(const std::string& name, int ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The condition is tested before sleeping and again at each wake-up, so posts of other names and
  // spurious wake-ups just resume the wait. At the deadline the result is whether the name is
  // posted by then.
  return changed_.wait_for(hold, std::chrono::milliseconds(ms),
                           [&] { return posted_.count(name) > 0; });
}
