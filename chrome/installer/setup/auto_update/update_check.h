// The update question, portable part: the check URLs of both jobs, what a
// check answer means, and the local file name of the offered package. The
// requests themselves are update_check_win.cc and package_download_win.cc.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATE_CHECK_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATE_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "chrome/installer/setup/auto_update/job_result.h"
#include "support/dotted_version.h"
#include "support/switches.h"

namespace vorn {

// The service exchange of one job: the headers its check reads, and the
// results each gives to the same situation in the check and the download.
// The rest of a job's profile (notifications, progress, the trust check and
// the confirmation) is JobProfile, shared_job_steps_win.h.
struct UpdateJob {
  const char16_t* versionHeader;
  const char16_t* locationHeader;
  JobResult checkFailed;
  JobResult badStatus;
  JobResult noLocation;
  JobResult downloadFailed;
  JobResult noFileName;
  JobResult downloadFileBusy;
  JobResult saveFailed;
  // A build with answer keys: the signed answer's header, and the result
  // when the answer is refused.
  const char16_t* answerHeader;
  JobResult answerRefused;
  // The file name of the job's unfinished download in the temporary
  // folder: fixed per job, never taken from the answer, so that a job
  // keeps at most one download's bytes there.
  const char16_t* partialDownloadName;
};
extern const UpdateJob kBrowserUpdate;
extern const UpdateJob kFlashUpdate;

// `browserUpdateUrl` + "?switches", then "&name" or "&name=value" for every
// switch but "real-exe-path", in ascending byte order of name; names
// widened, values as given, nothing escaped.
std::u16string BrowserCheckUrl(const std::u16string& browserUpdateUrl, const SwitchTable& switches);
// `flashUpdateUrl` + "?switches&pepper-version=" + the switch's value, then
// "&64bit", "&qx-check-update" (visible mode) and "&qx-testing-update" in
// that order, each only when it applies.
std::u16string FlashCheckUrl(const std::u16string& flashUpdateUrl,
                             const SwitchTable& switches,
                             bool visible);

// The most body bytes a check answer may have. The answer is in its
// headers and its body is never used; a longer body (a mirror that streams
// without end) is not read past this, and the check counts as not answered:
// the job's check-failed result.
constexpr uint32_t kMaxCheckBodySize = 64 * 1024;

// What the check request brought back.
struct CheckAnswer {
  bool answered = false;          // Send returned true
  std::u16string status;          // GetStatusCode()
  std::u16string version;         // the job's version header
  std::u16string locationHeader;  // the job's location header
  std::u16string location;        // GetLocation(): a redirect's "Location"

  // Where the package is: the job's location header, else the redirect's.
  const std::u16string& PackageUrl() const {
    return !locationHeader.empty() ? locationHeader : location;
  }
};

struct UpdateOffer {
  std::u16string offeredVersion;  // the version header exactly as read
  std::u16string downloadUrl;     // absolute https URL of the package
};

// Either an offer (`result` kResultOk) or the JobResult that ends the job,
// with the answer it was read from (RunUpdateCheck fills it in).
struct CheckOutcome {
  JobResult result = kResultOk;
  UpdateOffer offer;
  CheckAnswer answer;
  std::u16string rawHeaders;  // all its response headers, for a signed answer
  bool HasOffer() const { return result == kResultOk; }
};

// True for exactly "200", "301", "302", "303" and "307".
bool IsAcceptedCheckStatus(const std::u16string& status);

// Whether `url` names its scheme as https (in any letter case) and more.
bool IsHttpsUrl(std::u16string_view url);

// The answer read as the job does: no answer, a status outside the five,
// no version or none newer than `current`, no location in either header or
// one that is not an https URL (the job's no-location result: nothing is
// requested from it); else the offer.
CheckOutcome EvaluateCheckAnswer(const UpdateJob& job,
                                 const DottedVersion& current,
                                 const CheckAnswer& answer);

// The name the package is saved under in the temporary directory: the URL's
// file name, decoded from UTF-8. Empty, as if the URL named no file, when
// that is not a plain Windows file name: a device name such as NUL, a name
// with ':' that would open an alternate data stream, "." or "..", or one
// ending in a dot or blank would not name the file that is later checked
// and started. Empty too unless it ends in ".exe" (any letter case): the
// package is a program, and Windows would run a ".cmd" or ".bat" through
// the command interpreter (the signature check judges the file by its
// content, so a signed program with commands in its padding passes as a
// program) and add ".exe" to a name without an extension, starting another
// file than the one checked.
std::u16string PackageFileName(const std::u16string& downloadUrl);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATE_CHECK_H_
