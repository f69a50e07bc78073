#include "chrome/installer/setup/auto_update/package_download_win.h"

#include "chrome/installer/setup/auto_update/request_stop_win.h"
#include "support/files_win.h"
#include "support/text_win.h"

namespace vorn {

bool HeldPackage::Hold(const FsPath& path) {
  file_.Reset(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  return file_.IsValid();
}

DownloadOutcome DownloadPackage(const UpdateOffer& offer,
                                const UpdateJob& job,
                                ProgressCallback progress,
                                const FsPath& tempDir,
                                uint32_t bodyLimit) {
  DownloadOutcome outcome;
  HttpRequest request(offer.downloadUrl, progress);
  request.bodyLimit = bodyLimit;
  const std::u16string name = PackageFileName(offer.downloadUrl);
  // Whatever status and body arrived is saved: the trust check is what
  // refuses a body that is not a signed package.
  if (!SendStoppableGet(&request, /*disableRedirects=*/false)) {
    // Longer than the signed package: not the package, and not left
    // behind under its name by an earlier run either.
    if (request.bodyTooLong && !name.empty())
      RemovePath(JoinPath(tempDir, name), /*recursive=*/false);
    outcome.result = job.downloadFailed;
    outcome.tooLong = request.bodyTooLong;
    return outcome;
  }
  if (name.empty()) {
    outcome.result = job.noFileName;
    return outcome;
  }
  outcome.packagePath = JoinPath(tempDir, name);
  RemovePath(outcome.packagePath, /*recursive=*/false);
  if (PathPresent(outcome.packagePath)) {
    outcome.result = job.downloadFileBusy;
    return outcome;
  }
  if (!request.SaveBodyToFile(outcome.packagePath))
    outcome.result = job.saveFailed;
  return outcome;
}

}  // namespace vorn
