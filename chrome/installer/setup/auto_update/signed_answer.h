// Signed update answers, portable part. A build with answer keys believes
// a check answer only when it carries one more header, "Vorn-Answer" (the
// browser) or "Vorn-Flash-Answer" (the plug-in), whose value is
//
//   <key id>.<statement, base64url>.<signature, base64url>
//
// signed offline by the vendor: ECDSA P-256 over SHA-256 of the statement,
// as the 64 bytes r || s. The statement binds the offered version to the
// package's location, size and SHA-256, names its product, variant and
// channel, and expires. This file reads the header value and the statement
// and applies every rule but the signature itself, which the caller checks
// (answer_verify_win.cc, with the system's BCrypt); it also says whether a
// saved package is the one the statement names.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_SIGNED_ANSWER_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_SIGNED_ANSWER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/response_headers.h"
#include "support/switches.h"

namespace vorn {

constexpr size_t kAnswerKeyIdSize = 8;
constexpr size_t kAnswerSignatureSize = 64;  // r || s, 32 bytes each
constexpr size_t kAnswerSha256Size = 32;
// An EC P-256 public key as DER SubjectPublicKeyInfo, uncompressed point.
constexpr size_t kAnswerKeySpkiSize = 91;
constexpr size_t kAnswerKeyCoordinateSize = 32;

using AnswerKeyId = std::array<uint8_t, kAnswerKeyIdSize>;
using Sha256Digest = std::array<uint8_t, kAnswerSha256Size>;

// One answer key of the build: its id (the first 8 bytes of SHA-256 over
// `spki`) and its SubjectPublicKeyInfo.
struct AnswerKey {
  AnswerKeyId id;
  std::array<uint8_t, kAnswerKeySpkiSize> spki;
};

// The build's keys, from the build setting VORN_ANSWER_KEYS; none in a
// build without keys, which believes its answers as they come.
struct AnswerKeyList {
  const AnswerKey* keys = nullptr;
  size_t count = 0;
  const AnswerKey* Find(const AnswerKeyId& id) const;
};
AnswerKeyList BuiltInAnswerKeys();

// The point (x, y) of a P-256 SubjectPublicKeyInfo: false unless `spki`
// is exactly the id-ecPublicKey / prime256v1 header and an uncompressed
// point.
[[nodiscard]] bool AnswerKeyPoint(const std::array<uint8_t, kAnswerKeySpkiSize>& spki,
                                  std::array<uint8_t, kAnswerKeyCoordinateSize>* x,
                                  std::array<uint8_t, kAnswerKeyCoordinateSize>* y);

// Base64url without padding (RFC 4648 section 5), strictly: the URL
// alphabet only, no "=", no length that leaves a lone character, and no
// bits set past the data in the last character. Empty optional otherwise.
[[nodiscard]] std::optional<std::string> DecodeBase64Url(std::string_view text);

// A header value cut into its three fields and decoded.
struct AnswerHeaderParts {
  AnswerKeyId keyId{};
  std::string statement;  // the signed bytes
  std::array<uint8_t, kAnswerSignatureSize> signature{};
};
// False unless `value` is exactly three "."-separated fields: 16 lowercase
// hex digits, then two base64url fields, the second of 64 bytes.
[[nodiscard]] bool SplitAnswerHeader(std::string_view value, AnswerHeaderParts* parts);

// What the statement says. Without a build (`version` empty) the
// location, size and digest are empty.
struct AnswerStatement {
  std::string product;  // "browser" or "flash"
  std::string variant;
  std::string channel;   // "stable" or "testing"
  std::string version;   // a dotted version, or empty
  std::string location;  // the package URL, or empty
  uint64_t size = 0;
  Sha256Digest sha256{};
  uint64_t expires = 0;  // seconds since 1970-01-01 UTC
  bool HasBuild() const { return !version.empty(); }
};
// The strict reading: exactly the nine lines format, product, variant,
// channel, version, location, size, sha256, expires, in that order, each
// "name=value" ending in LF (no CR, no blanks around "=", no empty line,
// nothing after the last), every value of its form: format 1; a product's
// own variant; size and expires decimal without sign or leading zero, in
// 64 bits; sha256 64 lowercase hex digits; a location without blanks or
// control characters.
[[nodiscard]] bool ParseAnswerStatement(std::string_view bytes, AnswerStatement* statement);

// What the job expects of an answer's statement.
struct AnswerExpectation {
  std::string product;  // the job's own
  std::string variant;  // the one the switches ask for
  bool testingAsked = false;
  uint64_t now = 0;            // the system clock, seconds since 1970
  std::u16string version;      // the version header's value, maybe empty
  std::u16string downloadUrl;  // the URL the job would download
};
// The browser job's: "installer-" or "portable-" by "portable", then
// "32bit" or "64bit" by "64bit"; testing by "qx-testing-update".
AnswerExpectation BrowserAnswerExpectation(const SwitchTable& switches);
// The plug-in job's: "32bit" or "64bit".
AnswerExpectation FlashAnswerExpectation(const SwitchTable& switches);

// Why an answer was refused, or kAccepted.
enum class AnswerVerdict {
  kAccepted,
  // The header and its signature.
  kNoHeader,
  kRepeatedHeader,
  kMalformedHeader,
  kUnknownKey,
  kBadSignature,
  kMalformedStatement,
  // The statement against the job.
  kOtherProduct,
  kOtherVariant,
  kOtherChannel,
  kExpired,
  kOtherVersion,
  kOtherLocation,
};
// The words of the one log line a refusal writes.
const char* AnswerVerdictText(AnswerVerdict verdict);

// The statement's rules against the job, in order: product, variant,
// channel (a client asking for testing builds also takes stable ones),
// expiry (later than `now`), then the version byte for byte and the
// location as the job would download it (both empty without a build).
[[nodiscard]] AnswerVerdict CheckAnswerStatement(const AnswerStatement& statement,
                                                 const AnswerExpectation& expected);

// Verifies the 64-byte signature over `message` under `key`.
using AnswerSignatureCheck = bool (*)(const AnswerKey& key,
                                      std::string_view message,
                                      const std::array<uint8_t, kAnswerSignatureSize>& signature);

// The whole answer check for the values of the job's answer header: one
// value, three fields, a key of `keys`, a signature `verify` accepts, a
// statement of the format, then CheckAnswerStatement. The accepted
// statement goes to `statement`.
[[nodiscard]] AnswerVerdict CheckSignedAnswer(const std::vector<std::u16string>& headerValues,
                                              const AnswerKeyList& keys,
                                              AnswerSignatureCheck verify,
                                              const AnswerExpectation& expected,
                                              AnswerStatement* statement);

// True when a saved package of `size` bytes with digest `sha256` is the
// one `statement` names.
bool PackageMatchesStatement(const AnswerStatement& statement,
                             uint64_t size,
                             const Sha256Digest& sha256);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_SIGNED_ANSWER_H_
