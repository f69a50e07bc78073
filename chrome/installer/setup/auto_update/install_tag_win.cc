#include "chrome/installer/setup/auto_update/install_tag.h"

#include "support/files_win.h"

namespace vorn {

std::u16string MakeInstallTag(std::u16string_view path) {
  FsPath source(path);
  if (source.empty()) {
    // Without a browser path the tag still has to be unique to this
    // installation: the updater's own location stands in.
    LookUpPath(PathKey::ExecutableFile, &source);
  }
  return InstallTagFromPath(source);
}

InstallObjectNames MakeInstallObjectNames(std::u16string_view path) {
  return InstallObjectNamesFromTag(MakeInstallTag(path));
}

}  // namespace vorn
