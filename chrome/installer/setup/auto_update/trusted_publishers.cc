/*
 * Turns the build's list of trusted publishers into a policy that can be asked about a signer. The
 * constructor sorts each entry by its prefix into a name or a key pin, and pins are decoded to raw
 * digests so that later lookups are plain equality searches. ConfiguredPublisherPolicy builds the
 * policy of the compiled-in list once, on its first call, and hands out that same object
 * afterwards.
 */
#include "chrome/installer/setup/auto_update/trusted_publishers.h"

#include <algorithm>
#include <iterator>

#include "chrome/installer/setup/auto_update/trusted_publishers_config.h"

namespace vorn {

const std::u16string_view trustedPublishers[] = {VORN_TRUSTED_PUBLISHERS};
const size_t trustedPublisherCount = std::size(trustedPublishers);

namespace {

// The 6-bit value of a base64 character, or -1.
int Base64Value(char16_t c) {
  if (c >= u'A' && c <= u'Z')
    return c - u'A';
  if (c >= u'a' && c <= u'z')
    return c - u'a' + 26;
  if (c >= u'0' && c <= u'9')
    return c - u'0' + 52;
  if (c == u'+')
    return 62;
  if (c == u'/')
    return 63;
  return -1;
}

}  // namespace

std::optional<KeyDigest> DecodeKeyPin(std::u16string_view base64) {
  // 32 bytes are 256 bits: 43 characters carry 258, so the last one has
  // two bits to spare, and one '=' pads the text to a multiple of four.
  constexpr size_t kDigits = 43;
  if (base64.size() != kDigits + 1 || base64.back() != u'=')
    return std::nullopt;
  KeyDigest digest = {};
  uint32_t bits = 0;
  int pending = 0;
  size_t out = 0;
  for (size_t i = 0; i < kDigits; ++i) {
    const int value = Base64Value(base64[i]);
    if (value < 0)
      return std::nullopt;
    // Six bits come in per character and a byte goes out once eight are pending. "47" gives 56 and
    // 59, so bits is 3643; shifting out the 4 pending bits yields 0xe3, and 11 stays for the next
    // byte.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      digest[out++] = static_cast<uint8_t>(bits >> pending);
      bits &= (1u << pending) - 1;
    }
  }
  if (bits != 0)  // the spare bits of a canonical text are zero
    return std::nullopt;
  return digest;
}

PublisherPolicy::PublisherPolicy(const std::vector<std::u16string_view>& entries) {
  for (std::u16string_view entry : entries) {
    if (entry.substr(0, kKeyPinPrefix.size()) != kKeyPinPrefix) {
      names_.emplace_back(entry);
      continue;
    }
    // Set before decoding, so a malformed pin leaves a policy that demands a pinned key and has
    // none for it, rather than one that falls back to names alone.
    keyPinRequired_ = true;
    if (std::optional<KeyDigest> digest = DecodeKeyPin(entry.substr(kKeyPinPrefix.size())))
      keys_.push_back(*digest);
  }
}

bool PublisherPolicy::NameAllowed(std::u16string_view commonName) const {
  return std::find(names_.begin(), names_.end(), commonName) != names_.end();
}

bool PublisherPolicy::KeyPinned(const KeyDigest& digest) const {
  return std::find(keys_.begin(), keys_.end(), digest) != keys_.end();
}

const PublisherPolicy& ConfiguredPublisherPolicy() {
  static const PublisherPolicy policy(std::vector<std::u16string_view>(
      trustedPublishers, trustedPublishers + trustedPublisherCount));
  return policy;
}

}  // namespace vorn
