/*
 * Runs CheckEntryName over a table of names and compares the exact reason, not just refusal. Near
 * misses stand beside the refused forms, so a rule that grows too broad fails here as well as one
 * that grows too narrow.
 */
#include "chrome/installer/sfx/entry_name.h"

#include <gtest/gtest.h>

namespace vorn::sfx {
namespace {

struct Case {
  const char* name;
  EntryNameCheck expected;
};

TEST(EntryNameTest, Table) {
  using E = EntryNameCheck;
  // Some names break two rules and so pin the order of checks: "\\?\C:\a" has a colon and a
  // question mark, yet the leading separator decides. "COM0" and "LPT10" lie just outside the
  // device digits 1 to 9.
  const Case cases[] = {
      {"chrome.exe", E::kOk},
      {"PepperFlash\\pepflashplayer.dll", E::kOk},
      {"a/b/c.txt", E::kOk},
      {"..a", E::kOk},
      {"a..", E::kOk},
      {"a.b.c", E::kOk},
      {"conx.txt", E::kOk},
      {"COM0", E::kOk},
      {"LPT10", E::kOk},
      {"\xc3\xa9t\xc3\xa9.txt", E::kOk},
      {"", E::kEmpty},
      {"a\\\\b", E::kEmpty},
      {"a\\", E::kEmpty},
      {"\\a", E::kAbsolute},
      {"/a", E::kAbsolute},
      {"\\\\server\\share\\a", E::kAbsolute},
      {"\\\\?\\C:\\a", E::kAbsolute},
      {"C:\\a", E::kDrive},
      {"C:a", E::kDrive},
      {"a.txt:stream", E::kDrive},
      {"..", E::kParent},
      {"..\\a", E::kParent},
      {"a\\..\\..\\b", E::kParent},
      {"a/../b", E::kParent},
      {".", E::kParent},
      {"...", E::kParent},
      {". .", E::kParent},
      {".. \\a", E::kParent},
      {"a\\.\\b", E::kParent},
      {"a\nb", E::kBadCharacter},
      {"a*", E::kBadCharacter},
      {"a?", E::kBadCharacter},
      {"a|b", E::kBadCharacter},
      {"a\"b", E::kBadCharacter},
      {"a<b>", E::kBadCharacter},
      {"a\x7f", E::kBadCharacter},
      {"sub\\\x7f.txt", E::kBadCharacter},
      {"NUL", E::kDeviceName},
      {"sub\\nul.txt", E::kDeviceName},
      {"con", E::kDeviceName},
      {"Com1", E::kDeviceName},
      {"lpt9.log", E::kDeviceName},
      {"aux .txt", E::kDeviceName},
      {"PRN", E::kDeviceName},
      {"prn.log", E::kDeviceName},
      // The device is the part before the first dot, however many follow.
      {"nul.tar.gz", E::kDeviceName},
      {"con.a.b", E::kDeviceName},
      {"sub\\COM3.x.y.z", E::kDeviceName},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckEntryName(c.name), c.expected) << "name: " << c.name;
}

TEST(EntryNameTest, EmbeddedNulIsRefused) {
  // The explicit length keeps all three bytes. Built from the literal alone, the view would stop
  // at the NUL and hold just "a", which is accepted.
  EXPECT_EQ(CheckEntryName(std::string_view("a\0b", 3)), EntryNameCheck::kBadCharacter);
}

}  // namespace
}  // namespace vorn::sfx
