// The Windows handles of the process-wide run state (see run_state.h).
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_WIN_H_

#include <windows.h>

#include "chrome/installer/setup/auto_update/run_state.h"

namespace vorn {

extern HWND progressWindow;   // null in the silent mode
extern HANDLE workerThread;
extern HANDLE continueEvent;  // "Global\vornbrowser_updater_continue_or_cancel_0"
extern HANDLE cancelEvent;    // "Global\vornbrowser_updater_continue_or_cancel_1"
extern HANDLE restartEvent;   // opened by the dialog; null until then

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_WIN_H_
