#include "support/launch_line.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace vorn {
namespace {

TEST(LaunchLineTest, QuoteArgument) {
  struct Case {
    std::u16string text, quoted;
  } cases[] = {
      {u"plain", u"plain"},
      {u"a=b", u"a=b"},
      {u"two words", u"\"two words\""},
      {u"C:\\dir\\file.exe", u"\"C:\\dir\\file.exe\""},
      {u"C:\\dir\\", u"\"C:\\dir\\\\\""},        // run before the closing quote doubled
      {u"C:\\dir\\\\", u"\"C:\\dir\\\\\\\\\""},  // a run of two becomes four
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"a\\\"b", u"\"a\\\\\\\"b\""},  // one backslash before a quote: 2 + 1 escape
      {u"a\\\\b", u"\"a\\\\b\""},      // not before a quote: kept as it is
      {u"\"", u"\"\\\"\""},
      {u"\\", u"\"\\\\\""},
      {u"", u"\"\""},                    // would vanish if left bare
      {u"tab\there", u"\"tab\there\""},  // a tab separates like a space
      {u"\u4e2d\u6587", u"\u4e2d\u6587"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QuoteArgument(c.text), c.quoted) << EncodeUtf8(c.text);
}

TEST(LaunchLineTest, RendersInstallerLines) {
  LaunchLine installer(u"C:\\Users\\x\\AppData\\Local\\Temp\\vorn_setup.exe");
  installer.AddSwitch("qx-auto-update");
  EXPECT_EQ(installer.Render(),
            u"\"C:\\Users\\x\\AppData\\Local\\Temp\\vorn_setup.exe\" --qx-auto-update");

  LaunchLine package(u"C:\\Temp\\vorn portable.exe");
  package.AddArgument("-s");
  package.AddArgument("-d\"C:\\Temp\\QX_63DA7_PORTABLE.tmp\"");
  EXPECT_EQ(package.Render(),
            u"\"C:\\Temp\\vorn portable.exe\" -s -d\"C:\\Temp\\QX_63DA7_PORTABLE.tmp\"");
}

TEST(LaunchLineTest, SwitchesComeFirstAndAreLowered) {
  LaunchLine line(u"prog.exe");
  line.AddArgument("positional");
  line.AddSwitch("Qx-Auto-Update");
  line.AddArgument("second one");
  line.AddSwitch("b");
  EXPECT_EQ(line.Render(), u"prog.exe --qx-auto-update --b positional \"second one\"");
  // What the shell's "runas" start is given after the program.
  EXPECT_EQ(line.RenderArguments(), u"--qx-auto-update --b positional \"second one\"");
  EXPECT_EQ(LaunchLine(u"C:\\a b\\p.exe").RenderArguments(), u"");
  EXPECT_EQ(LaunchLine(u"C:\\a b\\p.exe").Render(), u"\"C:\\a b\\p.exe\"");
}

TEST(LaunchLineTest, SwitchFormArguments) {
  struct Case {
    const char* argument;
    std::u16string rendered;
  } cases[] = {
      {"--path=C:\\a b\\", u"--path=\"C:\\a b\\\\\""},  // the value quoted
      {"/x=plain", u"/x=plain"},
      {"-v=", u"-v=\"\""},
      {"--flag", u"--flag"},
      {"-d\"C:\\x\"", u"-d\"C:\\x\""},  // no '=': copied as written
      {"-", u"-"},                      // too short to be a switch, but needs no quotes
      {"--", u"--"},
      {"x=a b", u"\"x=a b\""},
      {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
  };
  for (const Case& c : cases) {
    LaunchLine line(u"p");
    line.AddArgument(c.argument);
    EXPECT_EQ(line.Render(), u"p " + c.rendered) << c.argument;
  }
}

}  // namespace
}  // namespace vorn
