#include "chrome/installer/setup/auto_update/run_state_win.h"

namespace vorn {

HWND progressWindow = nullptr;
HANDLE workerThread = nullptr;
HANDLE continueEvent = nullptr;
HANDLE cancelEvent = nullptr;
HANDLE restartEvent = nullptr;

}  // namespace vorn
