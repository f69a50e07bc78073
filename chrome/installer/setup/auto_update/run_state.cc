/*
 * Storage for the run's shared settings; until the main thread sets them, visible mode is off and
 * the language English.
 */
#include "chrome/installer/setup/auto_update/run_state.h"

namespace vorn {

bool visibleMode = false;
LanguageIndex currentLanguage = kLanguageEnglish;
FsPath browserExePath;
FsPath chromeExePath;
FsPath newChromeExePath;
DottedVersion browserVersion;
std::u16string abortInstallerEventName;
std::u16string abortPepperEventName;

}  // namespace vorn
