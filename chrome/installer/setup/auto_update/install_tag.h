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

// Windows (install_tag_win.cc): InstallTagFromPath of `path`, or of the
// updater's own executable path when `path` is empty.
std::u16string MakeInstallTag(std::u16string_view path);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_INSTALL_TAG_H_
