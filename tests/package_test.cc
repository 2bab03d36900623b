// The Debian package: packed from this build as `make deb` does, into a
// directory of its own, and looked into with dpkg-deb.
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs a shell command; its standard output, and its exit status in *status.
std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The package, packed once for all the tests below.
class Package : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "nfdeb.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    out_ = pattern;
    int status = 0;
    log_ = Shell("cpack --config '" NIGHTFANG_BUILD_DIR "/CPackConfig.cmake' -G DEB -B '" +
                     out_.string() + "' 2>&1",
                 &status);
    ASSERT_EQ(status, 0) << log_;
    for (const auto& entry : fs::directory_iterator(out_)) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
  }
  static void TearDownTestSuite() { fs::remove_all(out_); }

  void SetUp() override { ASSERT_FALSE(deb_.empty()) << log_; }

  static std::string Quoted() { return "'" + deb_.string() + "'"; }

  // A file of the package, as installed.
  static std::string Member(const std::string& path) {
    int status = 0;
    return Shell("dpkg-deb --fsys-tarfile " + Quoted() + " | tar -xOf - ./" + path, &status);
  }

  static std::string Source(const std::string& path) {
    return ReadFile(fs::path(NIGHTFANG_SOURCE_DIR) / path);
  }

  static inline fs::path out_, deb_;
  static inline std::string log_;
};

TEST_F(Package, HoldsTheProgramsDataFilesAndManualPages) {
  int status = 0;
  const std::string q = Quoted();
  EXPECT_EQ(Shell("dpkg-deb -f " + q + " Package", &status), "nightfang\n");
  const std::string list = Shell("dpkg-deb -c " + q, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Shell("dpkg-deb -f " + q + " Section", &status), "games\n");
  for (const char* file :
       {"./usr/games/nightfang", "./usr/games/streetgen", "./usr/games/dropgen",
        "./usr/games/nightfang-admin", "./usr/games/nightfang-league",
        "./usr/share/games/nightfang/nightfang.ini",
        "./usr/share/games/nightfang/HELP", "./usr/share/games/nightfang/HELPG",
        "./usr/share/games/nightfang/menu1", "./usr/share/games/nightfang/menu1G",
        "./usr/share/games/nightfang/MAP.LST", "./usr/share/games/nightfang/weapons.dat",
        "./usr/share/games/nightfang/nf-door", "./usr/libexec/nightfang/nf-telnet",
        "./usr/libexec/nightfang/nightfang-daily", "./lib/systemd/system/nightfang.socket",
        "./lib/systemd/system/nightfang@.service", "./lib/systemd/system/nightfang-daily.timer",
        "./lib/systemd/system/nightfang-daily.service", "./etc/logrotate.d/nightfang",
        "./usr/share/man/man6/nightfang.6.gz", "./usr/share/man/man8/streetgen.8.gz",
        "./usr/share/man/man8/dropgen.8.gz", "./usr/share/man/man8/nightfang-admin.8.gz",
        "./usr/share/man/man5/nightfang.ini.5.gz",
        "./usr/share/man/man8/nightfang-league.8.gz"}) {
    EXPECT_NE(list.find(std::string(file) + "\n"), std::string::npos) << file << "\n" << list;
  }
  // The programs are executable, and the pages are ours.
  EXPECT_NE(list.find("-rwxr-xr-x root/root"), std::string::npos) << list;
  for (const char* page : {"man6/nightfang.6", "man8/streetgen.8", "man8/dropgen.8",
                           "man8/nightfang-admin.8", "man5/nightfang.ini.5",
                           "man8/nightfang-league.8"}) {
    const std::string text = Shell("dpkg-deb --fsys-tarfile " + q + " | tar -xOf - ./usr/share/man/" +
                                     page + ".gz | gzip -dc",
                                 &status);
    EXPECT_EQ(text, ReadFile(fs::path(NIGHTFANG_SOURCE_DIR) / "man" / fs::path(page).filename()))
        << page;
  }
}

// /usr/share/doc/nightfang: the copyright file uncompressed, the changelog
// compressed, the README and the sysop's guide, each as in the source.
TEST_F(Package, DocumentsItsCopyrightChangesAndUse) {
  const std::string doc = "usr/share/doc/nightfang/";
  EXPECT_EQ(Member(doc + "copyright"), Source("docs/debian/copyright"));
  EXPECT_EQ(Member(doc + "README.md"), Source("README.md"));
  EXPECT_EQ(Member(doc + "sysop.md"), Source("docs/sysop.md"));
  int status = 0;
  const std::string changelog = Shell("dpkg-deb --fsys-tarfile " + Quoted() + " | tar -xOf - ./" +
                                          doc + "changelog.gz | gzip -dc",
                                      &status);
  EXPECT_EQ(changelog, Source("docs/debian/changelog"));
  // The changelog's newest entry is this package's version.
  const std::string version = Shell("dpkg-deb -f " + Quoted() + " Version", &status);
  EXPECT_TRUE(changelog.starts_with("nightfang (" + version.substr(0, version.size() - 1) + ")"))
      << version;
}

// Nothing to report even at the pedantic and informational levels; the
// overrides name only the game's own texts.
TEST_F(Package, LintianReportsNothing) {
  int status = 0;
  if (Shell("command -v lintian", &status).empty()) {
    GTEST_SKIP() << "lintian is not installed (apt-get install lintian) - not checked";
  }
  std::string report = Shell("lintian --pedantic -I " + Quoted() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << report;
  // lintian's own remark when the test runs as root is no finding.
  for (const std::string remark : {"running with root privileges is not recommended!\n",
                                   "running with root privileges is not recommended!"}) {
    if (const size_t at = report.find(remark); at != std::string::npos) report.erase(at, remark.size());
  }
  if (!NIGHTFANG_HARDENED) {
    // A sanitizer build is no package to ship: its programs go without the
    // hardening flags, and lintian says so. Nothing else may be reported.
    std::string rest;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(": hardening-no-") == std::string::npos) rest += line + "\n";
    }
    report = rest;
  }
  EXPECT_EQ(report, "");
}

// The files under /etc are the sysop's to edit: dpkg keeps his changes.
TEST_F(Package, MarksItsFilesUnderEtcAsConfiguration) {
  int status = 0;
  const std::string list = Shell("dpkg-deb -c " + Quoted(), &status);
  std::string etc;
  for (size_t at = list.find(" ./etc/"); at != std::string::npos; at = list.find(" ./etc/", at + 1)) {
    const std::string path = list.substr(at + 2, list.find('\n', at) - at - 2);  // "/etc/..."
    if (!path.ends_with("/")) etc += path + "\n";
  }
  EXPECT_EQ(Shell("dpkg-deb --ctrl-tarfile " + Quoted() + " | tar -xOf - ./conffiles", &status), etc);
  EXPECT_NE(etc, "");
}

}  // namespace
