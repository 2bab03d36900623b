// The Debian package: packed from this build as `make deb` does, into a
// directory of its own, and looked into with dpkg-deb.
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

TEST(Package, HoldsTheProgramsDataFilesAndManualPages) {
  std::string pattern = (fs::temp_directory_path() / "nfdeb.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path out = pattern;
  int status = 0;
  const std::string log = Shell("cpack --config '" NIGHTFANG_BUILD_DIR "/CPackConfig.cmake' -G DEB -B '" +
                                  out.string() + "' 2>&1",
                              &status);
  ASSERT_EQ(status, 0) << log;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << log;
  const std::string q = "'" + deb.string() + "'";

  EXPECT_EQ(Shell("dpkg-deb -f " + q + " Package", &status), "nightfang\n");
  const std::string list = Shell("dpkg-deb -c " + q, &status);
  ASSERT_EQ(status, 0);
  for (const char* file :
       {"./usr/bin/nightfang", "./usr/bin/streetgen", "./usr/bin/dropgen",
        "./usr/bin/nightfang-admin", "./usr/share/nightfang/nightfang.ini",
        "./usr/share/nightfang/HELP", "./usr/share/nightfang/HELPG",
        "./usr/share/nightfang/menu1", "./usr/share/nightfang/menu1G",
        "./usr/share/nightfang/MAP.LST", "./usr/share/nightfang/weapons.dat",
        "./usr/share/man/man6/nightfang.6.gz", "./usr/share/man/man8/streetgen.8.gz",
        "./usr/share/man/man8/dropgen.8.gz", "./usr/share/man/man8/nightfang-admin.8.gz"}) {
    EXPECT_NE(list.find(std::string(file) + "\n"), std::string::npos) << file << "\n" << list;
  }
  // The programs are executable, and the pages are ours.
  EXPECT_NE(list.find("-rwxr-xr-x root/root"), std::string::npos) << list;
  for (const char* page : {"man6/nightfang.6", "man8/streetgen.8", "man8/dropgen.8",
                           "man8/nightfang-admin.8"}) {
    const std::string text = Shell("dpkg-deb --fsys-tarfile " + q + " | tar -xOf - ./usr/share/man/" +
                                     page + ".gz | gzip -dc",
                                 &status);
    EXPECT_EQ(text, ReadFile(fs::path(NIGHTFANG_SOURCE_DIR) / "man" / fs::path(page).filename()))
        << page;
  }
  fs::remove_all(out);
}

}  // namespace
