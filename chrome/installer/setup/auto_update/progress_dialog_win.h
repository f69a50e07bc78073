// The progress window of the visible mode: the dialog procedure of template
// 108. It applies the rules of dialog_rules.h to the real controls and meets
// the worker only through posted kUpdaterNotify messages, continueEvent and
// cancelEvent, and the browser only through its restart event.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_PROGRESS_DIALOG_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_PROGRESS_DIALOG_WIN_H_

#include <windows.h>

namespace vorn {

// Returns TRUE for the initialisation, the destruction and the handled
// commands, the white background brush for WM_CTLCOLORLISTBOX, and FALSE
// for every kUpdaterNotify and every message it leaves to the dialog
// manager. One dialog per process: it keeps its state in a process-wide
// record from WM_INITDIALOG to WM_DESTROY.
//
// The destruction asks a still running worker to stop (RequestWorkerStop;
// the process then exits with kExitWindowClosed), then sets cancelEvent,
// and posts the quit message.
INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The modeless progress dialog from template 108 of `instance`, without
// owner window; null when it cannot be created.
HWND CreateProgressDialog(HINSTANCE instance);

// Opens the browser's event "Global\<install tag>_updater_need_restart"
// with the right to set it only, unless restartEvent is already open.
// Leaves restartEvent null while the browser has not created the event.
void OpenRestartEvent();

// The shell call that shows a file selected in its folder; receives the
// parameters for explorer.exe. Tests replace it to see the call.
using ExplorerLauncher = void (*)(const wchar_t* parameters);
// Null restores the real call (ShellExecuteW with the verb "open").
void SetExplorerLauncherForTesting(ExplorerLauncher launcher);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_PROGRESS_DIALOG_WIN_H_
