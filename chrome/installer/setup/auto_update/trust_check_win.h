// The trust check of a downloaded package (Windows).
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUST_CHECK_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUST_CHECK_WIN_H_

#include "support/paths.h"

namespace vorn {

// True when the file at `path` carries a valid Authenticode signature
// (an expired certificate passes).
bool IsPackageTrusted(const FsPath& path);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUST_CHECK_WIN_H_
