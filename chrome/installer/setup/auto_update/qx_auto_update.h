// The two update jobs: the browser's and the Flash plug-in's. Each runs on
// the worker thread, once per run, and returns its JobResult.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_QX_AUTO_UPDATE_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_QX_AUTO_UPDATE_H_

#include "chrome/installer/setup/auto_update/job_result.h"
#include "support/paths.h"
#include "support/switches.h"

namespace vorn {

class LaunchLine;
class StartedProcess;
struct StartOptions;

// Checks for a newer browser, downloads and verifies it, asks in the
// visible mode, and installs it: through its installer, or for a portable
// installation by unpacking it and moving the files into place.
JobResult BrowserJob(const SwitchTable& switches, int siteIndex);
// The same for the plug-in: unpacked into "PepperFlash_new" and swapped in
// when "pepflashplayer.dll" is not in use.
JobResult FlashJob(const SwitchTable& switches, int siteIndex);

// The normal installation: unless the browser's abort-installer event is
// there (29), the installer at `packagePath` is started with
// "--qx-auto-update" and waited for (5 when it cannot be started, with its
// log line). An installer that needs administrator rights is started again
// through the system's consent prompt in the visible mode; a silent run
// leaves it not started and logs why.
JobResult InstallWithInstaller(const FsPath& packagePath);

// How the jobs start the installer: CreateProcessW, and the shell's
// "runas" start for one that needs administrator rights. Tests put their
// own in place; nullptr puts the system's back.
struct ProcessStarters {
  StartedProcess (*start)(const FsPath& program,
                          const LaunchLine& line,
                          const StartOptions& options);
  StartedProcess (*startElevated)(const FsPath& program,
                                  const LaunchLine& line,
                                  const StartOptions& options);
};
void SetProcessStartersForTesting(const ProcessStarters* starters);

// Moves every top-level entry of `fromDir` into `toDir`: a file to the
// same name (replacing one there), a directory into `toDir` under its own
// name (merged with one there, file by file). Tries every entry; true when
// all moved.
bool MoveExtractedEntries(const FsPath& fromDir, const FsPath& toDir);

// The running updater's own files in a portable installation: its folder
// (below the application folder) and its executable there.
struct UpdaterFiles {
  FsPath dir;
  FsPath exe;
};

// The folder in `appDir` where a placement keeps the files it replaces
// until it is done.
FsPath OldFilesDir(const FsPath& appDir);
// What earlier self-updates left: the executable renamed away (its process
// has ended since), a staged executable never renamed in, the kept files
// of a placement that was cut short. Each goes unless another process
// holds it.
void RemoveUpdaterLeftovers(const FsPath& appDir, const UpdaterFiles& updater);

// The portable placement once the browser is not running, ordered so that
// whenever it ends (a failure, a crash, a kill) the folder holds the old
// build or the new one, each whole, and always a "chrome.exe": the old
// "chrome.exe" must be free to be replaced and is kept as "old_chrome.exe"
// (a hard link, or a copy), else 21 with nothing moved; then every unpacked
// entry but "chrome.exe" moves in, each file that replaces one keeping it
// first, the updater's own folder (the entry named as `updater.dir`) last
// and in it, last of all, a new executable in place of the running one;
// last, the commit: the unpacked "chrome.exe" replaces the old one in one
// step. When anything before the commit fails, everything is undone (the
// old build, browser and updater, as it was, but for files the new build
// added anew) and the result is 22. A plug-in folder in the updater's
// folder of the tree waits as "PepperFlash_new" and is swapped in after
// the commit. Writes the log lines of 21 and 22 (with the numbers -21 and
// -22).
JobResult PlacePortableFiles(const FsPath& extractDir,
                             const FsPath& appDir,
                             const FsPath& chromeExe,
                             const FsPath& oldExe,
                             const UpdaterFiles& updater);

// The portable placement while the browser runs: the other entries first,
// as above (19 when one cannot move), then, last and in one step, the
// unpacked "chrome.exe" as "new_chrome.exe" beside the browser (18 when it
// cannot), so that the browser never finds a staged executable without its
// build. On either failure everything that came is undone, so the browser
// keeps running its own build. A plug-in of the tree waits for the browser.
// Returns kResultOk, 18 or 19 and writes their log lines.
JobResult StagePortableFiles(const FsPath& extractDir,
                             const FsPath& appDir,
                             const UpdaterFiles& updater);

// The plug-in swap: when "pepflashplayer.dll" in `flashDir` can be opened
// for writing, `flashDir` is renamed to `oldDir` and `newDir` takes its
// place. Whatever fails, `flashDir` holds a whole plug-in afterwards, the
// old or the new one, and `newDir` is whole or gone: `flashDir` is only ever
// renamed (when it cannot be, nothing moves and `newDir` waits for the
// browser); a `newDir` that cannot be renamed is copied whole and the copy
// renamed in, and what stays of `newDir` then is moved out of the waiting
// name or left whole; when the new plug-in cannot be put in place at all,
// the old one is renamed back and `newDir` still waits. True when the new
// plug-in is in place.
bool SwapInNewPlugin(const FsPath& flashDir, const FsPath& newDir, const FsPath& oldDir);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_QX_AUTO_UPDATE_H_
