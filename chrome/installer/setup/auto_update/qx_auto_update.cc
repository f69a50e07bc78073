// The browser and Flash plug-in update jobs (Windows). Each job reads like
// its numbered steps; the log lines below carry this file's base name.
#include "chrome/installer/setup/auto_update/qx_auto_update.h"

#include <windows.h>

#include <vector>

#include "chrome/installer/setup/auto_update/download_progress_win.h"
#include "chrome/installer/setup/auto_update/install_tag.h"
#include "chrome/installer/setup/auto_update/package_download_win.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/trust_check_win.h"
#include "chrome/installer/setup/auto_update/update_check_win.h"
#include "chrome/installer/setup/auto_update/update_sites.h"
#include "chrome/installer/setup/auto_update/worker_win.h"
#include "support/files_win.h"
#include "support/launch_line.h"
#include "support/log.h"
#include "support/process_win.h"
#include "support/scoped_handle_win.h"
#include "support/switch_names.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {

DottedVersion flashVersion;

namespace {

constexpr char kLogPrefix[] = "VornBrowser Updater: ";
constexpr DWORD kConfirmationTimeoutMs = 86400000;  // 24 hours

// Whether the browser has created the event `name`; only the open matters.
bool EventExists(const std::u16string& name) {
  ScopedKernelHandle event(OpenEventW(SYNCHRONIZE, FALSE, AsWide(name)));
  return event.IsValid();
}

// The upgrade mutex, created with initial ownership and released and closed
// when its owner goes. Whether it was created, already existed (then the
// release fails harmlessly) or could not be made does not matter: it is
// there for the browser to observe.
ScopedOwnedMutex CreateUpgradeMutex() {
  const std::u16string name = u"Global\\" + MakeInstallTag(browserExePath) + u"_under_upgrade";
  return ScopedOwnedMutex(CreateMutexW(nullptr, TRUE, AsWide(name)));
}

// The trust check on the saved package, which from here on is held so that
// no other process can change it before it has run. A package that fails
// the check, or cannot be held, is deleted.
bool CheckAndHoldPackage(const FsPath& packagePath, HeldPackage* held) {
  if (held->Hold(packagePath) && IsPackageTrusted(packagePath))
    return true;
  held->Release();
  RemovePath(packagePath, /*recursive=*/false);
  return false;
}

// What each job posts and returns around its confirmation.
struct ConfirmationCodes {
  NotifyCode downloaded;
  NotifyCode installing;
  JobResult cancelled;
  JobResult waitFailed;
};
constexpr ConfirmationCodes kBrowserConfirmation = {
    kNotifyBrowserDownloaded, kNotifyBrowserInstalling, kResultCancelled, kResultWaitFailed};
constexpr ConfirmationCodes kFlashConfirmation = {kNotifyFlashDownloaded, kNotifyFlashInstalling,
                                                  kResultFlashCancelled, kResultFlashWaitFailed};

// Tells the window the package is ready and waits for the user's answer on
// {continueEvent, cancelEvent}; a stop request (the window went away) also
// ends the wait. The consumed event is reset. kResultOk means install.
JobResult ConfirmInstallation(const ConfirmationCodes& codes, const FsPath& packagePath) {
  PostNotifyText(codes.downloaded, packagePath);
  const HANDLE events[2] = {continueEvent.Get(), cancelEvent.Get()};
  const DWORD waited = WaitForWorkerObjects(events, 2, kConfirmationTimeoutMs);
  if (waited == WAIT_OBJECT_0) {
    ResetEvent(continueEvent.Get());
    PostNotify(codes.installing, 0);
    return kResultOk;
  }
  if (waited == WAIT_OBJECT_0 + 1) {
    ResetEvent(cancelEvent.Get());
    return codes.cancelled;
  }
  return waited == kWaitStopped ? kExitWindowClosed : codes.waitFailed;
}

// Step 12 of either job: kResultOk when the job goes on to install, after
// the user's yes in the visible mode; a stop that came meanwhile ends the
// run before the installation begins.
JobResult ConfirmIfVisible(const ConfirmationCodes& codes, const FsPath& packagePath) {
  if (visibleMode) {
    const JobResult confirmed = ConfirmInstallation(codes, packagePath);
    if (confirmed != kResultOk)
      return confirmed;
  }
  return WorkerMustStop() ? kExitWindowClosed : kResultOk;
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

// Step 14: the browser's own installer, unless the browser asked that none
// run now.
JobResult InstallWithInstaller(const FsPath& packagePath) {
  if (EventExists(abortInstallerEventName))
    return kResultAbortedByBrowser;
  LaunchLine line(packagePath);
  line.AddSwitch(kSwitchQxAutoUpdate);
  StartOptions options;
  options.waitForExit = true;
  if (!StartProcess(packagePath, line, options).WasStarted()) {
    VORN_LOG(kLogError) << kLogPrefix
                        << "installer failed  to start last error=" << LogHex(GetLastError());
    return kResultInstallerNotStarted;
  }
  return kResultOk;
}

// P3: version folders of builds older than the running one go.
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

// P9: the browser runs, so its executable stays; the new one is staged as
// "new_chrome.exe" for the browser to take over.
JobResult StagePortableFiles(const FsPath& extractDir, const FsPath& appDir) {
  const FsPath unpacked = JoinPath(extractDir, u"chrome.exe");
  if (!RelocatePath(unpacked, JoinPath(appDir, u"new_chrome.exe"))) {
    LogCopyFailed(18);
    return kResultPortableStageFailed;
  }
  if (!MoveExtractedEntries(extractDir, appDir)) {
    LogCopyFailed(19);
    return kResultPortableCopyFailedRunning;
  }
  return kResultOk;
}

// Step 15, P1 to P10. `held` is the package, released once its process has
// unpacked it.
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
  const bool browserRunning = EventExists(u"Global\\" + MakeInstallTag(browserExePath));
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

// Steps 14 to 16, with the upgrade mutex held.
JobResult InstallPlugin(const FsPath& packagePath, const FlashPaths& paths) {
  if (EventExists(abortPepperEventName))
    return kResultFlashAbortedByBrowser;
  // Unpacked straight into the new plug-in folder; step 4 returned when it
  // existed, so it is not cleared first.
  if (!RunSelfExtractor(packagePath, paths.newDir)) {
    VORN_LOG(kLogError) << kLogPrefix << "pepper flash installer failed  to start last error="
                        << LogHex(GetLastError());
    return kResultFlashInstallerNotStarted;
  }
  SwapInNewPlugin(paths.flashDir, paths.newDir, paths.oldDir);
  return kResultOk;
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

bool SwapInNewPlugin(const FsPath& flashDir, const FsPath& newDir, const FsPath& oldDir) {
  // A plug-in file that cannot be opened for writing is loaded by a running
  // browser (or missing): the new folder waits for the browser.
  if (!CanOpenForWriting(JoinPath(flashDir, u"pepflashplayer.dll")))
    return false;
  if (!RelocatePath(flashDir, oldDir))
    return false;
  if (RelocatePath(newDir, flashDir))
    return true;
  // The second move failed: what it left at `flashDir` (a partial copy)
  // goes, and the old plug-in comes back. The new folder stays waiting.
  RemovePath(flashDir, /*recursive=*/true);
  if (!PathPresent(flashDir))
    RelocatePath(oldDir, flashDir);
  return false;
}

JobResult BrowserJob(const SwitchTable& switches, int siteIndex) {
  // 1-3: nothing to do while a staged executable waits; portable updating
  // needs the browser to be the "chrome.exe" of its folder.
  const bool portable = switches.IsSwitchGiven(kSwitchPortable);
  if (PathPresent(newChromeExePath))
    return kResultOk;
  if (portable && !SamePath(chromeExePath, browserExePath))
    return kResultPortableNotChromeExe;
  // 4-5: the folders, then the check.
  BrowserPaths paths;
  if (!TempDirectory(&paths.tempDir))
    return kResultNoTempDir;
  FsPath updaterDir;
  LookUpPath(PathKey::ExecutableDir, &updaterDir);
  paths.appDir = ParentDir(updaterDir);
  const CheckOutcome check = RunUpdateCheck(
      kBrowserUpdate, BrowserCheckUrl(updateSites[siteIndex].browserUpdateUrl, switches),
      browserVersion);
  if (!check.HasOffer())
    return check.result;
  // 6-10: the download.
  PostNotifyText(kNotifyBrowserFound, check.offer.offeredVersion);
  const DownloadOutcome download =
      DownloadPackage(check.offer, kBrowserUpdate, &OnBrowserDownloadProgress, paths.tempDir);
  if (download.result != kResultOk)
    return download.result;
  paths.packagePath = download.packagePath;
  // 11: the trust check; the package stays held until it has run.
  HeldPackage held;
  if (!CheckAndHoldPackage(paths.packagePath, &held))
    return kResultUntrusted;
  // 12: the user's confirmation, in the visible mode only; a silent run
  // installs without asking.
  const JobResult confirmed = ConfirmIfVisible(kBrowserConfirmation, paths.packagePath);
  if (confirmed != kResultOk)
    return confirmed;
  // 13-16: the installation, under the upgrade mutex; a stop waits for it.
  InstallationStep installing;
  const ScopedOwnedMutex upgrading = CreateUpgradeMutex();
  return portable ? InstallPortable(switches, paths, &held)
                  : InstallWithInstaller(paths.packagePath);
}

JobResult FlashJob(const SwitchTable& switches, int siteIndex) {
  // 1-5: the installed version, and a plug-in still waiting from before.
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
  RemovePath(paths.oldDir, /*recursive=*/true);
  // 6-8: the check.
  const std::u16string checkUrl =
      FlashCheckUrl(updateSites[siteIndex].flashUpdateUrl, switches, visibleMode);
  FsPath tempDir;
  if (!TempDirectory(&tempDir))
    return kResultNoTempDir;
  const CheckOutcome check = RunUpdateCheck(kFlashUpdate, checkUrl, flashVersion);
  if (!check.HasOffer())
    return check.result;
  // 9-11: the download and the trust check.
  PostNotifyText(kNotifyFlashFound, check.offer.offeredVersion);
  const DownloadOutcome download =
      DownloadPackage(check.offer, kFlashUpdate, &OnFlashDownloadProgress, tempDir);
  if (download.result != kResultOk)
    return download.result;
  HeldPackage held;
  if (!CheckAndHoldPackage(download.packagePath, &held))
    return kResultFlashUntrusted;
  // 12: unlike the browser job, an answer given before the question does
  // not count.
  if (visibleMode) {
    ResetEvent(continueEvent.Get());
    ResetEvent(cancelEvent.Get());
  }
  const JobResult confirmed = ConfirmIfVisible(kFlashConfirmation, download.packagePath);
  if (confirmed != kResultOk)
    return confirmed;
  // 13-17: unpacking and the swap, under the upgrade mutex.
  InstallationStep installing;
  const ScopedOwnedMutex upgrading = CreateUpgradeMutex();
  return InstallPlugin(download.packagePath, paths);
}

}  // namespace vorn
