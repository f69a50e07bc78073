#include "chrome/installer/setup/auto_update/startup_win.h"

#include <commctrl.h>

#include <utility>

#include "chrome/installer/setup/auto_update/install_tag.h"
#include "chrome/installer/setup/auto_update/message_catalogue.h"
#include "chrome/installer/setup/auto_update/progress_dialog_win.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/startup_rules.h"
#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "chrome/installer/setup/auto_update/worker_stop_win.h"
#include "support/dotted_version.h"
#include "support/files_win.h"
#include "support/switch_names.h"
#include "support/text_win.h"

namespace vorn {

void SetRunMode(const SwitchTable& switches) {
  visibleMode = switches.IsSwitchGiven(kSwitchQxCheckUpdate);
  currentLanguage = LanguageFromSwitch(switches.SwitchAscii(kSwitchLang));
}

bool AcquireSingleton(ScopedOwnedMutex* singleton) {
  ScopedKernelHandle mutex(CreateMutexW(nullptr, FALSE, kSingletonMutexName));
  if (!mutex)
    return false;
  const DWORD wait = WaitForSingleObject(mutex.Get(), 0);
  // Also an abandoned wait makes this thread the owner, which must release.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
    singleton->Reset(mutex.Release());
  return wait == WAIT_OBJECT_0;
}

void ShowAlreadyRunning() {
  MessageBoxW(nullptr, AsWide(GetText(kTextAlreadyRunning)), AsWide(GetText(kTextTitle)), MB_OK);
}

void CreateConfirmationEvents() {
  continueEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, kContinueEventName));
  cancelEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, kCancelEventName));
}

void SetBrowserPaths(const SwitchTable& switches) {
  browserExePath = switches.SwitchPath(kSwitchRealExePath);
  const FsPath browserDir = ParentDir(browserExePath);
  chromeExePath = JoinPath(browserDir, u"chrome.exe");
  newChromeExePath = JoinPath(browserDir, u"new_chrome.exe");
}

void SetAbortEventNames() {
  InstallObjectNames names = MakeInstallObjectNames(browserExePath);
  abortInstallerEventName = std::move(names.abortInstaller);
  abortPepperEventName = std::move(names.abortPepper);
}

void SetBrowserVersion(const SwitchTable& switches) {
  browserVersion = ParseDottedVersion(switches.SwitchAscii(kSwitchVersion));
}

void RemoveLegacyExecutables(const FsPath& updaterDir) {
  if (!ShouldRemoveLegacyExecutables(browserVersion))
    return;
  // An empty updaterDir (the lookup failed) must not turn into the working
  // directory's files.
  if (updaterDir.empty())
    return;
  const FsPath appDir = ParentDir(updaterDir);
  for (const char16_t* name : kLegacyExecutables) {
    RemovePath(JoinPath(appDir, name), false);
  }
}

HWND CreatePlacedProgressWindow(HINSTANCE instance) {
  InitCommonControls();
  HWND window = CreateProgressDialog(instance);
  if (window != nullptr)
    PlaceInMiddleOfDesktop(window);
  return window;
}

void PlaceInMiddleOfDesktop(HWND window) {
  RECT desktop{};
  RECT dialog{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  GetWindowRect(window, &dialog);
  const ScreenPoint origin =
      CenteredOrigin({desktop.left, desktop.top, desktop.right, desktop.bottom},
                     {dialog.left, dialog.top, dialog.right, dialog.bottom});
  // A null insert-after window is HWND_TOP.
  SetWindowPos(window, nullptr, origin.x, origin.y, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE);
}

void RunMessageLoop() {
  MSG message;
  // GetMessageW gives -1 when it fails; looping on would spin for ever.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

namespace {

// The worker's stop is cooperative, and a call that waits on a silent
// connection (the site probe, a name look-up) is not ended by it. So that
// the user who closed the window is not left with an invisible updater
// that holds the single-instance mutex, the main thread finishes the run
// itself when the worker has not ended this long after the stop.
constexpr DWORD kStopGraceMs = 1000;

// Ends the process with kExitWindowClosed while the worker is stuck
// outside any installation step: the rest of the shutdown first (the
// confirmation events are closed already), so that the next updater meets
// a released mutex, not an abandoned one. No thread is terminated on its
// own. TerminateProcess rather than ExitProcess: the latter would run the
// runtime's and the DLLs' exit code (WinINet's among them) in a process
// whose worker was stopped in the middle of a call and may hold their
// locks; nothing of this program needs that code (log lines are flushed as
// they are written).
[[noreturn]] void EndWithoutTheWorker(ScopedOwnedMutex& singleton) {
  restartEvent.Reset();
  singleton.Reset();
  TerminateProcess(GetCurrentProcess(), kExitWindowClosed);
  // TerminateProcess of the calling process does not return.
  for (;;)
    Sleep(INFINITE);
}

}  // namespace

int ShutDown(ScopedOwnedMutex& singleton) {
  continueEvent.Reset();
  cancelEvent.Reset();
  DWORD exitCode = kResultUpToDate;
  if (workerThread) {
    if (WorkerStopRequested() && !WaitForStoppedWorker(workerThread.Get(), kStopGraceMs))
      EndWithoutTheWorker(singleton);
    // A failed wait would leave the thread running, and its "exit code"
    // would read STILL_ACTIVE (259): keep 4 then.
    DWORD workerResult = 0;
    if (WaitForSingleObject(workerThread.Get(), INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeThread(workerThread.Get(), &workerResult)) {
      exitCode = workerResult;
    }
    workerThread.Reset();
  }
  // The window went while the worker ran: whatever the worker did after
  // the stop (finishing an installation step), the run counts as closed.
  if (WorkerStopRequested())
    exitCode = kExitWindowClosed;
  restartEvent.Reset();
  singleton.Reset();
  return static_cast<int>(exitCode);
}

}  // namespace vorn
