// Every JobResult of the two update jobs. A result is a job's outcome and,
// for the last job of a run, the process exit code: 0 done, 4 nothing
// newer (the only value after which the Flash job runs), every other value
// one failure. The two jobs number their failures apart, and one number may
// mean different things in the two jobs (29 is the browser's abort and the
// plug-in's failed download).
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_JOB_RESULT_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_JOB_RESULT_H_

namespace vorn {

using JobResult = int;

// Both jobs.
constexpr JobResult kResultOk = 0;
constexpr JobResult kResultDone = kResultOk;
constexpr JobResult kResultNoTempDir = 2;
constexpr JobResult kResultUpToDate = 4;

// The browser job.
constexpr JobResult kResultCheckFailed = 3;
constexpr JobResult kResultInstallerNotStarted = 5;
constexpr JobResult kResultPortableExtractNotStarted = 7;
constexpr JobResult kResultPortableNotChromeExe = 8;
// Portable mode, but the updater's own folder could not be looked up (its
// path too long): nothing was requested or touched. The same number as the
// plug-in job's result for that case.
constexpr JobResult kResultPortableNoExeDir = 9;
constexpr JobResult kResultDownloadFileBusy = 15;
constexpr JobResult kResultPortableNoChromeExe = 17;
constexpr JobResult kResultPortableStageFailed = 18;
constexpr JobResult kResultPortableCopyFailedRunning = 19;
constexpr JobResult kResultPortableRenameFailed = 21;
constexpr JobResult kResultPortableCopyFailed = 22;
constexpr JobResult kResultBadStatus = 23;
constexpr JobResult kResultDownloadFailed = 24;
constexpr JobResult kResultSaveFailed = 25;
constexpr JobResult kResultUntrusted = 26;
constexpr JobResult kResultCancelled = 27;
constexpr JobResult kResultWaitFailed = 28;
constexpr JobResult kResultAbortedByBrowser = 29;
constexpr JobResult kResultNoLocation = 34;
constexpr JobResult kResultNoFileName = 35;
// A build with answer keys: the check's signed answer is missing, does not
// verify, or does not vouch for this client and this offer. Nothing was
// downloaded.
constexpr JobResult kResultAnswerRefused = 40;

// The Flash plug-in job.
constexpr JobResult kResultFlashNoExeDir = 9;
constexpr JobResult kResultFlashCheckFailed = 11;
constexpr JobResult kResultFlashBadStatus = 12;
constexpr JobResult kResultFlashUntrusted = 13;
constexpr JobResult kResultFlashInstallerNotStarted = 14;
constexpr JobResult kResultFlashDownloadFileBusy = 16;
constexpr JobResult kResultFlashDownloadFailed = 29;
constexpr JobResult kResultFlashSaveFailed = 30;
constexpr JobResult kResultFlashAbortedByBrowser = 31;
constexpr JobResult kResultFlashCancelled = 32;
constexpr JobResult kResultFlashWaitFailed = 33;
constexpr JobResult kResultFlashNoLocation = 36;
constexpr JobResult kResultFlashNoFileName = 37;
constexpr JobResult kResultFlashBadVersion = 39;
// As the browser's 40, for the plug-in's check.
constexpr JobResult kResultFlashAnswerRefused = 41;

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_JOB_RESULT_H_
