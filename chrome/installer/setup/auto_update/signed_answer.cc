/*
 * Decides whether the signed header of an update check can be believed, and turns it into a
 * statement of the build on offer. CheckSignedAnswer runs the whole path: the single header value
 * is split into key id, statement bytes and signature, the key is looked up, the caller's verify
 * function runs over the decoded bytes, and only then are they parsed and compared with what this
 * client expects. PackageMatchesStatement later ties the saved package to the accepted statement.
 * Nothing is remembered between calls; results travel through return values and out parameters.
 */
#include "chrome/installer/setup/auto_update/signed_answer.h"

#include <algorithm>
#include <cstring>

#include "support/switch_names.h"
#include "support/text.h"

namespace vorn {

namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 04 ... } }
constexpr uint8_t kP256SpkiHeader[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                       0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                       0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
// AnswerKeyPoint reads both coordinates straight behind this prefix without a length check of its
// own, so prefix and coordinates must fill the key exactly.
static_assert(sizeof(kP256SpkiHeader) + 2 * kAnswerKeyCoordinateSize == kAnswerKeySpkiSize);

// The order is part of the format: SplitStatementLines expects the lines in this order, and
// ParseAnswerStatement picks the values by index (4 is the version, 8 the expiry). A change here
// must be made there too.
constexpr std::string_view kFieldNames[] = {"format",   "product", "variant",
                                            "channel",  "version", "location",
                                            "size",     "sha256",  "expires"};
constexpr size_t kFieldCount = sizeof(kFieldNames) / sizeof(kFieldNames[0]);

// These must stay equal to the strings that BrowserAnswerExpectation puts together, or its clients
// would refuse every statement.
constexpr std::string_view kBrowserVariants[] = {"installer-32bit", "installer-64bit",
                                                 "portable-32bit", "portable-64bit"};
constexpr std::string_view kFlashVariants[] = {"32bit", "64bit"};

int Base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '-')
    return 62;
  if (c == '_')
    return 63;
  // Padding ('=') and the '+' and '/' of ordinary base64 end up here too, so they make the text
  // invalid.
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;  // upper case is not of the form
}

// Lowercase hex of exactly out->size() bytes.
template <size_t N>
bool ParseHex(std::string_view text, std::array<uint8_t, N>* out) {
  // The exact length also keeps both indexes below in range. With N = 1, "0a" gives 0 * 16 + 10 =
  // 10.
  if (text.size() != 2 * N)
    return false;
  for (size_t i = 0; i < N; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0)
      return false;
    (*out)[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// Decimal without sign or leading zero that fits 64 bits.
bool ParseDecimal(std::string_view text, uint64_t* value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0'))
    return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so that result * 10 + digit cannot wrap. For 18446744073709551615
    // the last digit 5 allows a result up to 1844674407370955161, which is just met; with a last
    // digit of 6 the limit is one lower and the text is refused.
    if (result > (UINT64_MAX - digit) / 10)
      return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

// Digits between single dots, at least one digit.
bool IsDottedVersion(std::string_view text) {
  // True only right after a digit, which refuses ".1" and "1..2" in the loop, and "1." and the
  // empty text at the end.
  bool digitBefore = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else if (c == '.' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

// Printable and without blanks: what a URL in a header can be.
bool IsLocationForm(std::string_view text) {
  if (text.empty())
    return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would compare as negative and fail; as unsigned
    // they pass this test.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
  });
}

template <size_t N>
bool IsOneOf(std::string_view value, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

// The variant is judged together with its product: "64bit" is valid for "flash" but not for
// "browser", and an unknown product has no valid variant.
bool IsVariantOf(std::string_view product, std::string_view variant) {
  if (product == "browser")
    return IsOneOf(variant, kBrowserVariants);
  if (product == "flash")
    return IsOneOf(variant, kFlashVariants);
  return false;
}

// The nine values in order, each line "name=value\n"; false at the first
// line that is not the next name's.
bool SplitStatementLines(std::string_view bytes, std::string_view (&values)[kFieldCount]) {
  for (size_t i = 0; i < kFieldCount; ++i) {
    const std::string_view name = kFieldNames[i];
    // The size test comes first so that bytes[name.size()] exists. Names cannot be skipped,
    // swapped or repeated, because each round accepts just one.
    if (bytes.size() <= name.size() || bytes.substr(0, name.size()) != name ||
        bytes[name.size()] != '=')
      return false;
    bytes.remove_prefix(name.size() + 1);
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos)
      return false;
    // A view into the caller's bytes, valid only as long as they are. It may be empty, as in
    // "version=\n", and may itself contain '='.
    values[i] = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
  }
  // Anything after the ninth line makes the statement invalid.
  return bytes.empty();
}

// The build's values: all four present and of their forms, or all four
// empty.
bool ParseBuildValues(std::string_view version,
                      std::string_view location,
                      std::string_view size,
                      std::string_view sha256,
                      AnswerStatement* statement) {
  // An empty version means no build is offered; the other three must then be empty as well, so a
  // statement cannot describe half a build.
  if (version.empty())
    return location.empty() && size.empty() && sha256.empty();
  // Size and digest are written straight into the statement, so after a false it may be partly
  // filled. ParseAnswerStatement therefore passes a local one.
  if (!IsDottedVersion(version) || !IsLocationForm(location) ||
      !ParseDecimal(size, &statement->size) || !ParseHex(sha256, &statement->sha256))
    return false;
  statement->version = std::string(version);
  statement->location = std::string(location);
  return true;
}

// The header value as bytes: empty optional when it holds anything but
// ASCII, which no field may.
std::optional<std::string> AsciiValue(const std::u16string& value) {
  std::string bytes;
  for (char16_t c : value) {
    if (c > 0x7f)
      return std::nullopt;
    bytes += static_cast<char>(c);
  }
  return bytes;
}

}  // namespace

// The result points into the list's own keys and is not owned by the caller. The first match wins;
// null means the id is unknown.
const AnswerKey* AnswerKeyList::Find(const AnswerKeyId& id) const {
  for (size_t i = 0; i < count; ++i) {
    if (keys[i].id == id)
      return &keys[i];
  }
  return nullptr;
}

bool AnswerKeyPoint(const std::array<uint8_t, kAnswerKeySpkiSize>& spki,
                    std::array<uint8_t, kAnswerKeyCoordinateSize>* x,
                    std::array<uint8_t, kAnswerKeyCoordinateSize>* y) {
  // Comparing the whole prefix settles the key type and point form at once, which is why x and y
  // can be taken from fixed offsets. On a mismatch both outputs stay untouched.
  if (std::memcmp(spki.data(), kP256SpkiHeader, sizeof(kP256SpkiHeader)) != 0)
    return false;
  const uint8_t* point = spki.data() + sizeof(kP256SpkiHeader);
  std::copy(point, point + kAnswerKeyCoordinateSize, x->begin());
  std::copy(point + kAnswerKeyCoordinateSize, point + 2 * kAnswerKeyCoordinateSize, y->begin());
  return true;
}

std::optional<std::string> DecodeBase64Url(std::string_view text) {
  // One character beyond a group of four carries 6 bits, too few for a byte, so no encoder
  // produces this length.
  if (text.size() % 4 == 1)
    return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int bitCount = 0;
  for (char c : text) {
    const int value = Base64UrlValue(c);
    if (value < 0)
      return std::nullopt;
    // Older bits drop off the top of the 32, which is harmless since only the lowest bitCount bits
    // are still needed. "QUI" (16, 20, 8) yields 65 after the second character and 66 after the
    // third, so "AB", with 2 zero bits left; "QUJ" leaves a 1 and is refused.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out += static_cast<char>((bits >> bitCount) & 0xff);
    }
  }
  // What is left over (2 or 4 bits) must be zero: another encoder's text
  // for the same bytes is not the signer's.
  if ((bits & ((1u << bitCount) - 1)) != 0)
    return std::nullopt;
  return out;
}

bool SplitAnswerHeader(std::string_view value, AnswerHeaderParts* parts) {
  const size_t first = value.find('.');
  if (first == std::string_view::npos)
    return false;
  const size_t second = value.find('.', first + 1);
  // Exactly two dots are allowed. A dot belongs to neither the hex nor the base64url alphabet, so
  // the split is unambiguous.
  if (second == std::string_view::npos || value.find('.', second + 1) != std::string_view::npos)
    return false;
  // The key id is filled in before the other parts are checked, so `parts` is meaningful only when
  // the function returns true.
  if (!ParseHex(value.substr(0, first), &parts->keyId))
    return false;
  std::optional<std::string> statement = DecodeBase64Url(value.substr(first + 1, second - first - 1));
  std::optional<std::string> signature = DecodeBase64Url(value.substr(second + 1));
  // The signature's length must be checked before the copy below, which writes into an array of
  // fixed size.
  if (!statement || !signature || signature->size() != kAnswerSignatureSize)
    return false;
  parts->statement = std::move(*statement);
  std::copy(signature->begin(), signature->end(), parts->signature.begin());
  return true;
}

bool ParseAnswerStatement(std::string_view bytes, AnswerStatement* statement) {
  std::string_view values[kFieldCount];
  if (!SplitStatementLines(bytes, values))
    return false;
  // Filled in locally, so that a statement refused halfway leaves the caller's untouched.
  AnswerStatement parsed;
  if (values[0] != "1" || !IsVariantOf(values[1], values[2]) ||
      (values[3] != "stable" && values[3] != "testing") ||
      !ParseBuildValues(values[4], values[5], values[6], values[7], &parsed) ||
      !ParseDecimal(values[8], &parsed.expires))
    return false;
  parsed.product = std::string(values[1]);
  parsed.variant = std::string(values[2]);
  parsed.channel = std::string(values[3]);
  *statement = std::move(parsed);
  return true;
}

// Only what the switches tell is set here: both the portable and the 64-bit switch give
// "portable-64bit". The time, version and download URL that CheckAnswerStatement also compares
// must be filled in before it runs.
AnswerExpectation BrowserAnswerExpectation(const SwitchTable& switches) {
  AnswerExpectation expected;
  expected.product = "browser";
  expected.variant = switches.IsSwitchGiven(kSwitchPortable) ? "portable-" : "installer-";
  expected.variant += switches.IsSwitchGiven(kSwitch64Bit) ? "64bit" : "32bit";
  expected.testingAsked = switches.IsSwitchGiven(kSwitchQxTestingUpdate);
  return expected;
}

// The plug-in's variants differ only in bitness, so the portable switch plays no part.
AnswerExpectation FlashAnswerExpectation(const SwitchTable& switches) {
  AnswerExpectation expected;
  expected.product = "flash";
  expected.variant = switches.IsSwitchGiven(kSwitch64Bit) ? "64bit" : "32bit";
  expected.testingAsked = switches.IsSwitchGiven(kSwitchQxTestingUpdate);
  return expected;
}

const char* AnswerVerdictText(AnswerVerdict verdict) {
  switch (verdict) {
    case AnswerVerdict::kAccepted:
      return "accepted";
    case AnswerVerdict::kNoHeader:
      return "the answer header is missing";
    case AnswerVerdict::kRepeatedHeader:
      return "the answer header is given more than once";
    case AnswerVerdict::kMalformedHeader:
      return "the answer header is not a key id, statement and signature";
    case AnswerVerdict::kUnknownKey:
      return "the answer is signed by a key this build does not hold";
    case AnswerVerdict::kBadSignature:
      return "the answer's signature does not verify";
    case AnswerVerdict::kMalformedStatement:
      return "the statement is not of the format";
    case AnswerVerdict::kOtherProduct:
      return "the statement is for the other product";
    case AnswerVerdict::kOtherVariant:
      return "the statement is for another variant";
    case AnswerVerdict::kOtherChannel:
      return "the statement is for a channel not asked for";
    case AnswerVerdict::kExpired:
      return "the statement has expired";
    case AnswerVerdict::kOtherVersion:
      return "the statement's version is not the version header's";
    case AnswerVerdict::kOtherLocation:
      return "the statement's location is not the download URL";
  }
  // Reached only by a value outside the enumeration. The switch has no default, which lets a
  // compiler warn when a new verdict lacks its text.
  return "unknown";
}

// The first rule that fails names the verdict, so the order decides what is logged when several
// fail.
AnswerVerdict CheckAnswerStatement(const AnswerStatement& statement,
                                   const AnswerExpectation& expected) {
  if (statement.product != expected.product)
    return AnswerVerdict::kOtherProduct;
  if (statement.variant != expected.variant)
    return AnswerVerdict::kOtherVariant;
  // A stable statement is accepted even by a client that asked for testing; a testing one needs
  // that request.
  if (statement.channel != "stable" && !(expected.testingAsked && statement.channel == "testing"))
    return AnswerVerdict::kOtherChannel;
  // The expiry moment itself already counts as expired: with expires 1000, a now of 999 passes and
  // 1000 does not.
  if (statement.expires <= expected.now)
    return AnswerVerdict::kExpired;
  // Compared as text, not as numbers, so "9.0" and "9.0.0" differ. A statement without a build
  // needs an empty version here too.
  if (statement.version != EncodeUtf8(expected.version))
    return AnswerVerdict::kOtherVersion;
  // Without a build there is nothing to download: the location does not
  // matter then.
  if (statement.HasBuild() && statement.location != EncodeUtf8(expected.downloadUrl))
    return AnswerVerdict::kOtherLocation;
  return AnswerVerdict::kAccepted;
}

AnswerVerdict CheckSignedAnswer(const std::vector<std::u16string>& headerValues,
                                const AnswerKeyList& keys,
                                AnswerSignatureCheck verify,
                                const AnswerExpectation& expected,
                                AnswerStatement* statement) {
  if (headerValues.empty())
    return AnswerVerdict::kNoHeader;
  // Refused rather than choosing one of the values, which would leave open which of them the
  // client acted on.
  if (headerValues.size() > 1)
    return AnswerVerdict::kRepeatedHeader;
  const std::optional<std::string> value = AsciiValue(headerValues[0]);
  AnswerHeaderParts parts;
  if (!value || !SplitAnswerHeader(*value, &parts))
    return AnswerVerdict::kMalformedHeader;
  const AnswerKey* key = keys.Find(parts.keyId);
  if (key == nullptr)
    return AnswerVerdict::kUnknownKey;
  // Runs over the decoded statement bytes, before they are parsed, so that the statement parser
  // only sees bytes a known key has signed.
  if (!verify(*key, parts.statement, parts.signature))
    return AnswerVerdict::kBadSignature;
  AnswerStatement parsed;
  if (!ParseAnswerStatement(parts.statement, &parsed))
    return AnswerVerdict::kMalformedStatement;
  const AnswerVerdict verdict = CheckAnswerStatement(parsed, expected);
  // The caller's statement is written on acceptance alone; with any other verdict it keeps its
  // former content.
  if (verdict == AnswerVerdict::kAccepted)
    *statement = std::move(parsed);
  return verdict;
}

bool PackageMatchesStatement(const AnswerStatement& statement,
                             uint64_t size,
                             const Sha256Digest& sha256) {
  // A statement without a build matches no package, whatever its size and digest fields hold.
  return statement.HasBuild() && statement.size == size && statement.sha256 == sha256;
}

}  // namespace vorn
