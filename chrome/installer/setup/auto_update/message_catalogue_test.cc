/*
 * Checks the catalogue's rows and the lookup with its fallback to English. One table, kRows, lists
 * each row with its name and expected English text, and most of the tests walk it across all
 * languages, so a wrong entry is reported by row and language. Further tests hold the rows to the
 * rules their users depend on: trailing spaces, matching parentheses, format directives and clean
 * code points. The last ones compare selected texts and finished lines literally. Tests that
 * change the process-wide language use a fixture that restores it.
 */
#include "chrome/installer/setup/auto_update/message_catalogue.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/testing/testing.h"
#include "support/text.h"

namespace vorn {
namespace {

// Points at the real catalogue row instead of copying it, so tests can pick out a special row by
// comparing addresses.
struct NamedRow {
  const char* name;
  const LocalizedText* row;
  const char16_t* english;
};

// Produces the printed name and the address from one identifier, so the two cannot drift apart.
#define ROW(key, english) \
  { #key, &key, english }
// Kept by hand: a row added to the catalogue is covered by the loops below only once it is listed
// here.
const NamedRow kRows[] = {
    ROW(kTextTitle, u"Check for update"),
    ROW(kTextAlreadyRunning, u"Updater already running."),
    ROW(kTextInstall, u"Install"),
    ROW(kTextConfirm, u"Confirm"),
    ROW(kTextCancel, u"Cancel"),
    ROW(kTextOpenFolder, u"Open folder"),
    ROW(kTextInstalling, u"Installing..."),
    ROW(kTextBrowserVersion, u"Current browser version is "),
    ROW(kTextFlashVersion, u"Current flash version is "),
    ROW(kTextConnecting, u"Connecting server..."),
    ROW(kTextBrowserFoundOpen, u"Found new browser version("),
    ROW(kTextBrowserFoundClose, u"), starting download..."),
    ROW(kTextProgress, u"%d%% downloaded."),
    ROW(kTextBrowserInstallNow, u"Browser installer downloaded, install now?"),
    ROW(kTextBrowserUpToDate, u"Your browser is already the latest version."),
    ROW(kTextBrowserInstalled, u"New browser version installed."),
    ROW(kTextBrowserRestartNow, u"New browser version installed, restart now?"),
    ROW(kTextBrowserFailed, u"Browser update failed, error code is %d."),
    ROW(kTextFlashChecking, u"Checking flash player..."),
    ROW(kTextFlashFoundOpen, u"Found new flash player("),
    ROW(kTextFlashFoundClose, u"), starting download..."),
    ROW(kTextFlashInstallNow, u"New flash player downloaded, install now?"),
    ROW(kTextFlashUpToDate, u"Flash player is already the latest version."),
    ROW(kTextFlashInstalled, u"New flash player installed."),
    ROW(kTextFlashRestartNow, u"New flash player installed, restart now?"),
    ROW(kTextFlashFailed, u"Flash player update failed, error code is %d."),
};
#undef ROW

// In LanguageIndex order, used only to label failures.
const char* const kLanguageNames[kLanguageCount] = {"en", "zh-CN", "zh-TW", "ru", "de", "fr",
                                                    "ja", "pl",    "pt-BR", "el", "vi", "uk"};

// Builds a label such as kTextCancel[de] = "Stornieren". It indexes both arrays directly, so
// language must lie between 0 and kLanguageCount - 1.
std::string Where(const NamedRow& r, int language) {
  return std::string(r.name) + "[" + kLanguageNames[language] + "] = \"" +
         Printable(r.row->text[language]) + "\"";
}

// Counts matches that do not overlap, since the search resumes behind each hit: "%d%%" holds "%%"
// once and "%" three times. The searched text must not be empty, or the position would never
// advance.
size_t Count(std::u16string_view text, std::u16string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != text.npos; at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

// Restores currentLanguage, which is process-wide, after each test.
class MessageCatalogueLanguage : public ::testing::Test {
 protected:
  void TearDown() override { currentLanguage = saved_; }
  // Initialised when the fixture is built, which happens anew for each test, so it holds the value
  // from before the test body.
  LanguageIndex saved_ = currentLanguage;
};

TEST(MessageCatalogue, EnglishTextOfEveryRow) {
  for (const NamedRow& r : kRows) {
    EXPECT_EQ(std::u16string(GetText(*r.row, 0)), r.english) << Where(r, 0);
  }
}

TEST(MessageCatalogue, EveryEntryIsPresent) {
  for (const NamedRow& r : kRows) {
    for (int i = 0; i < kLanguageCount; ++i) {
      // Stops the test on a null entry, because the next check reads the first character.
      ASSERT_NE(r.row->text[i], nullptr) << Where(r, i);
      EXPECT_NE(r.row->text[i][0], u'\0') << Where(r, i);
      // Compares pointers, not contents: the lookup has to return this very entry, so an English
      // fallback is noticed.
      EXPECT_EQ(GetText(*r.row, i), r.row->text[i]) << Where(r, i);
    }
  }
}

TEST(MessageCatalogue, LanguageOutOfRangeFallsBackToEnglish) {
  // Includes the nearest invalid values on both sides, -1 and kLanguageCount, and the extremes of
  // int.
  const LanguageIndex kOutside[] = {-1, kLanguageCount, 100, INT_MIN, INT_MAX};
  for (LanguageIndex language : kOutside) {
    for (const NamedRow& r : kRows) {
      EXPECT_EQ(GetText(*r.row, language), r.row->text[0]) << r.name << " language " << language;
    }
  }
}

TEST(MessageCatalogue, NullEntryFallsBackToEnglishOfTheSameRow) {
  // Texts exist only at 0, 2 and 6. Index 1 must give English although its neighbour 2 is filled,
  // and index 11 checks the last slot.
  const LocalizedText sparse = {{u"english", nullptr, u"zh-TW", nullptr, nullptr, nullptr, u"ja",
                                 nullptr, nullptr, nullptr, nullptr, nullptr}};
  EXPECT_EQ(std::u16string(GetText(sparse, 1)), u"english");
  EXPECT_EQ(std::u16string(GetText(sparse, 11)), u"english");
  EXPECT_EQ(std::u16string(GetText(sparse, 2)), u"zh-TW");
  EXPECT_EQ(std::u16string(GetText(sparse, 6)), u"ja");
}

TEST_F(MessageCatalogueLanguage, OneArgumentFormFollowsCurrentLanguage) {
  currentLanguage = 6;
  EXPECT_EQ(std::u16string(GetText(kTextTitle)), u"アップデートを確認");
  currentLanguage = 9;
  EXPECT_EQ(std::u16string(GetText(kTextCancel)), u"Ματαίωση");
  // One past the last index, 11; this and the -1 below show that the short form has the same range
  // check as the explicit one.
  currentLanguage = 12;
  EXPECT_EQ(std::u16string(GetText(kTextTitle)), u"Check for update");
  currentLanguage = -1;
  EXPECT_EQ(std::u16string(GetText(kTextInstall)), u"Install");
  for (const NamedRow& r : kRows) {
    for (int i = 0; i < kLanguageCount; ++i) {
      currentLanguage = i;
      EXPECT_EQ(GetText(*r.row), GetText(*r.row, i)) << Where(r, i);
    }
  }
}

// The version arrives without a separator, so every language must bring its
// own trailing space.
TEST(MessageCatalogue, VersionRowsEndWithOneSpace) {
  for (const NamedRow& r : kRows) {
    // Addresses identify the two version rows; the others may not end in a space, which a later
    // test checks.
    if (r.row != &kTextBrowserVersion && r.row != &kTextFlashVersion)
      continue;
    for (int i = 0; i < kLanguageCount; ++i) {
      std::u16string_view text = r.row->text[i];
      // Guards the size() - 2 index below.
      ASSERT_GE(text.size(), 2u) << Where(r, i);
      EXPECT_EQ(text.back(), u' ') << Where(r, i);
      // Together with the line above this means exactly one space, not at least one.
      EXPECT_NE(text[text.size() - 2], u' ') << Where(r, i);
    }
  }
}

// Open + version + close are joined directly: the parentheses belong to the
// rows, full-width in both Chinese columns, ASCII everywhere else.
TEST(MessageCatalogue, FoundRowsCarryTheParentheses) {
  struct Pair {
    const char* name;
    const LocalizedText* open;
    const LocalizedText* close;
  } pairs[] = {
      {"browser", &kTextBrowserFoundOpen, &kTextBrowserFoundClose},
      {"flash", &kTextFlashFoundOpen, &kTextFlashFoundClose},
  };
  for (const Pair& p : pairs) {
    for (int i = 0; i < kLanguageCount; ++i) {
      // Indexes 1 and 2 are zh-CN and zh-TW.
      const bool chinese = i == 1 || i == 2;
      std::u16string_view open = p.open->text[i];
      std::u16string_view close = p.close->text[i];
      SCOPED_TRACE(std::string(p.name) + " " + kLanguageNames[i] + ": \"" + EncodeUtf8(open) +
                   "\" / \"" + EncodeUtf8(close) + "\"");
      ASSERT_FALSE(open.empty());
      ASSERT_FALSE(close.empty());
      EXPECT_EQ(open.back(), chinese ? u'\uFF08' : u'(');
      EXPECT_EQ(close.front(), chinese ? u'\uFF09' : u')');
      // Exactly one of each, so the version sits between a matching pair.
      std::u16string joined = std::u16string(open) + u"1.2.3.4" + std::u16string(close);
      // Adds up both widths, so an ASCII parenthesis beside a full-width one counts as 2 and
      // fails, even when the ends of the halves look right.
      EXPECT_EQ(Count(joined, u"(") + Count(joined, u"\uFF08"), 1u);
      EXPECT_EQ(Count(joined, u")") + Count(joined, u"\uFF09"), 1u);
    }
  }
}

// Only the three formatted rows may hold '%'; in them the directives must be
// exactly those that FormatWide is given arguments for.
TEST(MessageCatalogue, FormatDirectives) {
  for (const NamedRow& r : kRows) {
    const bool progress = r.row == &kTextProgress;
    const bool failed = r.row == &kTextBrowserFailed || r.row == &kTextFlashFailed;
    for (int i = 0; i < kLanguageCount; ++i) {
      std::u16string_view text = r.row->text[i];
      if (progress) {
        EXPECT_EQ(Count(text, u"%d"), 1u) << Where(r, i);
        EXPECT_EQ(Count(text, u"%%"), 1u) << Where(r, i);
        // One "%d" and one "%%" use three percent signs, so a fourth would be a stray or an
        // additional directive.
        EXPECT_EQ(Count(text, u"%"), 3u) << Where(r, i);
      } else if (failed) {
        EXPECT_EQ(Count(text, u"%d"), 1u) << Where(r, i);
        EXPECT_EQ(Count(text, u"%"), 1u) << Where(r, i);
      } else {
        // Keeps plain texts free of anything a formatter could take for a directive.
        EXPECT_EQ(Count(text, u"%"), 0u) << Where(r, i);
      }
    }
  }
}

// Transcription slips that do not show on screen: control characters,
// decomposed accents (the catalogue's letters are all precomposed), stray
// spaces at the ends, non-breaking or zero-width spaces, unpaired surrogates.
TEST(MessageCatalogue, NoInvisibleOrDecomposedCodePoints) {
  for (const NamedRow& r : kRows) {
    const bool version = r.row == &kTextBrowserVersion || r.row == &kTextFlashVersion;
    for (int i = 0; i < kLanguageCount; ++i) {
      std::u16string_view text = r.row->text[i];
      // Relies on entries that are neither null nor empty, which EveryEntryIsPresent checks.
      EXPECT_NE(text.front(), u' ') << Where(r, i);
      if (!version) {
        EXPECT_NE(text.back(), u' ') << Where(r, i);
      }
      for (char16_t c : text) {
        // In order: control characters, DEL with the C1 controls, combining accents, the
        // non-breaking space, the block of special spaces and zero-width marks, the narrow
        // non-breaking space, the byte order mark, and surrogates. Paired surrogates are refused
        // too, so the texts stay within single UTF-16 units.
        const bool bad = c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x0300 && c <= 0x036F) ||
                         c == 0x00A0 || (c >= 0x2000 && c <= 0x200F) || c == 0x202F ||
                         c == 0xFEFF || (c >= 0xD800 && c <= 0xDFFF);
        EXPECT_FALSE(bad) << Where(r, i) << " holds U+" << std::hex << static_cast<int>(c);
      }
    }
  }
}

// Spelling the texts as numbers makes the check independent of how an editor shows or normalises
// the literals.
TEST(MessageCatalogue, SpotChecksByCodePoint) {
  struct Case {
    const char* what;
    const LocalizedText* row;
    LanguageIndex language;
    std::vector<char16_t> code_points;
  } cases[] = {
      {"zh-CN found open",
       &kTextBrowserFoundOpen,
       1,
       {0x53D1, 0x73B0, 0x6D4F, 0x89C8, 0x5668, 0x65B0, 0x7248, 0x672C, 0xFF08}},
      {"zh-TW found close",
       &kTextFlashFoundClose,
       2,
       {0xFF09, 0xFF0C, 0x6B63, 0x5728, 0x4E0B, 0x8F09, 0x2E, 0x2E, 0x2E}},
      {"vi install", &kTextInstall, 10, {0x43, 0xE0, 0x69, 0x20, 0x111, 0x1EB7, 0x74}},
      {"el title", &kTextTitle, 9, {0x388, 0x3BB, 0x3B5, 0x3B3, 0x3C7, 0x3BF, 0x3C2, 0x20,
                                    0x3B3, 0x3B9, 0x3B1, 0x20,  0x3B5, 0x3BD, 0x3B7, 0x3BC,
                                    0x3B5, 0x3C1, 0x3CE, 0x3C3, 0x3B5, 0x3B9, 0x3C2}},
      {"uk connecting", &kTextConnecting, 11, {0x417, 0x27,  0x454, 0x434, 0x43D, 0x430,
                                               0x43D, 0x43D, 0x44F, 0x20,  0x437, 0x20,
                                               0x441, 0x435, 0x440, 0x432, 0x435, 0x440,
                                               0x43E, 0x43C, 0x2E,  0x2E,  0x2E}},
      {"ja browser version",
       &kTextBrowserVersion,
       6,
       {0x73FE, 0x5728, 0x306E, 0x30D6, 0x30E9, 0x30A6, 0x30B6, 0x30FC, 0x306E, 0x30D0, 0x30FC,
        0x30B8, 0x30E7, 0x30F3, 0x20}},
      {"pl confirm", &kTextConfirm, 7, {0x50, 0x6F, 0x74, 0x77, 0x69, 0x65, 0x72, 0x64, 0x17A}},
  };
  for (const Case& c : cases) {
    const char16_t* text = GetText(*c.row, c.language);
    EXPECT_EQ(std::u16string(text), std::u16string(c.code_points.begin(), c.code_points.end()))
        << c.what << ": \"" << Printable(text) << "\"";
  }
}

// The lines the dialog builds from these rows, as the user reads them.
TEST(MessageCatalogue, JoinedLines) {
  struct Case {
    const char* what;
    // Joined or formatted while the table is built, in the same way as the expected finished line
    // reads: for Flash, opening row, version, closing row.
    std::u16string line;
    std::u16string expected;
  } cases[] = {
      {"en progress 7", FormatWide(GetText(kTextProgress, 0), 7), u"7% downloaded."},
      {"zh-CN progress 7", FormatWide(GetText(kTextProgress, 1), 7), u"已下载 7%"},
      {"de browser failed 23", FormatWide(GetText(kTextBrowserFailed, 4), 23),
       u"Bowser-Aktualisierung fehlgeschlagen. Fehlercode ist 23."},
      {"ja flash failed 5", FormatWide(GetText(kTextFlashFailed, 6), 5),
       u"Flashプレイヤーのアップデートに失敗しました。エラーコード: 5"},
      {"fr browser version", std::u16string(GetText(kTextBrowserVersion, 5)) + u"1.2.3.4",
       u"La version actuelle du navigateur est 1.2.3.4"},
      {"zh-TW flash found",
       std::u16string(GetText(kTextFlashFoundOpen, 2)) + u"32.0.0.465" +
           GetText(kTextFlashFoundClose, 2),
       u"發現新版Flash（32.0.0.465），正在下載..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.line, c.expected) << c.what << ": \"" << EncodeUtf8(c.line) << "\"";
  }
}

}  // namespace
}  // namespace vorn
