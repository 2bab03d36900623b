// Names of files in a directory, as the programs build them from the game
// directory (or a league's inbox and outboxes) and a file's name.
#pragma once

#include <string>

// dir/name; name alone when dir is empty, and no second slash when dir
// already ends in one.
inline std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// What follows the last slash of path (all of it when it has none).
inline std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
