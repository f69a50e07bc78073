// The two sites of the update service.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATE_SITES_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATE_SITES_H_

#include <string>

namespace vorn {

struct UpdateSite {
  std::u16string root;              // https origin, no port, path or slash
  std::u16string browserUpdateUrl;  // root + "/update.php"
  std::u16string flashUpdateUrl;    // root + "/update_pepper.php"
};

// Index 0 the primary site, 1 the mirror; from the build settings.
extern const UpdateSite updateSites[2];

// The site index (0 or 1) for this run: the mirror is preferred for zh-CN,
// else the primary; only the preferred site is probed, and the other is
// used when the probe fails (update_sites_win.cc).
int SelectUpdateSite();

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_UPDATE_SITES_H_
