/*
 * Runs one table of argument lists through ParseStubArguments and checks acceptance, the silent
 * flag and the folder. The error text is checked only for being empty or not, so its wording can
 * change without touching the table.
 */
#include "chrome/installer/sfx/stub_arguments.h"

#include <gtest/gtest.h>

namespace vorn::sfx {
namespace {

// In a refused row `silent` and `folder` are not compared, as the result then holds no arguments.
struct Case {
  std::vector<std::u16string> arguments;
  bool accepted;
  bool silent;
  std::u16string folder;
};

TEST(StubArgumentsTest, Table) {
  const Case cases[] = {
      // What CommandLineToArgvW makes of -s -d"C:\Temp\QX 1.tmp".
      {{u"-s", u"-dC:\\Temp\\QX 1.tmp"}, true, true, u"C:\\Temp\\QX 1.tmp"},
      {{u"-dC:\\x"}, true, false, u"C:\\x"},
      {{u"-dC:\\x", u"-s"}, true, true, u"C:\\x"},
      {{u"/S", u"/Dplug"}, true, true, u"plug"},
      {{}, false, false, u""},
      {{u"-s"}, false, false, u""},
      {{u"-s", u"-d"}, false, false, u""},
      {{u"-dC:\\a", u"-dC:\\b"}, false, false, u""},
      // -d"C:\dir\" : the backslash escapes the closing quotation mark.
      {{u"-s", u"-dC:\\dir\""}, false, false, u""},
      // A quotation mark anywhere in the folder, not only at its end.
      {{u"-s", u"-dC:\\a\"b"}, false, false, u""},
      {{u"-s", u"-d\"C:\\x"}, false, false, u""},
      {{u"-s", u"-d", u"C:\\x"}, false, false, u""},
      {{u"-sx", u"-dC:\\x"}, false, false, u""},
      {{u"--s", u"-dC:\\x"}, false, false, u""},
      {{u"C:\\x"}, false, false, u""},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Narrows each UTF-16 unit to a char, which stays readable only while the rows are ASCII.
    for (const auto& a : c.arguments)
      shown += "[" + std::string(a.begin(), a.end()) + "]";
    StubArgumentsResult result = ParseStubArguments(c.arguments);
    // Must be fatal: the accepted branch dereferences the optional, which is undefined when it is
    // empty. A mismatch therefore also skips the rows after it.
    ASSERT_EQ(result.arguments.has_value(), c.accepted) << shown;
    if (c.accepted) {
      EXPECT_EQ(result.arguments->silent, c.silent) << shown;
      EXPECT_EQ(result.arguments->folder, c.folder) << shown;
      EXPECT_TRUE(result.error.empty()) << shown;
    } else {
      EXPECT_FALSE(result.error.empty()) << shown;
    }
  }
}

}  // namespace
}  // namespace vorn::sfx
