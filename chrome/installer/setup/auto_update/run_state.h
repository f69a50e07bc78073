// The process-wide run state: set once by the main thread before the worker
// starts and only read afterwards (restartEvent alone is written later, on
// the main thread). The Windows handles are in run_state_win.h.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_RUN_STATE_H_

#include <string>

#include "support/dotted_version.h"
#include "support/paths.h"

namespace vorn {

// 0 English, 1 Chinese (simplified), 2 Chinese (traditional), 3 Russian,
// 4 German, 5 French, 6 Japanese, 7 Polish, 8 Portuguese (Brazil), 9 Greek,
// 10 Vietnamese, 11 Ukrainian.
using LanguageIndex = int;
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
