#include "chrome/installer/setup/auto_update/shared_job_steps_win.h"

#include <windows.h>

#include <utility>

#include "chrome/installer/setup/auto_update/answer_check_win.h"
#include "chrome/installer/setup/auto_update/download_progress_win.h"
#include "chrome/installer/setup/auto_update/notify_post_win.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/trust_check_win.h"
#include "chrome/installer/setup/auto_update/update_check_win.h"
#include "chrome/installer/setup/auto_update/worker_stop_win.h"
#include "support/files_win.h"
#include "support/log.h"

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
constexpr char kLogPrefix[] = "VornBrowser Updater: ";

// With answer keys the check's signed answer must vouch for this client
// and for what the check read, whatever that is (an offer, "up to date",
// no location): an unsigned "up to date" is no more believed than an
// offer. Only an answer of an accepted status is looked at; the other
// results stand as they are. kResultOk to go on, with the statement in
// `fetched->signedAnswer`; or the job's refusal, with the rule that failed
// in the log. Without keys, kResultOk.
JobResult AcceptSignedAnswer(const JobProfile& job,
                             const CheckRequest& check,
                             FetchedPackage* fetched) {
  const CheckAnswer& answer = fetched->check.answer;
  if (!AnswersRequired() || !answer.answered || !IsAcceptedCheckStatus(answer.status))
    return kResultOk;
  AnswerStatement statement;
  const AnswerVerdict verdict = VerifyCheckAnswer(
      job.exchange.answerHeader, fetched->check.rawHeaders, answer, check.answer, &statement);
  if (verdict != AnswerVerdict::kAccepted) {
    VORN_LOG(kLogError) << kLogPrefix << "answer refused: " << AnswerVerdictText(verdict);
    return job.exchange.answerRefused;
  }
  fetched->signedAnswer = std::move(statement);
  return kResultOk;
}

// The download, no longer than a signed answer's package: a body that runs
// past it is no package of the answer's, so untrusted.
DownloadOutcome DownloadOffer(const JobProfile& job,
                              const FetchedPackage& fetched,
                              const FsPath& tempDir) {
  const std::optional<AnswerStatement>& signedAnswer = fetched.signedAnswer;
  DownloadOutcome download =
      DownloadPackage(fetched.check.offer, job.exchange, job.downloadProgress, tempDir,
                      signedAnswer ? SignedBodyLimit(*signedAnswer) : 0,
                      /*hashBody=*/signedAnswer.has_value());
  if (download.tooLong && signedAnswer) {
    VORN_LOG(kLogError) << kLogPrefix << "package refused: longer than the signed size";
    download.result = job.untrusted;
  }
  return download;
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

bool CheckAndHoldPackage(const FsPath& packagePath,
                         const std::optional<AnswerStatement>& signedAnswer,
                         HeldPackage* held,
                         const std::optional<PackageDigest>& written) {
  bool passed = held->IsHeld() || held->Hold(packagePath);
  if (!passed) {
    // Not a verdict on the package: another process kept it open (or it
    // went). Logged, unlike a package that fails the trust check, so that
    // the two can be told apart.
    VORN_LOG(kLogError) << kLogPrefix
                        << "package could not be held last error=" << LogHex(GetLastError());
  }
  // The digest of the bytes as they were written is the held file's (see
  // DownloadPackage); without one the held file is read.
  if (passed && signedAnswer &&
      !(written ? PackageMatchesStatement(*signedAnswer, written->size, written->sha256)
                : IsSignedPackage(packagePath, *signedAnswer))) {
    VORN_LOG(kLogError) << kLogPrefix << "package refused: not the signed size and SHA-256";
    passed = false;
  }
  if (passed && IsPackageTrusted(packagePath))
    return true;
  held->Release();
  RemovePath(packagePath, /*recursive=*/false);
  return false;
}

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
  // The signed answer, before anything is downloaded.
  const JobResult answered = AcceptSignedAnswer(job, check, &fetched);
  if (answered != kResultOk) {
    fetched.result = answered;
    return fetched;
  }
  if (!fetched.check.HasOffer()) {
    fetched.result = fetched.check.result;
    return fetched;
  }
  // Found: the offered version, as the service wrote it.
  PostNotifyText(job.found, fetched.check.offer.offeredVersion);
  // The download, saved in the temporary directory.
  DownloadOutcome download = DownloadOffer(job, fetched, tempDir);
  if (download.result != kResultOk) {
    fetched.result = download.result;
    return fetched;
  }
  fetched.path = download.packagePath;
  fetched.held = std::move(download.held);
  // Hold and trust: the package stays held until it has run.
  if (!CheckAndHoldPackage(fetched.path, fetched.signedAnswer, &fetched.held, download.digest)) {
    fetched.result = job.untrusted;
    return fetched;
  }
  // Confirm, in the visible mode only.
  fetched.result = ConfirmIfVisible(job, fetched.path);
  return fetched;
}

}  // namespace vorn
