/*
 * Table-driven checks of the updater's startup rules, which need no window, registry or file. Each
 * table test pairs inputs with expected results and loops over the rows with EXPECT, so one bad
 * row is reported and the remaining rows still run. The rows share no state, so their order does
 * not matter.
 */
#include "chrome/installer/setup/auto_update/startup_rules.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(LanguageFromSwitch, MatchesWholeValuesIgnoringAsciiCase) {
  const struct {
    // Index 0 doubles as the fallback, so an unknown value is not reported as an error.
    const char* value;
    LanguageIndex expected;
  } cases[] = {
      {"zh-CN", 1},
      {"ZH-cn", 1},
      {"zh-cn", 1},
      {"zh-TW", 2},
      {"ZH-TW", 2},
      {"ru", 3},
      {"RU", 3},
      {"de", 4},
      {"fr", 5},
      {"ja", 6},
      {"pl", 7},
      {"pt-BR", 8},
      {"pt-br", 8},
      {"el", 9},
      {"vi", 10},
      {"uk", 11},
      {"Uk", 11},
      // No partial, prefix or padded matches: these are all English.
      {"pt", 0},
      {"zh", 0},
      {"zh-CN ", 0},
      {" de", 0},
      {"zh_CN", 0},
      {"en", 0},
      {"en-US", 0},
      {"", 0},
      {"ukr", 0},
      {"d", 0},
  };
  for (const auto& c : cases) {
    // The quotes make a padded value such as "zh-CN " visible in the failure text.
    EXPECT_EQ(LanguageFromSwitch(c.value), c.expected) << "lang=\"" << c.value << "\"";
  }
}

TEST(ShouldRemoveLegacyExecutables, OnlyStrictlyAbove1_3_7_17) {
  const struct {
    // Kept as text and parsed in the loop, so a row also depends on how ParseDottedVersion treats
    // malformed input.
    const char* version;
    bool expected;
  } cases[] = {
      {"1.3.7.17", false},
      {"1.3.7.17.0", false},
      {"1.3.7.16", false},
      {"1.3.7", false},
      {"1.2.99.99", false},
      {"0", false},
      {"1.3.7.18", true},
      {"1.3.7.17.1", true},
      {"1.3.8", true},
      {"2.0", true},
      {"2", true},
      {"4294967295", true},
      // Invalid versions have no components and never remove anything.
      {"abc", false},
      {"", false},
      {"2.0 ", false},
      {"02.0", false},
      {"2..0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShouldRemoveLegacyExecutables(ParseDottedVersion(c.version)), c.expected)
        << "version=\"" << c.version << "\"";
  }
}

TEST(LegacyExecutables, NamesInRemovalOrder) {
  // ASSERT, not EXPECT: with a shorter array the indexing below would run past its end.
  ASSERT_EQ(std::size(kLegacyExecutables), 3u);
  EXPECT_EQ(std::u16string(kLegacyExecutables[0]), u"vornbrowser.exe");
  EXPECT_EQ(std::u16string(kLegacyExecutables[1]), u"old_vornbrowser.exe");
  EXPECT_EQ(std::u16string(kLegacyExecutables[2]), u"new_vornbrowser.exe");
}

// The origin is the desktop's near edge plus half the size difference: for the desktop from -1920
// to 0, -1920 + (1920 - 480) / 2 = -1200.
TEST(CenteredOrigin, CentresAndTruncatesTowardsZero) {
  const struct {
    ScreenRect desktop;
    ScreenRect window;
    ScreenPoint expected;
  } cases[] = {
      {{0, 0, 1280, 1024}, {0, 0, 480, 240}, {400, 392}},
      // Odd differences: 801 / 2 truncates to 400.
      {{0, 0, 1281, 1025}, {0, 0, 480, 240}, {400, 392}},
      // The window's own position does not matter, only its size.
      {{0, 0, 1280, 1024}, {-50, 700, 430, 940}, {400, 392}},
      // A desktop that does not start at 0.
      {{-1920, 100, 0, 1180}, {0, 0, 480, 240}, {-1200, 520}},
      // A window larger than the desktop: -3 / 2 truncates to -1, not -2.
      {{0, 0, 100, 100}, {0, 0, 103, 105}, {-1, -2}},
  };
  for (const auto& c : cases) {
    const ScreenPoint origin = CenteredOrigin(c.desktop, c.window);
    // The message shows the desktop's right edge, which equals its width only when left is 0.
    EXPECT_EQ(origin.x, c.expected.x)
        << "desktop right " << c.desktop.right << ", window " << c.window.right - c.window.left;
    EXPECT_EQ(origin.y, c.expected.y)
        << "desktop bottom " << c.desktop.bottom << ", window " << c.window.bottom - c.window.top;
  }
}

}  // namespace
}  // namespace vorn
