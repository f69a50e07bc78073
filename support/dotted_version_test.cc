/*
 * Checks parsing and comparison with tables of texts, printing the text of a row that fails.
 * Accepted texts must give the exact components, refused ones must leave none, and pairs are
 * compared in both directions. The last test shows how a version that did not parse ranks against
 * real ones.
 */
#include "support/dotted_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(DottedVersionTest, ParsesValidTexts) {
  struct Case {
    const char* text;
    std::vector<uint32_t> components;
  } cases[] = {
      {"0", {0}},
      {"7", {7}},
      {"1.2.3.4", {1, 2, 3, 4}},
      {"1.02", {1, 2}},
      {"4294967295.1", {4294967295u, 1}},
      {"1.2.3.4.5.6", {1, 2, 3, 4, 5, 6}},
      {"0.0", {0, 0}},
      {"1.007", {1, 7}},
  };
  for (const Case& c : cases) {
    DottedVersion v = ParseDottedVersion(c.text);
    EXPECT_TRUE(v.HasComponents()) << c.text;
    EXPECT_EQ(v.Components(), c.components) << c.text;
  }
}

TEST(DottedVersionTest, RejectsInvalidTexts) {
  // std::string and not const char*, so that the row with an embedded NUL keeps its second byte;
  // as a C string it would end after the 1 and parse.
  const std::string cases[] = {
      "",
      "01.2",
      "1..2",
      "1.",
      ".1",
      "+1.2",
      "1.+2",
      "-1",
      "1.-2",
      "1 .2",
      "1.2 ",
      "1.2a",
      "4294967296",
      "1,2",
      " 1",
      "00",
      ".",
      "1.4294967296",
      "99999999999999999999",
      // 2^64 + 1 and 2^64: a piece must not wrap around to 1 or 0.
      "18446744073709551617",
      "1.18446744073709551617",
      "18446744073709551616",
      std::string("1\0", 2),
      "\xef\xbc\x91",  // fullwidth digit one
  };
  for (const std::string& text : cases) {
    DottedVersion v = ParseDottedVersion(text);
    EXPECT_FALSE(v.HasComponents()) << "'" << text << "'";
    EXPECT_TRUE(v.Components().empty()) << "'" << text << "'";
  }
}

TEST(DottedVersionTest, Compares) {
  // 1.10 above 1.9 shows that components compare as numbers, not as text. Rows with an empty text
  // use a value without components, which counts as zeros.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.2", "1.2.0.0", 0},
      {"1.2.0.1", "1.2", 1},
      {"1.10", "1.9", 1},
      {"2", "1.99.99.99", 1},
      {"4294967295", "2147483648", 1},
      {"", "0.0", 0},
      {"", "0.0.1", -1},
      {"1.2.3.4", "", 1},
      {"", "", 0},
      {"1.3.7.18", "1.3.7.17", 1},
      {"1.4", "1.3.7.17", 1},
      {"1.3.7.17.0", "1.3.7.17", 0},
      {"1.3.7.9", "1.3.7.17", -1},
      {"1.2.3", "1.2.4", -1},
  };
  for (const Case& c : cases) {
    DottedVersion a = ParseDottedVersion(c.a);
    DottedVersion b = ParseDottedVersion(c.b);
    EXPECT_EQ(a.Compare(b), c.expected) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign, which also exercises the tail check for the other
    // operand.
    EXPECT_EQ(b.Compare(a), -c.expected) << c.b << " vs " << c.a;
    EXPECT_EQ(a.IsAtLeast(b), c.expected >= 0) << c.a << " at least " << c.b;
  }
}

TEST(DottedVersionTest, InvalidOfferNeverBeatsRealInstall) {
  DottedVersion installed = ParseDottedVersion("1.0");
  DottedVersion offered = ParseDottedVersion("garbage");
  EXPECT_TRUE(installed.IsAtLeast(offered));
  // An invalid installed version loses against any offer with a non-zero part.
  EXPECT_FALSE(offered.IsAtLeast(ParseDottedVersion("0.0.0.1")));
}

}  // namespace
}  // namespace vorn
