#include "chrome/installer/setup/auto_update/update_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testing/testing.h"

namespace vorn {
namespace {

// Neither base carries a query, so an expected URL is simply the base followed by the case's
// query.
const std::u16string kBrowserBase = u"https://u.example/update.php";
const std::u16string kFlashBase = u"https://u.example/update_pepper.php";

// Takes the list by value: the cases are const, so each call moves from its own copy and leaves
// the case intact.
SwitchTable Switches(std::vector<std::u16string> arguments) {
  return SwitchesFor(std::move(arguments));
}

std::string Utf8(std::u16string_view text) {
  return Printable(text);
}

// The query includes its leading "?", because the test appends it directly to the base.
struct UrlCase {
  std::vector<std::u16string> arguments;
  const char16_t* query;
};

// The arguments are given out of order on purpose: version, lang, qx-check-update must come out as
// lang, qx-check-update, version. "64bit" precedes "alpha" because the byte for "6" is lower than
// the one for "a".
TEST(BrowserCheckUrl, EverySwitchButTheBrowserPathInByteOrder) {
  const UrlCase cases[] = {
      {{}, u"?switches"},
      {{u"--version=1.2.3.4", u"--lang=de", u"--qx-check-update",
        u"--real-exe-path=C:\\B\\chrome.exe"},
       u"?switches&lang=de&qx-check-update&version=1.2.3.4"},
      // Left out in any letter case: the table keeps names lower-cased.
      {{u"--REAL-EXE-PATH=C:\\x", u"/Real-Exe-Path=y"}, u"?switches"},
      // Forwarded whether the updater reads them or not; byte order puts
      // digits and upper-case-derived names where the bytes say.
      {{u"--zeta", u"--64bit", u"--portable", u"--Alpha=1"},
       u"?switches&64bit&alpha=1&portable&zeta"},
      // Values unchanged and unescaped, so "&" starts a further part.
      {{u"--lang=de&x=1", u"--q=a b%20\u00e9"}, u"?switches&lang=de&x=1&q=a b%20\u00e9"},
      // A repeated switch sends the value the table kept: the last.
      {{u"--lang=fr", u"--lang=ru"}, u"?switches&lang=ru"},
      // An empty value is sent without "=".
      {{u"--version="}, u"?switches&version"},
      // After "--" nothing is a switch.
      {{u"--lang=de", u"--", u"--version=9"}, u"?switches&lang=de"},
  };
  for (const UrlCase& c : cases) {
    // Joined for the failure message only; the URL is built from the separate arguments.
    std::string args;
    for (const auto& a : c.arguments)
      args += Utf8(a) + " ";
    EXPECT_EQ(Utf8(BrowserCheckUrl(kBrowserBase, Switches(c.arguments))),
              Utf8(kBrowserBase + c.query))
        << "arguments: " << args;
  }
}

// Visible mode is a parameter of FlashCheckUrl, so a case sets it independently of its switches.
struct FlashCase {
  std::vector<std::u16string> arguments;
  bool visible;
  const char16_t* query;
};

// The order here is fixed, not sorted: the third case passes qx-testing-update first and still
// expects it last. pepper-version is sent even when the switch is missing, and then keeps its "=",
// unlike an empty value in the browser's URL.
TEST(FlashCheckUrl, PepperVersionThenTheThreeOptionalPartsInOrder) {
  const FlashCase cases[] = {
      {{u"--pepper-version=32.0.0.465"}, false, u"?switches&pepper-version=32.0.0.465"},
      {{}, false, u"?switches&pepper-version="},
      {{u"--qx-testing-update", u"--64bit", u"--pepper-version=1"},
       true,
       u"?switches&pepper-version=1&64bit&qx-check-update&qx-testing-update"},
      {{u"--pepper-version=1", u"--qx-testing-update"},
       false,
       u"?switches&pepper-version=1&qx-testing-update"},
      // Visible mode is what adds qx-check-update, not the switch alone.
      {{u"--pepper-version=1", u"--qx-check-update"}, false, u"?switches&pepper-version=1"},
      // No other switch goes with it, and the value is not escaped.
      {{u"--pepper-version=1 &x", u"--lang=de", u"--version=2", u"--portable"},
       false,
       u"?switches&pepper-version=1 &x"},
  };
  for (const FlashCase& c : cases) {
    std::string args;
    for (const auto& a : c.arguments)
      args += Utf8(a) + " ";
    EXPECT_EQ(Utf8(FlashCheckUrl(kFlashBase, Switches(c.arguments), c.visible)),
              Utf8(kFlashBase + c.query))
        << "arguments: " << args << " visible " << c.visible;
  }
}

// The status is compared as text, not as a number: "0200" and "200 " are refused although both
// could be read as 200. 304 and 308 are refused although they lie close to the accepted redirects.
TEST(IsAcceptedCheckStatus, ExactlyTheFive) {
  for (const char16_t* status : {u"200", u"301", u"302", u"303", u"307"})
    EXPECT_TRUE(IsAcceptedCheckStatus(status)) << Utf8(status);
  for (const char16_t* status : {u"", u"304", u"308", u"201", u"404", u"500", u"200 ", u" 200",
                                 u"0200", u"2000", u"20", u"100"})
    EXPECT_FALSE(IsAcceptedCheckStatus(status)) << "'" << Utf8(status) << "'";
}

// The answer is initialized by position: answered, status, version, location header, redirect
// Location. Reordering the members of CheckAnswer would silently change what these cases mean,
// since the last four are all strings.
struct AnswerCase {
  const char* name;
  const char* current;
  CheckAnswer answer;
  // The two jobs report the same failure with different codes, such as 23 and 12 for a bad status,
  // while 0 and 4 are common to both.
  JobResult browser;
  JobResult flash;
  const char16_t* url;  // the offer's download URL when the result is 0
};

TEST(EvaluateCheckAnswer, ResultsOfBothJobs) {
  const std::u16string pkg = u"https://u.example/files/p.exe";
  const AnswerCase cases[] = {
      {"no answer", "1.0", {false, u"200", u"2.0", pkg.c_str(), u""}, 3, 11, nullptr},
      {"304", "1.0", {true, u"304", u"2.0", pkg.c_str(), u""}, 23, 12, nullptr},
      {"308", "1.0", {true, u"308", u"2.0", pkg.c_str(), u""}, 23, 12, nullptr},
      {"empty status", "1.0", {true, u"", u"2.0", pkg.c_str(), u""}, 23, 12, nullptr},
      {"no version header", "1.0", {true, u"200", u"", pkg.c_str(), u""}, 4, 4, nullptr},
      {"same version", "2.0.0.0", {true, u"200", u"2.0", pkg.c_str(), u""}, 4, 4, nullptr},
      {"older", "2.1", {true, u"200", u"2.0.9", pkg.c_str(), u""}, 4, 4, nullptr},
      {"newer by a fourth part",
       "2.0.0.0",
       {true, u"200", u"2.0.0.1", pkg.c_str(), u""},
       0,
       0,
       pkg.c_str()},
      {"trailing blank never newer",
       "1.0",
       {true, u"200", u"9.0 ", pkg.c_str(), u""},
       4,
       4,
       nullptr},
      {"control character never newer",
       "1.0",
       {true, u"200", u"9.0\x01", pkg.c_str(), u""},
       4,
       4,
       nullptr},
      {"invalid current loses", "", {true, u"200", u"0.0.1", pkg.c_str(), u""}, 0, 0, pkg.c_str()},
      {"invalid current against zeros",
       "",
       {true, u"200", u"0.0", pkg.c_str(), u""},
       4,
       4,
       nullptr},
      {"redirect Location as fallback",
       "1.0",
       {true, u"302", u"2.0", u"", u"https://m.example/p.exe"},
       0,
       0,
       u"https://m.example/p.exe"},
      {"custom header wins over Location",
       "1.0",
       {true, u"301", u"2.0", pkg.c_str(), u"https://m.example/p.exe"},
       0,
       0,
       pkg.c_str()},
      {"307 and 303 like 200", "1.0", {true, u"307", u"2.0", pkg.c_str(), u""}, 0, 0, pkg.c_str()},
      {"no location anywhere", "1.0", {true, u"200", u"2.0", u"", u""}, 34, 36, nullptr},
      // Beyond its scheme the location is not examined.
      {"location used unchanged",
       "1.0",
       {true, u"303", u"2.0", u"HTTPS://x/ y", u""},
       0,
       0,
       u"HTTPS://x/ y"},
      // Nothing is downloaded but over HTTPS.
      {"http location", "1.0", {true, u"200", u"2.0", u"http://u.example/p.exe", u""}, 34, 36,
       nullptr},
      {"http redirect Location", "1.0", {true, u"302", u"2.0", u"", u"http://m.example/p.exe"}, 34,
       36, nullptr},
      {"http header beside an https Location",
       "1.0",
       {true, u"302", u"2.0", u"http://u.example/p.exe", u"https://m.example/p.exe"},
       34,
       36,
       nullptr},
      {"ftp location", "1.0", {true, u"200", u"2.0", u"ftp://u.example/p.exe", u""}, 34, 36, nullptr},
      {"relative location", "1.0", {true, u"200", u"2.0", u"/files/p.exe", u""}, 34, 36, nullptr},
      {"scheme alone", "1.0", {true, u"200", u"2.0", u"https://", u""}, 34, 36, nullptr},
  };
  for (const AnswerCase& c : cases) {
    const DottedVersion current = ParseDottedVersion(c.current);
    const CheckOutcome browser = EvaluateCheckAnswer(kBrowserUpdate, current, c.answer);
    const CheckOutcome flash = EvaluateCheckAnswer(kFlashUpdate, current, c.answer);
    EXPECT_EQ(browser.result, c.browser) << c.name;
    EXPECT_EQ(flash.result, c.flash) << c.name;
    if (c.url != nullptr) {
      EXPECT_TRUE(browser.HasOffer()) << c.name;
      EXPECT_EQ(Utf8(browser.offer.downloadUrl), Utf8(c.url)) << c.name;
      EXPECT_EQ(Utf8(browser.offer.offeredVersion), Utf8(c.answer.version)) << c.name;
      EXPECT_EQ(Utf8(flash.offer.downloadUrl), Utf8(c.url)) << c.name;
    }
  }
}

// An empty expected name means the URL is refused, not repaired. Query, fragment and ";"
// parameters are cut before the extension is judged, so pkg.exe?name=x.cmd gives pkg.exe while
// pkg.cmd?name=x.exe gives nothing. Escapes are not decoded: a%20b.exe keeps its "%20", and
// pkg.exe%20 is refused because it does not end in ".exe". A backslash separates path parts like a
// slash, so a\c.exe gives c.exe.
TEST(PackageFileName, PlainNamesOnly) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"https://h/files/vorn_setup.exe", u"vorn_setup.exe"},
      {u"https://h/files/pkg.exe?x=1#f", u"pkg.exe"},
      {u"https://h/a/b.exe;type=x", u"b.exe"},
      {u"https://h/a\\c.exe", u"c.exe"},
      {u"https://h/files/a%20b.exe", u"a%20b.exe"},
      {u"https://h/files/\u00e9.exe", u"%C3%A9.exe"},
      {u"https://h/files/", u""},
      {u"https://h", u""},
      {u"not a url", u""},
      // Names Windows would not take as one plain file.
      {u"https://h/files/NUL", u""},
      {u"https://h/files/con.exe", u""},
      {u"https://h/files/COM1", u""},
      {u"https://h/files/pkg.exe:evil", u""},
      {u"https://h/files/pkg.exe.", u""},
      {u"https://h/files/pkg.exe%20", u""},
      // The package is a program: nothing but a name ending in ".exe", in
      // any letter case.
      {u"https://h/files/VORN_SETUP.EXE", u"VORN_SETUP.EXE"},
      {u"https://h/files/pkg.Exe", u"pkg.Exe"},
      {u"https://h/files/pkg.cmd", u""},
      {u"https://h/files/pkg.bat", u""},
      {u"https://h/files/pkg.BAT", u""},
      {u"https://h/files/pkg", u""},
      {u"https://h/files/pkg.exe.cmd", u""},
      {u"https://h/files/pkg.com", u""},
      {u"https://h/files/pkg.exe?name=x.cmd", u"pkg.exe"},
      {u"https://h/files/pkg.cmd?name=x.exe", u""},
      {u"https://h/files/pkgexe", u""},
      {u"https://h/b;type=x", u""},
      {u"mailto:x/..", u""},
      {u"mailto:x/.", u""},
  };
  for (const auto& [url, name] : cases)
    EXPECT_EQ(Utf8(PackageFileName(url)), Utf8(name)) << Utf8(url);
}

}  // namespace
}  // namespace vorn
