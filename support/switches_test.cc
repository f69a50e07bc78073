/*
 * Checks the switch parser on argument lists that are already split, so no child process is
 * needed. The tests build a table through Parse and compare its lookups, entries and positionals
 * with the expected text. The trimming function is also called directly, and the empty list goes
 * straight to FromArguments, because Parse puts a program in front.
 */
#include "support/switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testing/testing.h"
#include "support/text.h"

namespace vorn {
namespace {

// The program takes index 0, which is not parsed for switches, so the first argument given here is
// already treated as a possible switch.
SwitchTable Parse(std::vector<std::u16string> arguments) {
  return SwitchesFor(std::move(arguments), u"C:\\vorn\\updater.exe");
}

// A prefix is stripped once: "---x" loses "--" and keeps the name "-x", while "-/x" loses only
// "-". "--empty=" and a switch without '=' both give an empty value.
TEST(SwitchesTest, PrefixesAndNames) {
  struct Case {
    std::u16string argument;
    std::string name;
    std::u16string value;
  } cases[] = {
      {u"/Lang=de", "lang", u"de"},
      {u"-lang=de", "lang", u"de"},
      {u"--LANG=de", "lang", u"de"},
      {u"--lang=a=b", "lang", u"a=b"},
      {u"--qx-check-update", "qx-check-update", u""},
      {u"--empty=", "empty", u""},
      {u"---x", "-x", u""},
      {u"-/x", "/x", u""},
      {u"--real-exe-path=C:\\Program Files\\Vorn\\vorn.exe", "real-exe-path",
       u"C:\\Program Files\\Vorn\\vorn.exe"},
      // Names are narrowed unit by unit: U+0141 keeps its low byte 0x41, which
      // is then lowered like any 'A'.
      {u"--\u0141x=1", "ax", u"1"},
  };
  for (const Case& c : cases) {
    SwitchTable table = Parse({c.argument});
    EXPECT_TRUE(table.IsSwitchGiven(c.name)) << EncodeUtf8(c.argument);
    EXPECT_EQ(table.SwitchWide(c.name), c.value) << EncodeUtf8(c.argument);
    EXPECT_EQ(table.SwitchEntries().size(), 1u) << EncodeUtf8(c.argument);
    EXPECT_TRUE(table.Positionals().empty()) << EncodeUtf8(c.argument);
  }
}

// A lone "-" or "/" has no text after it, so its prefix length is 0, and "x--y" has its dashes in
// the wrong place. The empty argument still counts as a positional and is not dropped.
TEST(SwitchesTest, NotSwitches) {
  const std::u16string cases[] = {u"-", u"/", u"plain", u"a=b", u"x--y", u""};
  for (const std::u16string& argument : cases) {
    SwitchTable table = Parse({argument});
    EXPECT_TRUE(table.SwitchEntries().empty()) << EncodeUtf8(argument);
    ASSERT_EQ(table.Positionals().size(), 1u) << EncodeUtf8(argument);
    EXPECT_EQ(table.Positionals()[0], argument);
  }
}

TEST(SwitchesTest, DoubleDashEndsSwitches) {
  SwitchTable table = Parse({u"--a=1", u"--", u"--b=2", u"/c", u"--"});
  EXPECT_TRUE(table.IsSwitchGiven("a"));
  EXPECT_FALSE(table.IsSwitchGiven("b"));
  EXPECT_FALSE(table.IsSwitchGiven("c"));
  // Both markers are kept: the first ends switch parsing, the second is then ordinary text.
  EXPECT_EQ(table.Positionals(), (std::vector<std::u16string>{u"--", u"--b=2", u"/c", u"--"}));
  // Trimmed to a bare "--", it ends switches too.
  EXPECT_FALSE(Parse({u" -- ", u"--x"}).IsSwitchGiven("x"));
}

// The three spellings share the key "lang", so each assignment replaces the one before: de, fr,
// then ja.
TEST(SwitchesTest, LastValueWins) {
  SwitchTable table = Parse({u"--lang=de", u"/LANG=fr", u"-Lang=ja"});
  EXPECT_EQ(table.SwitchAscii("lang"), "ja");
  EXPECT_EQ(table.SwitchEntries().size(), 1u);
}

TEST(SwitchesTest, AbsentAndCaseOfQuery) {
  SwitchTable table = Parse({u"--version=1.2"});
  EXPECT_FALSE(table.IsSwitchGiven("lang"));
  EXPECT_EQ(table.SwitchWide("lang"), u"");
  EXPECT_EQ(table.SwitchAscii("lang"), "");
  EXPECT_EQ(table.SwitchPath("lang"), u"");
  // Queries are matched exactly; names are stored lower-case.
  EXPECT_FALSE(table.IsSwitchGiven("VERSION"));
  EXPECT_EQ(table.Program(), u"C:\\vorn\\updater.exe");
}

TEST(SwitchesTest, NonAsciiValues) {
  SwitchTable table =
      Parse({u"--real-exe-path=C:\\\u7528\u6237\\vorn.exe", u"--version=1.2\u00a0"});
  EXPECT_EQ(table.SwitchPath("real-exe-path"), u"C:\\\u7528\u6237\\vorn.exe");
  EXPECT_EQ(table.SwitchWide("real-exe-path"), u"C:\\\u7528\u6237\\vorn.exe");
  // One character above 0x7F empties the whole ASCII result, while the wide lookups still return
  // the full path.
  EXPECT_EQ(table.SwitchAscii("real-exe-path"), "");
  // The whole argument is trimmed, so a trailing no-break space leaves the value.
  EXPECT_EQ(table.SwitchAscii("version"), "1.2");
  // The limit is 0x7F, not one byte: 0xE9 would fit in a byte and is still refused.
  EXPECT_EQ(Parse({u"--v=\u00e9"}).SwitchAscii("v"), "");
  EXPECT_EQ(Parse({u"--v=\x7f"}).SwitchAscii("v"), "\x7f");
}

TEST(SwitchesTest, TrimsUnicodeWhiteSpace) {
  const char16_t spaces[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char16_t space : spaces) {
    std::u16string s(1, space);
    // Two characters in front show that trimming goes on past the first; the space inside "a b"
    // must stay.
    EXPECT_EQ(TrimWhiteSpace(s + s + u"a b" + s), u"a b") << std::hex << int(space);
    SwitchTable table = Parse({s + u"--lang=de" + s});
    EXPECT_EQ(table.SwitchWide("lang"), u"de") << std::hex << int(space);
  }
  // Not White_Space: zero-width space, byte-order mark, Mongolian vowel separator.
  for (char16_t other : {char16_t(0x200B), char16_t(0xFEFF), char16_t(0x180E)}) {
    std::u16string s(1, other);
    EXPECT_EQ(TrimWhiteSpace(s + u"a" + s), s + u"a" + s) << std::hex << int(other);
  }
  // With nothing but white space, the first loop moves begin up to end and an empty range is left.
  EXPECT_EQ(TrimWhiteSpace(u" \u3000 "), u"");
}

TEST(SwitchesTest, EntriesInByteOrder) {
  // U+00E9 narrows to the byte 0xE9, which sorts after every ASCII name.
  SwitchTable table = Parse(
      {u"--version=2", u"--\u00e9", u"--64bit", u"--Portable", u"--lang=de", u"--_x", u"--Z"});
  std::vector<std::string> names;
  for (const auto& entry : table.SwitchEntries())
    names.push_back(entry.first);
  // "Z" is lowered before it is stored, so it follows "version"; as a capital (0x5A) it would come
  // before "_x" (0x5F). std::string compares its characters as unsigned, which puts 0xE9 last even
  // where char is signed.
  EXPECT_EQ(names,
            (std::vector<std::string>{"64bit", "_x", "lang", "portable", "version", "z", "\xe9"}));
}

// With no program to read, the early return leaves the table as default-built instead of reading
// arguments[0] out of range.
TEST(SwitchesTest, EmptyArgumentList) {
  SwitchTable table = SwitchTable::FromArguments({});
  EXPECT_TRUE(table.SwitchEntries().empty());
  EXPECT_TRUE(table.Program().empty());
}

}  // namespace
}  // namespace vorn
