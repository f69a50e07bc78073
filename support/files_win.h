// File, directory and executable-path operations (Windows).
#ifndef SUPPORT_FILES_WIN_H_
#define SUPPORT_FILES_WIN_H_

#include <windows.h>

#include <string>

#include "support/paths.h"

namespace vorn {

enum class PathKey { ExecutableFile, ExecutableDir };

// False on failure. ExecutableFile is the running executable's full path,
// ExecutableDir its ParentDir.
bool LookUpPath(PathKey key, FsPath* path);

bool PathPresent(const FsPath& path);
// GetTempPathW's result when 1 to 259 characters long, trailing separators
// removed.
bool TempDirectory(FsPath* path);
// The existing file opens for write access with read, write and delete
// shared; false when absent or when another process prevents writing (as a
// loaded library does).
bool CanOpenForWriting(const FsPath& path);
// An empty or absent path is success. Clears a read-only mark first; a
// directory is removed only when empty unless `recursive`. Stops at the
// first failure.
bool RemovePath(const FsPath& path, bool recursive);
// MoveFileExW with copy allowed and replace existing; a directory that
// cannot be moved is copied (merged into an existing `to`) and removed.
bool RelocatePath(const FsPath& from, const FsPath& to);
// Renames `from` to `to` on its volume: never a copy, and never over an
// existing `to`. It happens whole or not at all; it fails while another
// process holds `from` without sharing deletion (for a folder, also while it
// is a process's working directory).
bool RenamePath(const FsPath& from, const FsPath& to);
// Copies the directory `from` as `to`, creating directories as needed and
// merging with whatever `to` already holds (files overwritten and freed of
// the read-only mark). True when every entry was copied; stops at the first
// failure.
bool CopyTree(const FsPath& from, const FsPath& to);
// Removes the file or tree at `path` whole or not at all: every entry in it
// is first opened for deletion, and only when all could be is anything
// deleted (read-only marks are cleared on the way). False, with nothing
// removed, while another process holds an entry without sharing deletion or
// has a folder of it as its working directory. An absent path is success.
bool RemoveTreeWhole(const FsPath& path);

enum class WalkKinds { kFiles = 1, kDirectories = 2, kBoth = 3 };

class DirectoryWalker {
 public:
  DirectoryWalker(FsPath root, bool recursive, WalkKinds kinds);
  ~DirectoryWalker();
  DirectoryWalker(const DirectoryWalker&) = delete;
  DirectoryWalker& operator=(const DirectoryWalker&) = delete;

  // The root joined with the next name; empty at the end. Never "." or "..".
  FsPath NextEntry();
  bool EntryIsDirectory() const;
  FsPath EntryName() const;

 private:
  struct State;
  State* state_;
};

}  // namespace vorn

#endif  // SUPPORT_FILES_WIN_H_
