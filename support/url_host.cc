/*
 * Turns the host text of a URL into its serialised form, or yields nothing when it is no valid
 * host. ParseUrlHost picks the route: a leading '[' means IPv6, an opaque host is checked and
 * percent-encoded as it stands, and anything else is percent-decoded, mapped to ASCII label by
 * label, and reread as IPv4 if its last label looks numeric. The order matters, because escaped or
 * full-width digits become visible to the IPv4 test after decoding and mapping. The Punycode
 * encoder writes non-ASCII labels; the decoder checks labels that arrive already encoded.
 */
#include "support/url_host.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/text.h"

namespace vorn {
namespace {

// Lies above U+10FFFF, so a read past the end matches no digit, colon or dot and needs no separate
// bounds check.
constexpr char32_t kEnd = 0xFFFFFFFF;

bool IsAsciiDigit(char32_t c) {
  return c >= '0' && c <= '9';
}

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<int>(c - 'A' + 10);
  return -1;
}

char32_t LowerAscii(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
}

// '%' is absent here, so an opaque host keeps its percent escapes as written.
bool IsForbiddenHostCodePoint(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Escapes have been decoded once by the time a domain is tested, so a '%' still present is
// refused: "a%2541" becomes "a%41" and fails.
bool IsForbiddenDomainCodePoint(char32_t c) {
  return IsForbiddenHostCodePoint(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

void PercentEncodeByte(unsigned char byte, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  *out += '%';
  *out += kHex[byte >> 4];
  *out += kHex[byte & 0xF];
}

// ---- IPv6 -----------------------------------------------------------------

using Ipv6Address = std::array<uint16_t, 8>;

// Reads the dotted IPv4 tail of an IPv6 literal into pieces 6 and 7.
bool ParseIpv6Ipv4Tail(std::u32string_view in, size_t* p, Ipv6Address* address, int* pieceIndex) {
  auto at = [&](size_t i) { return i < in.size() ? in[i] : kEnd; };
  int numbersSeen = 0;
  while (at(*p) != kEnd) {
    // From the second number on a dot must come first, and a fifth number is refused at its dot.
    if (numbersSeen > 0) {
      if (at(*p) != '.' || numbersSeen >= 4)
        return false;
      ++*p;
    }
    if (!IsAsciiDigit(at(*p)))
      return false;
    // -1 marks that no digit has been read yet, which tells an empty number from a first 0; "0" is
    // accepted and "01" fails on its second digit.
    int piece = -1;
    while (IsAsciiDigit(at(*p))) {
      int number = static_cast<int>(at(*p) - '0');
      if (piece == 0)
        return false;  // No leading zeros.
      piece = piece < 0 ? number : piece * 10 + number;
      if (piece > 255)
        return false;
      ++*p;
    }
    (*address)[*pieceIndex] = static_cast<uint16_t>((*address)[*pieceIndex] * 0x100 + piece);
    ++numbersSeen;
    // Two numbers share one 16-bit piece: 192.168 gives 192 * 256 + 168 = 0xC0A8. The index
    // therefore moves on after the second and fourth numbers.
    if (numbersSeen == 2 || numbersSeen == 4)
      ++*pieceIndex;
  }
  return numbersSeen == 4;
}

// Pieces are stored from the left as they are read, and `compress` remembers the index just after
// "::". The pieces read after it are moved to the right end at the close, leaving zeros between.
std::optional<Ipv6Address> ParseIpv6(std::u32string_view in) {
  Ipv6Address address{};
  int pieceIndex = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) { return i < in.size() ? in[i] : kEnd; };
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return std::nullopt;
    p += 2;
    // The "::" takes up at least one piece, which stays zero, so at most seven written pieces can
    // accompany it.
    compress = ++pieceIndex;
  }
  while (at(p) != kEnd) {
    if (pieceIndex == 8)
      return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the split of the zeros ambiguous.
      if (compress >= 0)
        return std::nullopt;
      ++p;
      compress = ++pieceIndex;
      continue;
    }
    int value = 0, length = 0;
    // Stops after four digits, so a fifth one reaches the separator tests below and is refused.
    while (length < 4 && HexValue(at(p)) >= 0) {
      value = value * 0x10 + HexValue(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // The digits just read as hexadecimal are really the first decimal number, so the position
      // goes back and the tail parser rereads them. The tail fills two pieces, hence the last
      // allowed index of 6.
      if (length == 0 || pieceIndex > 6)
        return std::nullopt;
      p -= length;
      if (!ParseIpv6Ipv4Tail(in, &p, &address, &pieceIndex))
        return std::nullopt;
      // The tail parser succeeds only at the end of the input, so nothing is left to read.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing colon is refused, while "1::" passes because its second colon is handled
      // by the next turn of the loop.
      if (at(p) == kEnd)
        return std::nullopt;
    } else if (at(p) != kEnd) {
      return std::nullopt;
    }
    address[pieceIndex++] = static_cast<uint16_t>(value);
  }
  if (compress >= 0) {
    // For "1::2" the loop ends with pieceIndex 3 and compress 2, so one swap exchanges pieces 7
    // and 2 and gives 1:0:0:0:0:0:0:2.
    int swaps = pieceIndex - compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      std::swap(address[pieceIndex], address[compress + swaps - 1]);
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    return std::nullopt;
  }
  return address;
}

std::string SerializeIpv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    // Starting bestLength at 1 leaves a lone zero piece written as 0, and the strict comparison
    // keeps the earlier of two equal runs.
    if (j - i > bestLength) {
      bestLength = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // The piece before the run has already written one colon, so one more completes the "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      i += bestLength - 1;
      continue;
    }
    std::string digits;
    // The empty test gives a zero piece one digit, and leading zeros aren't written: 0x0DB8
    // becomes "db8".
    for (unsigned v = address[i]; v != 0 || digits.empty(); v >>= 4)
      digits.insert(digits.begin(), kHex[v & 0xF]);
    out += digits;
    if (i != 7)
      out += ':';
  }
  return out + "]";
}

// ---- IPv4 -----------------------------------------------------------------

// One dotted part in decimal, octal (leading 0) or hexadecimal (0x).
// Values beyond 32 bits saturate; they are refused later anyway.
std::optional<uint64_t> ParseIpv4Number(std::u32string_view part) {
  if (part.empty())
    return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves no digits and counts as 0. A lone "0" stays decimal because the octal case
  // wants two characters.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char32_t c : part) {
    int digit = HexValue(c);
    if (digit < 0 || digit >= radix)
      return std::nullopt;
    // Capping at 2^32 on each turn keeps the product within 64 bits however long the part is, and
    // further digits can't bring a capped value back below the cap.
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull)
      value = 0x100000000ull;
  }
  return value;
}

// Yields at least one part, so callers may use back() at once; "a." gives "a" and an empty part.
// The views point into `text`, which must outlive them.
std::vector<std::u32string_view> SplitOnDots(std::u32string_view text) {
  std::vector<std::u32string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find(U'.', start);
    if (dot == std::u32string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Once this says yes, a failure in ParseIpv4 fails the whole host. One trailing dot is ignored.
bool EndsInNumber(std::u32string_view domain) {
  std::vector<std::u32string_view> parts = SplitOnDots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  std::u32string_view last = parts.back();
  // An all-digit label counts even if it is no valid number: "1.09" is sent to ParseIpv4, which
  // rejects 9 as an octal digit, instead of passing as a domain.
  bool allDigits = !last.empty();
  for (char32_t c : last)
    allDigits = allDigits && IsAsciiDigit(c);
  return allDigits || ParseIpv4Number(last).has_value();
}

std::optional<std::string> ParseIpv4(std::u32string_view domain) {
  std::vector<std::u32string_view> parts = SplitOnDots(domain);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::u32string_view part : parts) {
    std::optional<uint64_t> n = ParseIpv4Number(part);
    if (!n)
      return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return std::nullopt;
  }
  // The last number fills the bytes the earlier ones left. With two numbers the bound is 2^24, so
  // 127.1 is accepted and becomes 127.0.0.1.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size()))))
    return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift)
      out += '.';
  }
  return out;
}

// ---- Domains --------------------------------------------------------------

bool IsIgnoredInDomain(char32_t c) {
  return c == 0x00AD || c == 0x034F || (c >= 0x180B && c <= 0x180D) || c == 0x200B || c == 0x2060 ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

bool IsSpaceForm(char32_t c) {
  return c == 0x00A0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsDisallowedInDomain(char32_t c) {
  // The 0xFFFE mask catches the last two code points of each plane, such as U+FFFF and U+1FFFE.
  return (c >= 0x80 && c <= 0x9F) || c == 0xFFFD || (c & 0xFFFE) == 0xFFFE ||
         (c >= 0xFDD0 && c <= 0xFDEF) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 ||
         (c >= 0xD800 && c <= 0xDFFF);
}

char32_t MapDomainCodePoint(char32_t c) {
  if (c == 0x3002 || c == 0xFF0E || c == 0xFF61)
    return '.';
  // Subtracting 0xFEE0 lands in '!' to '~': U+FF21 becomes 'A' and then 'a'.
  if (c >= 0xFF01 && c <= 0xFF5E)
    return LowerAscii(c - 0xFEE0);
  if (IsSpaceForm(c))
    return ' ';
  // These capitals sit 0x20 below their small forms; 0xD7 is the multiplication sign and has none.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
    return c + 0x20;
  return LowerAscii(c);
}

bool IsAscii(std::u32string_view text) {
  for (char32_t c : text) {
    if (c >= 0x80)
      return false;
  }
  return true;
}

// An "xn--" label must decode to a non-ASCII label that would itself pass.
bool IsValidAceLabel(std::u32string_view label) {
  if (!IsAscii(label))
    return false;
  std::string rest;
  for (char32_t c : label.substr(4))
    rest += static_cast<char>(c);
  std::optional<std::u32string> decoded = PunycodeDecode(rest);
  // Also refuses a bare "xn--", since an empty result counts as ASCII.
  if (!decoded || IsAscii(*decoded))
    return false;
  for (char32_t c : *decoded) {
    // A code point that mapping would change or drop can't come from DomainToAscii's own encoding,
    // so an encoded capital such as U+00DC is refused.
    if (IsDisallowedInDomain(c) || c == '.' || MapDomainCodePoint(c) != c || IsIgnoredInDomain(c))
      return false;
  }
  return true;
}

// Mapping covers the whole domain before the split, since it can create dots and the letters of an
// "xn--" prefix.
std::optional<std::string> DomainToAscii(std::u32string_view domain) {
  std::u32string mapped;
  for (char32_t c : domain) {
    if (!IsIgnoredInDomain(c))
      mapped += MapDomainCodePoint(c);
  }
  std::string out;
  bool first = true;
  for (std::u32string_view label : SplitOnDots(mapped)) {
    if (!first)
      out += '.';
    first = false;
    if (label.substr(0, 4) == U"xn--") {
      if (!IsValidAceLabel(label))
        return std::nullopt;
    } else if (!IsAscii(label)) {
      for (char32_t c : label) {
        if (IsDisallowedInDomain(c))
          return std::nullopt;
      }
      std::optional<std::string> encoded = PunycodeEncode(label);
      if (!encoded)
        return std::nullopt;
      out += "xn--" + *encoded;
      continue;
    }
    // Forbidden ASCII isn't tested here; ParseUrlHost checks the joined result.
    for (char32_t c : label)
      out += static_cast<char>(c);
  }
  if (out.empty())
    return std::nullopt;
  return out;
}

// Nothing is mapped or read as IPv4: "EXAMPLE" keeps its case, and U+00E9 becomes "%C3%A9".
std::optional<std::string> ParseOpaqueHost(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (IsForbiddenHostCodePoint(c))
      return std::nullopt;
    if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
      continue;
    }
    std::string bytes;
    AppendUtf8(c, &bytes);
    for (unsigned char b : bytes)
      PercentEncodeByte(b, &out);
  }
  return out;
}

// Works on UTF-8 bytes because one code point may be spread over several escapes: "%C3%A9" must
// become the single U+00E9.
std::u32string PercentDecodeToCodePoints(std::u32string_view input) {
  std::string bytes;
  for (char32_t c : input)
    AppendUtf8(c, &bytes);
  std::string decoded;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A malformed escape is copied as it stands, and its '%' then makes the domain fail.
    if (bytes[i] == '%' && i + 2 < bytes.size() &&
        HexValue(static_cast<unsigned char>(bytes[i + 1])) >= 0 &&
        HexValue(static_cast<unsigned char>(bytes[i + 2])) >= 0) {
      decoded += static_cast<char>(HexValue(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                   HexValue(static_cast<unsigned char>(bytes[i + 2])));
      i += 2;
    } else {
      decoded += bytes[i];
    }
  }
  return CodePointsFromUtf8(decoded);
}

}  // namespace

// ---- Punycode -------------------------------------------------------------

namespace {

constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMaxInt = 0x7FFFFFFF;

// Encoder and decoder must call this with the same values, or they disagree on where later numbers
// end. For a first delta of 745 and 6 points, 745 / 700 is 1, 1 / 6 adds 0, and 36 * 1 / 39 gives
// a bias of 0.
uint32_t Adapt(uint32_t delta, uint32_t numPoints, bool firstTime) {
  delta = firstTime ? delta / kDamp : delta / 2;
  delta += delta / numPoints;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// A digit below this threshold ends a number; one at or above it means more digits follow.
uint32_t Threshold(uint32_t k, uint32_t bias) {
  return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

char EncodeDigit(uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

int DecodeDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0' + 26;
  if (c >= 'a' && c <= 'z')
    return c - 'a';
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  return -1;
}

}  // namespace

std::optional<std::string> PunycodeEncode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80)
      out += static_cast<char>(c);
  }
  uint32_t handled = static_cast<uint32_t>(out.size());
  const uint32_t basic = handled;
  if (basic > 0)
    out += '-';
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < input.size()) {
    uint32_t m = 0x10FFFF + 1;
    for (char32_t c : input) {
      if (c >= n && c < m)
        m = c;
    }
    if ((m - n) > (kMaxInt - delta) / (handled + 1))
      return std::nullopt;
    // delta counts decoder steps, and raising n by one costs handled + 1 of them. For "bücher", n
    // goes from 128 to 252 with 5 handled, giving 124 * 6 = 744; the 'b' before the 'ü' makes it
    // 745.
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > kMaxInt)
        return std::nullopt;
      if (c != n)
        continue;
      // Writes the least significant digit first: 745 gives 10, then 21, then 0, so "kva" and in
      // all "bcher-kva".
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        uint32_t t = Threshold(k, bias);
        if (q < t)
          break;
        out += EncodeDigit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += EncodeDigit(q);
      bias = Adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> PunycodeDecode(std::string_view input) {
  std::u32string out;
  // The last hyphen is the delimiter, as the ASCII part may hold hyphens of its own.
  size_t dash = input.rfind('-');
  size_t in = 0;
  if (dash != std::string_view::npos) {
    for (size_t j = 0; j < dash; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80)
        return std::nullopt;
      out += static_cast<char32_t>(input[j]);
    }
    in = dash + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    uint32_t oldI = i, w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size())
        return std::nullopt;
      int digit = DecodeDigit(input[in++]);
      // Dividing first keeps the sum below from passing kMaxInt; the weight w is guarded the same
      // way.
      if (digit < 0 || static_cast<uint32_t>(digit) > (kMaxInt - i) / w)
        return std::nullopt;
      i += digit * w;
      uint32_t t = Threshold(k, bias);
      if (static_cast<uint32_t>(digit) < t)
        break;
      if (w > kMaxInt / (kBase - t))
        return std::nullopt;
      w *= kBase - t;
    }
    uint32_t count = static_cast<uint32_t>(out.size()) + 1;
    // oldI is 0 for the first number alone, because the increment at the end of the loop leaves i
    // at 1 or more.
    bias = Adapt(i - oldI, count, oldI == 0);
    if (i / count > kMaxInt - n)
      return std::nullopt;
    // i holds code point and position together: for "bcher-kva" it is 745 with 6 possible
    // positions, so n rises by 124 to 252 and the position is 745 % 6 = 1, just after the 'b'.
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < 0x80)
      return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::optional<std::string> ParseUrlHost(std::u32string_view input, bool isOpaque) {
  // Comes ahead of the opaque test, so both kinds of host accept IPv6 literals.
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2)
      return std::nullopt;
    std::optional<Ipv6Address> address = ParseIpv6(input.substr(1, input.size() - 2));
    if (!address)
      return std::nullopt;
    return SerializeIpv6(*address);
  }
  if (isOpaque)
    return ParseOpaqueHost(input);
  std::optional<std::string> ascii = DomainToAscii(PercentDecodeToCodePoints(input));
  if (!ascii)
    return std::nullopt;
  // Runs on the final form to catch characters brought in by decoding or mapping: "a%2Fb" decodes
  // to "a/b" and fails.
  for (char c : *ascii) {
    if (IsForbiddenDomainCodePoint(static_cast<unsigned char>(c)))
      return std::nullopt;
  }
  std::u32string asciiCodePoints(ascii->begin(), ascii->end());
  if (EndsInNumber(asciiCodePoints))
    return ParseIpv4(asciiCodePoints);
  return ascii;
}

}  // namespace vorn
