/*
 * Joins adjacent literals into each site's URLs, so an origin must be a u"" literal; a trailing
 * slash would double the one before update.php.
 */
#include "chrome/installer/setup/auto_update/update_sites.h"

#include "chrome/installer/setup/auto_update/update_site_config.h"

namespace vorn {

const UpdateSite updateSites[2] = {
    {VORN_UPDATE_PRIMARY_ORIGIN, VORN_UPDATE_PRIMARY_ORIGIN u"/update.php",
     VORN_UPDATE_PRIMARY_ORIGIN u"/update_pepper.php"},
    {VORN_UPDATE_MIRROR_ORIGIN, VORN_UPDATE_MIRROR_ORIGIN u"/update.php",
     VORN_UPDATE_MIRROR_ORIGIN u"/update_pepper.php"},
};

}  // namespace vorn
