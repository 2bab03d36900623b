// The world initialiser, run in memory on a temporary game directory, and
// once as the real program.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/random.h"
#include "common/text.h"
#include "records/layouts.h"
#include "streetgen/streetgen.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CRLF line ends and raw record bytes exactly as given; an existing file is
// truncated first.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so tests that
// care about the difference ask fs::exists or fs::file_size.
std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The links the test list gives street s: street 1 has 12, 57, 3; every
// other street leads on to the next two (200 back to 1 and 2) and some also
// to street 100.
std::array<int32_t, 6> TestLinks(int s) {
  if (s == 1) return {12, 57, 3, 0, 0, 0};
  // The remainder wraps the ring before 1 is added: street 199 gives next 200 and after 1, street
  // 200 gives 1 and 2.
  int next = s % kStreetCount + 1;
  int after = next % kStreetCount + 1;
  // The zeros sit between real links on purpose: street 3 becomes 4, 5, 0, 100, 0, 0, so a reader
  // that closed up the gaps would fail the comparison.
  return {next, after, 0, s % 3 == 0 ? 100 : 0, 0, 0};
}

// The test list as CRLF lines of six comma-separated numbers; `change` may
// alter the 1200 numbers (as text) before they are joined.
std::string TestList(
    const std::function<void(std::vector<std::string>&)>& change = {}) {
  // The list is flat: link k of street s stands at index (s - 1) * 6 + (k - 1), which is how the
  // faulty lists pick the number they spoil.
  std::vector<std::string> numbers;
  for (int s = 1; s <= kStreetCount; ++s) {
    for (int32_t link : TestLinks(s)) numbers.push_back(std::to_string(link));
  }
  // An empty std::function tests false, so the default argument leaves the list as it is. The
  // callback may also resize the vector, since the joining loop goes by its size.
  if (change) change(numbers);
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    text += numbers[i];
    // The sixth number of a street ends the line. A list cut to 1194 numbers stops at index 1193,
    // and 1193 % 6 is 5, so it still ends with a whole line.
    text += (i % 6 == 5) ? "\r\n" : ",";
  }
  return text;
}

// The position is the number drawn, 0 to 18, so the order matters and repeats act as weights: The
// Overseer fills 7 of the 19 places.
const char* const kExpectedSeedNames[19] = {
    "The Overseer (The Founder)", "The Overseer (The Founder)",
    "The Overseer (The Founder)", "Lord Ashgrove (Calm Blade)",
    "Cold Iron (Rook)",           "Copper Sage (Wren)",
    "Dead Line (Moth)",           "Iron Wall (Hard Case)",
    "The Overseer (The Founder)", "The Overseer (The Founder)",
    "Bent Spoke (Lark)",          "Bent Spoke (Lark)",
    "The Night Kite Kid",         "The Overseer (The Founder)",
    "The Overseer (The Founder)", "Lord Ashgrove (Calm Blade)",
    "Harbor Lamp Hall",           "Harbor Lamp Hall",
    "Harbor Lamp Hall"};

// Shared by the in-memory runs, the replayed draws and the real program's environment; all three
// must use the same value for their cities to agree.
constexpr uint32_t kSeed = 4242;

// The screen of a run answered with something other than N, without
// colours.
std::string ExpectedReinitScreen() {
  // The line end after the Re-Init? prompt comes from the program, not from an echo of the answer:
  // a declined run stops right behind the prompt without it.
  std::string s =
      "\n\n"
      "             Nightfang ][ streetgen... \n"
      "\n"
      " City builder of the Nightfang team - the streets come from MAP.LST\n"
      "\n"
      " Re-Init? "
      "\n"
      "Creating: MAP.DAT\n";
  for (int i = 1; i <= kStreetCount; ++i) s += std::to_string(i) + "\n";
  s +=
      "Creating: SHOPS.DAT\n"
      "Creating: PLAYER.DAT\n"
      "Creating: MESS.DAT\n"
      "\n"
      " Inititalization Finished!\n"
      "\n";
  return s;
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class StreetgenTest : public ::testing::Test {
 protected:
  // mkdtemp overwrites the X's in place, so it gets the string's own writable buffer, and tmpl
  // holds the real name only after the call.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nfstreet.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Builds a fresh generator from kSeed on each call, so two runs in one test make the same draws.
  // Screen and error text are caught apart, which lets a test demand that one of them stays empty.
  RunResult Run(const std::string& input, bool colour = false) {
    std::istringstream in(input);
    std::ostringstream out, err;
    Random random = MakeRandom(std::to_string(kSeed));
    RunResult r;
    r.status = RunStreetgen(dir.string(), in, out, err, colour, random);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // Record files that hold something before the run.
  void FillRecordFiles() {
    WriteFile(dir / "player.dat", std::string(2 * kPlayerRecordLength, 'P'));
    WriteFile(dir / "mess.dat", std::string(kMailRecordLength, 'M'));
    WriteFile(dir / "camps.dat", std::string(3 * kDojoRecordLength, 'C'));
    WriteFile(dir / "shops.dat", std::string(5 * kStoreRecordLength, 'S'));
    StreetRecord old;
    old.Links = {9, 9, 9, 9, 9, 9};
    old.Guards = 7;
    old.GuardOwner = 2;
    old.Dojo = 3;
    old.GuardClan = 1;
    old.LastMaster = "Somebody Old";
    old.StreetMines = 9;
    old.Store = 4;
    std::string map;
    for (int s = 1; s <= kStreetCount; ++s) map += EncodeStreet(old);
    WriteFile(dir / "map.dat", map);
  }

  fs::path dir;
};

TEST_F(StreetgenTest, DeclinedOnlyCreatesMissingFiles) {
  // Besides words beginning with N in either case, a bare line end (LF or CRLF) and the end of
  // input without a line count as declining.
  for (const char* answer : {"N\n", "n\n", "No way\r\n", "\n", "\r\n", ""}) {
    SCOPED_TRACE(testing::Message() << "answer \"" << answer << "\"");
    // Empties the directory left by the previous answer, so the files found below were created by
    // this run.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry);
    const std::string player(kPlayerRecordLength, 'P');
    WriteFile(dir / "player.dat", player);
    // A valid list is present, so the empty map.dat below is due to the answer and not to a
    // missing list.
    WriteFile(dir / "MAP.LST", TestList());

    RunResult r = Run(answer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "\n\n"
              "             Nightfang ][ streetgen... \n"
              "\n"
              " City builder of the Nightfang team - the streets come from "
              "MAP.LST\n"
              "\n"
              " Re-Init? ");
    EXPECT_EQ(ReadFile(dir / "player.dat"), player);
    for (const char* name : {"mess.dat", "map.dat", "shops.dat", "camps.dat"}) {
      ASSERT_TRUE(fs::exists(dir / name)) << name;
      EXPECT_EQ(fs::file_size(dir / name), 0u) << name;
    }
  }
}

TEST_F(StreetgenTest, ReinitWritesAllStreetsAndStores) {
  FillRecordFiles();
  const std::string player = ReadFile(dir / "player.dat");
  const std::string mess = ReadFile(dir / "mess.dat");
  const std::string camps = ReadFile(dir / "camps.dat");
  WriteFile(dir / "MAP.LST", TestList());

  RunResult r = Run("Y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, ExpectedReinitScreen());

  // The draws of the shared generator, seed name first, then the mine.
  std::mt19937 engine(kSeed);
  // Keeps the upper 24 bits and divides by 2^24, giving a value from 0 up to but excluding 1, so
  // the result runs from 0 to high. A fraction of 0.5 makes draw(18) floor(9.5) = 9 and draw(15)
  // 8.
  auto draw = [&](int high) {
    double u = static_cast<double>(engine() >> 8) / 16777216.0;
    return static_cast<int>(std::floor(u * (high + 1)));
  };

  const std::string map = ReadFile(dir / "map.dat");
  ASSERT_EQ(map.size(), kStreetCount * kStreetRecordLength);
  std::set<std::string> namesSeen;
  int mines = 0;
  for (int s = 1; s <= kStreetCount; ++s) {
    SCOPED_TRACE(testing::Message() << "street " << s);
    // Streets count from 1 but bytes from 0: street 1 starts at offset 0, street 2 one record
    // length further on.
    std::string bytes = map.substr((s - 1) * kStreetRecordLength,
                                   kStreetRecordLength);
    StreetRecord street = DecodeStreet(bytes);
    EXPECT_EQ(street.Links, TestLinks(s));
    EXPECT_EQ(bytes.substr(24, 40), std::string(40, '\0'));  // reserved
    EXPECT_EQ(street.Guards, 0);
    EXPECT_EQ(street.GuardOwner, 0);
    EXPECT_EQ(street.Dojo, 0);
    EXPECT_EQ(street.GuardClan, 0);
    // Two draws per street, name before mine. Swapping them, or leaving one out, would shift the
    // generator for all later streets as well.
    std::string name = kExpectedSeedNames[draw(18)];
    // One value of sixteen lays a mine, so 200 streets average 12.5; the bounds of 0 and 40
    // checked after the loop leave wide room around that.
    int mine = draw(15) == 1 ? 1 : 0;
    EXPECT_EQ(Trim(street.LastMaster), name);
    EXPECT_EQ(street.StreetMines, mine);
    namesSeen.insert(name);
    mines += mine;
    // The five stores stand on street 1 and on each fiftieth street: 50, 100, 150 and 200.
    int store = s == 1 ? 1 : s == 50 ? 2 : s == 100 ? 3 : s == 150 ? 4
                : s == 200 ? 5 : 0;
    EXPECT_EQ(street.Store, store);
  }
  // The seed gives a mixed city, so the comparison above means something.
  EXPECT_GT(namesSeen.size(), 5u);
  EXPECT_GT(mines, 0);
  EXPECT_LT(mines, 40);

  const std::string shops = ReadFile(dir / "shops.dat");
  ASSERT_EQ(shops.size(), 5 * kStoreRecordLength);
  const char* const names[] = {"Ninja HQ", "Gun Shop #5", "Gun Shop #2",
                               "Gun Shop #3", "Gun Shop #4"};
  for (int k = 0; k < 5; ++k) {
    // A store record is just its name brought to the record length, so the whole record is
    // compared and none of the old 'S' filler may remain behind the name.
    EXPECT_EQ(shops.substr(k * kStoreRecordLength, kStoreRecordLength),
              PadOrCut(names[k], kStoreRecordLength));
  }
  // The screen announces PLAYER.DAT and MESS.DAT as being created, yet existing player, mail and
  // camp records must come through byte for byte.
  EXPECT_EQ(ReadFile(dir / "player.dat"), player);
  EXPECT_EQ(ReadFile(dir / "mess.dat"), mess);
  EXPECT_EQ(ReadFile(dir / "camps.dat"), camps);
}

TEST_F(StreetgenTest, ColoursAndClearingOnlyDecorateTheSameText) {
  WriteFile(dir / "MAP.LST", TestList());
  RunResult r = Run("y\n", /*colour=*/true);
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with start position 0 can match only at the beginning, so this asks that the screen is
  // cleared before anything else is printed.
  EXPECT_EQ(r.out.rfind("\x1b[2J\x1b[H", 0), 0u);
  EXPECT_NE(r.out.find("\x1b[0;1;31;40m             Nightfang ]["),
            std::string::npos);
  EXPECT_NE(r.out.find("\x1b[0;1;37;40m Re-Init? "), std::string::npos);
  EXPECT_NE(r.out.find("\x1b[0;1;36;40mCreating: \x1b[0;1;34;40mMAP.DAT\n"),
            std::string::npos);
  // The run has to end with the colour reset, or the last colour would stay on in the caller's
  // terminal.
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "\x1b[0m");
  // Strips colour sequences, the clear and the cursor home. What is left must equal the uncoloured
  // screen, so colour may add no text and drop none.
  std::string plain = std::regex_replace(
      r.out, std::regex("\x1b\\[([0-9;]*m|2J|H)"), "");
  EXPECT_EQ(plain, ExpectedReinitScreen());
}

struct BadList {
  const char* what;
  std::function<void(std::vector<std::string>&)> change;  // null: no file
  const char* message;
};

TEST_F(StreetgenTest, FaultyListChangesNoStreetAndNoStore) {
  // Street and link numbers in the messages count from 1: index 36 * 6 + 3 is street 37 link 4,
  // index 7 is street 2 link 2, and index 1199 is street 200 link 6. The values 201 and -1 lie
  // just outside the allowed range, and 1194 numbers are one street short.
  const BadList cases[] = {
      {"short", [](auto& n) { n.resize(1194); },
       "MAP.LST holds 1194 numbers; 1200 are needed (6 for each of 200 "
       "streets)"},
      {"missing", nullptr, "MAP.LST not found"},
      {"too high", [](auto& n) { n[36 * 6 + 3] = "201"; },
       "MAP.LST: street 37 link 4 is 201; links must be 0 to 200"},
      {"negative", [](auto& n) { n[1199] = "-1"; },
       "MAP.LST: street 200 link 6 is -1; links must be 0 to 200"},
      {"not a number", [](auto& n) { n[7] = "12AB"; },
       "MAP.LST: street 2 link 2 is \"12AB\", which is not a number"},
  };
  for (const BadList& c : cases) {
    SCOPED_TRACE(c.what);
    FillRecordFiles();
    const std::string map = ReadFile(dir / "map.dat");
    const std::string shops = ReadFile(dir / "shops.dat");
    // Removes the previous case's list so that the missing case really has none; removing a file
    // that does not exist is no error here.
    fs::remove(dir / "MAP.LST");
    if (c.change) WriteFile(dir / "MAP.LST", TestList(c.change));

    RunResult r = Run("Y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    // The output stops before the first street number. Even a fault in the very last link is found
    // before any street is written, which is why map.dat can stay unchanged.
    EXPECT_TRUE(r.out.ends_with(" Re-Init? \nCreating: MAP.DAT\n")) << r.out;
    EXPECT_EQ(ReadFile(dir / "map.dat"), map);
    EXPECT_EQ(ReadFile(dir / "shops.dat"), shops);
  }
}

TEST_F(StreetgenTest, UnopenableRecordFileIsNamed) {
  fs::create_directory(dir / "camps.dat");  // a directory cannot be opened
  WriteFile(dir / "MAP.LST", TestList());
  RunResult r = Run("Y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("camps.dat"), std::string::npos) << r.err;
  // Nothing on the screen, not even the title, shows that the failure to open a record file comes
  // before the question is asked.
  EXPECT_EQ(r.out, "");
  // file_size would throw if map.dat did not exist, so this also checks that the file was created,
  // though left empty.
  EXPECT_EQ(fs::file_size(dir / "map.dat"), 0u);
}

TEST(ParseMapListTest, SeparatorsRoundingAndExtraNumbers) {
  struct Case {
    const char* what;
    std::string text;
    std::array<int32_t, 6> street1;
    std::array<int32_t, 6> street200;
  };
  std::string rest;  // streets 2 to 199, all "5 6 0 0 0 0"
  // Makes 198 lines, which with the case's own first and last line come to 200 streets or 1200
  // numbers.
  for (int s = 2; s < kStreetCount; ++s) rest += "5 6 0 0 0 0\n";
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 1.5 gives 2. 200.5 becomes 200
  // and is accepted, so the range is checked after rounding. In the last case 999 and x would both
  // be faults, but they come after the 1200th number and are not looked at.
  const Case cases[] = {
      {"blanks, tabs, LF", "1 2\t3 4  5 6\n" + rest + "7\t8 9 10 11 12\n",
       {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
      {"comma and blank, no final line end",
       "1, 2,3 ,4 , 5,6\r\n" + rest + "7,8,9,10,11,12",
       {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
      {"half to even", "2.5,3.5,0.4,-0.4,+7,200.5\n" + rest + "0,0,0,0,0,1.5\n",
       {2, 4, 0, 0, 7, 200}, {0, 0, 0, 0, 0, 2}},
      {"beyond 1200 ignored", "1,2,0,0,0,0\n" + rest + "3,4,0,0,0,0\n999,x\x1a",
       {1, 2, 0, 0, 0, 0}, {3, 4, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreetLinks links{};
    std::string err;
    ASSERT_TRUE(ParseMapList(c.text, &links, &err)) << err;
    EXPECT_EQ(links[0], c.street1);
    // Street 2 shows that the first line used up exactly six numbers; one too many or too few
    // would shift this row.
    EXPECT_EQ(links[1], (std::array<int32_t, 6>{5, 6, 0, 0, 0, 0}));
    EXPECT_EQ(links[199], c.street200);
  }
}

// Reads fd until it closes, for at most `seconds`.
std::string ReadAll(int fd, int seconds) {
  std::string text;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop look at the deadline again even when the program
    // stays silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    // Zero means that all write ends are closed. When the deadline passes instead, the text read
    // so far is returned and the caller's comparison fails on it.
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

TEST_F(StreetgenTest, ProgramReplaysTheSeedThroughPipes) {
  WriteFile(dir / "MAP.LST", TestList());
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child closes the original pipe ends after dup2; a write end of its own input left open
  // would keep it from ever seeing the end of that input.
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    // The program is given no directory argument, so it has to start inside the game directory.
    // _exit leaves the child without running the test process's exit handlers, and 126 and 127
    // tell a failed chdir from a failed exec.
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("NIGHTFANG_SEED", std::to_string(kSeed).c_str(), 1);
    execl(STREETGEN_BINARY, "streetgen", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, ReadAll would see no end of file and would wait out its
  // 20 seconds.
  close(out[1]);
  ASSERT_EQ(write(in[1], "Y\n", 2), 2);
  close(in[1]);
  // The screen is read before waitpid: a program blocked on a full pipe could not exit while the
  // parent waited for it.
  std::string screen = ReadAll(out[0], 20);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(screen, ExpectedReinitScreen());  // a pipe gets no colours
  EXPECT_EQ(fs::file_size(dir / "map.dat"), kStreetCount * kStreetRecordLength);
  EXPECT_EQ(fs::file_size(dir / "shops.dat"), 5 * kStoreRecordLength);

  // The same seed in memory builds the same city.
  const std::string map = ReadFile(dir / "map.dat");
  // With the file gone, the comparison below can only succeed on bytes that the in-memory run
  // wrote itself.
  fs::remove(dir / "map.dat");
  ASSERT_EQ(Run("Y\n").status, 0);
  EXPECT_EQ(ReadFile(dir / "map.dat"), map);
}

}  // namespace
