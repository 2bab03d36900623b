/*
 * Keeps before-images in memory, writes them as one JSON document with the bytes in hex, and later
 * puts them back from that document. KeepRecord and KeepFile fill one list of images, which Begin
 * turns into the journal and Sync walks again for the record files. Recovery shares no memory with
 * the step: it works from the journal's bytes and the commit file alone. Images must therefore be
 * kept before Begin, and Begin must succeed before the first change.
 */
#include "records/world_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/paths.h"
#include "common/random.h"
#include "common/text.h"
#include "records/league_files.h"

using nlohmann::json;

namespace {

constexpr size_t kMostJournalBytes = 64 << 20;
constexpr size_t kMostCommitFileBytes = 256 << 20;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool SyncPath(const std::string& path, std::string* err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A file that does not exist has nothing to make durable, so it counts as synced.
    if (errno == ENOENT) return true;
    *err = Errno("cannot open " + path);
    return false;
  }
  const bool ok = ::fdatasync(fd) == 0;
  if (!ok) *err = Errno("cannot sync " + path);
  ::close(fd);
  return ok;
}

bool RemoveJournal(const std::string& dir, std::string* err) {
  return RemoveFileDurably(dir, kWorldJournalName, err);
}

// Writes a record file's before-images back and cuts it to its old length.
bool RestoreRecords(const std::string& path, int64_t size, const json& ranges, std::string* err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A missing file passes only when there are no bytes to put back; with ranges to restore it is
    // an error, and the journal stays.
    if (errno == ENOENT && ranges.empty()) return true;
    *err = Errno("cannot open " + path);
    return false;
  }
  bool ok = true;
  for (const json& r : ranges) {
    std::string bytes;
    if (!FromHexText(r.at("bytes").get<std::string>(), &bytes)) {
      *err = "damaged before-image for " + path;
      ok = false;
      break;
    }
    const off_t at = static_cast<off_t>(r.at("at").get<int64_t>());
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
      *err = Errno("cannot write " + path);
      ok = false;
      break;
    }
  }
  struct stat st {};
  // The cut comes after the writes, since an image may lie beyond the old end. With 48-byte
  // records and an old length of 96, record 3 is written back at 96 and then cut off again. A file
  // already at or below the old length is left as it is.
  if (ok && ::fstat(fd, &st) == 0 && st.st_size > size && ::ftruncate(fd, size) != 0) {
    *err = Errno("cannot cut " + path);
    ok = false;
  }
  // The restored bytes must be on disk before the caller removes the journal, the only other copy
  // of them.
  if (ok && ::fdatasync(fd) != 0) {
    *err = Errno("cannot sync " + path);
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace

// The reference points into images_, so it holds only until the next image is added. whole counts
// only for a new image; one found by name keeps its kind.
WorldJournal::Image& WorldJournal::ImageOf(const std::string& name, bool whole) {
  for (Image& i : images_) {
    if (i.name == name) return i;
  }
  Image i;
  i.name = name;
  i.whole = whole;
  images_.push_back(std::move(i));
  return images_.back();
}

void WorldJournal::KeepRecord(const RecordFile& file, int n) {
  const std::string name = BaseName(file.Path());
  // Asked before ImageOf, which adds the missing image: the file's length is taken only with its
  // first record, before the step can have made it longer.
  const bool known = [&] {
    for (const Image& i : images_) {
      if (i.name == name) return true;
    }
    return false;
  }();
  Image& image = ImageOf(name, false);
  if (!known) {
    struct stat st {};
    if (::stat(file.Path().c_str(), &st) != 0) throw RecordError(Errno("cannot stat " + file.Path()));
    image.size = static_cast<int64_t>(st.st_size);
  }
  // Records count from 1: record 3 of a file with 48-byte records starts at byte 96.
  const int64_t at = static_cast<int64_t>(n - 1) * static_cast<int64_t>(file.RecordLength());
  for (const Range& r : image.ranges) {
    if (r.at == at) return;  // the first image is the one from before the step
  }
  image.ranges.push_back({at, file.Read(n)});
}

void WorldJournal::KeepFile(const std::string& name) {
  for (const Image& i : images_) {
    if (i.name == name) return;
  }
  Image& image = ImageOf(name, true);
  std::string err;
  bool missing = false;
  if (!ReadSmallFile(JoinPath(dir_, name), kMostJournalBytes, &image.bytes, &err, &missing)) {
    if (!missing) throw RecordError(err);
    // Recovery then removes the file instead of writing bytes back. Any other failure to read
    // throws, as the step would have no image to return to.
    image.existed = false;
  }
}

void WorldJournal::CommitWhen(const std::string& name, const std::string& token) {
  commitFile_ = name;
  commitToken_ = token;
}

bool WorldJournal::Begin(std::string* err) {
  json images = json::array();
  for (const Image& i : images_) {
    if (i.whole) {
      images.push_back({{"file", i.name}, {"whole", true}, {"existed", i.existed},
                        {"bytes", HexText(i.bytes)}});
      continue;
    }
    json ranges = json::array();
    for (const Range& r : i.ranges) ranges.push_back({{"at", r.at}, {"bytes", HexText(r.bytes)}});
    images.push_back({{"file", i.name}, {"whole", false}, {"size", i.size}, {"ranges", ranges}});
  }
  const json j = {{"images", images}, {"commit_file", commitFile_}, {"commit_token", commitToken_}};
  if (!ReplaceFile(dir_, kWorldJournalName, JsonText(j) + "\n", 0644, err)) return false;
  begun_ = true;
  return true;
}

// Only record files are synced here; files kept whole are passed over.
bool WorldJournal::Sync(std::string* err) {
  for (const Image& i : images_) {
    if (!i.whole && !SyncPath(JoinPath(dir_, i.name), err)) return false;
  }
  return true;
}

bool WorldJournal::Done(std::string* err) {
  if (!begun_) return true;
  begun_ = false;
  return RemoveJournal(dir_, err);
}

// Four 32-bit draws give 16 bytes, so 32 hex digits.
std::string FreshJournalToken() {
  std::string token;
  for (int i = 0; i < 4; ++i) {
    const uint32_t n = FreshRandomNumber();
    token += HexText(std::string(reinterpret_cast<const char*>(&n), sizeof n));
  }
  return token;
}

namespace {

// The recovery itself, from the journal's bytes: a function of its own, so
// that its JSON and its images take stack only when a journal is there,
// not on every world section's look for one.
[[gnu::noinline]] bool RecoverFromJournal(const std::string& dir, const std::string& path,
                                          const std::string& bytes, std::string* err) {
  // Parsed without exceptions, so bad JSON comes back as discarded; a missing key or wrong type
  // further down throws and is caught below.
  const json j = json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *err = path + " is damaged: not JSON";
    return false;
  }
  try {
    const std::string commitFile = j.at("commit_file").get<std::string>();
    const std::string token = j.at("commit_token").get<std::string>();
    // An empty token would be found in any text and make every step look committed, so both must
    // be set. A commit file that cannot be read counts as not committed, and the images go back.
    if (!commitFile.empty() && !token.empty()) {
      std::string saved, ignored;
      if (ReadSmallFile(JoinPath(dir, commitFile), kMostCommitFileBytes, &saved, &ignored) &&
          saved.find(token) != std::string::npos) {
        return RemoveJournal(dir, err);  // the step was committed
      }
    }
    for (const json& i : j.at("images")) {
      const std::string name = i.at("file").get<std::string>();
      // Only a plain name in dir is accepted: no slash, no leading dot.
      if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
        *err = path + " names a file outside the game directory";
        return false;
      }
      if (i.at("whole").get<bool>()) {
        if (!i.at("existed").get<bool>()) {
          // The file may be gone already, when the step stopped before making it or an earlier
          // recovery got this far.
          if (::unlink(JoinPath(dir, name).c_str()) != 0 && errno != ENOENT) {
            *err = Errno("cannot remove " + JoinPath(dir, name));
            return false;
          }
          continue;
        }
        std::string before;
        if (!FromHexText(i.at("bytes").get<std::string>(), &before)) {
          *err = path + " is damaged: a bad before-image";
          return false;
        }
        if (!ReplaceFile(dir, name, before, 0644, err)) return false;
        continue;
      }
      if (!RestoreRecords(JoinPath(dir, name), i.at("size").get<int64_t>(), i.at("ranges"), err)) {
        return false;
      }
    }
  } catch (const json::exception& e) {
    *err = path + " is damaged: " + e.what();
    return false;
  }
  // Removals of files must be durable before the journal goes. Since it goes last, a recovery that
  // stops part way is simply run again from the start, writing the same bytes to the same places.
  SyncDir(dir);
  return RemoveJournal(dir, err);
}

}  // namespace

bool RecoverWorldJournal(const std::string& dir, std::string* err) {
  const std::string path = JoinPath(dir, kWorldJournalName);
  std::string bytes;
  bool missing = false;
  // No journal is the usual case and a success; any other read failure returns false.
  if (!ReadSmallFile(path, kMostJournalBytes, &bytes, err, &missing)) return missing;
  return RecoverFromJournal(dir, path, bytes, err);
}
