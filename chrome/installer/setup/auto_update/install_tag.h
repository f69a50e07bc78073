// The per-installation prefix of the kernel-object names shared with the
// browser.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_INSTALL_TAG_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_INSTALL_TAG_H_

#include <string>
#include <string_view>

namespace vorn {

// The path's text with every backslash turned into '!' and A to Z lowered;
// no other character changes. C:\Apps\Browser\chrome.exe gives
// c:!apps!browser!chrome.exe.
std::u16string InstallTagFromPath(std::u16string_view path);

// The kernel objects of one installation, shared with the browser: each
// name is "Global\\" + the InstallTag + its suffix.
struct InstallObjectNames {
  std::u16string browserRunning;  // no suffix: the browser's running event
  std::u16string abortInstaller;  // "_updater_abort_installer": no installer now
  std::u16string abortPepper;     // "_updater_abort_pepper": no plug-in unpacking now
  std::u16string needRestart;     // "_updater_need_restart": the browser may restart
  std::u16string underUpgrade;    // "_under_upgrade": the updater's mutex while it installs
};
InstallObjectNames InstallObjectNamesFromTag(std::u16string_view tag);

// Windows (install_tag_win.cc): InstallTagFromPath of `path`, or of the
// updater's own executable path when `path` is empty.
std::u16string MakeInstallTag(std::u16string_view path);
// InstallObjectNamesFromTag(MakeInstallTag(path)).
InstallObjectNames MakeInstallObjectNames(std::u16string_view path);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_INSTALL_TAG_H_
