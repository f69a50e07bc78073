/*
 * Gives the shared window and kernel handles their one definition, starting out empty.
 */
#include "chrome/installer/setup/auto_update/run_state_win.h"

namespace vorn {

HWND progressWindow = nullptr;
ScopedKernelHandle workerThread;
ScopedKernelHandle continueEvent;
ScopedKernelHandle cancelEvent;
ScopedKernelHandle restartEvent;

}  // namespace vorn
