// The decisions of the startup sequence that need no Windows: the UI
// language from the "lang" switch, the gate of the legacy clean-up and the
// placement of the progress window.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_STARTUP_RULES_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_STARTUP_RULES_H_

#include <string_view>

#include "chrome/installer/setup/auto_update/run_state.h"
#include "support/dotted_version.h"

namespace vorn {

// The LanguageIndex for the whole value of "lang", compared ignoring the
// case of A to Z; the first match in the table wins and anything else
// (empty, absent, a bare "pt") is English, 0.
LanguageIndex LanguageFromSwitch(std::string_view value);

// The executables that browser versions up to 1.3.7.17 left in the folder
// above the updater's own, in the order they are removed.
constexpr const char16_t* kLegacyExecutables[] = {u"vornbrowser.exe", u"old_vornbrowser.exe",
                                                  u"new_vornbrowser.exe"};

// True only for a valid version strictly above 1.3.7.17: an equal, smaller
// or unparsable version removes nothing.
bool ShouldRemoveLegacyExecutables(const DottedVersion& version);

struct ScreenRect {
  long left;
  long top;
  long right;
  long bottom;
};
struct ScreenPoint {
  long x;
  long y;
};

// The top-left corner that centres a window of `window`'s size in
// `desktop`; each half is truncated towards zero, also when the window is
// larger than the desktop.
ScreenPoint CenteredOrigin(const ScreenRect& desktop, const ScreenRect& window);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_STARTUP_RULES_H_
