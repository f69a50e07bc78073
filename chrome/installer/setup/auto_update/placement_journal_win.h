// An installation's changes as a portable placement makes them, each one
// recorded so that the placement can be undone as a whole when one of its
// steps fails: the installation is then the old build again, file by file.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_PLACEMENT_JOURNAL_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_PLACEMENT_JOURNAL_WIN_H_

#include <vector>

#include "support/paths.h"

namespace vorn {

class PlacementJournal {
 public:
  // `keptDir`: a folder of the journal's own, beside what it changes (the
  // same volume), where the files it replaces are kept as second names
  // until the placement is done. It must not exist yet; the journal makes
  // it when it first keeps a file.
  explicit PlacementJournal(FsPath keptDir);
  PlacementJournal(const PlacementJournal&) = delete;
  PlacementJournal& operator=(const PlacementJournal&) = delete;

  // `from` (a file or a folder) as `to`. A folder onto an existing folder
  // is merged entry by entry; a file that replaces another first keeps the
  // other one (a hard link, or a copy), then replaces it in one step, so
  // that `to` is at any moment whole, the old file or the new one; what is
  // new is recorded to go again on undoing. False at the first entry that
  // cannot be placed (a file where the other has a folder, a file held by
  // another process).
  bool Place(const FsPath& from, const FsPath& to);
  // The folder `from` in place of the folder `to`, which is set aside
  // whole (renamed into the kept folder) when it is there.
  bool PlaceInsteadOf(const FsPath& from, const FsPath& to);
  // The running program's own executable `exe` replaced by `newExe`: a
  // running image can be renamed but neither replaced nor removed. So
  // `newExe` is first put beside it as `staged` (whole, on its volume),
  // then `exe` is renamed to `away` and `staged` renamed to `exe`: two
  // renames back to back, between which alone `exe` is missing. `away`
  // stays after the placement (the image still runs); the next run
  // removes it.
  bool ReplaceRunningExecutable(const FsPath& newExe,
                                const FsPath& exe,
                                const FsPath& staged,
                                const FsPath& away);
  // Every change undone, the last first: what was new goes, each kept file
  // or folder comes back by one rename (also the renamed-away executable,
  // over the new one). Goes on past a step that fails.
  void Undo();
  // The placement is done: the kept files go.
  void Finish();

 private:
  enum class Kind { kAdded, kKeptFile, kKeptFolder };
  struct Change {
    Kind kind;
    FsPath target;
    FsPath kept;  // where the old file or folder is kept (not for kAdded)
  };
  // A free name in the kept folder, which is made the first time; empty
  // when it cannot be.
  FsPath NextKeptName();

  FsPath keptDir_;
  bool keptDirMade_ = false;
  std::vector<Change> changes_;
};

// True when the two files have the same bytes (both readable).
bool SameFileContent(const FsPath& a, const FsPath& b);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_PLACEMENT_JOURNAL_WIN_H_
