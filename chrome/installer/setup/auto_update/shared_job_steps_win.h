// The steps both update jobs share (Windows): the update check, the
// notification of an offer, the download, the hold and the trust check of
// the saved package, and the user's confirmation. Each job runs its own
// steps before (what it checks against) and after (its installation), and
// describes itself by one JobProfile.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_SHARED_JOB_STEPS_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_SHARED_JOB_STEPS_WIN_H_

#include <optional>
#include <string>

#include "chrome/installer/setup/auto_update/job_result.h"
#include "chrome/installer/setup/auto_update/package_download_win.h"
#include "chrome/installer/setup/auto_update/signed_answer.h"
#include "chrome/installer/setup/auto_update/update_check.h"
#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "http/http_request.h"
#include "support/dotted_version.h"
#include "support/paths.h"

namespace vorn {

// Everything in which the browser job and the plug-in job differ during
// the shared steps.
struct JobProfile {
  // The check's headers and the results of the check and the download.
  const UpdateJob& exchange;
  // The download request's progress callback.
  ProgressCallback downloadProgress;
  NotifyCode found;       // an offer: its version text
  NotifyCode downloaded;  // the trusted package, before the question: its path
  NotifyCode installing;  // the user's yes
  JobResult untrusted;    // the package failed the trust check and was deleted
  JobResult cancelled;    // the user's no
  JobResult waitFailed;   // the confirmation wait failed or ran out
  // Both confirmation events are reset before the question, so that an
  // answer given earlier in the run does not count. The browser job leaves
  // them as they are: a yes given before its question counts.
  bool clearsAnswersFirst;
};
extern const JobProfile kBrowserJob;
extern const JobProfile kFlashJob;

// What the job checks against: the check URL (with its query), the
// installed version, and what a signed answer must say of this client
// (used only by a build with answer keys).
struct CheckRequest {
  std::u16string url;
  DottedVersion current;
  AnswerExpectation answer;
};

// What the shared steps leave to the job's installation.
struct FetchedPackage {
  // kResultOk: the package is saved, held, trusted and, in the visible
  // mode, confirmed; the job goes on to install it. Any other value ends
  // the job (kExitWindowClosed when a stop came).
  JobResult result = kResultOk;
  CheckOutcome check;  // what the check read and offered
  // The statement of the check's signed answer, in a build with answer keys.
  std::optional<AnswerStatement> signedAnswer;
  FsPath path;         // the saved package, once it was saved
  // The saved package, held from before its trust check on; the job keeps
  // it held until the process that runs it has ended.
  HeldPackage held;
};

// check -> signed answer -> found -> download -> hold and trust ->
// confirm, for either job: every step that yields a result ends the steps
// with it. The signed answer's steps run only in a build with answer keys:
// the check's answer verified before anything is downloaded (else the
// job's answerRefused), the download bounded by the signed size, and the
// saved package's size and SHA-256 compared before the trust check (else
// untrusted, and deleted).
[[nodiscard]] FetchedPackage FetchConfirmedPackage(const JobProfile& job,
                                                   const CheckRequest& check,
                                                   const FsPath& tempDir);

// Hold and trust: holds the saved package at `packagePath` unless `held`
// holds it already (from then on no other process can change it before it
// has run), compares it with a signed answer's size and SHA-256 when there
// is one (`written`, the digest of the bytes as the download wrote them to
// the held file, else read from the held file), and runs the trust check. True when it passed and stays held in `held`; otherwise the
// package is released and deleted. A package that cannot be held (another
// process kept it open beyond the hold's retries) is logged as such, since
// that is no verdict on the package.
[[nodiscard]] bool CheckAndHoldPackage(const FsPath& packagePath,
                                       const std::optional<AnswerStatement>& signedAnswer,
                                       HeldPackage* held,
                                       const std::optional<PackageDigest>& written = std::nullopt);

// The last of the shared steps: kResultOk when the job goes on to install,
// after the user's yes in the visible mode (a silent run installs without
// asking). Tells the window the package is ready and waits for the answer
// on {continueEvent, cancelEvent}; a stop request (the window went away)
// also ends the wait. The consumed event is reset. A stop that came
// meanwhile ends the run before the installation begins.
[[nodiscard]] JobResult ConfirmIfVisible(const JobProfile& job, const FsPath& packagePath);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_SHARED_JOB_STEPS_WIN_H_
