// Process entry of the updater: the startup sequence, the run, shutdown.
#include <windows.h>

#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/startup_win.h"
#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "chrome/installer/setup/auto_update/worker_stop_win.h"
#include "chrome/installer/setup/auto_update/worker_win.h"
#include "support/exit_cleanup.h"
#include "support/files_win.h"
#include "support/switches.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int) {
  using namespace vorn;
  ExitCleanupScope exitCleanup;
  ParseProcessSwitches();
  const SwitchTable& switches = ProcessSwitchTable();
  SetRunMode(switches);

  ScopedOwnedMutex singleton;
  if (!AcquireSingleton(&singleton)) {
    if (visibleMode)
      ShowAlreadyRunning();
    singleton.Reset();
    return kExitAlreadyRunning;
  }

  CreateConfirmationEvents();
  SetBrowserPaths(switches);
  FsPath updaterDir;
  LookUpPath(PathKey::ExecutableDir, &updaterDir);
  SetAbortEventNames();
  SetBrowserVersion(switches);
  RemoveLegacyExecutables(updaterDir);

  if (visibleMode)
    progressWindow = CreatePlacedProgressWindow(instance);
  // Without its window a visible run could neither show anything nor get
  // the confirmations its jobs wait for: it ends at once with "no job ran".
  const bool canRun = !visibleMode || progressWindow != nullptr;
  if (canRun && PrepareWorkerStop())
    workerThread.Reset(StartWorkerThread());
  if (visibleMode && progressWindow != nullptr)
    RunMessageLoop();
  return ShutDown(singleton);
}
