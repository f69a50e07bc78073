#include "chrome/installer/setup/auto_update/worker_win.h"

#include <process.h>

#include "chrome/installer/setup/auto_update/notify_post_win.h"
#include "chrome/installer/setup/auto_update/qx_auto_update.h"
#include "chrome/installer/setup/auto_update/run_state.h"
#include "chrome/installer/setup/auto_update/update_sites.h"
#include "chrome/installer/setup/auto_update/worker_stop_win.h"
#include "support/switch_names.h"

namespace vorn {
namespace {

JobFunction browserJob = &BrowserJob;
JobFunction flashJob = &FlashJob;

unsigned __stdcall WorkerThreadProc(void*) {
  const unsigned result = WorkerMain();
  // Every way out of the run (RunWorker marks its normal end itself).
  MarkWorkerFinished();
  return result;
}

// The run's last notification. The worker counts as finished before it is
// posted: in the visible mode the notification may destroy the window at
// once, and a stop requested by that destruction must not turn the
// result into kExitWindowClosed.
unsigned FinishRun(JobResult result) {
  MarkWorkerFinished();
  PostNotify(kNotifyAllDone, 0);
  return static_cast<unsigned>(result);
}

}  // namespace

void SetJobFunctions(JobFunction browser, JobFunction flash) {
  browserJob = browser != nullptr ? browser : &BrowserJob;
  flashJob = flash != nullptr ? flash : &FlashJob;
}

HANDLE StartWorkerThread() {
  return reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, &WorkerThreadProc, nullptr, 0, nullptr));
}

unsigned WorkerMain() {
  return RunWorker(ProcessSwitchTable());
}

unsigned RunWorker(const SwitchTable& switches) {
  const bool runBrowser = visibleMode || switches.IsSwitchGiven(kSwitchVersion);
  const bool runFlash = visibleMode || switches.IsSwitchGiven(kSwitchPepperVersion);

  if (runBrowser) {
    PostNotifyText(kNotifyBrowserVersion, switches.SwitchWide(kSwitchVersion));
    PostNotify(kNotifyConnecting, 0);
  }
  // The probe runs even when no job will: it is part of every run.
  const int siteIndex = SelectUpdateSite();
  if (WorkerMustStop())
    return kExitWindowClosed;

  JobResult result = kResultUpToDate;
  if (runBrowser) {
    result = browserJob(switches, siteIndex);
    if (WorkerMustStop())
      return kExitWindowClosed;
    PostNotify(kNotifyBrowserResult, result);
    if (result != kResultUpToDate) {
      // Installed, failed or cancelled: the plug-in waits for another run.
      return FinishRun(result);
    }
  }
  if (runFlash) {
    result = flashJob(switches, siteIndex);
    if (!visibleMode)
      return result;
    if (WorkerMustStop())
      return kExitWindowClosed;
    PostNotify(kNotifyFlashResult, result);
  }
  return FinishRun(result);
}

}  // namespace vorn
