#include "chrome/installer/setup/auto_update/install_tag.h"

namespace vorn {

std::u16string InstallTagFromPath(std::u16string_view path) {
  std::u16string tag(path);
  for (char16_t& c : tag) {
    if (c == u'\\') {
      c = u'!';
    } else if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c - u'A' + u'a');
    }
  }
  return tag;
}

}  // namespace vorn
