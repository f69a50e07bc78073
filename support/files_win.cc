#include "support/files_win.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <vector>

#include "support/busy_retry_win.h"
#include "support/crash_points_win.h"
#include "support/scoped_handle_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {

namespace {

// Removing and relocating refuse paths this long rather than reach for the
// \\?\ form, which would change how the path is read.
constexpr size_t kMaxPathLength = MAX_PATH;

bool TooLong(const FsPath& path) {
  if (path.size() < kMaxPathLength)
    return false;
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return true;
}

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// A component made only of dots and blanks that contains "..": Windows
// trims trailing dots and spaces from names, so such a component ("..",
// ".. ", "...") can be read as a step up to the parent folder and lead a
// move out of the folders it seems to name.
bool HasParentReference(const FsPath& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end]))
      ++end;
    std::u16string_view component(path.data() + start, end - start);
    bool onlyDotsAndBlanks = component.find_first_not_of(u". \t\r\n") == std::u16string_view::npos;
    if (onlyDotsAndBlanks && component.find(u"..") != std::u16string_view::npos)
      return true;
    start = end + 1;
  }
  return false;
}

// True when `path` names `directory` itself or something below it, judged
// by the text alone and ignoring the case of A to Z as the file system does.
// A folder copied onto itself ("B\\2.0" relocated to "B") meets its own
// files, and one copied into itself nests copies of itself until the paths
// grow too long, leaving them all behind.
bool IsSameOrInside(const FsPath& path, const FsPath& directory) {
  FsPath a = StripTrailingSeparators(path), b = StripTrailingSeparators(directory);
  for (FsPath* text : {&a, &b})
    std::replace(text->begin(), text->end(), u'/', u'\\');
  if (a.size() < b.size() ||
      CompareIgnoringAsciiCase(std::u16string_view(a).substr(0, b.size()), b) != 0)
    return false;
  return a.size() == b.size() || a[b.size()] == u'\\' || b.back() == u'\\';
}

// Whether a move from `from` to `to` may be tried: neither path too long nor
// stepping up to a parent folder. Sets the last error when not.
bool MayMove(const FsPath& from, const FsPath& to) {
  if (TooLong(from) || TooLong(to))
    return false;
  if (HasParentReference(from) || HasParentReference(to)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

bool ClearReadOnly(const FsPath& path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_READONLY))
    return true;
  return Mutated(SetFileAttributesW(AsWide(path), attributes & ~FILE_ATTRIBUTE_READONLY) != 0);
}

// A move within a volume carries the moved entry's security along: files
// unpacked in the user's temporary folder (or a private folder of the
// updater's) would arrive readable by that user alone. The entry's own
// access list is replaced by an empty one that is not protected, so it
// takes what its new parent hands down, and so does everything below it.
// The move stands if this fails (say, without the right to change the
// entry's security): the entry then keeps the access it had.
DWORD ResetWithTheSystem(const wchar_t* path, SECURITY_INFORMATION which, PACL dacl) {
  std::wstring name = path;  // SetNamedSecurityInfoW takes a writable name
  return SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
}

SecurityResetter securityResetter = ResetWithTheSystem;
FileMover fileMover = MoveFileExW;
FileOpener fileOpener = CreateFileW;

void InheritParentSecurity(const FsPath& path) {
  ACL empty;
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION))
    return;
  // The last error stays the move's.
  const DWORD error = GetLastError();
  Mutated(securityResetter(AsWide(path),
                           DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                           &empty) == ERROR_SUCCESS);
  SetLastError(error);
}

// Whether MoveFileExW cannot do this move at all: a folder onto an existing
// entry (Windows and Wine refuse it, access denied), which RelocatePath
// merges by copy. It is not retried.
bool FolderOntoExisting(const FsPath& from, const FsPath& to) {
  const DWORD attributes = GetFileAttributesW(AsWide(from));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         GetFileAttributesW(AsWide(to)) != INVALID_FILE_ATTRIBUTES;
}

// MoveFileExW, tried again for a moment while another process (a scanner,
// an indexer) has the entry or something inside a folder open.
bool MoveBriefRetried(const FsPath& from, const FsPath& to, DWORD flags) {
  return Mutated(RetryBriefCollisions(
      [&] { return fileMover(AsWide(from), AsWide(to), flags) != 0; }));
}

bool IsDirectory(const FsPath& path) {
  DWORD attributes = GetFileAttributesW(AsWide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveContents(const FsPath& directory) {
  DirectoryWalker walker(directory, false, WalkKinds::kBoth);
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry()) {
    if (!RemovePath(entry, true))
      return false;
  }
  return true;
}

bool CopyFileOver(const FsPath& from, const FsPath& to) {
  DWORD existing = GetFileAttributesW(AsWide(to));
  if (existing != INVALID_FILE_ATTRIBUTES && !ClearReadOnly(to, existing))
    return false;
  if (!Mutated(CopyFileW(AsWide(from), AsWide(to), FALSE) != 0))
    return false;
  // CopyFileW carries the source's attributes over, read-only mark included.
  // A copy stands for its source only once it is on disk.
  DWORD copied = GetFileAttributesW(AsWide(to));
  return copied != INVALID_FILE_ATTRIBUTES && ClearReadOnly(to, copied) && FlushFile(to);
}

// The folder `from` to the absent `to`: renamed (whole or not at all), or,
// on another volume, copied and then removed.
bool MoveOrCopyDirectory(const FsPath& from, const FsPath& to) {
  if (MoveBriefRetried(from, to, MOVEFILE_COPY_ALLOWED)) {
    InheritParentSecurity(to);
    return true;
  }
  return CopyTree(from, to) && RemovePath(from, /*recursive=*/true);
}

// Merges the folder `from` into the existing folder `to` entry by entry:
// each file replaces its namesake by one move, so that every file of `to`
// is at any moment either the one it had or the new one, never part of
// either (a copy over a file would write it in place); a folder not in
// `to` yet moves whole; one that is there is merged likewise. `from` is
// removed once empty. Stops at the first failure.
bool MergeDirectoryInto(const FsPath& from, const FsPath& to) {
  struct Entry {
    FsPath path;
    FsPath target;
    bool isDirectory;
  };
  std::vector<Entry> entries;  // listed first: the moves change the folder
  DirectoryWalker walker(from, /*recursive=*/false, WalkKinds::kBoth);
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry())
    entries.push_back({entry, JoinPath(to, walker.EntryName()), walker.EntryIsDirectory()});
  for (const Entry& entry : entries) {
    if (TooLong(entry.path) || TooLong(entry.target))
      return false;
    bool placed;
    if (!entry.isDirectory) {
      placed = ClearReadOnlyMark(entry.target) &&
               MoveBriefRetried(entry.path, entry.target,
                                MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING |
                                    MOVEFILE_WRITE_THROUGH);
      if (placed)
        InheritParentSecurity(entry.target);
    } else {
      placed = IsDirectory(entry.target) ? MergeDirectoryInto(entry.path, entry.target)
                                         : MoveOrCopyDirectory(entry.path, entry.target);
    }
    if (!placed)
      return false;
  }
  return Mutated(RemoveDirectoryW(AsWide(from)) != 0);
}

}  // namespace

bool LookUpPath(PathKey key, FsPath* path) {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A full buffer means the path was cut short.
  if (length == 0 || length >= MAX_PATH)
    return false;
  FsPath file = AsUtf16(buffer);
  *path = key == PathKey::ExecutableDir ? ParentDir(file) : file;
  return true;
}

bool PathPresent(const FsPath& path) {
  return !path.empty() && GetFileAttributesW(AsWide(path)) != INVALID_FILE_ATTRIBUTES;
}

bool TempDirectory(FsPath* path) {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length < 1 || length >= MAX_PATH)
    return false;
  *path = StripTrailingSeparators(AsUtf16(buffer));
  return true;
}

bool ClearReadOnlyMark(const FsPath& path) {
  // A folder's read-only mark means nothing to a move or an open and stays.
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return true;
  return ClearReadOnly(path, attributes);
}

bool CanOpenForWriting(const FsPath& path) {
  ScopedFileHandle file(fileOpener(AsWide(path), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid();
}

bool RemovePath(const FsPath& path, bool recursive) {
  if (path.empty())
    return true;
  if (TooLong(path))
    return false;
  DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (!ClearReadOnly(path, attributes))
    return false;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Mutated(DeleteFileW(AsWide(path)) != 0);
  // A junction or directory link is removed itself; its target's contents
  // belong to someone else.
  bool isLink = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (recursive && !isLink && !RemoveContents(path))
    return false;
  return Mutated(RemoveDirectoryW(AsWide(path)) != 0);
}

bool CopyTree(const FsPath& from, const FsPath& to) {
  if (TooLong(to))
    return false;
  // Nothing to copy is no copy: an absent source must not leave an empty
  // folder standing in for it.
  if (!IsDirectory(from)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (!Mutated(CreateDirectoryW(AsWide(to), nullptr) != 0) &&
      !(GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(to)))
    return false;
  DirectoryWalker walker(from, false, WalkKinds::kBoth);
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry()) {
    FsPath target = JoinPath(to, walker.EntryName());
    bool copied = walker.EntryIsDirectory() ? CopyTree(entry, target)
                                            : (!TooLong(target) && CopyFileOver(entry, target));
    if (!copied)
      return false;
  }
  return true;
}

void SetSecurityResetterForTesting(SecurityResetter resetter) {
  securityResetter = resetter ? resetter : ResetWithTheSystem;
}

void SetFileMoverForTesting(FileMover mover) {
  fileMover = mover ? mover : MoveFileExW;
}

void SetFileOpenerForTesting(FileOpener opener) {
  fileOpener = opener ? opener : CreateFileW;
}

bool RenamePath(const FsPath& from, const FsPath& to) {
  if (!MayMove(from, to))
    return false;
  if (!MoveBriefRetried(from, to, 0))
    return false;
  InheritParentSecurity(to);
  return true;
}

bool RemoveTreeWhole(const FsPath& path) {
  if (path.empty())
    return true;
  if (TooLong(path))
    return false;
  const DWORD rootAttributes = GetFileAttributesW(AsWide(path));
  if (rootAttributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  // The tree is listed first: listing a folder opens it without sharing
  // deletion (under Wine), so it cannot be listed once held.
  std::vector<FsPath> entries = {path};  // each folder before its contents
  if ((rootAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(rootAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    DirectoryWalker walker(path, /*recursive=*/true, WalkKinds::kBoth);
    for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry())
      entries.push_back(std::move(entry));
  }
  // Then every entry is opened for deletion, which fails while another
  // process holds it without sharing deletion (an open file, a working
  // directory). Links are opened themselves, not followed.
  std::vector<ScopedFileHandle> held;
  for (const FsPath& entry : entries) {
    const DWORD attributes = GetFileAttributesW(AsWide(entry));
    if (TooLong(entry) || attributes == INVALID_FILE_ATTRIBUTES ||
        !ClearReadOnly(entry, attributes))
      return false;
    ScopedFileHandle handle(CreateFileW(
        AsWide(entry), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.IsValid())
      return false;
    held.push_back(std::move(handle));
  }
  // Then, with all of them held, each is deleted, contents before their
  // folder: a folder's deletion takes effect once it is empty and closed.
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!Mutated(SetFileInformationByHandle(it->Get(), FileDispositionInfo, &disposition,
                                            sizeof(disposition)) != 0))
      return false;
    it->Reset();
  }
  return !PathPresent(path);
}

bool RelocatePath(const FsPath& from, const FsPath& to) {
  if (!MayMove(from, to))
    return false;
  // Windows refuses to replace a read-only file (access denied), which
  // would block every later update of it.
  if (!ClearReadOnlyMark(to))
    return false;
  const DWORD flags = MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING;
  const bool moved = FolderOntoExisting(from, to)
                         ? Mutated(fileMover(AsWide(from), AsWide(to), flags) != 0)
                         : MoveBriefRetried(from, to, flags);
  if (moved) {
    InheritParentSecurity(to);
    return true;
  }
  DWORD moveError = GetLastError();
  if (IsDirectory(from)) {
    FsPath target = IsDirectory(to) ? JoinPath(to, BaseName(from)) : to;
    if (!IsSameOrInside(target, from) && !TooLong(target)) {
      // A folder into a folder of its name that is not there yet is
      // renamed there whole; one that is there is merged into it.
      // (`from` onto `to` itself was just tried: it is copied.)
      const bool placed = IsDirectory(target) ? MergeDirectoryInto(from, target)
                          : target == to      ? CopyTree(from, to) && RemovePath(from, true)
                                              : MoveOrCopyDirectory(from, target);
      if (placed)
        return true;
    }
  }
  SetLastError(moveError);
  return false;
}

bool CanOpenForDeletion(const FsPath& path) {
  ScopedFileHandle file(CreateFileW(AsWide(path), DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid();
}

bool FlushFile(const FsPath& path) {
  ScopedFileHandle file(CreateFileW(AsWide(path), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.IsValid() && Mutated(FlushFileBuffers(file.Get()) != 0);
}

bool LinkOrCopyFile(const FsPath& existing, const FsPath& to) {
  if (!MayMove(existing, to))
    return false;
  if (Mutated(CreateHardLinkW(AsWide(to), AsWide(existing), nullptr) != 0))
    return true;
  // No hard links on this volume (FAT, some network shares): a copy, on
  // disk before it counts.
  if (CopyFileOver(existing, to))
    return true;
  const DWORD error = GetLastError();
  RemovePath(to, /*recursive=*/false);
  SetLastError(error);
  return false;
}

bool ReplaceFileWhole(const FsPath& from, const FsPath& to) {
  if (!MayMove(from, to) || !ClearReadOnlyMark(to))
    return false;
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveBriefRetried(from, to, kFlags)) {
    InheritParentSecurity(to);
    return true;
  }
  if (GetLastError() != ERROR_NOT_SAME_DEVICE)
    return false;
  // Another volume: copied beside `to` and flushed there first, so that
  // the replacing step is still one rename.
  const FsPath beside = to + u".vorn-new";
  if (TooLong(beside) || !RemovePath(beside, /*recursive=*/false) ||
      !CopyFileOver(from, beside) || !MoveBriefRetried(beside, to, kFlags)) {
    const DWORD error = GetLastError();
    RemovePath(beside, /*recursive=*/false);
    SetLastError(error);
    return false;
  }
  InheritParentSecurity(to);
  RemovePath(from, /*recursive=*/false);
  return true;
}

struct DirectoryWalker::State {
  bool recursive;
  WalkKinds kinds;
  std::vector<FsPath> pending;  // directories still to be listed
  FsPath directory;             // the one being listed
  ScopedFindHandle find;
  WIN32_FIND_DATAW data = {};
  bool entryIsDirectory = false;
  FsPath entryName;

  // Advances to the next raw entry of any kind; false when nothing is left.
  bool Advance();
};

bool DirectoryWalker::State::Advance() {
  while (true) {
    if (find.IsValid() && FindNextFileW(find.Get(), &data))
      return true;
    find.Reset();
    if (pending.empty())
      return false;
    directory = std::move(pending.back());
    pending.pop_back();
    find.Reset(FindFirstFileW(AsWide(JoinPath(directory, u"*")), &data));
    if (find.IsValid())
      return true;
  }
}

DirectoryWalker::DirectoryWalker(FsPath root, bool recursive, WalkKinds kinds) : state_(new State) {
  state_->recursive = recursive;
  state_->kinds = kinds;
  state_->pending.push_back(std::move(root));
}

DirectoryWalker::~DirectoryWalker() {
  delete state_;
}

FsPath DirectoryWalker::NextEntry() {
  State& s = *state_;
  while (s.Advance()) {
    std::u16string name = AsUtf16(s.data.cFileName);
    if (name == u"." || name == u"..")
      continue;
    bool isDirectory = s.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    FsPath entry = JoinPath(s.directory, name);
    // Links are listed but not entered, so a walk never leaves its root.
    if (isDirectory && s.recursive && !(s.data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      s.pending.push_back(entry);
    int wanted = static_cast<int>(isDirectory ? WalkKinds::kDirectories : WalkKinds::kFiles);
    if (!(static_cast<int>(s.kinds) & wanted))
      continue;
    s.entryIsDirectory = isDirectory;
    s.entryName = std::move(name);
    return entry;
  }
  s.entryIsDirectory = false;
  s.entryName.clear();
  return FsPath();
}

bool DirectoryWalker::EntryIsDirectory() const {
  return state_->entryIsDirectory;
}

FsPath DirectoryWalker::EntryName() const {
  return state_->entryName;
}

}  // namespace vorn
