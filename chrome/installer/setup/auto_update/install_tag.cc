/*
 * Derives the kernel-object names of one installation: the path is folded into a tag, which then
 * goes between the Global prefix and each suffix.
 */
#include "chrome/installer/setup/auto_update/install_tag.h"

namespace vorn {

std::u16string InstallTagFromPath(std::u16string_view path) {
  std::u16string tag(path);
  for (char16_t& c : tag) {
    // Windows accepts a backslash in an object name only after the namespace prefix.
    if (c == u'\\') {
      c = u'!';
    } else if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c - u'A' + u'a');
    }
  }
  return tag;
}

InstallObjectNames InstallObjectNamesFromTag(std::u16string_view tag) {
  const std::u16string prefix = u"Global\\" + std::u16string(tag);
  InstallObjectNames names;
  names.browserRunning = prefix;
  names.abortInstaller = prefix + u"_updater_abort_installer";
  names.abortPepper = prefix + u"_updater_abort_pepper";
  names.needRestart = prefix + u"_updater_need_restart";
  names.underUpgrade = prefix + u"_under_upgrade";
  return names;
}

}  // namespace vorn
