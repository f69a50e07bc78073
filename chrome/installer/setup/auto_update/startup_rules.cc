/*
 * Small startup decisions made from their arguments and a constant table alone, with no shared
 * state and no required order of calls, so each can be tested without a window or a running
 * update.
 */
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
    {"zh-CN", kLanguageChineseSimplified},
    {"zh-TW", kLanguageChineseTraditional},
    {"ru", kLanguageRussian},
    {"de", kLanguageGerman},
    {"fr", kLanguageFrench},
    {"ja", kLanguageJapanese},
    {"pl", kLanguagePolish},
    {"pt-BR", kLanguagePortugueseBrazil},
    {"el", kLanguageGreek},
    {"vi", kLanguageVietnamese},
    {"uk", kLanguageUkrainian},
};

}  // namespace

LanguageIndex LanguageFromSwitch(std::string_view value) {
  for (const LanguageSwitchValue& entry : kLanguageSwitchValues) {
    if (CompareIgnoringAsciiCase(value, std::string_view(entry.value)) == 0) {
      return entry.language;
    }
  }
  return kLanguageEnglish;
}

bool ShouldRemoveLegacyExecutables(const DottedVersion& version) {
  return version.HasComponents() && version.Compare(ParseDottedVersion("1.3.7.17")) == 1;
}

ScreenPoint CenteredOrigin(const ScreenRect& desktop, const ScreenRect& window) {
  const long desktopWidth = desktop.right - desktop.left;
  const long desktopHeight = desktop.bottom - desktop.top;
  const long windowWidth = window.right - window.left;
  const long windowHeight = window.bottom - window.top;
  // Adding the desktop's own corner matters when it is not at 0: left 100, width 1000 and a 400
  // wide window give 100 + 300 = 400.
  return {desktop.left + (desktopWidth - windowWidth) / 2,
          desktop.top + (desktopHeight - windowHeight) / 2};
}

}  // namespace vorn
