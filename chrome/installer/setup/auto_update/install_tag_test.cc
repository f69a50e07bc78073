#include "chrome/installer/setup/auto_update/install_tag.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace vorn {
namespace {

TEST(InstallTagFromPath, TurnsBackslashesAndLowersAsciiOnly) {
  const struct {
    std::u16string path;
    std::u16string tag;
  } cases[] = {
      {u"C:\\Apps\\Browser\\chrome.exe", u"c:!apps!browser!chrome.exe"},
      {u"", u""},
      {u"\\\\Server\\Share\\X.EXE", u"!!server!share!x.exe"},
      // Forward slashes, digits and punctuation stay as they are.
      {u"D:/Tools/Vorn 2/[x]_Y~.exe", u"d:/tools/vorn 2/[x]_y~.exe"},
      // Only A to Z are lowered: other letters keep their case.
      {u"C:\\Ärzte\\ÉCOLE\\Ωmega\\Б.exe", u"c:!Ärzte!École!Ωmega!Б.exe"},
      // The whole range A to Z, both ends included, and its neighbours.
      {u"Z:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ\\Zz.EXE", u"z:!abcdefghijklmnopqrstuvwxyz!zz.exe"},
      {u"@[`{", u"@[`{"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallTagFromPath(c.path), c.tag) << "path " << EncodeUtf8(c.path);
  }
}

TEST(InstallObjectNamesFromTag, EveryNameIsTheGlobalTagWithItsSuffix) {
  const InstallObjectNames names = InstallObjectNamesFromTag(u"c:!apps!chrome.exe");
  const struct {
    const char* object;
    const std::u16string& name;
    const char16_t* expected;
  } cases[] = {
      {"browser running", names.browserRunning, u"Global\\c:!apps!chrome.exe"},
      {"abort installer", names.abortInstaller,
       u"Global\\c:!apps!chrome.exe_updater_abort_installer"},
      {"abort pepper", names.abortPepper, u"Global\\c:!apps!chrome.exe_updater_abort_pepper"},
      {"need restart", names.needRestart, u"Global\\c:!apps!chrome.exe_updater_need_restart"},
      {"under upgrade", names.underUpgrade, u"Global\\c:!apps!chrome.exe_under_upgrade"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.name, c.expected) << c.object;
}

}  // namespace
}  // namespace vorn
