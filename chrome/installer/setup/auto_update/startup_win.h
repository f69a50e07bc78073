// The steps of the updater's startup sequence and shutdown, called in order
// by wWinMain (main_win.cc).
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_STARTUP_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_STARTUP_WIN_H_

#include <windows.h>

#include "support/paths.h"
#include "support/scoped_handle_win.h"
#include "support/switches.h"

namespace vorn {

constexpr wchar_t kSingletonMutexName[] = L"Global\\vornbrowser_updater_singleton";
constexpr wchar_t kContinueEventName[] = L"Global\\vornbrowser_updater_continue_or_cancel_0";
constexpr wchar_t kCancelEventName[] = L"Global\\vornbrowser_updater_continue_or_cancel_1";

// visibleMode and currentLanguage from the switches.
void SetRunMode(const SwitchTable& switches);

// Creates or opens the singleton mutex without taking it, then tries to
// own it with a zero time-out. True only when it was owned at once; an
// abandoned, timed-out or failed wait, or no handle at all, means another
// updater runs. Whenever the wait made this thread the owner (also the
// abandoned wait) `*singleton` holds the mutex, and resetting it releases
// and closes it; a mutex never owned is closed before the return.
bool AcquireSingleton(ScopedOwnedMutex* singleton);

// The visible mode's answer to a second instance: a message box without
// owner, caption kTextTitle, text kTextAlreadyRunning, only OK.
void ShowAlreadyRunning();

// continueEvent and cancelEvent: manual reset, initially not signalled.
void CreateConfirmationEvents();

// browserExePath, chromeExePath and newChromeExePath from "real-exe-path".
void SetBrowserPaths(const SwitchTable& switches);
// The InstallTag and the two abort event names built from it.
void SetAbortEventNames();
// browserVersion from the ASCII value of "version", kept also when invalid.
void SetBrowserVersion(const SwitchTable& switches);

// Removes, ignoring failures, the executables that browser versions up to
// 1.3.7.17 left in the folder above `updaterDir`, when browserVersion is
// above that.
void RemoveLegacyExecutables(const FsPath& updaterDir);

// Initialises the common controls and creates the modeless progress dialog
// (CreateProgressDialog) centred on the desktop and shown; null when it
// cannot be created.
HWND CreatePlacedProgressWindow(HINSTANCE instance);
// Moves `window` to the middle of the desktop without resizing it, on top
// of the window order, and shows it.
void PlaceInMiddleOfDesktop(HWND window);

// Fetches and dispatches every message of the thread until the quit
// message (or until fetching fails). No dialog keyboard handling.
void RunMessageLoop();

// Closes the events, waits for the worker, takes its result (4 when there
// is none; kExitWindowClosed when the window went while the worker ran),
// closes the thread and restartEvent, releases the singleton and returns
// the exit code. After a stop the wait is bounded: a worker that has not
// ended about a second later and is in no installation step is left
// behind, and the process ends here with kExitWindowClosed once
// restartEvent and the singleton are released (WaitForStoppedWorker).
int ShutDown(ScopedOwnedMutex& singleton);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_STARTUP_WIN_H_
