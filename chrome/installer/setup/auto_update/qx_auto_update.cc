// The browser and Flash plug-in update jobs (Windows). Each job reads like
// its numbered steps; the log lines below carry this file's base name.
#include "chrome/installer/setup/auto_update/qx_auto_update.h"

#include <windows.h>

#include <vector>

#include "chrome/installer/setup/auto_update/install_tag.h"
#include "chrome/installer/setup/auto_update/notify_post_win.h"
#include "chrome/installer/setup/auto_update/package_download_win.h"
#include "chrome/installer/setup/auto_update/placement_journal_win.h"
#include "chrome/installer/setup/auto_update/run_state.h"
#include "chrome/installer/setup/auto_update/shared_job_steps_win.h"
#include "chrome/installer/setup/auto_update/temp_leftovers_win.h"
#include "chrome/installer/setup/auto_update/update_sites.h"
#include "chrome/installer/setup/auto_update/worker_stop_win.h"
#include "support/crash_points_win.h"
#include "support/files_win.h"
#include "support/launch_line.h"
#include "support/log.h"
#include "support/named_objects_win.h"
#include "support/process_win.h"
#include "support/scoped_handle_win.h"
#include "support/switch_names.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {
namespace {

constexpr char kLogPrefix[] = "VornBrowser Updater: ";

constexpr ProcessStarters kSystemProcessStarters = {StartProcess, StartProcessElevated};
const ProcessStarters* processStarters = &kSystemProcessStarters;

// The installed plug-in's version, from "pepper-version": set by FlashJob
// and read by its update check only.
DottedVersion flashVersion;

// The upgrade mutex, created with initial ownership, for the browser to
// observe while the job installs. The job never waits on it and goes on
// whatever CreateMutexW did: a mutex it created is owned by this thread and
// released and closed as the owner goes; one that already existed was
// opened without being owned, and its release fails harmlessly; without a
// handle there is nothing to release.
ScopedOwnedMutex CreateUpgradeMutex() {
  const std::u16string name = MakeInstallObjectNames(browserExePath).underUpgrade;
  return ScopedOwnedMutex(CreateMutexW(nullptr, TRUE, AsWide(name)));
}

// The records of the packages each job saved in the temporary folder, and
// the folders they unpack them into there.
constexpr char16_t kBrowserPackageRecord[] = u"vorn_browser_download.saved";
constexpr char16_t kFlashPackageRecord[] = u"vorn_flash_download.saved";
constexpr char16_t kPortableUnpackFolder[] = u"QX_63DA7_PORTABLE.tmp";
constexpr char16_t kPluginUnpackFolder[] = u"QX_63DA7_PEPPER.tmp";

// What earlier runs of a job left in the temporary folder: the packages it
// recorded and its unpack folder. (Its partial download stays: the next
// download continues it or starts it again.)
void RemoveEarlierRunsFiles(const FsPath& tempDir, const char16_t* record,
                            const char16_t* unpackFolder) {
  RemoveRecordedPackages(tempDir, record);
  RemovePath(JoinPath(tempDir, unpackFolder), /*recursive=*/true);
}

// In test builds, the variable that ends a run right after its Nth file
// mutation of an installation (support/crash_points_win.h).
constexpr wchar_t kCrashPointVariable[] = L"VORN_CRASH_AFTER_MUTATION";

// Starts `package` with "-s" and -d"<folder>" and waits until it has
// unpacked and ended. The package's verdict is its exit code: anything but
// 0 (a refusal, a write that failed, a process that was ended) means the
// folder holds nothing to install.
StartedProcess RunSelfExtractor(const FsPath& package, const FsPath& folder) {
  LaunchLine line(package);
  line.AddArgument("-s");
  line.AddArgument("-d\"" + PathUtf8(folder) + "\"");
  StartOptions options;
  options.waitForExit = true;
  return StartProcess(package, line, options);
}

bool UnpackedWhole(const StartedProcess& unpacking, const char* what) {
  if (unpacking.ExitCode() == 0)
    return true;
  VORN_LOG(kLogError) << kLogPrefix << what << " failed to unpack exit code="
                      << unpacking.ExitCode();
  return false;
}

void LogCopyFailed(int number) {
  VORN_LOG(kLogError) << kLogPrefix << "copy extracted files failed error=" << number;
}

// --- Browser job -----------------------------------------------------------

struct BrowserPaths {
  FsPath tempDir;
  FsPath appDir;
  FsPath packagePath;
  UpdaterFiles updater;
};

// Starts the installer and waits for it. An installer whose manifest asks
// for administrator rights cannot be created from this unelevated process
// (ERROR_ELEVATION_REQUIRED, 740); in the visible mode the user is there to
// allow it, and it is started again through the shell, which asks. A silent
// run asks nobody: it stays not started and says why.
bool StartInstaller(const FsPath& packagePath, const LaunchLine& line) {
  StartOptions options;
  options.waitForExit = true;
  if (processStarters->start(packagePath, line, options).WasStarted())
    return true;
  if (GetLastError() != kErrorElevationRequired)
    return false;
  if (!visibleMode) {
    VORN_LOG(kLogError) << kLogPrefix
                        << "installer needs administrator rights, which a silent run does not ask for";
    return false;
  }
  return processStarters->startElevated(packagePath, line, options).WasStarted();
}

}  // namespace

void SetProcessStartersForTesting(const ProcessStarters* starters) {
  processStarters = starters ? starters : &kSystemProcessStarters;
}

JobResult InstallWithInstaller(const FsPath& packagePath) {
  // The browser may ask that no installer run now.
  if (NamedEventExists(abortInstallerEventName))
    return kResultAbortedByBrowser;
  LaunchLine line(packagePath);
  line.AddSwitch(kSwitchQxAutoUpdate);
  if (!StartInstaller(packagePath, line)) {
    VORN_LOG(kLogError) << kLogPrefix
                        << "installer failed  to start last error=" << LogHex(GetLastError());
    return kResultInstallerNotStarted;
  }
  return kResultOk;
}

namespace {

// "old_chrome.exe" is removed, unless it is the only copy of the browser: a
// placement cut short by an earlier version of this program (which renamed
// "chrome.exe" away first) can leave it so, and it is then renamed back.
// Also removes what a placement across volumes copied beside its target and
// never renamed.
void RemoveOldExecutable(const FsPath& chromeExe, const FsPath& oldExe) {
  if (!PathPresent(chromeExe) && PathPresent(oldExe))
    RenamePath(oldExe, chromeExe);
  else
    RemovePath(oldExe, /*recursive=*/false);
  RemovePath(chromeExe + u".vorn-new", /*recursive=*/false);
  RemovePath(JoinPath(ParentDir(chromeExe), u"new_chrome.exe.vorn-new"), /*recursive=*/false);
}

// Portable clean-up: version folders of builds older than the running one
// go; the running build's, newer ones and folders that are no dotted
// version stay.
void RemoveOlderVersionFolders(const FsPath& appDir, const DottedVersion& current) {
  std::vector<FsPath> older;
  DirectoryWalker walker(appDir, /*recursive=*/false, WalkKinds::kDirectories);
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry()) {
    const DottedVersion version = ParseDottedVersion(NarrowLowBytes(walker.EntryName()));
    if (version.HasComponents() && version.Compare(current) < 0)
      older.push_back(JoinPath(appDir, walker.EntryName()));
  }
  for (const FsPath& folder : older)
    RemovePath(folder, /*recursive=*/true);
}

// The portable installation: clean-up, unpacking into the extract folder,
// then the placement (staged while the browser runs, else in place).
// `held` is the package, released once its process has unpacked it and
// ended.
JobResult InstallPortable(const SwitchTable& switches,
                          const BrowserPaths& paths,
                          HeldPackage* held) {
  const FsPath oldExe = JoinPath(paths.appDir, u"old_chrome.exe");
  const FsPath extractDir = JoinPath(paths.tempDir, kPortableUnpackFolder);
  RemoveOldExecutable(chromeExePath, oldExe);
  const DottedVersion current = ParseDottedVersion(switches.SwitchAscii(kSwitchVersion));
  RemoveOlderVersionFolders(paths.appDir, current);
  // The package unpacks only into a folder it creates itself, so whatever
  // is left of an earlier folder there (held open, or made by someone else
  // who keeps us from removing it) ends the job before the package runs:
  // the unpacked tree is never one that another process prepared.
  RemovePath(extractDir, /*recursive=*/true);
  if (PathPresent(extractDir))
    return kResultPortableNoChromeExe;
  const StartedProcess unpacking = RunSelfExtractor(paths.packagePath, extractDir);
  if (!unpacking.WasStarted()) {
    VORN_LOG(kLogError) << kLogPrefix << "portable installer failed  to start last error="
                        << LogHex(GetLastError());
    return kResultPortableExtractNotStarted;
  }
  held->Release();
  if (!UnpackedWhole(unpacking, "portable package") ||
      !PathPresent(JoinPath(extractDir, u"chrome.exe")))
    return kResultPortableNoChromeExe;
  const bool browserRunning =
      NamedEventExists(MakeInstallObjectNames(browserExePath).browserRunning);
  RemoveOldExecutable(chromeExePath, oldExe);
  if (browserRunning)
    return StagePortableFiles(extractDir, paths.appDir, paths.updater);
  return PlacePortableFiles(extractDir, paths.appDir, chromeExePath, oldExe, paths.updater);
}

// --- Flash job -------------------------------------------------------------

struct FlashPaths {
  FsPath flashDir;
  FsPath newDir;
  FsPath oldDir;
  FsPath unpackDir;  // the package's own folder, in the temporary folder
};

// The folder `from` as the absent `to`, whole or not at all: renamed, or
// else (another volume, or `from` busy) copied whole beside `to` (the copy's
// files flushed) and the copy renamed in, so that `to` never holds part of
// it. True once `to` is in place; `from` then still stands when it was
// copied.
bool MoveFolderWhole(const FsPath& from, const FsPath& to) {
  if (RenamePath(from, to))
    return true;
  const FsPath copyDir = to + u"_copy";
  if (!RemovePath(copyDir, /*recursive=*/true) || !CopyTree(from, copyDir) ||
      !RenamePath(copyDir, to)) {
    RemovePath(copyDir, /*recursive=*/true);
    return false;
  }
  return true;
}

// The unpacking of the plug-in, into the package's own new folder in the
// temporary folder (private to this user while it is written); only a
// complete tree, on disk, becomes the new plug-in folder, by one rename:
// "PepperFlash_new" is never part of a plug-in, whenever a run ends.
JobResult UnpackPlugin(const FsPath& packagePath, const FlashPaths& paths) {
  // As for the browser: only a folder the package makes itself.
  RemovePath(paths.unpackDir, /*recursive=*/true);
  if (PathPresent(paths.unpackDir))
    return kResultFlashInstallerNotStarted;
  const StartedProcess unpacking = RunSelfExtractor(packagePath, paths.unpackDir);
  if (!unpacking.WasStarted()) {
    VORN_LOG(kLogError) << kLogPrefix << "pepper flash installer failed  to start last error="
                        << LogHex(GetLastError());
    return kResultFlashInstallerNotStarted;
  }
  if (!UnpackedWhole(unpacking, "pepper flash package"))
    return kResultFlashInstallerNotStarted;
  return kResultOk;
}

// The unpacked plug-in becomes the new plug-in folder; false when there is
// none (a package that unpacked nothing) or it cannot be put there, and
// then nothing waits and nothing is swapped.
bool PlaceNewPlugin(const FlashPaths& paths) {
  if (!PathPresent(paths.unpackDir) || !MoveFolderWhole(paths.unpackDir, paths.newDir))
    return false;
  RemovePath(paths.unpackDir, /*recursive=*/true);
  return true;
}

// The plug-in installation, with the upgrade mutex held: unpacking into the
// new plug-in folder, then the swap when the plug-in is not in use.
JobResult InstallPlugin(const FsPath& packagePath, const FlashPaths& paths) {
  if (NamedEventExists(abortPepperEventName))
    return kResultFlashAbortedByBrowser;
  ArmCrashPoints(kCrashPointVariable);
  const JobResult unpacked = UnpackPlugin(packagePath, paths);
  if (unpacked != kResultOk)
    return unpacked;
  // Once unpacked, the outcome of the moves does not change the result: a
  // plug-in that could not be swapped in stays in the new folder for the
  // browser to take over.
  if (PlaceNewPlugin(paths))
    SwapInNewPlugin(paths.flashDir, paths.newDir, paths.oldDir);
  return kResultOk;
}

// The new plug-in into the free `flashDir` (MoveFolderWhole). A complete
// copy is the move done, and the new folder stops waiting: it is removed,
// or, when something in it cannot go, moved whole into `oldDir` (which the
// next run clears). Only when that fails too does it stay, whole, as it
// was.
bool MoveNewPluginIn(const FsPath& newDir, const FsPath& flashDir, const FsPath& oldDir) {
  if (!MoveFolderWhole(newDir, flashDir))
    return false;
  if (PathPresent(newDir) && !RemoveTreeWhole(newDir))
    RenamePath(newDir, JoinPath(oldDir, BaseName(newDir)));
  return true;
}

// A swap cut short between its two renames leaves no "PepperFlash", the old
// plug-in as "PepperFlash_old" and the new one waiting: the swap is
// finished (the waiting folder is always whole: it only ever appears by a
// rename of a complete tree), or, when it cannot be, the old plug-in comes
// back.
void FinishInterruptedSwap(const FlashPaths& paths) {
  if (PathPresent(paths.flashDir) || !PathPresent(paths.oldDir))
    return;
  if (PathPresent(paths.newDir) && MoveNewPluginIn(paths.newDir, paths.flashDir, paths.oldDir))
    return;
  RenamePath(paths.oldDir, paths.flashDir);
}

// The top-level entries of `fromDir` into `toDir` (MoveExtractedEntries).
bool MoveEntries(const FsPath& fromDir, const FsPath& toDir) {
  struct Entry {
    FsPath path;
    FsPath target;
  };
  // Listed first and moved afterwards, so that the moves cannot disturb
  // the listing.
  std::vector<Entry> entries;
  DirectoryWalker walker(fromDir, /*recursive=*/false, WalkKinds::kBoth);
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry()) {
    // A directory goes inside `toDir` under its own name.
    entries.push_back(
        {entry, walker.EntryIsDirectory() ? toDir : JoinPath(toDir, walker.EntryName())});
  }
  bool allMoved = true;
  for (const Entry& entry : entries) {
    if (!RelocatePath(entry.path, entry.target))
      allMoved = false;
  }
  return allMoved;
}

bool SameName(const FsPath& a, const FsPath& b) {
  return CompareIgnoringAsciiCase(a, b) == 0;
}

// What a placement does besides its commit, and what it leaves for after
// it.
struct PlacedBuild {
  PlacementJournal journal;
  bool pluginCame = false;  // the tree's plug-in waits as the new plug-in folder
  explicit PlacedBuild(const FsPath& appDir) : journal(OldFilesDir(appDir)) {}
};

// The updater's own folder of the unpacked tree into `updater.dir`: its
// files and folders merged; its plug-in folder as the new plug-in folder
// that waits to be swapped in (in place of one already waiting); and last
// its executable, unless it is the running one's very bytes, in place of
// the running one.
bool PlaceUpdaterFolder(const FsPath& unpackedDir, const UpdaterFiles& updater,
                        PlacedBuild* placed) {
  const FsPath exeName = BaseName(updater.exe);
  FsPath unpackedExe;
  DirectoryWalker walker(unpackedDir, /*recursive=*/false, WalkKinds::kBoth);
  std::vector<FsPath> names;
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry())
    names.push_back(walker.EntryName());
  for (const FsPath& name : names) {
    const FsPath entry = JoinPath(unpackedDir, name);
    if (SameName(name, exeName)) {
      unpackedExe = entry;
    } else if (SameName(name, u"PepperFlash")) {
      const FsPath waiting = JoinPath(updater.dir, u"PepperFlash_new");
      if (!placed->journal.PlaceInsteadOf(entry, waiting))
        return false;
      placed->pluginCame = true;
    } else if (!placed->journal.Place(entry, JoinPath(updater.dir, name))) {
      return false;
    }
  }
  if (unpackedExe.empty() || SameFileContent(unpackedExe, updater.exe))
    return true;
  return placed->journal.ReplaceRunningExecutable(
      unpackedExe, updater.exe, JoinPath(updater.dir, u"new_" + exeName),
      JoinPath(updater.dir, u"old_" + exeName));
}

// Every entry of the unpacked tree but its "chrome.exe" into `appDir`
// through the journal: the browser's entries first, then the updater's
// own folder (its name is the running updater's folder's).
bool PlaceUnpackedBuild(const FsPath& extractDir, const FsPath& appDir,
                        const UpdaterFiles& updater, PlacedBuild* placed) {
  FsPath updaterFolder;
  std::vector<FsPath> names;
  DirectoryWalker walker(extractDir, /*recursive=*/false, WalkKinds::kBoth);
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry()) {
    if (SameName(walker.EntryName(), u"chrome.exe"))
      continue;
    const bool ours = walker.EntryIsDirectory() && !updater.dir.empty() &&
                      SameName(walker.EntryName(), BaseName(updater.dir)) &&
                      SameName(ParentDir(updater.dir), appDir);
    if (ours)
      updaterFolder = entry;
    else
      names.push_back(walker.EntryName());
  }
  for (const FsPath& name : names) {
    if (!placed->journal.Place(JoinPath(extractDir, name), JoinPath(appDir, name)))
      return false;
  }
  return updaterFolder.empty() || PlaceUpdaterFolder(updaterFolder, updater, placed);
}

// After the commit: the kept files go, and a plug-in the tree brought is
// swapped in when the browser is not running (else it waits for it).
void FinishPlacement(const UpdaterFiles& updater, bool browserRunning, PlacedBuild* placed) {
  placed->journal.Finish();
  if (!placed->pluginCame || browserRunning)
    return;
  const FsPath flashDir = JoinPath(updater.dir, u"PepperFlash");
  const FsPath newDir = flashDir + u"_new";
  if (!PathPresent(flashDir))
    RenamePath(newDir, flashDir);
  else
    SwapInNewPlugin(flashDir, newDir, flashDir + u"_old");
}

}  // namespace

FsPath OldFilesDir(const FsPath& appDir) {
  return JoinPath(appDir, u"vorn_updater_old_files");
}

void RemoveUpdaterLeftovers(const FsPath& appDir, const UpdaterFiles& updater) {
  // The executable an update renamed away is no longer running now (one
  // updater runs at a time); a file that is held stays.
  const FsPath exeName = BaseName(updater.exe);
  RemovePath(JoinPath(updater.dir, u"old_" + exeName), /*recursive=*/false);
  RemovePath(JoinPath(updater.dir, u"new_" + exeName), /*recursive=*/false);
  RemovePath(JoinPath(updater.dir, u"new_" + exeName + u".vorn-new"), /*recursive=*/false);
  RemovePath(OldFilesDir(appDir), /*recursive=*/true);
}

bool MoveExtractedEntries(const FsPath& fromDir, const FsPath& toDir) {
  return MoveEntries(fromDir, toDir);
}

JobResult PlacePortableFiles(const FsPath& extractDir,
                             const FsPath& appDir,
                             const FsPath& chromeExe,
                             const FsPath& oldExe,
                             const UpdaterFiles& updater) {
  // The log numbers of this placement are negative (-21, -22), unlike the
  // results 21 and 22 they report: the sign tells the placement with the
  // browser closed from the staging of a running browser (18, 19) in the
  // log.
  //
  // Until its last step the folder holds the old build, which starts; that
  // step, one rename of the new "chrome.exe" over the old one, makes it the
  // new build, whose version folder is then all there (the package wrote
  // its files to disk before it ended). "chrome.exe" is never missing. So
  // first the old executable: free to be replaced, and kept as
  // "old_chrome.exe" (a second name of the same file), else nothing moves.
  const FsPath unpacked = JoinPath(extractDir, u"chrome.exe");
  if (!RemovePath(OldFilesDir(appDir), /*recursive=*/true) || !CanOpenForDeletion(chromeExe) ||
      !LinkOrCopyFile(chromeExe, oldExe)) {
    LogCopyFailed(-21);
    return kResultPortableRenameFailed;
  }
  // Then the version folder, the other entries and the updater's own
  // folder, each file replaced in one step and the one it replaces kept:
  // nothing the old build's "chrome.exe" runs from. Then the commit. A
  // failure before it undoes them all: the folder holds the old build,
  // browser and updater, again.
  PlacedBuild placed(appDir);
  if (!PlaceUnpackedBuild(extractDir, appDir, updater, &placed) ||
      !ReplaceFileWhole(unpacked, chromeExe)) {
    placed.journal.Undo();
    RemovePath(oldExe, /*recursive=*/false);  // "chrome.exe" is the old one
    LogCopyFailed(-22);
    return kResultPortableCopyFailed;
  }
  FinishPlacement(updater, /*browserRunning=*/false, &placed);
  return kResultOk;
}

JobResult StagePortableFiles(const FsPath& extractDir,
                             const FsPath& appDir,
                             const UpdaterFiles& updater) {
  // The browser takes over "new_chrome.exe" whenever it finds one, and
  // every later run stops at it: it is staged last, in one step, once the
  // rest of its build is in place. Should something fail, everything that
  // came is undone: the browser keeps its own build, and the next run
  // tries anew.
  const FsPath unpacked = JoinPath(extractDir, u"chrome.exe");
  const FsPath staged = JoinPath(appDir, u"new_chrome.exe");
  PlacedBuild placed(appDir);
  if (!RemovePath(OldFilesDir(appDir), /*recursive=*/true) ||
      !PlaceUnpackedBuild(extractDir, appDir, updater, &placed)) {
    placed.journal.Undo();
    LogCopyFailed(19);
    return kResultPortableCopyFailedRunning;
  }
  if (!ReplaceFileWhole(unpacked, staged)) {
    placed.journal.Undo();
    LogCopyFailed(18);
    return kResultPortableStageFailed;
  }
  FinishPlacement(updater, /*browserRunning=*/true, &placed);
  return kResultOk;
}

bool SwapInNewPlugin(const FsPath& flashDir, const FsPath& newDir, const FsPath& oldDir) {
  // A plug-in file that cannot be opened for writing is loaded by a running
  // browser (or missing): the new folder waits for the browser. A read-only
  // mark would fail the open as well, for good; the file is about to be
  // swapped out, so the mark goes first.
  const FsPath pluginFile = JoinPath(flashDir, u"pepflashplayer.dll");
  ClearReadOnlyMark(pluginFile);
  if (!CanOpenForWriting(pluginFile))
    return false;
  // The installed plug-in's folder is only ever renamed, which happens whole
  // or not at all; a copy whose removal fails half way would leave it
  // without its DLL. When it cannot be renamed (a process works in it, say),
  // nothing is touched and the new folder waits for the browser.
  if (!RenamePath(flashDir, oldDir))
    return false;
  if (MoveNewPluginIn(newDir, flashDir, oldDir))
    return true;
  // The old plug-in comes back; the new folder, untouched, still waits.
  RenamePath(oldDir, flashDir);
  return false;
}

JobResult BrowserJob(const SwitchTable& switches, int siteIndex) {
  // Nothing to do while a staged executable waits; portable updating needs
  // the browser to be the "chrome.exe" of its folder.
  const bool portable = switches.IsSwitchGiven(kSwitchPortable);
  if (PathPresent(newChromeExePath))
    return kResultOk;
  if (portable && !SamePath(chromeExePath, browserExePath))
    return kResultPortableNotChromeExe;
  // The folders.
  BrowserPaths paths;
  if (!TempDirectory(&paths.tempDir))
    return kResultNoTempDir;
  RemoveEarlierRunsFiles(paths.tempDir, kBrowserPackageRecord, kPortableUnpackFolder);
  // A portable update works in the folder above the updater's own; without
  // that folder there is none it may touch (the working directory is not
  // it), so the job ends before the check.
  if (!LookUpPath(PathKey::ExecutableFile, &paths.updater.exe) && portable)
    return kResultPortableNoExeDir;
  paths.updater.dir = ParentDir(paths.updater.exe);
  paths.appDir = ParentDir(paths.updater.dir);
  if (portable)
    RemoveUpdaterLeftovers(paths.appDir, paths.updater);
  // Check, found, download, hold and trust, confirm.
  const CheckRequest check = {BrowserCheckUrl(updateSites[siteIndex].browserUpdateUrl, switches),
                              browserVersion, BrowserAnswerExpectation(switches)};
  FetchedPackage package = FetchConfirmedPackage(kBrowserJob, check, paths.tempDir);
  if (package.result != kResultOk)
    return package.result;
  RecordSavedPackage(paths.tempDir, kBrowserPackageRecord, package.path);
  paths.packagePath = package.path;
  // The installation, under the upgrade mutex; a stop waits for it.
  InstallationStep installing;
  const ScopedOwnedMutex upgrading = CreateUpgradeMutex();
  ArmCrashPoints(kCrashPointVariable);
  return portable ? InstallPortable(switches, paths, &package.held)
                  : InstallWithInstaller(paths.packagePath);
}

JobResult FlashJob(const SwitchTable& switches, int siteIndex) {
  // The installed version, and a plug-in still waiting from before.
  const std::u16string pepperVersion = switches.SwitchWide(kSwitchPepperVersion);
  PostNotifyText(kNotifyFlashVersion, pepperVersion);
  PostNotify(kNotifyFlashChecking, 0);
  FsPath updaterDir;
  if (!LookUpPath(PathKey::ExecutableDir, &updaterDir))
    return kResultFlashNoExeDir;
  flashVersion = ParseDottedVersion(EncodeUtf8(pepperVersion));
  if (!flashVersion.HasComponents())
    return kResultFlashBadVersion;
  FlashPaths paths;
  paths.flashDir = JoinPath(updaterDir, u"PepperFlash");
  paths.newDir = paths.flashDir + u"_new";
  paths.oldDir = paths.flashDir + u"_old";
  FinishInterruptedSwap(paths);
  if (PathPresent(paths.newDir))
    return kResultOk;
  // Left by the last swap; what cannot be removed now only makes the next
  // swap's first move fail, and the new plug-in then waits.
  RemovePath(paths.oldDir, /*recursive=*/true);
  RemovePath(paths.newDir + u"_copy", /*recursive=*/true);
  RemovePath(paths.flashDir + u"_copy", /*recursive=*/true);
  // Check, found, download, hold and trust, confirm.
  const CheckRequest check = {
      FlashCheckUrl(updateSites[siteIndex].flashUpdateUrl, switches, visibleMode), flashVersion,
      FlashAnswerExpectation(switches)};
  FsPath tempDir;
  if (!TempDirectory(&tempDir))
    return kResultNoTempDir;
  RemoveEarlierRunsFiles(tempDir, kFlashPackageRecord, kPluginUnpackFolder);
  paths.unpackDir = JoinPath(tempDir, kPluginUnpackFolder);
  const FetchedPackage package = FetchConfirmedPackage(kFlashJob, check, tempDir);
  if (package.result != kResultOk)
    return package.result;
  RecordSavedPackage(tempDir, kFlashPackageRecord, package.path);
  // Unpacking and the swap, under the upgrade mutex; the package stays held
  // until its process has ended.
  InstallationStep installing;
  const ScopedOwnedMutex upgrading = CreateUpgradeMutex();
  return InstallPlugin(package.path, paths);
}

}  // namespace vorn
