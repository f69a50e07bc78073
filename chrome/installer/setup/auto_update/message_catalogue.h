// Every text the updater shows, in twelve languages.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_MESSAGE_CATALOGUE_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_MESSAGE_CATALOGUE_H_

#include "chrome/installer/setup/auto_update/run_state.h"

namespace vorn {

// One row: a constant UTF-16 text per LanguageIndex; an entry may be null
// (no text in that language).
struct LocalizedText {
  const char16_t* text[kLanguageCount];
};

extern const LocalizedText kTextTitle;
extern const LocalizedText kTextAlreadyRunning;
extern const LocalizedText kTextInstall;
extern const LocalizedText kTextConfirm;
extern const LocalizedText kTextCancel;
extern const LocalizedText kTextOpenFolder;
extern const LocalizedText kTextInstalling;
extern const LocalizedText kTextBrowserVersion;
extern const LocalizedText kTextFlashVersion;
extern const LocalizedText kTextConnecting;
extern const LocalizedText kTextBrowserFoundOpen;
extern const LocalizedText kTextBrowserFoundClose;
extern const LocalizedText kTextProgress;
extern const LocalizedText kTextBrowserInstallNow;
extern const LocalizedText kTextBrowserUpToDate;
extern const LocalizedText kTextBrowserInstalled;
extern const LocalizedText kTextBrowserRestartNow;
extern const LocalizedText kTextBrowserFailed;
extern const LocalizedText kTextFlashChecking;
extern const LocalizedText kTextFlashFoundOpen;
extern const LocalizedText kTextFlashFoundClose;
extern const LocalizedText kTextFlashInstallNow;
extern const LocalizedText kTextFlashUpToDate;
extern const LocalizedText kTextFlashInstalled;
extern const LocalizedText kTextFlashRestartNow;
extern const LocalizedText kTextFlashFailed;

// The row's text for currentLanguage, English when the language is out of
// range or the row has no text in it. Never null for the rows above.
const char16_t* GetText(const LocalizedText& row);
// The same for an explicit language (the dialog's rules and the tests).
const char16_t* GetText(const LocalizedText& row, LanguageIndex language);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_MESSAGE_CATALOGUE_H_
