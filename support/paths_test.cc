/*
 * Runs the path functions over tables of inputs and expected results; they work on text alone, so
 * none of the paths has to exist. Failure messages show the paths through PathUtf8, which has a
 * test of its own.
 */
#include "support/paths.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace vorn {
namespace {

struct PathCase {
  std::u16string input;
  std::u16string expected;
};

TEST(PathsTest, ParentDir) {
  const PathCase cases[] = {
      {u"C:\\a\\b", u"C:\\a"},
      {u"C:\\a\\b\\", u"C:\\a"},
      {u"C:\\a\\b\\\\", u"C:\\a"},
      {u"C:\\a", u"C:\\"},
      {u"C:\\", u"C:\\"},
      {u"C:/", u"C:/"},
      {u"C:\\\\", u"C:\\"},
      {u"C:", u"C:"},
      {u"C:a", u"C:"},
      {u"\\", u"\\"},
      {u"\\a", u"\\"},
      {u"a", u"."},
      {u".", u"."},
      {u"", u"."},
      {u"a\\b", u"a"},
      {u"a\\\\b", u"a"},
      {u"a/b/c", u"a/b"},
      {u"C:/x/y.exe", u"C:/x"},
      {u"Z:\\work\\build\\vorn_updater.exe", u"Z:\\work\\build"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(ParentDir(c.input), c.expected) << PathUtf8(c.input);
  }
}

// A bare drive gets no separator, since C:b is relative to that drive's current folder while C:\b
// is not. Separators inside the path stay as they are; only the added one is a backslash.
TEST(PathsTest, JoinPath) {
  struct Case {
    std::u16string path, component, expected;
  } cases[] = {
      {u"C:\\a", u"b", u"C:\\a\\b"},
      {u"C:\\a\\", u"b", u"C:\\a\\b"},
      {u"C:\\a\\\\", u"b", u"C:\\a\\b"},
      {u"C:\\a/", u"b", u"C:\\a\\b"},
      {u"C:\\", u"b", u"C:\\b"},
      {u"C:/", u"b", u"C:/b"},
      {u"C:", u"b", u"C:b"},
      {u"\\", u"b", u"\\b"},
      {u".", u"b", u"b"},
      {u"", u"b", u"b"},
      {u"a", u"b", u"a\\b"},
      {u"a/b", u"c.txt", u"a/b\\c.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.path, c.component), c.expected)
        << PathUtf8(c.path) << " + " << PathUtf8(c.component);
  }
}

// C:x has no separator, so its base name starts after the drive.
TEST(PathsTest, BaseNameAndStrip) {
  struct Case {
    std::u16string path, base, stripped;
  } cases[] = {
      {u"C:\\a\\b", u"b", u"C:\\a\\b"},
      {u"C:\\a\\2.0\\", u"2.0", u"C:\\a\\2.0"},
      {u"a/b//", u"b", u"a/b"},
      {u"C:\\", u"", u"C:\\"},
      {u"\\\\", u"", u"\\"},
      {u"C:", u"", u"C:"},
      {u"C:x", u"x", u"C:x"},
      {u"x", u"x", u"x"},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.path), c.base) << PathUtf8(c.path);
    EXPECT_EQ(StripTrailingSeparators(c.path), c.stripped) << PathUtf8(c.path);
  }
}

// Separators are not treated as alike and a trailing one counts, so callers have to bring both
// paths to one form first.
TEST(PathsTest, SamePath) {
  struct Case {
    std::u16string a, b;
    bool same;
  } cases[] = {
      {u"C:\\a", u"C:\\a", true},  {u"c:\\a", u"C:\\a", true},
      {u"C:\\a", u"C:\\A", false}, {u"C:\\a", u"C:/a", false},
      {u"C:\\a", u"D:\\a", false}, {u"C:\\a\\", u"C:\\a", false},
      {u"a", u"A", false},         {u"", u"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SamePath(c.a, c.b), c.same) << PathUtf8(c.a) << " vs " << PathUtf8(c.b);
  }
}

TEST(PathsTest, PathUtf8) {
  // U+00FC takes two bytes in UTF-8, C3 BC.
  EXPECT_EQ(PathUtf8(u"C:\\\u00fc"), "C:\\\xc3\xbc");
}

TEST(PathsTest, IsPlainFileName) {
  struct Case {
    std::u16string name;
    bool plain;
  } cases[] = {
      {u"setup.exe", true},
      {u"vorn_2.0.1.exe", true},
      {u"\u4e2d\u6587.exe", true},
      {u"CONSOLE.exe", true},
      {u"COM0", true},
      {u"COM10", true},
      {u".hidden", true},
      {u"a b", true},
      {u"", false},
      {u".", false},
      {u"..", false},
      {u"a<b", false},
      {u"a>b", false},
      {u"a:b", false},
      {u"a\"b", false},
      {u"a/b", false},
      {u"a\\b", false},
      {u"a|b", false},
      {u"a?b", false},
      {u"a*b", false},
      {u"a\tb", false},
      {std::u16string(u"a\0b", 3), false},
      {u"a\x1f", false},
      {u"name.", false},
      {u"name ", false},
      {u"CON", false},
      {u"con", false},
      {u"Prn.txt", false},
      {u"aux.tar.gz", false},
      {u"NUL", false},
      {u"COM1", false},
      {u"com9.log", false},
      {u"LPT1", false},
      {u"lpt9", false},
  };
  for (const Case& c : cases) {
    // PrintToString escapes control characters, so the names holding a tab or NUL stay readable in
    // a failure.
    EXPECT_EQ(IsPlainFileName(c.name), c.plain) << testing::PrintToString(PathUtf8(c.name));
  }
}

}  // namespace
}  // namespace vorn
