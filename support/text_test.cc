/*
 * Checks the codec, the ASCII helpers and FormatWide, mostly through tables of inputs with exact
 * expected results. Ill-formed input gets the closest attention: the tables fix how many U+FFFD
 * come out and that the good text around them survives. Surrogates are built from numeric char16_t
 * values, since a literal cannot name a lone one.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vorn {
namespace {

TEST(TextTest, Utf8RoundTrip) {
  const std::u16string cases[] = {
      u"",         u"plain",        u"Gr\u00fc\u00dfe", u"\u4e2d\u6587", u"\U0001F600 smile",
      u"a\u0000b", u"\uFFFF\uE000",
  };
  for (const std::u16string& text : cases) {
    EXPECT_EQ(DecodeUtf8(EncodeUtf8(text)), text) << EncodeUtf8(text);
  }
  // A round trip alone would miss an error that both directions share, so the exact bytes are
  // pinned for forms of two, three and four bytes.
  EXPECT_EQ(EncodeUtf8(u"\u00e9\u4e2d\U0001F600"), "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
}

TEST(TextTest, LoneSurrogatesEncodeAsReplacement) {
  struct Case {
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {std::u16string(1, char16_t(0xD800)), "\xef\xbf\xbd"},
      {std::u16string(1, char16_t(0xDC00)) + u"x", "\xef\xbf\xbdx"},
      {u"a" + std::u16string(1, char16_t(0xDBFF)) + u"b",
       "a\xef\xbf\xbd"
       "b"},
      // Low before high is two lone surrogates.
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  // Each lone surrogate becomes EF BF BD, the UTF-8 form of U+FFFD, and its neighbours stay
  // intact.
  for (const Case& c : cases)
    EXPECT_EQ(EncodeUtf8(c.text), c.utf8) << c.utf8;
}

TEST(TextTest, InvalidUtf8DecodesAsReplacement) {
  struct Case {
    std::string utf8;
    std::u16string text;
  } cases[] = {
      {"\xff", u"\uFFFD"},
      {"a\x80"
       "b",
       u"a\uFFFDb"},
      {"\xc3", u"\uFFFD"},                                // truncated at the end
      {"\xc3x", u"\uFFFDx"},                              // the next character survives
      {"\xc0\xaf", u"\uFFFD\uFFFD"},                      // overlong
      {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      // F5 to F7 would lead four-byte forms of U+140000 to U+1FFFFF, F8 to
      // FF longer forms: none is a lead byte.
      {"\xf5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf6\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf7\xbf\xbf\xbf", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xf8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xfe\xff", u"\uFFFD\uFFFD"},
      {"\xe4\xb8", u"\uFFFD"},  // one replacement per broken sequence
      {"\xf0\x9f\x98"
       "a",
       u"\uFFFDa"},
  };
  // The number of replacements shows where decoding resumes. In E0 80 AF the 80 is outside the A0
  // to BF allowed after E0, so each byte fails separately and three come out; E4 B8 is a valid
  // prefix cut short, so it gives one.
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeUtf8(c.utf8), c.text) << testing::PrintToString(c.utf8);
  }
}

// Every lead byte against a well-formed tail: the code points come out whole
// and in range, or as U+FFFD, through the code-point decoder and through
// DecodeUtf8 alike.
TEST(TextTest, EveryLeadByteGivesAScalarValue) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    // The tail suits some leads and not others: F0 90 80 80 is U+10000, E1 90 80 is U+1400 with
    // one 80 left over, and F4 90 is already out of range.
    const std::string bytes = std::string(1, static_cast<char>(lead)) + "\x90\x80\x80";
    for (char32_t c : CodePointsFromUtf8(bytes)) {
      EXPECT_TRUE(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF))
          << "lead " << std::hex << lead << " gave " << static_cast<uint32_t>(c);
    }
    // Going through UTF-16 and back must lose nothing compared with decoding directly.
    EXPECT_EQ(CodePointsFromUtf16(DecodeUtf8(bytes)), CodePointsFromUtf8(bytes))
        << "lead " << std::hex << lead;
  }
  // The last valid code point, next to the first lead byte beyond the range.
  EXPECT_EQ(CodePointsFromUtf8("\xf4\x8f\xbf\xbf"), std::u32string(1, 0x10FFFF));
  EXPECT_EQ(CodePointsFromUtf8("\xf5\x80\x80\x80"), std::u32string(4, 0xFFFD));
}

TEST(TextTest, CodePointsFromUtf16) {
  struct Case {
    std::u16string text;
    std::u32string codePoints;
  } cases[] = {
      {u"a\u00e9\U0001F600", U"a\u00e9\U0001F600"},
      {std::u16string{char16_t(0xD83D), u'x'}, U"\uFFFDx"},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, U"\uFFFD\uFFFD"},
  };
  // D83D before 'x' must not swallow the 'x', and a low surrogate before a high one must not be
  // joined into a pair.
  for (const Case& c : cases)
    EXPECT_EQ(CodePointsFromUtf16(c.text), c.codePoints) << EncodeUtf8(c.text);
}

TEST(TextTest, AppendWritesOnlyScalarValues) {
  struct Case {
    char32_t c;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {0x7F, "\x7f", u"\u007f"},
      {0x800, "\xe0\xa0\x80", u"\u0800"},
      {0x10000, "\xf0\x90\x80\x80", u"\U00010000"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {0x110000, "\xef\xbf\xbd", u"\uFFFD"},
      {0x1FFFFF, "\xef\xbf\xbd", u"\uFFFD"},
      {0xD800, "\xef\xbf\xbd", u"\uFFFD"},
      {0xDFFF, "\xef\xbf\xbd", u"\uFFFD"},
  };
  // The values sit at the edges where the encoded length changes (0x7F, 0x800, 0x10000), at the
  // top of the range and just past it, and at both ends of the surrogates.
  for (const Case& c : cases) {
    std::string utf8;
    std::u16string utf16;
    AppendUtf8(c.c, &utf8);
    AppendUtf16(c.c, &utf16);
    EXPECT_EQ(utf8, c.utf8) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(utf16, c.utf16) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(TextTest, WidenAndNarrow) {
  EXPECT_EQ(WidenAscii("ab\xe9"), u"ab\u00e9");
  // Narrowing loses data above 0xFF: U+4E2D keeps just 2D, which is '-'.
  EXPECT_EQ(NarrowLowBytes(u"ab\u00e9\u4e2d"), std::string("ab\xe9\x2d"));
}

TEST(TextTest, CompareIgnoringAsciiCase) {
  struct Case {
    std::u16string a, b;
    int expected;
  } cases[] = {
      {u"ABC", u"abc", 0}, {u"", u"", 0},       {u"a", u"b", -1},
      {u"B", u"a", 1},     {u"ab", u"abc", -1}, {u"\u00c9", u"\u00e9", -1},  // only A to Z fold
      {u"Z", u"[", 1},  // 'Z' sorts after '[' once lowered
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareIgnoringAsciiCase(c.a, c.b), c.expected)
        << EncodeUtf8(c.a) << "|" << EncodeUtf8(c.b);
    // Only equality is compared for the 8-bit overload, because byte order and UTF-16 unit order
    // need not agree.
    EXPECT_EQ(CompareIgnoringAsciiCase(EncodeUtf8(c.a), EncodeUtf8(c.b)) == 0, c.expected == 0)
        << EncodeUtf8(c.a);
  }
}

TEST(TextTest, FormatWide) {
  // 4000000000 does not fit a signed int, so this fails if %u reads its argument as signed.
  EXPECT_EQ(FormatWide(u"%d|%i|%u", -12, 34, 4000000000u), u"-12|34|4000000000");
  EXPECT_EQ(FormatWide(u"%x|%X|%#x|%08x", 0xbeefu, 0xbeefu, 255u, 0x1fu),
            u"beef|BEEF|0xff|0000001f");
  // Zero padding goes between the sign and the digits, and the sign counts towards the width of 5.
  EXPECT_EQ(FormatWide(u"[%5d][%-5d][%05d][%+d][% d]", 42, 42, -42, 7, 7),
            u"[   42][42   ][-0042][+7][ 7]");
  // Zero at precision 0 prints nothing, and '*' takes the 4 as width before the 9 is read as the
  // value.
  EXPECT_EQ(FormatWide(u"[%.3d][%.0d][%*d]", 5, 0, 4, 9), u"[005][][   9]");
  EXPECT_EQ(FormatWide(u"%s and %.2s [%6s]", u"\u4e2d\u6587", u"abc", u"xy"),
            u"\u4e2d\u6587 and ab [    xy]");
  EXPECT_EQ(FormatWide(u"%ls", L"wide"), u"wide");
  EXPECT_EQ(FormatWide(u"%c%c 100%%", u'o', u'k'), u"ok 100%");
  EXPECT_EQ(FormatWide(u"%lld %zu", -5000000000LL, static_cast<size_t>(3)), u"-5000000000 3");
  // The magnitude 2147483648 is one more than an int can hold.
  EXPECT_EQ(FormatWide(u"%d", INT32_MIN), u"-2147483648");
  EXPECT_EQ(FormatWide(u"no directives"), u"no directives");
  // Unknown directives take no argument, so the 3 still reaches %d.
  EXPECT_EQ(FormatWide(u"%q and %5q stay, %d", 3), u"%q and %5q stay, 3");
  // The casts give each null the pointer type that its directive reads.
  EXPECT_EQ(FormatWide(u"%s|%ls", static_cast<const char16_t*>(nullptr),
                       static_cast<const wchar_t*>(nullptr)),
            u"(null)|(null)");
  // Width counts UTF-16 units, so U+4E2D counts as one and gets two spaces.
  EXPECT_EQ(FormatWide(u"[%-4c][%3c]", u'x', u'\u4e2d'), u"[x   ][  \u4e2d]");
}

}  // namespace
}  // namespace vorn
