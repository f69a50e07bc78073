#include "chrome/installer/setup/auto_update/placement_journal_win.h"

#include <windows.h>

#include <string>

#include "support/crash_points_win.h"
#include "support/files_win.h"
#include "support/scoped_handle_win.h"
#include "support/text_win.h"

namespace vorn {
namespace {

bool IsFolder(const FsPath& path) {
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The names in `folder`, listed before anything in it moves.
std::vector<FsPath> EntryNames(const FsPath& folder) {
  std::vector<FsPath> names;
  DirectoryWalker walker(folder, /*recursive=*/false, WalkKinds::kBoth);
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry())
    names.push_back(walker.EntryName());
  return names;
}

}  // namespace

PlacementJournal::PlacementJournal(FsPath keptDir) : keptDir_(std::move(keptDir)) {}

FsPath PlacementJournal::NextKeptName() {
  if (!keptDirMade_) {
    if (!Mutated(CreateDirectoryW(AsWide(keptDir_), nullptr) != 0))
      return FsPath();
    keptDirMade_ = true;
  }
  return JoinPath(keptDir_, ToUtf16(std::to_wstring(changes_.size())));
}

bool PlacementJournal::Place(const FsPath& from, const FsPath& to) {
  if (IsFolder(from)) {
    if (!PathPresent(to)) {
      // Recorded first: undoing removes whatever part of it came.
      changes_.push_back({Kind::kAdded, to, FsPath()});
      return RelocatePath(from, to);
    }
    if (!IsFolder(to))
      return false;
    for (const FsPath& name : EntryNames(from)) {
      if (!Place(JoinPath(from, name), JoinPath(to, name)))
        return false;
    }
    // Emptied; what stays of it goes with the unpack folder.
    RemovePath(from, /*recursive=*/false);
    return true;
  }
  if (!PathPresent(to)) {
    changes_.push_back({Kind::kAdded, to, FsPath()});
  } else {
    // A file another process holds without sharing deletion cannot be
    // replaced; it is not given a second name either, which could not be
    // removed while it is held.
    if (IsFolder(to) || !CanOpenForDeletion(to))
      return false;
    const FsPath kept = NextKeptName();
    if (kept.empty() || !LinkOrCopyFile(to, kept))
      return false;
    changes_.push_back({Kind::kKeptFile, to, kept});
  }
  return ReplaceFileWhole(from, to);
}

bool PlacementJournal::PlaceInsteadOf(const FsPath& from, const FsPath& to) {
  if (PathPresent(to)) {
    const FsPath kept = NextKeptName();
    if (kept.empty() || !RenamePath(to, kept))
      return false;
    changes_.push_back({Kind::kKeptFolder, to, kept});
  }
  changes_.push_back({Kind::kAdded, to, FsPath()});
  return RelocatePath(from, to);
}

bool PlacementJournal::ReplaceRunningExecutable(const FsPath& newExe,
                                                const FsPath& exe,
                                                const FsPath& staged,
                                                const FsPath& away) {
  // Left by a run that ended before its renames: not the running image.
  if (!RemovePath(staged, /*recursive=*/false) || !RemovePath(away, /*recursive=*/false))
    return false;
  changes_.push_back({Kind::kAdded, staged, FsPath()});
  if (!ReplaceFileWhole(newExe, staged))
    return false;
  // The running image keeps its security where it stays; written through,
  // as the rename that follows it.
  changes_.push_back({Kind::kKeptFile, exe, away});
  if (!Mutated(MoveFileExW(AsWide(exe), AsWide(away), MOVEFILE_WRITE_THROUGH) != 0))
    return false;
  return RenamePath(staged, exe);
}

void PlacementJournal::Undo() {
  for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
    switch (change->kind) {
      case Kind::kAdded:
        RemovePath(change->target, /*recursive=*/true);
        break;
      case Kind::kKeptFile:
        // The renamed-away executable too: a running image can be renamed
        // over a file that is not running.
        if (PathPresent(change->kept))
          ReplaceFileWhole(change->kept, change->target);
        break;
      case Kind::kKeptFolder:
        if (PathPresent(change->kept) && RemovePath(change->target, /*recursive=*/true))
          RenamePath(change->kept, change->target);
        break;
    }
  }
  changes_.clear();
  Finish();
}

void PlacementJournal::Finish() {
  if (keptDirMade_)
    RemovePath(keptDir_, /*recursive=*/true);
  keptDirMade_ = false;
  changes_.clear();
}

bool SameFileContent(const FsPath& a, const FsPath& b) {
  ScopedFileHandle first(CreateFileW(AsWide(a), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ScopedFileHandle second(CreateFileW(AsWide(b), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER sizeA, sizeB;
  if (!first.IsValid() || !second.IsValid() || !GetFileSizeEx(first.Get(), &sizeA) ||
      !GetFileSizeEx(second.Get(), &sizeB) || sizeA.QuadPart != sizeB.QuadPart)
    return false;
  std::string bufferA(64 * 1024, '\0'), bufferB(64 * 1024, '\0');
  for (;;) {
    DWORD readA = 0, readB = 0;
    if (!ReadFile(first.Get(), &bufferA[0], static_cast<DWORD>(bufferA.size()), &readA, nullptr) ||
        !ReadFile(second.Get(), &bufferB[0], static_cast<DWORD>(bufferB.size()), &readB, nullptr) ||
        readA != readB)
      return false;
    if (readA == 0)
      return true;
    if (bufferA.compare(0, readA, bufferB, 0, readB) != 0)
      return false;
  }
}

}  // namespace vorn
