// The publishers whose packages the updater runs, from the build setting
// VORN_TRUSTED_PUBLISHERS. Each entry is either
//   - a subject common name of a signing certificate, compared exactly, or
//   - a key pin "sha256/" + the base64 SHA-256 digest of a certificate's
//     DER-encoded SubjectPublicKeyInfo (44 characters, one '=').
// A signer passes when its common name is one of the names and, if the list
// holds any key pin, a certificate of its verified chain (the signer
// itself, an intermediate or the root) has a pinned key. So a name alone
// trusts every certificate of that name under any trusted root, and a pin
// narrows the name to the authority (or key) the vendor uses: a certificate
// of the same name from another authority is refused. A pin never trusts a
// signer by itself: the build refuses a list without a name, which would
// trust every customer of a pinned public authority.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUSTED_PUBLISHERS_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUSTED_PUBLISHERS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

using KeyDigest = std::array<uint8_t, 32>;

// The entries as the build setting lists them, in its order (at least one;
// the build refuses an empty list).
extern const std::u16string_view trustedPublishers[];
extern const size_t trustedPublisherCount;

// What an entry list allows.
class PublisherPolicy {
 public:
  PublisherPolicy() = default;
  // Every entry that begins with "sha256/" is a key pin; one whose digest
  // does not decode matches no key, but still asks for a pinned key (the
  // build refuses such entries before they get here).
  explicit PublisherPolicy(const std::vector<std::u16string_view>& entries);

  // True when `commonName` is one of the name entries, compared exactly:
  // code units, case and blanks all count.
  bool NameAllowed(std::u16string_view commonName) const;
  // True when the list holds a key pin, so that the signer's chain must
  // show a pinned key.
  bool KeyPinRequired() const { return keyPinRequired_; }
  // True when `digest` is one of the pinned keys.
  bool KeyPinned(const KeyDigest& digest) const;

 private:
  std::vector<std::u16string> names_;
  std::vector<KeyDigest> keys_;
  bool keyPinRequired_ = false;
};

// The policy of the build setting.
const PublisherPolicy& ConfiguredPublisherPolicy();

// The prefix of a key pin entry.
inline constexpr std::u16string_view kKeyPinPrefix = u"sha256/";

// The digest of the text after "sha256/": exactly 43 base64 characters
// (A-Z, a-z, 0-9, '+', '/') and one '=', in the one canonical spelling
// (the last character's two unused bits zero); anything else is empty.
std::optional<KeyDigest> DecodeKeyPin(std::u16string_view base64);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUSTED_PUBLISHERS_H_
