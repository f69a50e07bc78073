// The browser and Flash plug-in update jobs (Windows). Each job reads like
// its numbered steps; the log lines below carry this file's base name.
#include "chrome/installer/setup/auto_update/qx_auto_update.h"

#include <windows.h>

#include <vector>

#include "chrome/installer/setup/auto_update/install_tag.h"
#include "chrome/installer/setup/auto_update/notify_post_win.h"
#include "chrome/installer/setup/auto_update/package_download_win.h"
#include "chrome/installer/setup/auto_update/run_state.h"
#include "chrome/installer/setup/auto_update/shared_job_steps_win.h"
#include "chrome/installer/setup/auto_update/update_sites.h"
#include "chrome/installer/setup/auto_update/worker_stop_win.h"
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

// Starts `package` with "-s" and -d"<folder>" and waits until it has
// unpacked and ended; its exit code is not read.
bool RunSelfExtractor(const FsPath& package, const FsPath& folder) {
  LaunchLine line(package);
  line.AddArgument("-s");
  line.AddArgument("-d\"" + PathUtf8(folder) + "\"");
  StartOptions options;
  options.waitForExit = true;
  return StartProcess(package, line, options).WasStarted();
}

void LogCopyFailed(int number) {
  VORN_LOG(kLogError) << kLogPrefix << "copy extracted files failed error=" << number;
}

// --- Browser job -----------------------------------------------------------

struct BrowserPaths {
  FsPath tempDir;
  FsPath appDir;
  FsPath packagePath;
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

// The top-level version folders of the unpacked build that `appDir` does
// not hold yet, as they will be named there once moved.
std::vector<FsPath> VersionFoldersToCome(const FsPath& extractDir, const FsPath& appDir) {
  std::vector<FsPath> folders;
  DirectoryWalker walker(extractDir, /*recursive=*/false, WalkKinds::kDirectories);
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry()) {
    const FsPath target = JoinPath(appDir, walker.EntryName());
    if (ParseDottedVersion(NarrowLowBytes(walker.EntryName())).HasComponents() &&
        !PathPresent(target))
      folders.push_back(target);
  }
  return folders;
}

// The portable installation: clean-up, unpacking into the extract folder,
// then the placement (staged while the browser runs, else in place).
// `held` is the package, released once its process has unpacked it and
// ended.
JobResult InstallPortable(const SwitchTable& switches,
                          const BrowserPaths& paths,
                          HeldPackage* held) {
  const FsPath oldExe = JoinPath(paths.appDir, u"old_chrome.exe");
  const FsPath extractDir = JoinPath(paths.tempDir, u"QX_63DA7_PORTABLE.tmp");
  RemovePath(oldExe, /*recursive=*/false);
  const DottedVersion current = ParseDottedVersion(switches.SwitchAscii(kSwitchVersion));
  RemoveOlderVersionFolders(paths.appDir, current);
  // The package unpacks only into a folder it creates itself, so whatever
  // is left of an earlier folder there (held open, or made by someone else
  // who keeps us from removing it) ends the job before the package runs:
  // the unpacked tree is never one that another process prepared.
  RemovePath(extractDir, /*recursive=*/true);
  if (PathPresent(extractDir))
    return kResultPortableNoChromeExe;
  if (!RunSelfExtractor(paths.packagePath, extractDir)) {
    VORN_LOG(kLogError) << kLogPrefix << "portable installer failed  to start last error="
                        << LogHex(GetLastError());
    return kResultPortableExtractNotStarted;
  }
  held->Release();
  if (!PathPresent(JoinPath(extractDir, u"chrome.exe")))
    return kResultPortableNoChromeExe;
  const bool browserRunning =
      NamedEventExists(MakeInstallObjectNames(browserExePath).browserRunning);
  RemovePath(oldExe, /*recursive=*/false);
  if (browserRunning)
    return StagePortableFiles(extractDir, paths.appDir);
  return PlacePortableFiles(extractDir, paths.appDir, chromeExePath, oldExe);
}

// --- Flash job -------------------------------------------------------------

struct FlashPaths {
  FsPath flashDir;
  FsPath newDir;
  FsPath oldDir;
};

// The plug-in installation, with the upgrade mutex held: unpacking into the
// new plug-in folder, then the swap when the plug-in is not in use.
JobResult InstallPlugin(const FsPath& packagePath, const FlashPaths& paths) {
  if (NamedEventExists(abortPepperEventName))
    return kResultFlashAbortedByBrowser;
  // Unpacked straight into the new plug-in folder; FlashJob returned before
  // any request when it existed, so it is not cleared first.
  if (!RunSelfExtractor(packagePath, paths.newDir)) {
    VORN_LOG(kLogError) << kLogPrefix << "pepper flash installer failed  to start last error="
                        << LogHex(GetLastError());
    return kResultFlashInstallerNotStarted;
  }
  // The swap's outcome does not change the result: a plug-in that could
  // not be swapped in stays in the new folder for the browser to take over.
  SwapInNewPlugin(paths.flashDir, paths.newDir, paths.oldDir);
  return kResultOk;
}

// The new plug-in into the free `flashDir`: renamed, or else copied whole
// beside it and the copy renamed in, so that `flashDir` never holds part of
// a plug-in. A complete copy is the move done, and the new folder stops
// waiting: it is removed, or, when something in it cannot go, moved whole
// into `oldDir` (which the next run clears). Only when that fails too does
// it stay, whole, as it was.
bool MoveNewPluginIn(const FsPath& newDir, const FsPath& flashDir, const FsPath& oldDir) {
  if (RenamePath(newDir, flashDir))
    return true;
  const FsPath copyDir = flashDir + u"_copy";
  if (!RemovePath(copyDir, /*recursive=*/true) || !CopyTree(newDir, copyDir) ||
      !RenamePath(copyDir, flashDir)) {
    RemovePath(copyDir, /*recursive=*/true);
    return false;
  }
  if (!RemoveTreeWhole(newDir))
    RenamePath(newDir, JoinPath(oldDir, BaseName(newDir)));
  return true;
}

}  // namespace

bool MoveExtractedEntries(const FsPath& fromDir, const FsPath& toDir) {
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

JobResult PlacePortableFiles(const FsPath& extractDir,
                             const FsPath& appDir,
                             const FsPath& chromeExe,
                             const FsPath& oldExe) {
  // The log numbers of this placement are negative (-21, -22), unlike the
  // results 21 and 22 they report: the sign tells the placement with the
  // browser closed from the staging of a running browser (18, 19) in the
  // log.
  if (!RelocatePath(chromeExe, oldExe)) {
    LogCopyFailed(-21);
    return kResultPortableRenameFailed;
  }
  if (!MoveExtractedEntries(extractDir, appDir)) {
    // Never leave an installation that cannot start: without a new
    // "chrome.exe" in place the old one comes back.
    if (!PathPresent(chromeExe))
      RelocatePath(oldExe, chromeExe);
    LogCopyFailed(-22);
    return kResultPortableCopyFailed;
  }
  return kResultOk;
}

JobResult StagePortableFiles(const FsPath& extractDir, const FsPath& appDir) {
  const FsPath unpacked = JoinPath(extractDir, u"chrome.exe");
  const FsPath staged = JoinPath(appDir, u"new_chrome.exe");
  if (!RelocatePath(unpacked, staged)) {
    LogCopyFailed(18);
    return kResultPortableStageFailed;
  }
  const std::vector<FsPath> newVersionFolders = VersionFoldersToCome(extractDir, appDir);
  if (!MoveExtractedEntries(extractDir, appDir)) {
    // The browser would take over a staged executable whose build is not
    // all there and could not start. The staged executable and what came of
    // the new version folder go again: the browser keeps its own build, and
    // the next run, finding nothing staged, tries anew.
    RemovePath(staged, /*recursive=*/false);
    for (const FsPath& folder : newVersionFolders)
      RemovePath(folder, /*recursive=*/true);
    LogCopyFailed(19);
    return kResultPortableCopyFailedRunning;
  }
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
  // A portable update works in the folder above the updater's own; without
  // that folder there is none it may touch (the working directory is not
  // it), so the job ends before the check.
  FsPath updaterDir;
  if (!LookUpPath(PathKey::ExecutableDir, &updaterDir) && portable)
    return kResultPortableNoExeDir;
  paths.appDir = ParentDir(updaterDir);
  // Check, found, download, hold and trust, confirm.
  const CheckRequest check = {BrowserCheckUrl(updateSites[siteIndex].browserUpdateUrl, switches),
                              browserVersion, BrowserAnswerExpectation(switches)};
  FetchedPackage package = FetchConfirmedPackage(kBrowserJob, check, paths.tempDir);
  if (package.result != kResultOk)
    return package.result;
  paths.packagePath = package.path;
  // The installation, under the upgrade mutex; a stop waits for it.
  InstallationStep installing;
  const ScopedOwnedMutex upgrading = CreateUpgradeMutex();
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
  if (PathPresent(paths.newDir))
    return kResultOk;
  // Left by the last swap; what cannot be removed now only makes the next
  // swap's first move fail, and the new plug-in then waits.
  RemovePath(paths.oldDir, /*recursive=*/true);
  // Check, found, download, hold and trust, confirm.
  const CheckRequest check = {
      FlashCheckUrl(updateSites[siteIndex].flashUpdateUrl, switches, visibleMode), flashVersion,
      FlashAnswerExpectation(switches)};
  FsPath tempDir;
  if (!TempDirectory(&tempDir))
    return kResultNoTempDir;
  const FetchedPackage package = FetchConfirmedPackage(kFlashJob, check, tempDir);
  if (package.result != kResultOk)
    return package.result;
  // Unpacking and the swap, under the upgrade mutex; the package stays held
  // until its process has ended.
  InstallationStep installing;
  const ScopedOwnedMutex upgrading = CreateUpgradeMutex();
  return InstallPlugin(package.path, paths);
}

}  // namespace vorn
