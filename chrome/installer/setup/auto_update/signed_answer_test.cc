#include "chrome/installer/setup/auto_update/signed_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testing/testing.h"
#include "support/text.h"

namespace vorn {
namespace {

// Must stay 64 lowercase hex digits, or each use of `Example()` fails to parse. The upper-case row
// of the refusal table repeats these digits by hand, and another test reads the first and last
// pairs, 81 and 5f, so a new digest changes those places too.
constexpr char kSha[] = "81b5de0682c15081a0c3f0e2a7a8a0d1b8b1b2c0e6f1d9a3c4b5a6978877665f";
// Appears both in the statement and, decoded to UTF-16, as the URL the job would download; sharing
// the constant keeps the two equal byte for byte.
constexpr char kUrl[] =
    "https://update.example.com/packages/vorn-browser-1.1.0.0-portable-64bit-stable.exe";

// The nine lines in their required order, each ended by LF. The expiry, 1767225600, is the second
// at which the answer stops being valid.
std::string Example() {
  return std::string("format=1\nproduct=browser\nvariant=portable-64bit\nchannel=stable\n") +
         "version=1.1.0.0\nlocation=" + kUrl + "\nsize=279472\nsha256=" + kSha +
         "\nexpires=1767225600\n";
}

// `Example()` with the first `from` replaced by `to`.
std::string Changed(const std::string& from, const std::string& to) {
  std::string text = Example();
  // Only the first match is replaced. For "stable" that is the channel line, since "portable" does
  // not contain it and the location, which does, comes later; for "portable-64bit" it is the
  // variant line, and the location keeps its text.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // A `from` that is not found fails the test but returns the text unchanged, because `replace` at
  // npos would throw. Without that failure a misspelt row could test the plain example unnoticed.
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The inverse of `DecodeBase64Url`, written out here so that the decoder is compared with
// something independent of it.
std::string Base64Url(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Used as a bit queue: the low `count` bits wait for output. Older bits are shifted out of the
  // top, which unsigned arithmetic allows, and the mask with 63 hides those still present.
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    // Example "AB", 0x41 0x42: the first byte gives 010000, Q, and leaves 01; the second gives
    // 010100, U, and leaves 0010 for the last step.
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  // Two or four bits remain when the length is no multiple of three. They are filled with zeros on
  // the right, as the strict decoder demands: 0010 becomes 001000, I, so "AB" ends as "QUI". No
  // "=" follows.
  if (count > 0)
    out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

// Two characters carry 12 bits for one byte, so the last four must be zero: Q is 010000 and
// passes, R is 010001 and fails. Three characters carry 18 bits for two bytes, which leaves two to
// be zero: J, 001001, fails where I, 001000, passes. A lone character holds six bits, too few for
// a byte.
TEST(DecodeBase64Url, StrictUrlAlphabetWithoutPadding) {
  const struct {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"QQ", true, "A"},
      {"QUI", true, "AB"},
      {"QUJD", true, "ABC"},
      {"-_8", true, "\xfb\xff"},
      {"QR", false, ""},     // bits past the data
      {"QUJ", false, ""},    // likewise
      {"QQ==", false, ""},   // padding
      {"Q", false, ""},      // a lone character
      {"QUJDR", false, ""},  // likewise after a group
      {"QUJDA", false, ""},  // even with the stray bits zero
      {"+/8", false, ""},    // the other alphabet
      {"QU I", false, ""},   // a blank
  };
  for (const auto& c : cases) {
    const std::optional<std::string> decoded = DecodeBase64Url(c.text);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.text;
    // Reading an empty optional is undefined, and a text accepted against expectation has already
    // failed above, so the bytes are compared only when both agree on success.
    if (decoded && c.ok) {
      EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
  }
}

TEST(DecodeBase64Url, InvertsTheEncoderForEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  // Lengths 0 to 7 meet each remainder modulo 3, and so each form of the last group, more than
  // once. The slices end at byte 249 and hold values above 0x7f, which would expose a
  // sign-extended char.
  for (size_t length = 0; length < 8; ++length) {
    const std::string part = bytes.substr(250 - length, length);
    // An empty optional is unequal to any string, so a refusal to decode fails here too, even for
    // the empty part.
    EXPECT_EQ(DecodeBase64Url(Base64Url(part)), part) << length;
  }
  // 256 bytes leave one over after 85 groups of three, so this text of 342 characters ends in a
  // two-character group.
  EXPECT_EQ(DecodeBase64Url(Base64Url(bytes)), bytes);
}

// 64 copies of one byte, the size a signature field must decode to. 0x5a is also the first byte of
// the first key's id in the `CheckSignedAnswer` test, which makes this signature good for that
// key.
const std::string kSignature(64, '\x5a');

// Statement and signature are encoded, but the key id goes in as given, so that a caller can pass
// one of the wrong length or case.
std::string HeaderValue(const std::string& statement,
                        const std::string& signature = kSignature,
                        const std::string& keyId = "0123456789abcdef") {
  return keyId + "." + Base64Url(statement) + "." + Base64Url(signature);
}

TEST(SplitAnswerHeader, ThreeFieldsOfTheirForms) {
  AnswerHeaderParts parts;
  ASSERT_TRUE(SplitAnswerHeader(HeaderValue(Example()), &parts));
  EXPECT_EQ(parts.statement, Example());
  // Each pair of hex digits is one byte, high digit first, in the order of the text.
  EXPECT_EQ(parts.keyId, (AnswerKeyId{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}));
  EXPECT_EQ(std::string(parts.signature.begin(), parts.signature.end()), kSignature);

  const std::string good = HeaderValue(Example());
  // Apart from the empty value, these are slight departures from a good header. The id is refused
  // at 15 and 17 digits and the signature at 63 and 65 bytes, one to either side of the right
  // size. A leading blank is not trimmed, and padding is refused in the statement field as well as
  // in the signature.
  const std::string refused[] = {
      "",
      good.substr(0, good.rfind('.')),  // two fields
      good + ".",                       // four
      good + ".QQ",
      HeaderValue(Example(), kSignature, "0123456789ABCDEF"),  // upper-case id
      HeaderValue(Example(), kSignature, "0123456789abcde"),   // short id
      HeaderValue(Example(), kSignature, "0123456789abcdef0"),
      HeaderValue(Example(), kSignature, "0123456789abcdeg"),
      HeaderValue(Example(), std::string(63, 'x')),  // short signature
      HeaderValue(Example(), std::string(65, 'x')),
      good + "=",
      " " + good,
      "0123456789abcdef.Zm9v=." + Base64Url(kSignature),
  };
  for (const std::string& value : refused) {
    EXPECT_FALSE(SplitAnswerHeader(value, &parts)) << value;
  }
}

TEST(ParseAnswerStatement, ReadsTheNineLines) {
  AnswerStatement statement;
  ASSERT_TRUE(ParseAnswerStatement(Example(), &statement));
  EXPECT_EQ(statement.product, "browser");
  EXPECT_EQ(statement.variant, "portable-64bit");
  EXPECT_EQ(statement.channel, "stable");
  EXPECT_EQ(statement.version, "1.1.0.0");
  EXPECT_EQ(statement.location, kUrl);
  EXPECT_EQ(statement.size, 279472u);
  // The first and last bytes together show that the digits are read in order and fill the whole
  // digest.
  EXPECT_EQ(statement.sha256[0], 0x81);
  EXPECT_EQ(statement.sha256[31], 0x5f);
  EXPECT_EQ(statement.expires, 1767225600u);
  EXPECT_TRUE(statement.HasBuild());
}

// With an empty version the location, size and sha256 lines are still present but have empty
// values. The expiry stays mandatory, and a single 0 is a valid number although leading zeros are
// refused. The plug-in's variant has no "installer-" or "portable-" before it.
TEST(ParseAnswerStatement, AStatementWithoutABuild) {
  AnswerStatement statement;
  ASSERT_TRUE(ParseAnswerStatement(
      "format=1\nproduct=flash\nvariant=32bit\nchannel=testing\nversion=\nlocation=\nsize=\n"
      "sha256=\nexpires=0\n",
      &statement));
  EXPECT_FALSE(statement.HasBuild());
  EXPECT_EQ(statement.expires, 0u);
  EXPECT_EQ(statement.variant, "32bit");
}

// 18446744073709551615 is 2^64 - 1, the last value that fits; the refusal table has the next one,
// so the two tests fix the limit from both sides.
TEST(ParseAnswerStatement, LargestValuesFit) {
  AnswerStatement statement;
  ASSERT_TRUE(ParseAnswerStatement(
      Changed("size=279472", "size=18446744073709551615"), &statement));
  EXPECT_EQ(statement.size, UINT64_MAX);
  ASSERT_TRUE(ParseAnswerStatement(
      Changed("expires=1767225600", "expires=18446744073709551615"), &statement));
  EXPECT_EQ(statement.expires, UINT64_MAX);
}

TEST(ParseAnswerStatement, RefusesWhatIsNotOfTheFormat) {
  // Only the first five lines: a user must append location, size, sha256 and expires, so that one
  // of them can be filled while the others stay empty.
  const std::string noBuild =
      "format=1\nproduct=browser\nvariant=portable-64bit\nchannel=stable\nversion=\n";
  // The rows are meant to break one rule apiece, so that no other rule hides a missing one. The
  // row with a NUL passes the length 6 explicitly, since a string built from the bare literal
  // would end at the NUL and never contain it.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a tenth line", Example() + "extra=1\n"},
      {"a tenth empty line", Example() + "\n"},
      {"CR LF", Changed("channel=stable\n", "channel=stable\r\n")},
      {"a CR at the end", Example().substr(0, Example().size() - 1) + "\r\n"},
      {"a blank before =", Changed("version=", "version =")},
      {"a blank after =", Changed("version=", "version= ")},
      {"a blank at a line's end", Changed("channel=stable", "channel=stable ")},
      {"an empty line", Changed("channel=stable\n", "channel=stable\n\n")},
      {"no final LF", Example().substr(0, Example().size() - 1)},
      {"nothing", ""},
      {"wrong order", Changed("product=browser\nvariant=portable-64bit\n",
                              "variant=portable-64bit\nproduct=browser\n")},
      {"a line left out", Changed("channel=stable\n", "")},
      {"a name in upper case", Changed("product=", "Product=")},
      {"format 2", Changed("format=1", "format=2")},
      {"format 01", Changed("format=1", "format=01")},
      {"unknown product", Changed("product=browser", "product=mail")},
      {"the other product's variant", Changed("variant=portable-64bit", "variant=64bit")},
      {"unknown channel", Changed("channel=stable", "channel=beta")},
      {"sha256 upper case", Changed(kSha, "81B5DE0682C15081A0C3F0E2A7A8A0D1B8B1B2C0E6F1D9A3C4B5A6978877665F")},
      {"sha256 short", Changed(kSha, std::string(kSha).substr(1))},
      {"sha256 long", Changed(kSha, std::string(kSha) + "0")},
      {"size with a leading zero", Changed("size=279472", "size=0279472")},
      {"size 01", Changed("size=279472", "size=01")},
      {"expires 00", Changed("expires=1767225600", "expires=00")},
      {"size with a sign", Changed("size=279472", "size=+279472")},
      {"size negative", Changed("size=279472", "size=-279472")},
      {"size in hex", Changed("size=279472", "size=0x44430")},
      {"size overflow", Changed("size=279472", "size=18446744073709551616")},
      {"size far over", Changed("size=279472", "size=99999999999999999999999")},
      {"expires overflow", Changed("expires=1767225600", "expires=18446744073709551616")},
      {"expires empty", Changed("expires=1767225600", "expires=")},
      {"expires with a sign", Changed("expires=1767225600", "expires=-1")},
      {"version with a blank", Changed("version=1.1.0.0", "version=1.1.0.0 ")},
      {"version with two dots", Changed("version=1.1.0.0", "version=1..1")},
      {"version ending in a dot", Changed("version=1.1.0.0", "version=1.1.")},
      {"a build without a size", Changed("size=279472", "size=")},
      {"a build without a location", Changed(std::string("location=") + kUrl, "location=")},
      {"a build without sha256", Changed(std::string("sha256=") + kSha, "sha256=")},
      {"a location with a blank", Changed("packages/", "packages /")},
      {"a location with a tab", Changed("packages/", "packages\t/")},
      {"a location with DEL", Changed("packages/", "packages\x7f/")},
      {"no build but a location", Changed("version=1.1.0.0", "version=")},
      {"no build but a size",
       noBuild + "location=\nsize=1\nsha256=\nexpires=1\n"},
      {"no build but sha256",
       noBuild + "location=\nsize=\nsha256=" + kSha + "\nexpires=1\n"},
      {"a NUL", Changed("stable", std::string("stab\0e", 6))},
  };
  for (const auto& c : cases) {
    AnswerStatement statement;
    EXPECT_FALSE(ParseAnswerStatement(c.text, &statement)) << c.what;
  }
  AnswerStatement statement;
  // The counterpart of the rows that fill one field without a build: with the three fields empty
  // the same text is accepted, so the filled field is what those rows are refused for.
  EXPECT_TRUE(ParseAnswerStatement(noBuild + "location=\nsize=\nsha256=\nexpires=1\n",
                                   &statement));
}

// The name must match as a whole but in any case: "vorn-answer" counts, while "X-Vorn-Answer" and
// "Vorn-Answer-2" do not. Blanks and tabs around the value are dropped. Values come in the order
// of the response, and repeats are kept, which is what lets `CheckSignedAnswer` notice a header
// sent twice.
TEST(ResponseHeaderValues, EveryValueOfTheNamedHeaderOnly) {
  const std::u16string raw =
      u"HTTP/1.1 200 OK\r\nVorn-Answer: one\r\nX-Vorn-Answer: not it\r\n"
      u"Vorn-Flash-Answer: flash\r\nvorn-answer:\t two \r\nVorn-Answer-2: no\r\n"
      u"Content-Length: 0\r\n\r\n";
  EXPECT_EQ(ResponseHeaderValues(raw, u"Vorn-Answer"),
            (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_EQ(ResponseHeaderValues(raw, u"Vorn-Flash-Answer"),
            (std::vector<std::u16string>{u"flash"}));
  EXPECT_TRUE(ResponseHeaderValues(raw, u"Vorn-Version").empty());
  // The status line is no header, whatever it holds.
  EXPECT_TRUE(ResponseHeaderValues(u"Vorn-Answer: x\r\n\r\n", u"Vorn-Answer").empty());
}

AnswerExpectation Expected() {
  AnswerExpectation expected;
  expected.product = "browser";
  expected.variant = "portable-64bit";
  // One second before the example's expiry, the last moment at which it is accepted; the row
  // "expires now" moves the clock on by one and is refused.
  expected.now = 1767225599;
  expected.version = u"1.1.0.0";
  expected.downloadUrl = DecodeUtf8(kUrl);
  return expected;
}

TEST(CheckAnswerStatement, EachRuleInItsOrder) {
  AnswerStatement good;
  ASSERT_TRUE(ParseAnswerStatement(Example(), &good));
  AnswerStatement testing = good;
  testing.channel = "testing";
  // `HasBuild()` looks at the version alone, so clearing it makes this a statement without a
  // build. Size and digest keep the example's values, which these rules do not look at.
  AnswerStatement noBuild = good;
  noBuild.version.clear();
  noBuild.location.clear();
  const struct {
    const char* what;
    const AnswerStatement& statement;
    // A lambda without captures converts to this plain function pointer, so a row can state only
    // its difference from `Expected()`.
    void (*change)(AnswerExpectation*);
    AnswerVerdict verdict;
  } cases[] = {
      {"as expected", good, [](AnswerExpectation*) {}, AnswerVerdict::kAccepted},
      {"the plug-in job", good, [](AnswerExpectation* e) { e->product = "flash"; },
       AnswerVerdict::kOtherProduct},
      {"an installer client", good, [](AnswerExpectation* e) { e->variant = "installer-64bit"; },
       AnswerVerdict::kOtherVariant},
      {"a 32-bit client", good, [](AnswerExpectation* e) { e->variant = "portable-32bit"; },
       AnswerVerdict::kOtherVariant},
      {"testing to a stable client", testing, [](AnswerExpectation*) {},
       AnswerVerdict::kOtherChannel},
      {"testing to a testing client", testing,
       [](AnswerExpectation* e) { e->testingAsked = true; }, AnswerVerdict::kAccepted},
      {"stable to a testing client", good, [](AnswerExpectation* e) { e->testingAsked = true; },
       AnswerVerdict::kAccepted},
      {"expires now", good, [](AnswerExpectation* e) { e->now = 1767225600; },
       AnswerVerdict::kExpired},
      {"expired long ago", good, [](AnswerExpectation* e) { e->now = UINT64_MAX; },
       AnswerVerdict::kExpired},
      {"another version", good, [](AnswerExpectation* e) { e->version = u"1.1.0.1"; },
       AnswerVerdict::kOtherVersion},
      {"the version with a blank", good, [](AnswerExpectation* e) { e->version = u"1.1.0.0 "; },
       AnswerVerdict::kOtherVersion},
      {"no version header", good, [](AnswerExpectation* e) { e->version.clear(); },
       AnswerVerdict::kOtherVersion},
      {"another location", good,
       [](AnswerExpectation* e) { e->downloadUrl += u"?"; }, AnswerVerdict::kOtherLocation},
      {"no build, no version header", noBuild,
       [](AnswerExpectation* e) {
         e->version.clear();
         e->downloadUrl.clear();
       },
       AnswerVerdict::kAccepted},
      {"no build, but a version header", noBuild, [](AnswerExpectation*) {},
       AnswerVerdict::kOtherVersion},
      // Nothing is downloaded without a build: a location beside the answer
      // does not matter.
      {"no build, no version header, a location header", noBuild,
       [](AnswerExpectation* e) {
         e->version.clear();
         e->downloadUrl = u"https://elsewhere.example/p.exe";
       },
       AnswerVerdict::kAccepted},
      // The product comes first: a plug-in's statement to the browser job
      // is the other product's, whatever else it says.
      {"everything differs", good,
       [](AnswerExpectation* e) {
         // Product and expiry are both wrong, and the verdict must name the product: the order of
         // the rules decides which reason is reported.
         e->product = "flash";
         e->now = UINT64_MAX;
       },
       AnswerVerdict::kOtherProduct},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that one row's change does not carry over into the next.
    AnswerExpectation expected = Expected();
    c.change(&expected);
    EXPECT_EQ(CheckAnswerStatement(c.statement, expected), c.verdict) << c.what;
  }
}

// "--portable" alters the browser's variant only, while "--64bit" and the testing switch act on
// both jobs. The last row shows that a switch's name is matched in any case and that its value is
// ignored: "=no" still means portable.
TEST(AnswerExpectation, VariantAndChannelFromTheSwitches) {
  const struct {
    std::vector<std::u16string> arguments;
    const char* browser;
    const char* flash;
    bool testing;
  } cases[] = {
      {{}, "installer-32bit", "32bit", false},
      {{u"--64bit"}, "installer-64bit", "64bit", false},
      {{u"--portable"}, "portable-32bit", "32bit", false},
      {{u"--portable", u"--64bit", u"--qx-testing-update"}, "portable-64bit", "64bit", true},
      {{u"--PORTABLE=no"}, "portable-32bit", "32bit", false},  // given is given
  };
  for (const auto& c : cases) {
    const SwitchTable switches = SwitchesFor(c.arguments);
    const AnswerExpectation browser = BrowserAnswerExpectation(switches);
    const AnswerExpectation flash = FlashAnswerExpectation(switches);
    EXPECT_EQ(browser.product, "browser");
    EXPECT_EQ(browser.variant, c.browser);
    EXPECT_EQ(browser.testingAsked, c.testing);
    EXPECT_EQ(flash.product, "flash");
    EXPECT_EQ(flash.variant, c.flash);
    EXPECT_EQ(flash.testingAsked, c.testing);
  }
}

// Stands in for the system's ECDSA, which answer_verify_win_test.cc checks:
// here a signature is good when it is 64 times the key id's first byte.
bool MarkedSignature(const AnswerKey& key,
                     std::string_view,
                     const std::array<uint8_t, kAnswerSignatureSize>& signature) {
  // The message is not looked at, so a malformed or altered statement still counts as signed. That
  // is how the rows with a signed tenth line or CR get past the signature and reach the
  // statement's parser.
  for (uint8_t byte : signature) {
    if (byte != key.id[0])
      return false;
  }
  return true;
}

TEST(CheckSignedAnswer, HeaderKeySignatureStatementThenRules) {
  // The public keys stay zero because `MarkedSignature` reads only the id. The differing first
  // bytes, 0x5a and 0x33, decide which signature belongs to which key.
  const AnswerKey keys[] = {{{0x5a, 1, 2, 3, 4, 5, 6, 7}, {}}, {{0x33, 0, 0, 0, 0, 0, 0, 1}, {}}};
  // The list only points at `keys`, so the array must outlive it.
  const AnswerKeyList list{keys, 2};
  const std::string good = HeaderValue(Example(), kSignature, "5a01020304050607");
  // The rows follow the order of the checks, and a row's input passes the steps before the one it
  // is refused at. The unknown key differs from the first in its last digit only: its first byte
  // would suit the signature, so the lookup has to compare the whole id.
  const struct {
    const char* what;
    std::vector<std::u16string> values;
    AnswerVerdict verdict;
  } cases[] = {
      {"signed by the first key", {DecodeUtf8(good)}, AnswerVerdict::kAccepted},
      {"signed by the second key",
       {DecodeUtf8(HeaderValue(Example(), std::string(64, '\x33'), "3300000000000001"))},
       AnswerVerdict::kAccepted},
      {"no header", {}, AnswerVerdict::kNoHeader},
      {"the header twice", {DecodeUtf8(good), DecodeUtf8(good)},
       AnswerVerdict::kRepeatedHeader},
      {"an empty header", {u""}, AnswerVerdict::kMalformedHeader},
      {"not ASCII", {DecodeUtf8(good) + u"\u00e9"}, AnswerVerdict::kMalformedHeader},
      {"a key of no build",
       {DecodeUtf8(HeaderValue(Example(), kSignature, "5a01020304050608"))},
       AnswerVerdict::kUnknownKey},
      {"the other key's signature",
       {DecodeUtf8(HeaderValue(Example(), std::string(64, '\x33'), "5a01020304050607"))},
       AnswerVerdict::kBadSignature},
      {"a signed tenth line",
       {DecodeUtf8(HeaderValue(Example() + "x=1\n", kSignature, "5a01020304050607"))},
       AnswerVerdict::kMalformedStatement},
      {"a signed CR",
       {DecodeUtf8(HeaderValue(Changed("stable\n", "stable\r\n"), kSignature,
                                      "5a01020304050607"))},
       AnswerVerdict::kMalformedStatement},
      {"signed for 32 bits",
       {DecodeUtf8(HeaderValue(Changed("portable-64bit", "portable-32bit"), kSignature,
                                      "5a01020304050607"))},
       AnswerVerdict::kOtherVariant},
  };
  for (const auto& c : cases) {
    AnswerStatement statement;
    EXPECT_EQ(CheckSignedAnswer(c.values, list, &MarkedSignature, Expected(), &statement),
              c.verdict)
        << c.what;
    // The statement is promised only for an accepted answer, so its content is not examined after
    // a refusal.
    if (c.verdict == AnswerVerdict::kAccepted) {
      EXPECT_EQ(statement.size, 279472u) << c.what;
    }
  }
  AnswerStatement statement;
  // A well-formed, correctly marked answer is still refused when the list is empty: no keys means
  // no key found, not an answer taken unchecked.
  EXPECT_EQ(CheckSignedAnswer({DecodeUtf8(good)}, AnswerKeyList{}, &MarkedSignature,
                              Expected(), &statement),
            AnswerVerdict::kUnknownKey);
}

TEST(AnswerVerdictText, EveryRefusalHasItsOwnWords) {
  std::vector<std::string> seen;
  // Walks the enumerators by number, which relies on their having consecutive values. A verdict
  // added after `kOtherLocation` needs a new upper bound here, or its text goes untested.
  for (int v = static_cast<int>(AnswerVerdict::kAccepted);
       v <= static_cast<int>(AnswerVerdict::kOtherLocation); ++v) {
    const std::string text = AnswerVerdictText(static_cast<AnswerVerdict>(v));
    // "unknown" is kept apart as the text that no real verdict may have.
    EXPECT_NE(text, "unknown") << v;
    // Comparing with the texts seen so far covers each pair once, so a log line identifies a
    // single verdict.
    for (const std::string& other : seen)
      EXPECT_NE(text, other) << v;
    seen.push_back(text);
  }
}

TEST(AnswerKeyPoint, OnlyAnUncompressedP256Point) {
  // These 27 bytes are the fixed part, ending in the 0x04 that marks an uncompressed point; the
  // two coordinates of 32 bytes bring the total to 91.
  std::array<uint8_t, kAnswerKeySpkiSize> spki = {
      0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
      0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  // Each coordinate byte holds its own offset, so the values read back show where the cuts were
  // made: x covers 27 to 58 and y covers 59 to 90.
  for (size_t i = 27; i < spki.size(); ++i)
    spki[i] = static_cast<uint8_t>(i);
  std::array<uint8_t, kAnswerKeyCoordinateSize> x{};
  std::array<uint8_t, kAnswerKeyCoordinateSize> y{};
  ASSERT_TRUE(AnswerKeyPoint(spki, &x, &y));
  EXPECT_EQ(x[0], 27);
  EXPECT_EQ(x[31], 58);
  EXPECT_EQ(y[0], 59);
  EXPECT_EQ(y[31], 90);
  for (size_t at : {size_t{1}, size_t{20}, size_t{22}, size_t{26}}) {
    // A fresh copy per round, so that exactly one bit is wrong and the refusal is due to that byte
    // alone.
    std::array<uint8_t, kAnswerKeySpkiSize> other = spki;
    other[at] ^= 1;  // another length, curve, or a compressed point
    EXPECT_FALSE(AnswerKeyPoint(other, &x, &y)) << at;
  }
}

TEST(PackageMatchesStatement, SizeAndDigestBoth) {
  AnswerStatement statement;
  ASSERT_TRUE(ParseAnswerStatement(Example(), &statement));
  Sha256Digest digest = statement.sha256;
  EXPECT_TRUE(PackageMatchesStatement(statement, 279472, digest));
  // One byte less is refused as well as one more: the size must be equal, not merely within a
  // bound.
  EXPECT_FALSE(PackageMatchesStatement(statement, 279471, digest));
  EXPECT_FALSE(PackageMatchesStatement(statement, 279473, digest));
  // Flipping the lowest bit of the last byte shows that the comparison runs to the end of the
  // digest.
  digest[31] ^= 1;
  EXPECT_FALSE(PackageMatchesStatement(statement, 279472, digest));
  // A default statement has size 0 and a zero digest, which equal the values passed in. The answer
  // must still be no, because a statement without a build names no package.
  AnswerStatement noBuild;
  EXPECT_FALSE(PackageMatchesStatement(noBuild, 0, noBuild.sha256));
}

}  // namespace
}  // namespace vorn
