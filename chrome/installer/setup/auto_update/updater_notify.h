// The message by which the worker reports to the progress window, and the
// job results that travel with it and end the process.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATER_NOTIFY_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATER_NOTIFY_H_

#include "chrome/installer/setup/auto_update/job_result.h"

namespace vorn {

// WM_USER + 5000. wParam is a NotifyCode, lParam its value: a heap
// char16_t string (allocated with new[], owned by the window from the
// moment it is posted), an integer, or 0.
constexpr unsigned kUpdaterNotify = 0x0400 + 5000;

enum NotifyCode : int {
  kNotifyBrowserVersion = 0,     // heap string: the "version" switch
  kNotifyConnecting = 1,         // none
  kNotifyBrowserFound = 2,       // heap string: the offered version
  kNotifyBrowserProgress = 3,    // integer 0 to 100
  kNotifyBrowserDownloaded = 4,  // heap string: the installer's path
  kNotifyBrowserInstalling = 5,  // none
  kNotifyBrowserResult = 6,      // integer: the browser job's JobResult
  kNotifyFlashVersion = 7,       // heap string: the "pepper-version" switch
  kNotifyFlashChecking = 8,      // none
  kNotifyFlashFound = 9,         // heap string: the offered version
  kNotifyFlashProgress = 10,     // integer 0 to 100
  kNotifyFlashDownloaded = 11,   // heap string: the package's path
  kNotifyFlashInstalling = 12,   // none
  kNotifyFlashResult = 13,       // integer: the Flash job's JobResult
  kNotifyAllDone = 14,           // none
};

// Process exit codes besides the job results.
constexpr int kExitAlreadyRunning = 99;
constexpr int kExitWindowClosed = 1;

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATER_NOTIFY_H_
