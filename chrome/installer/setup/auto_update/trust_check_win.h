// The trust check of a downloaded package: whether it may be run.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUST_CHECK_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUST_CHECK_WIN_H_

#include <windows.h>

#include <wincrypt.h>

#include "chrome/installer/setup/auto_update/trusted_publishers.h"
#include "support/paths.h"

namespace vorn {

// True when the file at `path` carries an Authenticode signature that
// Windows verifies (an expired signing certificate passes) and its signer is
// a trusted publisher (see IsTrustedSigner). Never shows a window; checks no
// revocation. Synchronous; the file is read by path.
[[nodiscard]] bool IsPackageTrusted(const FsPath& path);

// True when `signer`, a signing certificate, names a publisher that
// `policy` allows (trusted_publishers.h) as the one common name of its
// subject, allows code signing by its own extended key usage, and chains to
// a root in the current user's or the machine's trusted Root store with
// every certificate valid for code signing; when the policy pins keys, a
// certificate of that verified chain (signer, intermediate or root) has a
// pinned key. Time validity alone is not held against it, so an expired
// certificate passes as WinVerifyTrust lets it pass.
// `additionalStore` (may be null) holds the certificates the signature
// brought along, for the chain's intermediates; a root found only there is
// not trusted.
[[nodiscard]] bool IsTrustedSigner(PCCERT_CONTEXT signer,
                                   HCERTSTORE additionalStore,
                                   const PublisherPolicy& policy = ConfiguredPublisherPolicy());

// The two platform steps of the check, as a table so that a test can watch
// the calls IsPackageTrusted makes and the records it passes.
struct TrustCheckApi {
  // WinVerifyTrust.
  LONG(WINAPI* verifyTrust)(HWND window, GUID* action, void* data);
  // Given the verification state that a passing verify call left (before
  // the closing call releases it), true when the primary signer it names is
  // a trusted signer under `policy`.
  bool (*stateSignerTrusted)(HANDLE stateData, const PublisherPolicy& policy);
};
// WinVerifyTrust and the signer read through the WinTrust helpers.
const TrustCheckApi& SystemTrustCheckApi();
// IsPackageTrusted over `api`, with the publishers `policy` allows.
[[nodiscard]] bool IsPackageTrusted(const FsPath& path,
                                    const TrustCheckApi& api,
                                    const PublisherPolicy& policy = ConfiguredPublisherPolicy());

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUST_CHECK_WIN_H_
