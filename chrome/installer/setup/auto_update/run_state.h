// The process-wide run state: set once by the main thread before the worker
// starts and only read afterwards (restartEvent alone is written later, on
// the main thread). The Windows handles are in run_state_win.h.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_H_

#include <string>

#include "support/dotted_version.h"
#include "support/paths.h"

namespace vorn {

// The UI language: a column of the message catalogue. 0, English, is the
// fallback.
using LanguageIndex = int;
constexpr LanguageIndex kLanguageEnglish = 0;
constexpr LanguageIndex kLanguageChineseSimplified = 1;  // "zh-CN": prefers the mirror site
constexpr LanguageIndex kLanguageChineseTraditional = 2;
constexpr LanguageIndex kLanguageRussian = 3;
constexpr LanguageIndex kLanguageGerman = 4;
constexpr LanguageIndex kLanguageFrench = 5;
constexpr LanguageIndex kLanguageJapanese = 6;
constexpr LanguageIndex kLanguagePolish = 7;
constexpr LanguageIndex kLanguagePortugueseBrazil = 8;
constexpr LanguageIndex kLanguageGreek = 9;
constexpr LanguageIndex kLanguageVietnamese = 10;
constexpr LanguageIndex kLanguageUkrainian = 11;
constexpr int kLanguageCount = 12;

extern bool visibleMode;
extern LanguageIndex currentLanguage;
extern FsPath browserExePath;
extern FsPath chromeExePath;
extern FsPath newChromeExePath;
extern DottedVersion browserVersion;
extern std::u16string abortInstallerEventName;
extern std::u16string abortPepperEventName;

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_H_
