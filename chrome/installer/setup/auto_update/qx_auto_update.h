// The two update jobs: the browser's and the Flash plug-in's. Each runs on
// the worker thread, once per run, and returns its JobResult.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_QX_AUTO_UPDATE_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_QX_AUTO_UPDATE_H_

#include "chrome/installer/setup/auto_update/job_result.h"
#include "support/paths.h"
#include "support/switches.h"

namespace vorn {

// Checks for a newer browser, downloads and verifies it, asks in the
// visible mode, and installs it: through its installer, or for a portable
// installation by unpacking it and moving the files into place.
JobResult BrowserJob(const SwitchTable& switches, int siteIndex);
// The same for the plug-in: unpacked into "PepperFlash_new" and swapped in
// when "pepflashplayer.dll" is not in use.
JobResult FlashJob(const SwitchTable& switches, int siteIndex);

// Moves every top-level entry of `fromDir` into `toDir`: a file to the
// same name (replacing one there), a directory into `toDir` under its own
// name (merged with one there). Tries every entry; true when all moved.
bool MoveExtractedEntries(const FsPath& fromDir, const FsPath& toDir);

// The portable move once the browser is not running: "chrome.exe" to
// "old_chrome.exe", then the unpacked entries into `appDir`. When that
// second move fails and leaves no "chrome.exe", the old one is moved back
// so the browser can still start. Returns kResultOk, 21 or 22 and writes
// their log lines (with the numbers -21 and -22).
JobResult PlacePortableFiles(const FsPath& extractDir,
                             const FsPath& appDir,
                             const FsPath& chromeExe,
                             const FsPath& oldExe);

// The portable move while the browser runs: the unpacked "chrome.exe" is
// staged as "new_chrome.exe" beside the browser (18 when it cannot be), then
// the other entries move into `appDir`. When they cannot all move (19), the
// staged executable and the new version folders that came are removed
// again, so the browser keeps running its own build. Returns kResultOk, 18
// or 19 and writes their log lines.
JobResult StagePortableFiles(const FsPath& extractDir, const FsPath& appDir);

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
