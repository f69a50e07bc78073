// Downloading the offered package into the temporary directory, and
// holding the saved file so that the bytes checked are the bytes that run
// (Windows).
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_PACKAGE_DOWNLOAD_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_PACKAGE_DOWNLOAD_WIN_H_

#include <string>

#include "chrome/installer/setup/auto_update/update_check.h"
#include "http/http_request.h"
#include "support/paths.h"
#include "support/scoped_handle_win.h"

namespace vorn {

// The saved package opened for reading with only reading shared: while it
// is held no other process can write, replace, rename or delete the file,
// and the trust check and the package's own process can still read it.
class HeldPackage {
 public:
  HeldPackage() = default;
  // False when the file cannot be opened so (absent, or opened for writing
  // or deleting elsewhere).
  [[nodiscard]] bool Hold(const FsPath& path);
  void Release() { file_.Reset(); }
  bool IsHeld() const { return file_.IsValid(); }

 private:
  ScopedFileHandle file_;
};

// The outcome of the download steps: `result` kResultOk with the saved
// package's path, or the job's JobResult for no answer (`tooLong` when the
// body ran past the limit; nothing of it is saved), no file name, a file in
// the way, or a body that could not be saved.
struct DownloadOutcome {
  JobResult result = kResultOk;
  FsPath packagePath;
  bool tooLong = false;
};

// GETs `offer.downloadUrl` (redirects followed, progress to `progress`),
// takes the file name from that URL (not the one redirects reached), clears
// the way in `tempDir` and saves the body there. The body is written as it
// arrives to the job's partial file in `tempDir` ("vorn_browser_download.partial"
// or "vorn_flash_download.partial", with a ".info" record beside it of the
// URL, validator and length), held without sharing while in use, and moved
// to the package's name when complete. A download that fails with bytes
// the server's validator allows to continue leaves both files, and the next
// download of the same URL continues them; anything else removes them.
// The name test comes after the download.
// A `bodyLimit` other than 0 is the most body bytes read.
DownloadOutcome DownloadPackage(const UpdateOffer& offer,
                                const UpdateJob& job,
                                ProgressCallback progress,
                                const FsPath& tempDir,
                                uint32_t bodyLimit = 0);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_PACKAGE_DOWNLOAD_WIN_H_
