/*
 * Checks the publisher list from both ends: the compiled-in entries against the build setting's
 * text, and the pin decoder and policy on fixed inputs. The first tests split the setting again by
 * themselves and compare the result with the array and the configured policy, so they hold for
 * whatever list was built in. The later ones use two well-known digests, written in base64 and in
 * hex, so that the decoder is judged by an independent spelling.
 */
#include "chrome/installer/setup/auto_update/trusted_publishers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/text.h"

namespace vorn {
namespace {

// The build setting as CMake holds it: names separated by ';'.
std::vector<std::u16string> SettingNames() {
  std::vector<std::u16string> names;
  std::string setting = VORN_TRUSTED_PUBLISHERS_SETTING;
  size_t start = 0;
  while (true) {
    // For "A;B" the first pass takes [0, 1) and moves start to 2. The second finds no ';', and the
    // huge count from npos - start is cut by substr to the rest of the text. The last piece is
    // therefore added before the loop ends, and an empty setting gives one empty name.
    size_t end = setting.find(';', start);
    names.push_back(DecodeUtf8(setting.substr(start, end - start)));
    if (end == std::string::npos)
      return names;
    start = end + 1;
  }
}

bool IsKeyPinEntry(const std::u16string& entry) {
  // compare cuts the range to the entry's length, so an entry shorter than the prefix is simply
  // unequal.
  return entry.compare(0, kKeyPinPrefix.size(), kKeyPinPrefix) == 0;
}

TEST(TrustedPublishers, AreTheBuildSettingsEntries) {
  std::vector<std::u16string> expected = SettingNames();
  // Must stop the test on a mismatch: the loop below indexes trustedPublishers by the size of the
  // other list.
  ASSERT_EQ(trustedPublisherCount, expected.size());
  bool pinned = false;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(trustedPublishers[i], expected[i]) << "entry " << i;
    // A key pin is no name.
    EXPECT_EQ(ConfiguredPublisherPolicy().NameAllowed(expected[i]), !IsKeyPinEntry(expected[i]))
        << EncodeUtf8(expected[i]);
    pinned = pinned || IsKeyPinEntry(expected[i]);
  }
  EXPECT_EQ(ConfiguredPublisherPolicy().KeyPinRequired(), pinned);
}

// Changes ASCII letters only. A name without any comes back unchanged, and CompareExactly then
// skips it because it equals a configured entry.
std::u16string SwapAsciiCase(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
    else if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// Near misses of every configured name are refused, unless the build
// happens to configure that very text too.
TEST(TrustedPublishers, CompareExactly) {
  const std::vector<std::u16string> configured = SettingNames();
  for (const std::u16string& name : configured) {
    if (IsKeyPinEntry(name))
      continue;
    // The variants with u'\0' show that the whole length is compared: a comparison that stopped at
    // the first NUL would take them for the name itself.
    const std::u16string nearMisses[] = {
        name + u" ",
        u" " + name,
        name.substr(0, name.size() - 1),
        name + std::u16string(1, u'\0'),
        name + std::u16string(1, u'\0') + u"Other",
        SwapAsciiCase(name),
        u"",
    };
    for (const std::u16string& miss : nearMisses) {
      if (std::find(configured.begin(), configured.end(), miss) != configured.end())
        continue;
      EXPECT_FALSE(ConfiguredPublisherPolicy().NameAllowed(miss))
          << "accepted \"" << EncodeUtf8(miss) << "\"";
    }
  }
}

// Reads two hex digits per byte, "ba" giving 186, so the text must hold at least 64 digits.
KeyDigest Digest(const char* hex) {
  KeyDigest digest = {};
  for (size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  return digest;
}

// SHA-256 of "" and of "abc", in base64 and hex.
constexpr char16_t kEmptyBase64[] = u"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
constexpr char kEmptyHex[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char16_t kAbcBase64[] = u"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
constexpr char kAbcHex[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(DecodeKeyPin, OnlyTheCanonicalSpellingOfA32ByteDigest) {
  // The assertion comes first because dereferencing an empty optional is undefined.
  ASSERT_TRUE(DecodeKeyPin(kEmptyBase64));
  EXPECT_EQ(*DecodeKeyPin(kEmptyBase64), Digest(kEmptyHex));
  ASSERT_TRUE(DecodeKeyPin(kAbcBase64));
  EXPECT_EQ(*DecodeKeyPin(kAbcBase64), Digest(kAbcHex));
  const std::u16string good = kAbcBase64;
  // Each text departs from the accepted spelling in one respect. Those that replace the character
  // at index 10 keep the length at 44 and the final '=', so they get past the size check and must
  // be refused by the character lookup.
  const std::u16string refused[] = {
      u"",
      good.substr(0, 43),                 // no padding
      good.substr(0, 42) + u"==",         // 31 bytes
      good.substr(0, 43) + u"==",         // padding twice
      u"A" + good,                        // 45 characters
      good.substr(0, 42) + u"B=",         // spare bits set: not canonical
      good.substr(0, 10) + u"-" + good.substr(11),  // URL-safe alphabet
      good.substr(0, 10) + u"_" + good.substr(11),
      good.substr(0, 10) + u" " + good.substr(11),
      good.substr(0, 10) + u"=" + good.substr(11),
      good.substr(0, 10) + std::u16string(1, u'\0') + good.substr(11),
      good.substr(0, 10) + u"\u00e9" + good.substr(11),
      u" " + good.substr(1),
  };
  for (const std::u16string& text : refused)
    EXPECT_FALSE(DecodeKeyPin(text)) << EncodeUtf8(text);
  // Another last character, canonical too, is another digest.
  std::optional<KeyDigest> other = DecodeKeyPin(good.substr(0, 42) + u"A=");
  // The digit '0' in the original is 52, binary 110100: its upper four bits are the low half of
  // the last byte, 0xad. 'A' is 0, so this digest ends in 0xa0, and its two spare bits are still
  // zero.
  ASSERT_TRUE(other);
  EXPECT_NE(*other, Digest(kAbcHex));
}

TEST(PublisherPolicy, NamesAndKeyPinsFromOneList) {
  // The prefix is taken from the constant, while the malformed and look-alike entries below spell
  // theirs out.
  const std::u16string pinAbc = std::u16string(kKeyPinPrefix) + kAbcBase64;
  const std::u16string pinEmpty = std::u16string(kKeyPinPrefix) + kEmptyBase64;
  const struct {
    const char* what;
    std::vector<std::u16string> entries;
    bool pinRequired;
    bool abcPinned;
    bool emptyPinned;
  } cases[] = {
      {"names only", {u"Vorn", u"Other"}, false, false, false},
      {"a name and a pin", {u"Vorn", pinAbc}, true, true, false},
      {"two pins", {pinEmpty, u"Vorn", pinAbc}, true, true, true},
      {"a malformed pin pins nothing but still asks for one",
       {u"Vorn", u"sha256/AAAA"},
       true,
       false,
       false},
      // The prefix is exact: anything else is a name.
      {"SHA256/ is a name", {u"Vorn", u"SHA256/" + std::u16string(kAbcBase64)}, false, false,
       false},
      {"sha256: is a name", {u"Vorn", u"sha256:" + std::u16string(kAbcBase64)}, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // These views point into the strings of c.entries, which outlive the policy made from them.
    std::vector<std::u16string_view> entries(c.entries.begin(), c.entries.end());
    const PublisherPolicy policy(entries);
    EXPECT_EQ(policy.KeyPinRequired(), c.pinRequired);
    // Both digests are asked in every case, so a pin that matched more than its own key would show
    // up as well as one that matched nothing.
    EXPECT_EQ(policy.KeyPinned(Digest(kAbcHex)), c.abcPinned);
    EXPECT_EQ(policy.KeyPinned(Digest(kEmptyHex)), c.emptyPinned);
    EXPECT_TRUE(policy.NameAllowed(u"Vorn"));
    EXPECT_FALSE(policy.NameAllowed(u"vorn"));
    for (const std::u16string& entry : c.entries) {
      // A pin is never a name; the other entries are.
      EXPECT_EQ(policy.NameAllowed(entry), !IsKeyPinEntry(entry)) << EncodeUtf8(entry);
    }
  }
}

}  // namespace
}  // namespace vorn
