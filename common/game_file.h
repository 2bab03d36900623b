// Making files and directories in the game directory. Whoever runs a
// program there (the BBS's user, a sysop as root, a cron job), what it
// creates belongs to the directory's owner and group, so that the game's
// user can always read and write it afterwards, and its owner can always
// read and write it whatever the umask. Every program creates every file
// and directory of the game directory through these calls.
//
// A program that cannot give its files away (it is neither the
// directory's owner nor allowed to change owners) asks
// CanMakeGameFiles first and refuses before it changes anything.
#pragma once

#include <string>
#include <string_view>

#include "common/regular_file.h"

// True when this process can make files in dir that belong to dir's owner
// and group: it is the owner (and the group is its own, one of its groups,
// or inherited through the directory's set-group-ID bit), or it may change
// owners (root). False with *err naming the owner when it cannot (or when
// dir cannot be examined).
bool CanMakeGameFiles(const std::string& dir, std::string* err);

// OpenRegularFile for a file of the game directory (the directory is the
// one path names it in). When flags hold O_CREAT and the file is created
// by this call, it is given the directory's owner and group and a mode its
// owner can read and write (mode as the umask leaves it, plus owner read
// and write). When it cannot be given away, the new file is removed again
// and the result is kMissing with error EPERM. O_NOFOLLOW in flags refuses
// a symbolic link in the file's place as kNotRegular.
RegularFile OpenGameFile(const std::string& path, int flags, int mode = 0644);

// Opens the game file path for writing with flags (O_WRONLY | O_CREAT and
// what the caller adds: O_TRUNC, O_APPEND, O_EXCL, O_NOFOLLOW) through
// OpenGameFile, writes bytes and closes it. False with *err ("PATH: why",
// or "PATH is not a regular file") when any of it fails.
bool WriteGameFile(const std::string& path, int flags, std::string_view bytes, std::string* err);

// How ReplaceGameFile went: kReplaced, or the step that failed with its
// errno (kNotRegular: something other than a plain file stands at temp).
enum class GameFileReplace { kReplaced, kCreate, kNotRegular, kWrite, kRename };
struct GameFileReplaced {
  GameFileReplace result = GameFileReplace::kReplaced;
  int error = 0;
};

// Writes bytes into the new game file temp (created through OpenGameFile
// with O_EXCL | O_NOFOLLOW and mode), syncs it and renames it over path,
// so that a reader sees the old file or the new one, never a part. A
// failed write or rename removes temp again. The directory is not synced:
// a caller that needs the rename to last through a power cut syncs it.
GameFileReplaced ReplaceGameFile(const std::string& temp, const std::string& path,
                                 std::string_view bytes, int mode);

// Creates the directory path (refusing any existing file, directory or
// link by that name) with the owner and group of the directory it stands
// in and a mode its owner can read, write and enter. False with *err when
// it cannot; a directory it made but cannot give away is removed again.
bool MakeGameDirectory(const std::string& path, std::string* err);
