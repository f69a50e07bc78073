#include "chrome/installer/setup/auto_update/startup_win.h"

#include <commctrl.h>

#include "chrome/installer/setup/auto_update/install_tag.h"
#include "chrome/installer/setup/auto_update/message_catalogue.h"
#include "chrome/installer/setup/auto_update/progress_dialog_win.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/startup_rules.h"
#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "chrome/installer/setup/auto_update/worker_stop.h"
#include "support/dotted_version.h"
#include "support/files_win.h"
#include "support/switch_names.h"
#include "support/text_win.h"

namespace vorn {

namespace {
constexpr int kProgressDialogTemplate = 108;
}  // namespace

void SetRunMode(const SwitchTable& switches) {
  visibleMode = switches.IsSwitchGiven(kSwitchQxCheckUpdate);
  currentLanguage = LanguageFromSwitch(switches.SwitchAscii(kSwitchLang));
}

bool AcquireSingleton(HANDLE* mutex) {
  *mutex = CreateMutexW(nullptr, FALSE, kSingletonMutexName);
  return *mutex != nullptr && WaitForSingleObject(*mutex, 0) == WAIT_OBJECT_0;
}

void ReleaseSingleton(HANDLE mutex) {
  if (mutex == nullptr)
    return;
  // Also after an abandoned wait, which made this process the owner.
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

void ShowAlreadyRunning() {
  MessageBoxW(nullptr, AsWide(GetText(kTextAlreadyRunning)), AsWide(GetText(kTextTitle)), MB_OK);
}

void CreateConfirmationEvents() {
  continueEvent = CreateEventW(nullptr, TRUE, FALSE, kContinueEventName);
  cancelEvent = CreateEventW(nullptr, TRUE, FALSE, kCancelEventName);
}

void SetBrowserPaths(const SwitchTable& switches) {
  browserExePath = switches.SwitchPath(kSwitchRealExePath);
  const FsPath browserDir = ParentDir(browserExePath);
  chromeExePath = JoinPath(browserDir, u"chrome.exe");
  newChromeExePath = JoinPath(browserDir, u"new_chrome.exe");
}

void SetAbortEventNames() {
  const std::u16string tag = MakeInstallTag(browserExePath);
  abortInstallerEventName = u"Global\\" + tag + u"_updater_abort_installer";
  abortPepperEventName = u"Global\\" + tag + u"_updater_abort_pepper";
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
  HWND window = CreateDialogParamW(instance, MAKEINTRESOURCEW(kProgressDialogTemplate), nullptr,
                                   &ProgressDialogProc, 0);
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

int ShutDown(HANDLE singleton) {
  if (continueEvent != nullptr)
    CloseHandle(continueEvent);
  if (cancelEvent != nullptr)
    CloseHandle(cancelEvent);
  DWORD exitCode = kResultUpToDate;
  if (workerThread != nullptr) {
    // A failed wait would leave the thread running, and its "exit code"
    // would read STILL_ACTIVE (259): keep 4 then.
    DWORD workerResult = 0;
    if (WaitForSingleObject(workerThread, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeThread(workerThread, &workerResult)) {
      exitCode = workerResult;
    }
    CloseHandle(workerThread);
  }
  // The window went while the worker ran: whatever the worker did after
  // the stop (finishing an installation step), the run counts as closed.
  if (WorkerStopRequested())
    exitCode = kExitWindowClosed;
  if (restartEvent != nullptr)
    CloseHandle(restartEvent);
  ReleaseSingleton(singleton);
  return static_cast<int>(exitCode);
}

}  // namespace vorn
