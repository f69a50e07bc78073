#include "chrome/installer/setup/auto_update/trusted_publishers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/text.h"

namespace vorn {
namespace {

// The build setting as CMake holds it: names separated by ';'.
std::vector<std::u16string> SettingNames() {
  std::vector<std::u16string> names;
  std::string setting = VORN_TRUSTED_PUBLISHERS_SETTING;
  size_t start = 0;
  while (true) {
    size_t end = setting.find(';', start);
    names.push_back(DecodeUtf8(setting.substr(start, end - start)));
    if (end == std::string::npos)
      return names;
    start = end + 1;
  }
}

TEST(TrustedPublishers, AreTheBuildSettingsNames) {
  std::vector<std::u16string> expected = SettingNames();
  ASSERT_EQ(trustedPublisherCount, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(trustedPublishers[i], expected[i]) << "name " << i;
    EXPECT_TRUE(IsTrustedPublisher(expected[i])) << EncodeUtf8(expected[i]);
  }
}

std::u16string SwapAsciiCase(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
    else if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// Near misses of every configured name are refused, unless the build
// happens to configure that very text too.
TEST(TrustedPublishers, CompareExactly) {
  const std::vector<std::u16string> configured = SettingNames();
  for (const std::u16string& name : configured) {
    const std::u16string nearMisses[] = {
        name + u" ",
        u" " + name,
        name.substr(0, name.size() - 1),
        name + std::u16string(1, u'\0'),
        name + std::u16string(1, u'\0') + u"Other",
        SwapAsciiCase(name),
        u"",
    };
    for (const std::u16string& miss : nearMisses) {
      if (std::find(configured.begin(), configured.end(), miss) != configured.end())
        continue;
      EXPECT_FALSE(IsTrustedPublisher(miss)) << "accepted \"" << EncodeUtf8(miss) << "\"";
    }
  }
}

}  // namespace
}  // namespace vorn
