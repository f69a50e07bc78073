#include "chrome/installer/setup/auto_update/startup_rules.h"

#include "support/text.h"

namespace vorn {
namespace {

struct LanguageSwitchValue {
  const char* value;
  LanguageIndex language;
};

// English has no entry on purpose: it is what remains when nothing matches.
constexpr LanguageSwitchValue kLanguageSwitchValues[] = {
    {"zh-CN", 1}, {"zh-TW", 2}, {"ru", 3}, {"de", 4},  {"fr", 5},  {"ja", 6},
    {"pl", 7},    {"pt-BR", 8}, {"el", 9}, {"vi", 10}, {"uk", 11},
};

}  // namespace

LanguageIndex LanguageFromSwitch(std::string_view value) {
  for (const LanguageSwitchValue& entry : kLanguageSwitchValues) {
    if (CompareIgnoringAsciiCase(value, std::string_view(entry.value)) == 0) {
      return entry.language;
    }
  }
  return 0;
}

bool ShouldRemoveLegacyExecutables(const DottedVersion& version) {
  return version.HasComponents() && version.Compare(ParseDottedVersion("1.3.7.17")) == 1;
}

ScreenPoint CenteredOrigin(const ScreenRect& desktop, const ScreenRect& window) {
  const long desktopWidth = desktop.right - desktop.left;
  const long desktopHeight = desktop.bottom - desktop.top;
  const long windowWidth = window.right - window.left;
  const long windowHeight = window.bottom - window.top;
  return {desktop.left + (desktopWidth - windowWidth) / 2,
          desktop.top + (desktopHeight - windowHeight) / 2};
}

}  // namespace vorn
