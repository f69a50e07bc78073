// The update check request of either job (Windows).
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATE_CHECK_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATE_CHECK_WIN_H_

#include <string>

#include "chrome/installer/setup/auto_update/update_check.h"
#include "support/dotted_version.h"

namespace vorn {

// GETs `checkUrl` with "Accept: */*", redirects not followed, and reads the
// answer as EvaluateCheckAnswer does against `current`: an offer, or the
// job's 3/11, 23/12, 4 or 34/36.
CheckOutcome RunUpdateCheck(const UpdateJob& job,
                            const std::u16string& checkUrl,
                            const DottedVersion& current);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATE_CHECK_WIN_H_
