#include "chrome/installer/setup/auto_update/shared_job_steps_win.h"

#include <windows.h>

#include "chrome/installer/setup/auto_update/download_progress_win.h"
#include "chrome/installer/setup/auto_update/notify_post_win.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/trust_check_win.h"
#include "chrome/installer/setup/auto_update/update_check_win.h"
#include "chrome/installer/setup/auto_update/worker_stop_win.h"
#include "support/files_win.h"

namespace vorn {

const JobProfile kBrowserJob = {
    kBrowserUpdate,           &OnBrowserDownloadProgress, kNotifyBrowserFound,
    kNotifyBrowserDownloaded, kNotifyBrowserInstalling,   kResultUntrusted,
    kResultCancelled,         kResultWaitFailed,          /*clearsAnswersFirst=*/false,
};

const JobProfile kFlashJob = {
    kFlashUpdate,           &OnFlashDownloadProgress, kNotifyFlashFound,
    kNotifyFlashDownloaded, kNotifyFlashInstalling,   kResultFlashUntrusted,
    kResultFlashCancelled,  kResultFlashWaitFailed,   /*clearsAnswersFirst=*/true,
};

namespace {

constexpr DWORD kConfirmationTimeoutMs = 86400000;  // 24 hours

// The trust check on the saved package, which from here on is held so that
// no other process can change it before it has run. A package that fails
// the check, or cannot be held, is deleted.
bool CheckAndHoldPackage(const FsPath& packagePath, HeldPackage* held) {
  if (held->Hold(packagePath) && IsPackageTrusted(packagePath))
    return true;
  held->Release();
  RemovePath(packagePath, /*recursive=*/false);
  return false;
}

JobResult AskForConfirmation(const JobProfile& job, const FsPath& packagePath) {
  if (job.clearsAnswersFirst) {
    ResetEvent(continueEvent.Get());
    ResetEvent(cancelEvent.Get());
  }
  PostNotifyText(job.downloaded, packagePath);
  const HANDLE events[2] = {continueEvent.Get(), cancelEvent.Get()};
  const DWORD waited = WaitForWorkerObjects(events, 2, kConfirmationTimeoutMs);
  if (waited == WAIT_OBJECT_0) {
    ResetEvent(continueEvent.Get());
    PostNotify(job.installing, 0);
    return kResultOk;
  }
  if (waited == WAIT_OBJECT_0 + 1) {
    ResetEvent(cancelEvent.Get());
    return job.cancelled;
  }
  return waited == kWaitStopped ? kExitWindowClosed : job.waitFailed;
}

}  // namespace

JobResult ConfirmIfVisible(const JobProfile& job, const FsPath& packagePath) {
  if (visibleMode) {
    const JobResult confirmed = AskForConfirmation(job, packagePath);
    if (confirmed != kResultOk)
      return confirmed;
  }
  return WorkerMustStop() ? kExitWindowClosed : kResultOk;
}

FetchedPackage FetchConfirmedPackage(const JobProfile& job,
                                     const CheckRequest& check,
                                     const FsPath& tempDir) {
  FetchedPackage fetched;
  // The check: an offer of a newer build, or the job's result.
  fetched.check = RunUpdateCheck(job.exchange, check.url, check.current);
  if (!fetched.check.HasOffer()) {
    fetched.result = fetched.check.result;
    return fetched;
  }
  // Found: the offered version, as the service wrote it.
  PostNotifyText(job.found, fetched.check.offer.offeredVersion);
  // The download, saved in the temporary directory.
  const DownloadOutcome download =
      DownloadPackage(fetched.check.offer, job.exchange, job.downloadProgress, tempDir);
  if (download.result != kResultOk) {
    fetched.result = download.result;
    return fetched;
  }
  fetched.path = download.packagePath;
  // Hold and trust: the package stays held until it has run.
  if (!CheckAndHoldPackage(fetched.path, &fetched.held)) {
    fetched.result = job.untrusted;
    return fetched;
  }
  // Confirm, in the visible mode only.
  fetched.result = ConfirmIfVisible(job, fetched.path);
  return fetched;
}

}  // namespace vorn
