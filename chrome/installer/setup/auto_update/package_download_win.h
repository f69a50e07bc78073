// Downloading the offered package into the temporary directory, and
// holding the saved file so that the bytes checked are the bytes that run
// (Windows).
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_PACKAGE_DOWNLOAD_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_PACKAGE_DOWNLOAD_WIN_H_

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "chrome/installer/setup/auto_update/signed_answer.h"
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
  // or deleting elsewhere). An open blocked by another process is tried
  // again for about two seconds (a scanner looking at the fresh file).
  [[nodiscard]] bool Hold(const FsPath& path);
  void Release() { file_.Reset(); }
  bool IsHeld() const { return file_.IsValid(); }
  // The held file's identity (volume, file index, links) and size.
  bool Identity(BY_HANDLE_FILE_INFORMATION* info) const;
  bool Size(uint64_t* size) const;

 private:
  ScopedFileHandle file_;
};

// The size and SHA-256 of a saved package.
struct PackageDigest {
  uint64_t size = 0;
  Sha256Digest sha256{};
};

// The outcome of the download steps: `result` kResultOk with the saved
// package's path, or the job's JobResult for no answer (`tooLong` when the
// body ran past the limit; nothing of it is saved), no file name, a file in
// the way, or a body that could not be saved.
struct DownloadOutcome {
  JobResult result = kResultOk;
  FsPath packagePath;
  bool tooLong = false;
  // The saved package, held from the moment its download handle closed
  // (not held when another process had it open then).
  HeldPackage held;
  // With `hashBody`, the held package's size and SHA-256, computed over
  // the bytes as they were written to it; absent when they could not be
  // (the held file is then hashed anew).
  std::optional<PackageDigest> digest;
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
// A `bodyLimit` other than 0 is the most body bytes read. With `hashBody`
// the body's SHA-256 is computed as it is written (bytes kept from an
// earlier run are read back from the file once, when it is opened).
DownloadOutcome DownloadPackage(const UpdateOffer& offer,
                                const UpdateJob& job,
                                ProgressCallback progress,
                                const FsPath& tempDir,
                                uint32_t bodyLimit = 0,
                                bool hashBody = false);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_PACKAGE_DOWNLOAD_WIN_H_
