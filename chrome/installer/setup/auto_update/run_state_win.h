// The Windows handles of the process-wide run state (see run_state.h). The
// kernel handles have scoped owners: shutdown closes each one by resetting
// it, in its order, and whatever is left is closed as the process exits.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_WIN_H_

#include <windows.h>

#include "chrome/installer/setup/auto_update/run_state.h"
#include "support/scoped_handle_win.h"

namespace vorn {

extern HWND progressWindow;  // null in the silent mode
extern ScopedKernelHandle workerThread;
extern ScopedKernelHandle continueEvent;  // "Global\vornbrowser_updater_continue_or_cancel_0"
extern ScopedKernelHandle cancelEvent;    // "Global\vornbrowser_updater_continue_or_cancel_1"
extern ScopedKernelHandle restartEvent;   // opened by the dialog; invalid until then

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_WIN_H_
