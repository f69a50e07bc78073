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
// Clears the read-only mark of the file at `path`; true when it has none
// (also when there is no file there, or it is a folder) or it was cleared.
bool ClearReadOnlyMark(const FsPath& path);
// An empty or absent path is success. Clears a read-only mark first; a
// directory is removed only when empty unless `recursive`. Stops at the
// first failure.
bool RemovePath(const FsPath& path, bool recursive);
// MoveFileExW with copy allowed and replace existing; a file at `to` is
// freed of its read-only mark first. A directory moved onto an existing
// directory goes inside it under its own name: renamed there when that name
// is free, else merged with the folder of that name, each file replacing its
// namesake by one move (so that every file there is at any moment whole, the
// old one or the new one) and each folder merged likewise. A directory that
// cannot be moved at all (another volume) is copied and removed.
//
// For RelocatePath and RenamePath alike: a move that another process blocks
// (sharing or lock violation, access denied) is tried again for about two
// seconds, and what was moved takes the security its new parent hands down
// (its own access list emptied and unprotected), not the one it had where it
// was unpacked.
bool RelocatePath(const FsPath& from, const FsPath& to);
// Renames `from` to `to` on its volume: never a copy, and never over an
// existing `to`. It happens whole or not at all; it fails while another
// process holds `from` without sharing deletion (for a folder, also while it
// is a process's working directory) beyond the retries.
bool RenamePath(const FsPath& from, const FsPath& to);

// Replaces the file `to` (or makes it) by the file `from` in one step that
// happens whole or not at all: MoveFileExW with replace existing and write
// through, so `to` is never missing nor partly written. From another
// volume, `from` is first copied beside `to` and flushed, and that copy is
// renamed over `to`. Retried like the moves while another process blocks
// it; fails while `to` is held without delete sharing.
bool ReplaceFileWhole(const FsPath& from, const FsPath& to);
// Gives the file `existing` the second name `to` (which must be free): a
// hard link, else (a volume without them) a copy flushed to disk.
bool LinkOrCopyFile(const FsPath& existing, const FsPath& to);
// The existing file or folder opens for deletion with everything shared:
// false while another process holds it without sharing deletion (so that
// it could be neither renamed nor replaced).
bool CanOpenForDeletion(const FsPath& path);
// Writes what the system still caches of the file to disk (FlushFileBuffers).
bool FlushFile(const FsPath& path);

// How the moves reset a moved entry's security: SetNamedSecurityInfoW on a
// file object with these flags and access list, unless a test put another
// in place (nullptr puts it back). Wine keeps no access lists of files (it
// shows one made from the Unix mode), so there the reset is met only so.
using SecurityResetter = DWORD (*)(const wchar_t* path, SECURITY_INFORMATION which, PACL dacl);
void SetSecurityResetterForTesting(SecurityResetter resetter);
// The MoveFileExW that the moves call, for a test to put one in place that
// behaves as Windows does where Wine differs (nullptr puts it back): Wine
// run as root replaces a read-only file that Windows refuses to replace.
using FileMover = BOOL(WINAPI*)(LPCWSTR from, LPCWSTR to, DWORD flags);
void SetFileMoverForTesting(FileMover mover);
// The CreateFileW that CanOpenForWriting calls, likewise: Wine run as root
// opens a read-only file for writing, which Windows refuses.
using FileOpener = HANDLE(WINAPI*)(LPCWSTR path, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                   DWORD flags, HANDLE templateFile);
void SetFileOpenerForTesting(FileOpener opener);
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
