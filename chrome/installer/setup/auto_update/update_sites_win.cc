// WinINet's declarations clash with WinHTTP's, so this file includes only
// wininet.h and nothing that pulls in winhttp.h.
#include <windows.h>

#include <wininet.h>

#include "chrome/installer/setup/auto_update/run_state.h"
#include "chrome/installer/setup/auto_update/update_sites.h"
#include "support/text_win.h"

namespace vorn {

int SelectUpdateSite() {
  // The mirror serves zh-CN; everyone else starts with the primary site.
  const int preferred = currentLanguage == kLanguageChineseSimplified ? 1 : 0;
  // One probe only, of the preferred site: when it fails the other site is
  // taken unprobed, and no request falls back later.
  if (InternetCheckConnectionW(AsWide(updateSites[preferred].root), FLAG_ICC_FORCE_CONNECTION, 0)) {
    return preferred;
  }
  return 1 - preferred;
}

}  // namespace vorn
