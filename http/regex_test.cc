#include "http/regex.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

// libstdc++'s <regex> (the cross-check's reference) trips GCC's
// maybe-uninitialized analysis inside std::function at -O1 and above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

#include "http/regex_program.h"

namespace vorn {
namespace {

constexpr RegexCase kMatchCase = RegexCase::kSensitive;
constexpr RegexCase kIgnoreCase = RegexCase::kIgnored;

// Pattern-language texts in these tables are written as the pattern's own
// characters: u"\\t" is a backslash and t, u"\t" is a tab.

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c == u'\r') {
      out += "\\r";
    } else if (c == u'\n') {
      out += "\\n";
    } else if (c == u'\t') {
      out += "\\t";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[12];
      snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

std::u16string Number(long long n) {
  std::u16string out;
  for (char c : std::to_string(n))
    out += static_cast<char16_t>(c);
  return out;
}

// u"none", or u"<start>:<matched text>" followed by u" {group}" per group
// (u"{-}" for a group without a span).
std::u16string Describe(const char16_t* pattern, RegexCase letterCase, const std::u16string& text) {
  Regex regex;
  const RegexParseError error = regex.Parse(pattern, letterCase);
  if (error != kRegexOk)
    return u"error " + Number(error);
  RegexMatch match;
  const char16_t* end = nullptr;
  if (!regex.Match(text.c_str(), &match, &end))
    return u"none";
  if (end != match.matchEnd)
    return u"end differs from matchEnd";
  std::u16string out = Number(match.matchStart - text.c_str()) + u":" +
                       std::u16string(match.matchStart, match.matchEnd);
  for (const RegexSpan& group : match.groups)
    out += u" {" + (group.IsSet() ? std::u16string(group.start, group.end) : u"-") + u"}";
  return out;
}

struct MatchCase {
  const char16_t* pattern;
  const char16_t* text;
  const char16_t* expected;
  RegexCase letterCase = kMatchCase;
};

void RunMatchCases(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    EXPECT_EQ(Narrow(Describe(c.pattern, c.letterCase, c.text)), Narrow(c.expected))
        << "pattern '" << Narrow(c.pattern) << "' text \"" << Narrow(c.text) << "\""
        << (c.letterCase == kMatchCase ? "" : " (ignoring case)");
  }
}

TEST(RegexMatchTest, LanguageQuirks) {
  RunMatchCases({
      // Alternation binds tighter than concatenation.
      {u"ab|cd", u"abd", u"0:abd"},
      {u"ab|cd", u"acd", u"0:acd"},
      {u"ab|cd", u"ab", u"none"},
      {u"ab|cd", u"cd", u"none"},
      {u"a|b|c", u"xc", u"1:c"},
      {u"(ab)|(cd)", u"xcd", u"1:cd"},
      // A stray closing character at the outermost level ends the pattern.
      {u"ab)c", u"xab", u"1:ab"},
      {u"ab}c", u"ab", u"0:ab"},
      {u"ab]c", u"ab", u"0:ab"},
      // '\t' is the letter t outside a class and a tab inside one.
      {u"\\t", u"\tt", u"1:t"},
      {u"[\\t]", u"t\t", u"1:\t"},
      // '$' is the end only as the pattern's last character.
      {u"a$", u"aba", u"2:a"},
      {u"a$", u"ab", u"none"},
      {u"a$b", u"a$b", u"0:a$b"},
      // No attempt starts at the end of the text itself.
      {u"$", u"ab", u"none"},
      // Quantifier characters that cannot follow an atom are literals.
      {u"*a", u"x*a", u"1:*a"},
      {u"a**", u"aa*", u"0:aa*"},
      {u"a*??", u"aa?", u"0:aa?"},
      {u"+", u"a+", u"1:+"},
      {u"a^b", u"a^b", u"0:a^b"},
      // '|' with nothing after it drops itself and its left item.
      {u"(a|)b", u"ab", u"1:b"},
      {u"x(a|b|)y", u"xy", u"0:xy"},
      // ...and so is every alternation whose right side that was.
      {u"x(a|b|)y", u"xay", u"none"},
      {u"xa|", u"xa", u"0:x"},
      {u"!", u"a!", u"1:!"},
      {u"(!)", u"!", u"0:!"},
      // Anchoring.
      {u"^ab", u"xab", u"none"},
      {u"^ab", u"abab", u"0:ab"},
      {u"^", u"", u"0:"},
      // '.' takes CR and LF too, but not the end.
      {u"a.b", u"a\rb a\nb", u"0:a\rb"},
      {u"b.a", u"a\rb a\nb", u"2:b a"},
      {u".", u"", u"none"},
      // Lazy repetition resumes where the rest of the pattern began.
      {u"{.+?}ab", u"xaab", u"0:xaab {xa}"},
      {u"{.*?}b", u"aab", u"0:aab {aa}"},
  });
}

TEST(RegexMatchTest, RepetitionForms) {
  RunMatchCases({
      {u"{a*}a", u"aaa", u"0:aaa {aa}"},
      {u"{a*?}a", u"aaa", u"0:a {}"},
      {u"{a+}", u"baaa", u"1:aaa {aaa}"},
      {u"{a+?}", u"baaa", u"1:a {a}"},
      {u"{a?}a", u"aa", u"0:aa {a}"},
      {u"{a??}a", u"aa", u"0:a {}"},
      {u"{a??}b", u"ab", u"0:ab {a}"},
      {u"{a*}", u"b", u"0: {}"},
      {u"{[ab]+}b", u"abab", u"0:abab {aba}"},
      {u"{[ab]+?}b", u"abab", u"0:ab {a}"},
      // '?' over an operand that matched nothing takes the path without it.
      {u"{(a*)?}b", u"b", u"0:b {}"},
      // A greedy loop over an empty group ends through the progress check.
      {u"x()*y", u"xy", u"0:xy"},
      // The first alternative is tried first, the second on failure.
      {u"{(a|(ab))}(c|(bcd))", u"abcd", u"0:abcd {a}"},
      {u"{(a|(ab))}c", u"abc", u"0:abc {ab}"},
  });
}

TEST(RegexMatchTest, LookAheadAndBackReferences) {
  RunMatchCases({
      {u"!a.", u"ab", u"1:b"},
      {u"!b{.}", u"ab", u"0:a {a}"},
      {u"a!b", u"abac", u"2:a"},
      {u"{(!,.)+}", u"ab,c", u"0:ab {ab}"},
      {u"!(ab)a", u"aba ac", u"2:a"},
      {u"{a+}b\\0", u"aabaa", u"0:aabaa {aa}"},
      {u"{a+}b\\0", u"aaba", u"1:aba {a}"},
      {u"{.}\\0", u"abccd", u"2:cc {c}"},
      {u"{a}\\0", u"aA", u"none"},
      {u"{a}\\0", u"aA", u"0:aA {a}", kIgnoreCase},
      {u"{A}\\0", u"Aa", u"0:Aa {A}", kIgnoreCase},
      // A look-ahead whose operand matched cuts off the operand's stack
      // entries, so spans set inside it are not restored: they survive into
      // the match found on another path.
      {u"(!{a})?.", u"a", u"0:a {a}"},
      {u"(!{b})?.", u"a", u"0:a {-}"},
      // A group without a span compares as empty.
      {u"(y|{x})\\0z", u"yz", u"0:yz {-}"},
      {u"{x\\0}", u"x", u"0:x {x}"},
      {u"{a}{b}\\1\\0", u"abba", u"0:abba {a} {b}"},
      // All the digits form the number.
      {u"{a}\\00", u"aa0", u"0:aa {a}"},
  });
}

TEST(RegexMatchTest, Classes) {
  RunMatchCases({
      {u"[a-c]+", u"xcab", u"1:cab"},
      {u"[^a-c]", u"abcd", u"3:d"},
      {u"[^a]", u"a", u"none"},
      {u"[\\-]", u"a-", u"1:-"},
      {u"[\\]]", u"a]", u"1:]"},
      {u"[a\\]b]+", u"x]ab", u"1:]ab"},
      {u"[-a]+", u"x-a", u"1:-a"},
      {u"[a-b-c]+", u"x-cab", u"1:-cab"},
      {u"[^^]", u"^a", u"1:a"},
      // The end of a range is taken literally: '+' to '\'.
      {u"[+-\\]+", u"aZ\\+", u"1:Z\\+"},
      {u"[\\.]", u"a.", u"1:."},
      {u"[A-Za-z0-9\\-_]+", u"=UTF-8;", u"1:UTF-8"},
      // Compared as UTF-16 code units.
      {u"[\u00e0-\u00ff]", u"a\u00e9", u"1:\u00e9"},
      {u"[a-z]", u"\u00e9", u"none"},
  });
}

TEST(RegexMatchTest, EscapesAndAbbreviations) {
  RunMatchCases({
      {u"\\.", u"a.", u"1:."},
      {u"\\\\", u"a\\", u"1:\\"},
      {u"\\{\\}", u"{}", u"0:{}"},
      {u"\\a+", u"-x9-", u"1:x9"},
      {u"\\b*x", u" \t x", u"0: \t x"},
      {u"\\c+", u"1ab2", u"1:ab"},
      {u"\\d+", u"ab12c", u"2:12"},
      {u"\\h+", u"xfF0g", u"1:fF0"},
      // CR is the first alternative of \n, so a CR LF yields the CR alone.
      {u"\\n", u"a\r\nb", u"1:\r"},
      {u"x\\n", u"x\n", u"0:x\n"},
      // \\n backtracks from the CR alone to CR LF.
      {u"x\\ny", u"x\r\ny", u"0:x\r\ny"},
      {u"{\\n}", u"\r\n", u"0:\r {\r}"},
      {u"x\\n+y", u"x\r\ny", u"0:x\r\ny"},
      // Only the double-quoted half of \q is compiled.
      {u"\\q", u"say \"hi\" 'yo'", u"4:\"hi\""},
      {u"\\q", u"'yo'", u"none"},
      // \w is already a run: its own '+' is inside the expansion.
      {u"{\\w}", u"12ab3", u"2:ab {ab}"},
      {u"{\\z}", u"ab123c", u"2:123 {123}"},
      // In case-insensitive mode the pattern is lowered before it is read:
      // '\B' becomes the blank abbreviation, '[Z-a]' a bad range.
      {u"a\\Bb", u"a b", u"0:a b", kIgnoreCase},
      {u"a\\Bb", u"aBb", u"0:aBb"},
      {u"[Z-a]", u"_", u"0:_"},
      {u"[Z-a]", u"_", u"error 8", kIgnoreCase},
  });
}

TEST(RegexMatchTest, CaseInsensitiveMatchingKeepsTheTextsCase) {
  RunMatchCases({
      {u"charset={[a-z0-9\\-_]+}", u"Charset=UTF-8", u"0:Charset=UTF-8 {UTF-8}", kIgnoreCase},
      {u"CHARSET={[A-Z]+}", u"charset=Utf", u"0:charset=Utf {Utf}", kIgnoreCase},
      // Only A-Z fold: Cyrillic and accented capitals stay themselves.
      {u"\u043f\u0440\u0438", u"\u041f\u0420\u0418", u"none", kIgnoreCase},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", u"none", kIgnoreCase},
      {u"\u00e9t\u00e9", u"\u00e9T\u00e9", u"0:\u00e9T\u00e9", kIgnoreCase},
      {u"charset", u"CHARSET", u"none"},
  });
}

TEST(RegexParseTest, EveryErrorValue) {
  struct Case {
    const char16_t* pattern;
    RegexParseError expected;
  };
  const std::u16string deep(2000, u'(');
  // 256 nested groups are accepted, the 257th is refused.
  const std::u16string nested256 = std::u16string(256, u'(') + u"a" + std::u16string(256, u')');
  const std::u16string nested257 = std::u16string(257, u'(') + u"a" + std::u16string(257, u')');
  const Case cases[] = {
      {u"abc", kRegexOk},
      {u"", kRegexOk},
      {u"(a*)?", kRegexOk},
      {u"{}*", kRegexOk},
      {u"(!a)*", kRegexOk},
      {u"a**", kRegexOk},
      {deep.c_str(), kRegexOutOfMemory},
      {nested256.c_str(), kRegexOk},
      {nested257.c_str(), kRegexOutOfMemory},
      {u"{a", kRegexBraceExpected},
      {u"{a)", kRegexBraceExpected},
      {u"x{a]", kRegexBraceExpected},
      {u"(a", kRegexParenExpected},
      {u"(a}", kRegexParenExpected},
      {u"(a|}", kRegexParenExpected},
      {u"[a-]", kRegexBracketExpected},
      {u"[a-", kRegexBracketExpected},
      {u"[a", kRegexBracketExpected},
      {u"[", kRegexBracketExpected},
      {u"[^", kRegexBracketExpected},
      {u"[a\\", kRegexBracketExpected},
      {u"a\\", kRegexBadAbbreviation},
      {u"[]", kRegexEmptyClass},
      {u"[^]", kRegexEmptyClass},
      {u"[]a]", kRegexEmptyClass},
      {u"\\1", kRegexBadGroupNumber},
      {u"\\0", kRegexBadGroupNumber},
      {u"{a}\\1", kRegexBadGroupNumber},
      {u"\\0{a}", kRegexBadGroupNumber},
      {u"{a}\\99999999999999999999", kRegexBadGroupNumber},
      {u"[z-a]", kRegexBadRange},
      {u"[b-a]", kRegexBadRange},
      {u"(a*)*", kRegexEmptyRepeat},
      {u"(a?)+", kRegexEmptyRepeat},
      {u"(a*)*?", kRegexEmptyRepeat},
      {u"(a*)+?", kRegexEmptyRepeat},
      {u"(a+?)*", kRegexEmptyRepeat},
      {u"(a|b*)*", kRegexEmptyRepeat},
      {u"(!(a*))*", kRegexEmptyRepeat},
      {u"(a*b*)+", kRegexEmptyRepeat},
      {nullptr, kRegexNullPattern},
  };
  for (const Case& c : cases) {
    Regex regex;
    EXPECT_EQ(regex.Parse(c.pattern, kMatchCase), c.expected)
        << "pattern '" << (c.pattern ? Narrow(c.pattern).substr(0, 40) : "(null)") << "'";
    EXPECT_EQ(regex.error(), c.expected);
  }
}

TEST(RegexParseTest, FailedParseLeavesNoUsableProgram) {
  Regex regex;
  ASSERT_EQ(regex.Parse(u"a", kMatchCase), kRegexOk);
  ASSERT_EQ(regex.Parse(u"{a", kMatchCase), kRegexBraceExpected);
  RegexMatch match;
  EXPECT_FALSE(regex.Match(u"a", &match, nullptr));
}

TEST(RegexParseTest, GroupsAreNumberedByTheirOpeningBrace) {
  Regex regex;
  ASSERT_EQ(regex.Parse(u"{a{b}}{c}", kMatchCase), kRegexOk);
  EXPECT_EQ(regex.groupCount(), 3u);
  EXPECT_EQ(Describe(u"{a{b}}{c}", kMatchCase, u"abc"), u"0:abc {ab} {b} {c}");
  // A group in a dropped alternation still took its number.
  EXPECT_EQ(Describe(u"({a}|)b", kMatchCase, u"ab"), u"1:b {-}");
}

TEST(RegexMatchTest, NullArguments) {
  Regex regex;
  ASSERT_EQ(regex.Parse(u"a", kMatchCase), kRegexOk);
  RegexMatch match;
  EXPECT_FALSE(regex.Match(nullptr, &match, nullptr));
  EXPECT_FALSE(regex.Match(u"a", nullptr, nullptr));
}

// ---- FindAll ----

std::vector<std::u16string> Find(const char16_t* pattern,
                                 const std::u16string& text,
                                 RegexCase letterCase = kIgnoreCase,
                                 int groupCount = 1,
                                 RegexDuplicates duplicates = RegexDuplicates::kDrop,
                                 bool* result = nullptr) {
  std::vector<std::u16string> out{u"stale"};
  const bool ok = FindAll(pattern, letterCase, groupCount, text, &out, duplicates);
  if (result)
    *result = ok;
  return out;
}

using Strings = std::vector<std::u16string>;

const char16_t kHeaders[] =
    u"HTTP/1.1 302 Found\r\n"
    u"Date: Tue, 22 Dec 2026 13:45:30 GMT\r\n"
    u"Content-Type: text/html; Charset=UTF-8\r\n"
    u"Content-Length: 1234\r\n"
    u"Content-Location: https://127.0.0.1/content\r\n"
    u"Location: https://127.0.0.1/target?a=1\r\n"
    u"Set-Cookie: a=1\r\n"
    u"Set-Cookie:   b=2; Path=/\r\n"
    u"set-cookie: a=1\r\n"
    u"Vorn-Version: 120.0.6099.71\r\n"
    u"\r\n";

TEST(FindAllTest, ProgramPatternsOverAHeaderBlock) {
  EXPECT_EQ(Find(u"charset={[A-Za-z0-9\\-_]+}", kHeaders), Strings{u"UTF-8"});
  EXPECT_EQ(Find(u"Content-Length: {[0-9]+}", kHeaders), Strings{u"1234"});
  // Not tied to the start of a line: Content-Location comes first.
  EXPECT_EQ(Find(u"Location:\\b*{.+?}[\r\n]", kHeaders),
            (Strings{u"https://127.0.0.1/content", u"https://127.0.0.1/target?a=1"}));
  EXPECT_EQ(Find(u"Set-Cookie:\\b*{.+?}\\n", kHeaders), (Strings{u"a=1", u"b=2; Path=/"}));
  EXPECT_EQ(Find(u"Vorn-Version:\\b*{.+?}[\r\n]", kHeaders), Strings{u"120.0.6099.71"});
  EXPECT_EQ(Find(u"Vorn-Location:\\b*{.+?}[\r\n]", kHeaders), Strings{});
}

TEST(FindAllTest, LocationFollowedDirectlyByCrLfCapturesTheCr) {
  EXPECT_EQ(Find(u"Location:\\b*{.+?}[\r\n]", u"HTTP/1.1 302 Found\r\nLocation:\r\n\r\n"),
            Strings{u"\r"});
}

TEST(FindAllTest, CookiesWithDuplicatesDropped) {
  const std::u16string block =
      u"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nSet-Cookie: a=1\r\n\r\n";
  EXPECT_EQ(Find(u"Set-Cookie:\\b*{.+?}\\n", block), (Strings{u"a=1", u"b=2"}));
  EXPECT_EQ(Find(u"Set-Cookie:\\b*{.+?}\\n", block, kIgnoreCase, 1, RegexDuplicates::kKeep),
            (Strings{u"a=1", u"b=2", u"a=1"}));
  // Duplicates are compared ignoring case when the search does.
  EXPECT_EQ(Find(u"x={.}", u"x=A x=a", kIgnoreCase), Strings{u"A"});
  EXPECT_EQ(Find(u"x={.}", u"x=A x=a", kMatchCase), (Strings{u"A", u"a"}));
}

TEST(FindAllTest, HtmlTagsInABody) {
  const std::u16string body = u"<!doctype html>\n<HTML><body>x</body></Html>";
  EXPECT_EQ(Find(u"{<html>}", body), Strings{u"<HTML>"});
  EXPECT_EQ(Find(u"{</html>}", body), Strings{u"</Html>"});
  EXPECT_EQ(Find(u"{</html>}", u"<html><body>"), Strings{});
}

TEST(FindAllTest, ResultAndArguments) {
  bool ok = false;
  EXPECT_EQ(Find(u"{a}", u"", kIgnoreCase, 1, RegexDuplicates::kDrop, &ok), Strings{});
  EXPECT_FALSE(ok);
  EXPECT_EQ(Find(u"", u"abc", kIgnoreCase, 1, RegexDuplicates::kDrop, &ok), Strings{});
  EXPECT_FALSE(ok);
  EXPECT_EQ(Find(u"{a}", u"abc", kIgnoreCase, 0, RegexDuplicates::kDrop, &ok), Strings{});
  EXPECT_FALSE(ok);
  EXPECT_EQ(Find(u"{a", u"abc", kIgnoreCase, 1, RegexDuplicates::kDrop, &ok), Strings{});
  EXPECT_FALSE(ok);
  // More groups asked for than the pattern has.
  EXPECT_EQ(Find(u"{a}", u"abc", kIgnoreCase, 2, RegexDuplicates::kDrop, &ok), Strings{});
  EXPECT_FALSE(ok);
  EXPECT_EQ(Find(u"{x}", u"abc", kIgnoreCase, 1, RegexDuplicates::kDrop, &ok), Strings{});
  EXPECT_TRUE(ok);
  EXPECT_EQ(Find(u"{b}", u"abc", kIgnoreCase, 1, RegexDuplicates::kDrop, &ok), Strings{u"b"});
  EXPECT_TRUE(ok);
  EXPECT_FALSE(FindAll(u"{a}", kIgnoreCase, 1, u"a", nullptr, RegexDuplicates::kDrop));
}

TEST(FindAllTest, SearchesGoOnFromEachMatchEnd) {
  // An anchored pattern is anchored at each search position.
  EXPECT_EQ(Find(u"^{a}", u"aaba", kMatchCase, 1, RegexDuplicates::kKeep), (Strings{u"a", u"a"}));
  EXPECT_EQ(Find(u"{aa}", u"aaaaa", kMatchCase, 1, RegexDuplicates::kKeep),
            (Strings{u"aa", u"aa"}));
  // A pattern that matches empty moves on by one character.
  EXPECT_EQ(Find(u"{a*}", u"aab", kMatchCase, 1, RegexDuplicates::kKeep), (Strings{u"aa", u""}));
  EXPECT_EQ(Find(u"{x*}", u"ab", kMatchCase, 1, RegexDuplicates::kKeep), (Strings{u"", u""}));
}

TEST(FindAllTest, RunsOfSeveralGroups) {
  EXPECT_EQ(Find(u"{\\c}={\\d}", u"a=1 b=2 a=1", kMatchCase, 2), (Strings{u"a", u"1", u"b", u"2"}));
  // The run stops at the first group without a span.
  EXPECT_EQ(Find(u"{\\c}((={\\d})|;)", u"a=1 b; c=3", kMatchCase, 2, RegexDuplicates::kKeep),
            (Strings{u"a", u"1", u"b", u"c", u"3"}));
}

TEST(FindAllTest, DuplicatesOfRunsOfDifferentLengths) {
  // Runs of one are compared with every string collected so far, longer runs
  // in steps of their own length.
  const char16_t* pattern = u"{\\a}((={\\a})|;)";
  const std::u16string text = u"a=1 a; 1; a=1 1=a b; 1=a";
  EXPECT_EQ(Find(pattern, text, kMatchCase, 2), (Strings{u"a", u"1", u"1", u"a", u"b"}));
  EXPECT_EQ(Find(pattern, text, kMatchCase, 2, RegexDuplicates::kKeep),
            (Strings{u"a", u"1", u"a", u"1", u"a", u"1", u"1", u"a", u"b", u"1", u"a"}));
  // Ignoring case, A and a are the same capture.
  EXPECT_EQ(Find(u"{\\c}", u"aAbB", kIgnoreCase), (Strings{u"a", u"b"}));
  EXPECT_EQ(Find(u"{\\c}", u"aAbB", kMatchCase), (Strings{u"a", u"A", u"b", u"B"}));
}

TEST(FindAllTest, EndOfTextMatchStaysInsideTheText) {
  // '$' matches the terminating NUL without consuming it, so the match end
  // is the end of the text, not one past it, and the next search ends there.
  EXPECT_EQ(Find(u"{a}$", u"xa", kMatchCase), Strings{u"a"});
  EXPECT_EQ(Find(u"{.}$", u"abc", kMatchCase), Strings{u"c"});
  Regex regex;
  ASSERT_EQ(regex.Parse(u"a$", kMatchCase), kRegexOk);
  const char16_t text[] = u"ba";
  RegexMatch match;
  const char16_t* end = nullptr;
  ASSERT_TRUE(regex.Match(text, &match, &end));
  EXPECT_EQ(match.matchStart, text + 1);
  EXPECT_EQ(end, text + 2);
}

TEST(FindAllTest, TextEndsAtItsFirstNul) {
  const std::u16string text(u"ab\0ab", 5);
  EXPECT_EQ(Find(u"{b}", text, kMatchCase, 1, RegexDuplicates::kKeep), Strings{u"b"});
}

// ---- Lower-casing ----

TEST(RegexLowerTest, FoldsAsTheRuntimesWideLowerCasingInTheCLocale) {
  // The program sets no locale. Measured under Wine 8.0 with the msvcrt the
  // program links: in the "C" locale towlower changes 26 of the 65536 code
  // units (A-Z), towlower(U+00C9 'É') is U+00C9 and towlower(U+0391 'Α') is
  // U+0391, and _wcslwr turns "ÉΑZ" into "ÉΑz". glibc's "C" locale, natively,
  // measured the same 26. This test runs on both and asks the runtime.
  ASSERT_NE(std::setlocale(LC_CTYPE, nullptr), nullptr);
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  int changed = 0;
  for (std::uint32_t c = 0; c < 0x10000; ++c) {
    const auto runtime = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    const char16_t lowered = LowerChar(static_cast<char16_t>(c));
    EXPECT_EQ(static_cast<unsigned>(lowered), static_cast<unsigned>(runtime))
        << "U+" << std::hex << c;
    changed += lowered != c;
  }
  EXPECT_EQ(changed, 26);
}

TEST(RegexLowerTest, LettersOutsideAToZStayDistinctIgnoringCase) {
  struct Case {
    const char16_t* pattern;
    std::u16string text;
    Strings captures;
  } cases[] = {
      {u"{\u00e9}", u"\u00c9\u00e9", {u"\u00e9"}},
      {u"{\u00c9}", u"\u00e9", {}},
      {u"{caf\u00e9}", u"CAF\u00c9 Caf\u00e9", {u"Caf\u00e9"}},
      {u"{\u043f}", u"\u041f", {}},
      {u"{[\u00e0-\u00ff]}", u"\u00c0", {}},
      {u"{[a-z]+}", u"ABC\u00c0", {u"ABC"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.pattern, c.text), c.captures) << "case " << &c - cases;
  }
}

// ---- Compiled forms ----

const char* OpName(Op op) {
  static const char* const kNames[] = {
      "Nop",
      "GroupStart",
      "GroupEnd",
      "Char",
      "AnyChar",
      "InRanges",
      "NotInRanges",
      "Jump",
      "PushPosition",
      "PopPosition",
      "Call",
      "Return",
      "PushSlot",
      "PopSlot",
      "SavePosition",
      "SaveDepth",
      "RestorePosition",
      "RestoreDepth",
      "FailIfNoProgress",
      "BackReference",
      "Fail",
      "Advance",
      "Succeed",
      "PushGroup",
      "PopGroup",
  };
  return kNames[static_cast<int>(op)];
}

bool HasOperand(Op op) {
  switch (op) {
    case Op::kAnyChar:
    case Op::kPushPosition:
    case Op::kPopPosition:
    case Op::kReturn:
    case Op::kFail:
    case Op::kAdvance:
    case Op::kSucceed:
      return false;
    default:
      return true;
  }
}

// "Call 2; Advance; Char 'a'; Succeed": characters quoted, other operands
// (indices, groups, slots) as numbers.
std::string Listing(const Program& program) {
  std::string out;
  for (const Instruction& in : program.code) {
    if (!out.empty())
      out += "; ";
    out += OpName(in.op);
    if (!HasOperand(in.op))
      continue;
    const bool isChar = (in.op == Op::kChar || in.op == Op::kNop);
    if (isChar && in.operand >= 0x21 && in.operand < 0x7F) {
      out += " '";
      out += static_cast<char>(in.operand);
      out += "'";
    } else {
      out += " " + std::to_string(in.operand);
    }
  }
  return out;
}

TEST(RegexCompileTest, EveryConstructHasItsForm) {
  struct Case {
    const char16_t* pattern;
    const char* listing;
  };
  const Case cases[] = {
      {u"a", "Call 2; Advance; Char 'a'; Succeed"},
      {u"^a", "Call 2; Fail; Char 'a'; Succeed"},
      {u".", "Call 2; Advance; AnyChar; Succeed"},
      {u"a$", "Call 2; Advance; Char 'a'; Char 0; Succeed"},
      {u"[a-c]", "Call 2; Advance; InRanges 5; Nop 'a'; Nop 'c'; Succeed"},
      {u"[^xz]", "Call 2; Advance; NotInRanges 7; Nop 'x'; Nop 'x'; Nop 'z'; Nop 'z'; Succeed"},
      {u"[\\t]", "Call 2; Advance; InRanges 5; Nop 9; Nop 9; Succeed"},
      {u"{a}",
       "Call 2; Advance; PushGroup 0; GroupStart 0; Call 7; PopGroup 0; Return; Char 'a'; "
       "GroupEnd 0; Succeed"},
      {u"(a)", "Call 2; Advance; Call 4; Return; Char 'a'; Succeed"},
      {u"()", "Call 2; Advance; Call 4; Return; Nop 0; Succeed"},
      {u"{}",
       "Call 2; Advance; PushGroup 0; GroupStart 0; Call 7; PopGroup 0; Return; Nop 0; "
       "GroupEnd 0; Succeed"},
      {u"a|b",
       "Call 2; Advance; PushPosition; Call 6; PopPosition; Jump 8; Char 'a'; Jump 9; "
       "Char 'b'; Succeed"},
      {u"a*",
       "Call 2; Advance; PushSlot 0; SavePosition 0; PushPosition; Call 9; PopPosition; "
       "PopSlot 0; Jump 13; Char 'a'; FailIfNoProgress 0; SavePosition 0; Jump 2; Succeed"},
      {u"a+",
       "Call 2; Advance; Char 'a'; PushSlot 0; SavePosition 0; PushPosition; Call 10; "
       "PopPosition; PopSlot 0; Jump 14; Char 'a'; FailIfNoProgress 0; SavePosition 0; "
       "Jump 3; Succeed"},
      {u"a?",
       "Call 2; Advance; PushSlot 0; SavePosition 0; PushPosition; Call 9; PopPosition; "
       "PopSlot 0; Jump 12; Char 'a'; FailIfNoProgress 0; SavePosition 0; Succeed"},
      {u"a*?", "Call 2; Advance; PushPosition; Call 7; PopPosition; Char 'a'; Jump 2; Succeed"},
      {u"a+?",
       "Call 2; Advance; Char 'a'; PushPosition; Call 8; PopPosition; Char 'a'; Jump 3; "
       "Succeed"},
      {u"a??", "Call 2; Advance; PushPosition; Call 6; PopPosition; Char 'a'; Succeed"},
      {u"{a}\\0",
       "Call 2; Advance; PushGroup 0; GroupStart 0; Call 7; PopGroup 0; Return; Char 'a'; "
       "GroupEnd 0; BackReference 0; Succeed"},
      {u"!a",
       "Call 2; Advance; SavePosition 0; SaveDepth 1; Call 8; RestorePosition 0; "
       "RestoreDepth 1; Jump 12; Char 'a'; RestorePosition 0; RestoreDepth 1; Return; "
       "Succeed"},
      {u"\\d", "Call 2; Advance; Call 4; Return; InRanges 7; Nop '0'; Nop '9'; Succeed"},
      {u"\\b",
       "Call 2; Advance; Call 4; Return; InRanges 9; Nop 32; Nop 32; Nop 9; Nop 9; Succeed"},
      // The second copy of a '+' operand keeps its group number.
      {u"{a}+",
       "Call 2; Advance; PushGroup 0; GroupStart 0; Call 7; PopGroup 0; Return; Char 'a'; "
       "GroupEnd 0; PushSlot 0; SavePosition 0; PushPosition; Call 16; PopPosition; "
       "PopSlot 0; Jump 26; PushGroup 0; GroupStart 0; Call 21; PopGroup 0; Return; "
       "Char 'a'; GroupEnd 0; FailIfNoProgress 0; SavePosition 0; Jump 9; Succeed"},
  };
  for (const Case& c : cases) {
    Regex regex;
    ASSERT_EQ(regex.Parse(c.pattern, kMatchCase), kRegexOk) << Narrow(c.pattern);
    EXPECT_EQ(Listing(ProgramOf(regex)), c.listing) << "pattern '" << Narrow(c.pattern) << "'";
  }
}

TEST(RegexCompileTest, SlotAndGroupCounts) {
  struct Case {
    const char16_t* pattern;
    std::uint32_t groups, slots;
  };
  const Case cases[] = {
      {u"abc", 0, 0},
      {u"{a}{b}", 2, 0},
      {u"a*b?c+", 0, 3},
      {u"a*?b??c+?", 0, 0},
      {u"!a!b", 0, 4},
      // The operand of '+' is compiled twice, each copy with slots of its own.
      {u"(ab*)+", 0, 3},
      {u"{x}(\\b*{y})+", 2, 3},
  };
  for (const Case& c : cases) {
    Regex regex;
    ASSERT_EQ(regex.Parse(c.pattern, kMatchCase), kRegexOk) << Narrow(c.pattern);
    EXPECT_EQ(regex.groupCount(), c.groups) << Narrow(c.pattern);
    EXPECT_EQ(ProgramOf(regex).slotCount, c.slots) << Narrow(c.pattern);
  }
}

TEST(RegexCompileTest, CaseInsensitivePatternIsLoweredFirst) {
  Regex regex;
  ASSERT_EQ(regex.Parse(u"A[B-C]\\D", kIgnoreCase), kRegexOk);
  EXPECT_EQ(Listing(ProgramOf(regex)),
            "Call 2; Advance; Char 'a'; InRanges 6; Nop 'b'; Nop 'c'; Call 8; Return; "
            "InRanges 11; Nop '0'; Nop '9'; Succeed");
}

// ---- The backtrack stack ----

TEST(BacktrackStackTest, GrowsToTwiceTheDepthPlusFour) {
  BacktrackStack stack;
  ASSERT_TRUE(stack.Reset());
  EXPECT_EQ(stack.capacity(), kInitialBacktrackStackSize);
  // Entry 0 is never used: 255 pushes fit in the first 256 entries.
  for (std::uintptr_t i = 1; i <= 255; ++i)
    ASSERT_TRUE(stack.Push(i, kMaxBacktrackStackSize));
  EXPECT_EQ(stack.capacity(), 256u);
  ASSERT_TRUE(stack.Push(256, kMaxBacktrackStackSize));
  EXPECT_EQ(stack.capacity(), 2u * 255 + 4);
  while (stack.depth() < 513)
    ASSERT_TRUE(stack.Push(stack.depth() + 1, kMaxBacktrackStackSize));
  EXPECT_EQ(stack.capacity(), 514u);
  ASSERT_TRUE(stack.Push(514, kMaxBacktrackStackSize));
  EXPECT_EQ(stack.capacity(), 2u * 513 + 4);
  // The values survive the moves.
  for (std::uintptr_t expected = 514; expected >= 1; --expected) {
    std::uintptr_t value = 0;
    ASSERT_TRUE(stack.Pop(&value));
    ASSERT_EQ(value, expected);
  }
  std::uintptr_t value = 0;
  EXPECT_FALSE(stack.Pop(&value));
  // Reset keeps the memory.
  ASSERT_TRUE(stack.Reset());
  EXPECT_EQ(stack.capacity(), 2u * 513 + 4);
}

TEST(BacktrackStackTest, GrowthBeyondTheLimitFails) {
  BacktrackStack stack;
  ASSERT_TRUE(stack.Reset());
  for (std::uintptr_t i = 1; i <= 255; ++i)
    ASSERT_TRUE(stack.Push(i, 300));
  // Growing would make 514 entries, more than the 300 allowed.
  EXPECT_FALSE(stack.Push(256, 300));
  EXPECT_EQ(stack.depth(), 255u);
  EXPECT_FALSE(stack.SetDepth(256));
  EXPECT_TRUE(stack.SetDepth(3));
  EXPECT_EQ(stack.depth(), 3u);
}

TEST(RegexMachineTest, LongGreedyRunGrowsTheStack) {
  // Three entries per turn of 'a+' over 100000 letters.
  const std::u16string text = u"x" + std::u16string(100000, u'a') + u"y";
  EXPECT_EQ(Find(u"{a+}y", text, kMatchCase), Strings{std::u16string(100000, u'a')});
}

TEST(RegexMachineTest, LimitsEndTheSearchWithoutAMatch) {
  Regex regex;
  // Nested loops backtrack exponentially before they give up.
  ASSERT_EQ(regex.Parse(u"((a|b)+)+c", kMatchCase), kRegexOk);
  const std::u16string text(40, u'a');
  RegexMatch match;
  match.limits.maxSteps = 100000;
  EXPECT_FALSE(regex.Match(text.c_str(), &match, nullptr));
  EXPECT_EQ(MachineOf(match).steps, 100001u);
  // The same pattern under the same limit where it does match.
  EXPECT_TRUE(regex.Match(u"aabc", &match, nullptr));

  // A lazy loop over an empty group never ends on its own: each turn leaves
  // one stack entry behind until growth fails.
  ASSERT_EQ(regex.Parse(u"()*?x", kMatchCase), kRegexOk);
  match.limits = RegexLimits();
  match.limits.maxStackEntries = 4096;
  EXPECT_FALSE(regex.Match(u"ax", &match, nullptr));
  EXPECT_LE(MachineOf(match).stack.capacity(), 4096u);

  std::vector<std::u16string> out{u"stale"};
  RegexLimits limits;
  limits.maxSteps = 1000;
  EXPECT_TRUE(FindAllWithLimits(u"{((a|b)+)+c}", kMatchCase, 1, text, &out, RegexDuplicates::kDrop,
                                limits));
  EXPECT_EQ(out, Strings{});
}

// ---- Cross-check against std::regex ----
//
// Random patterns over {a, b, c} without the quirks (no alternation of
// sequences, quantifiers only over operands that cannot match empty, no
// captures under a quantifier or in a look-ahead, back-references only to
// closed groups), printed both in this language and as ECMAScript; the
// machine and std::regex must find the same match and spans.

class PatternGenerator {
 public:
  explicit PatternGenerator(std::uint32_t seed) : state_(seed) {}

  struct Pattern {
    std::u16string mine;
    std::string ecma;
    std::size_t groupCount = 0;
  };

  Pattern Next() {
    Pattern p;
    pattern_ = &p;
    closedGroups_.clear();
    if (Roll(8) == 0) {
      p.mine += u'^';
      p.ecma += '^';
    }
    Sequence(0, false, &p.mine, &p.ecma);
    if (Roll(6) == 0) {
      p.mine += u'$';
      p.ecma += '$';
    }
    return p;
  }

  std::string Text(bool mixedCase) {
    std::string text;
    const std::uint32_t length = 1 + Roll(10);
    for (std::uint32_t i = 0; i < length; ++i)
      text += static_cast<char>((mixedCase && Roll(2) ? 'A' : 'a') + Roll(3));
    return text;
  }

 private:
  std::uint32_t Roll(std::uint32_t n) {
    state_ = state_ * 1664525u + 1013904223u;  // same sequence on every platform
    return (state_ >> 8) % n;
  }

  void Add(std::u16string* mine, std::string* ecma, const char* both) {
    for (const char* c = both; *c; ++c)
      *mine += static_cast<char16_t>(*c);
    *ecma += both;
  }

  void Sequence(int depth, bool repeated, std::u16string* mine, std::string* ecma) {
    const std::uint32_t items = 1 + Roll(3);
    for (std::uint32_t i = 0; i < items; ++i)
      Item(depth, repeated, mine, ecma);
  }

  void Item(int depth, bool repeated, std::u16string* mine, std::string* ecma) {
    if (Roll(5) == 0) {
      std::u16string m1, m2;
      std::string e1, e2;
      ++alternative_;
      Quantified(depth, repeated, &m1, &e1);
      Quantified(depth, repeated, &m2, &e2);
      --alternative_;
      *mine += u"(" + m1 + u"|" + m2 + u")";
      *ecma += "(?:" + e1 + "|" + e2 + ")";
      return;
    }
    Quantified(depth, repeated, mine, ecma);
  }

  void Quantified(int depth, bool repeated, std::u16string* mine, std::string* ecma) {
    static const char* const kQuantifiers[] = {"*", "+", "?", "*?", "+?", "??"};
    const bool quantify = Roll(3) == 0;
    std::u16string m;
    std::string e;
    const bool canBeEmpty = Atom(depth, repeated || quantify, &m, &e);
    *mine += m;
    *ecma += e;
    if (quantify && !canBeEmpty)
      Add(mine, ecma, kQuantifiers[Roll(6)]);
  }

  // Returns whether the atom may match empty (then it is not quantified).
  bool Atom(int depth, bool repeated, std::u16string* mine, std::string* ecma) {
    const std::uint32_t kind = depth >= 3 ? Roll(4) : Roll(9);
    switch (kind) {
      case 0:
      case 1: {
        const char c[2] = {static_cast<char>('a' + Roll(3)), 0};
        Add(mine, ecma, c);
        return false;
      }
      case 2:
        Add(mine, ecma, ".");
        return false;
      case 3:
        Add(mine, ecma, Roll(2) ? "[ab]" : "[^a]");
        return false;
      case 4:
      case 5: {  // group, capturing unless under a quantifier
        const bool capture = !repeated && Roll(2);
        std::u16string m;
        std::string e;
        std::size_t number = 0;
        if (capture) {
          number = pattern_->groupCount++;
        }
        // Start with a character so that the group cannot match empty.
        const char c[2] = {static_cast<char>('a' + Roll(3)), 0};
        Add(&m, &e, c);
        Sequence(depth + 1, repeated, &m, &e);
        if (capture) {
          *mine += u"{" + m + u"}";
          *ecma += "(" + e + ")";
          // libstdc++ fails a back-reference to a group that did not take
          // part (ECMAScript matches it empty), so only groups that always
          // take part are referred to.
          if (alternative_ == 0)
            closedGroups_.push_back(number);
        } else {
          *mine += u"(" + m + u")";
          *ecma += "(?:" + e + ")";
        }
        return false;
      }
      case 6: {  // look-ahead without captures
        std::u16string m;
        std::string e;
        const char c[2] = {static_cast<char>('a' + Roll(3)), 0};
        Add(&m, &e, c);
        *mine += u"!(" + m + u")";
        *ecma += "(?!" + e + ")";
        return true;
      }
      case 7: {
        if (closedGroups_.empty() || repeated) {
          Add(mine, ecma, "b");
          return false;
        }
        const std::size_t group = closedGroups_[Roll(closedGroups_.size())];
        *mine += u"\\" + Number(static_cast<long long>(group));
        *ecma += "\\" + std::to_string(group + 1);
        return true;  // an empty capture makes it match empty
      }
      default:
        Add(mine, ecma, "c");
        return false;
    }
  }

  std::uint32_t state_;
  Pattern* pattern_ = nullptr;
  int alternative_ = 0;
  std::vector<std::size_t> closedGroups_;
};

std::string MachineResult(const PatternGenerator::Pattern& p,
                          const std::string& text,
                          bool caseSensitive) {
  Regex regex;
  if (regex.Parse(p.mine.c_str(), caseSensitive ? kMatchCase : kIgnoreCase) != kRegexOk)
    return "parse error";
  const std::u16string wide(text.begin(), text.end());
  RegexMatch match;
  if (!regex.Match(wide.c_str(), &match, nullptr))
    return "none";
  std::string out = std::to_string(match.matchStart - wide.c_str()) + "+" +
                    std::to_string(match.matchEnd - match.matchStart);
  for (std::size_t g = 0; g < match.groups.size(); ++g) {
    const RegexSpan& span = match.groups[g];
    out += span.IsSet() ? " " + std::to_string(span.start - wide.c_str()) + "+" +
                              std::to_string(span.end - span.start)
                        : " -";
  }
  return out;
}

std::string ReferenceResult(const PatternGenerator::Pattern& p,
                            const std::string& text,
                            bool caseSensitive) {
  const std::regex re(
      p.ecma, caseSensitive ? std::regex::ECMAScript : std::regex::ECMAScript | std::regex::icase);
  std::smatch m;
  if (!std::regex_search(text, m, re))
    return "none";
  // No attempt starts at the end of the text: an empty match there is none.
  if (m.length(0) == 0 && static_cast<std::size_t>(m.position(0)) == text.size())
    return "none";
  std::string out = std::to_string(m.position(0)) + "+" + std::to_string(m.length(0));
  for (std::size_t g = 1; g < m.size(); ++g) {
    out += m[g].matched ? " " + std::to_string(m.position(g)) + "+" + std::to_string(m.length(g))
                        : " -";
  }
  return out;
}

TEST(RegexCrossCheckTest, AgreesWithStdRegexOnQuirkFreePatterns) {
  PatternGenerator generator(20261222);
  int compared = 0;
  int matched = 0;
  for (int i = 0; i < 1500; ++i) {
    PatternGenerator::Pattern p = generator.Next();
    for (int t = 0; t < 4; ++t) {
      // The last two texts are searched ignoring case, with the pattern's
      // letters in upper case: the only letters in either syntax are a-c.
      const bool caseSensitive = t < 2;
      if (t == 2) {
        for (char16_t& c : p.mine)
          c = (c >= u'a' && c <= u'c') ? static_cast<char16_t>(c - 32) : c;
        for (char& c : p.ecma)
          c = (c >= 'a' && c <= 'c') ? static_cast<char>(c - 32) : c;
      }
      const std::string text = generator.Text(!caseSensitive);
      ++compared;
      const std::string result = MachineResult(p, text, caseSensitive);
      if (result != "none")
        ++matched;
      ASSERT_EQ(result, ReferenceResult(p, text, caseSensitive))
          << "pattern '" << Narrow(p.mine) << "' (ECMAScript " << p.ecma << ") text \"" << text
          << "\"" << (caseSensitive ? "" : " ignoring case");
    }
  }
  EXPECT_EQ(compared, 6000);
  // The generator must exercise both outcomes.
  EXPECT_GT(matched, 1500);
  EXPECT_LT(matched, 4500);
  std::printf("cross-checked %d searches, %d with a match\n", compared, matched);
}

TEST(RegexCrossCheckTest, FormerBugs) {
  // Cases the random cross-check found or that broke an earlier build.
  RunMatchCases({
      // An anchored pattern must not skip ahead to its first character.
      {u"^ab", u"xab", u"none"},
      {u"^{a}", u"ba", u"none"},
  });
}

}  // namespace
}  // namespace vorn
