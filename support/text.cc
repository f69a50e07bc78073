/*
 * Converts between UTF-8, UTF-16 and code points, and formats wide text in the manner of printf.
 * Each codec conversion runs through Transcode, which pairs a reader that takes one code point and
 * advances the position with a writer that appends it. FormatWide copies plain text, has
 * ReadDirective parse what follows a '%', and hands the result to an emitter; the emitters finish
 * in EmitField, which applies the width. One va_list is shared by pointer along that path, so
 * arguments must be taken in exactly the order of the directives.
 */
#include "support/text.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <type_traits>

namespace vorn {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}
bool IsScalarValue(char32_t c) {
  return c <= 0x10FFFF && !IsHighSurrogate(c) && !IsLowSurrogate(c);
}

void AppendCodePoint(char32_t c, std::u32string* out) {
  out->push_back(c);
}

// Reads `text` one code point at a time and appends each to the result.
template <typename Text, typename Out>
Out Transcode(Text text, char32_t (*next)(Text, size_t*), void (*append)(char32_t, Out*)) {
  // The loop ends because both readers consume at least one unit per call, even on ill-formed
  // input. The reservation is a first guess: one UTF-16 unit can need three UTF-8 bytes.
  Out out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();)
    append(next(text, &pos), &out);
  return out;
}

char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c;
}

template <typename Char>
int CompareLowered(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  // The common length is compared first; if it matches, the shorter text sorts first, so "ab"
  // against "abc" gives -1.
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Units compare as unsigned so that UTF-8 bytes above 0x7F sort last.
    auto x = LowerAscii(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(a[i])));
    auto y = LowerAscii(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(b[i])));
    if (x != y)
      return x < y ? -1 : 1;
  }
  if (a.size() == b.size())
    return 0;
  return a.size() < b.size() ? -1 : 1;
}

// One printf directive after its '%'.
struct Directive {
  bool left = false, plus = false, space = false, zero = false, alternate = false;
  int width = 0;
  int precision = -1;  // -1: none given
  int longs = 0;       // number of 'l'
  bool size = false;   // 'z'
  char16_t conversion = 0;
};

// Reads flags, width, precision and length of the directive at `*p` (just
// past the '%'); '*' takes an int argument as printf does.
void ReadDirective(const char16_t** p, va_list* args, Directive* d) {
  const char16_t* s = *p;
  // A '0' here is a flag, not a width digit: "%05d" sets zero, then reads width 5.
  for (;; ++s) {
    if (*s == u'-')
      d->left = true;
    else if (*s == u'+')
      d->plus = true;
    else if (*s == u' ')
      d->space = true;
    else if (*s == u'0')
      d->zero = true;
    else if (*s == u'#')
      d->alternate = true;
    else
      break;
  }
  if (*s == u'*') {
    d->width = va_arg(*args, int);
    // A negative '*' width means left alignment, as in printf: -6 acts like "%-6d".
    if (d->width < 0)
      d->left = true, d->width = -d->width;
    ++s;
  } else {
    while (*s >= u'0' && *s <= u'9')
      d->width = d->width * 10 + (*s++ - u'0');
  }
  if (*s == u'.') {
    ++s;
    // A '.' without digits means precision 0, which differs from the -1 of no precision.
    d->precision = 0;
    if (*s == u'*') {
      d->precision = va_arg(*args, int);
      if (d->precision < 0)
        d->precision = -1;
      ++s;
    } else {
      while (*s >= u'0' && *s <= u'9')
        d->precision = d->precision * 10 + (*s++ - u'0');
    }
  }
  // 'h' is consumed without being recorded, because a short argument is promoted to int when
  // passed through "...".
  while (*s == u'l' || *s == u'h' || *s == u'z') {
    if (*s == u'l')
      ++d->longs;
    if (*s == u'z')
      d->size = true;
    ++s;
  }
  // At the end of the format the conversion is 0 and the pointer stays on the terminator, so the
  // caller's loop ends there.
  d->conversion = *s;
  if (*s)
    ++s;
  *p = s;
}

void Pad(std::u16string* out, size_t count, char16_t fill) {
  out->append(count, fill);
}

// Places `body` (with its sign or 0x `prefix`) in the field width.
void EmitField(const Directive& d,
               std::u16string_view prefix,
               std::u16string_view body,
               bool zeroPad,
               std::u16string* out) {
  size_t length = prefix.size() + body.size();
  // The comparison comes before the subtraction because the unsigned difference would wrap for a
  // body wider than the field.
  size_t fill = d.width > 0 && static_cast<size_t>(d.width) > length ? d.width - length : 0;
  if (!d.left && !zeroPad)
    Pad(out, fill, u' ');
  // Spaces go before the prefix but zeros after it: -42 under "%05d" has length 3 and fill 2,
  // giving "-", "00", "42".
  out->append(prefix);
  if (!d.left && zeroPad)
    Pad(out, fill, u'0');
  out->append(body);
  if (d.left)
    Pad(out, fill, u' ');
}

void EmitInteger(const Directive& d, va_list* args, std::u16string* out) {
  bool isSigned = d.conversion == u'd' || d.conversion == u'i';
  unsigned long long magnitude;
  bool negative = false;
  if (isSigned) {
    // The type read must match the promoted type that was passed, or the arguments after it would
    // be misread; 'z' takes priority over any 'l'.
    long long v = d.size         ? static_cast<long long>(va_arg(*args, ptrdiff_t))
                  : d.longs >= 2 ? va_arg(*args, long long)
                  : d.longs == 1 ? va_arg(*args, long)
                                 : va_arg(*args, int);
    negative = v < 0;
    // Negating in unsigned arithmetic also works for the smallest value, whose positive
    // counterpart does not fit the signed type.
    magnitude = negative ? 0ULL - static_cast<unsigned long long>(v) : v;
  } else {
    magnitude = d.size         ? va_arg(*args, size_t)
                : d.longs >= 2 ? va_arg(*args, unsigned long long)
                : d.longs == 1 ? va_arg(*args, unsigned long)
                               : va_arg(*args, unsigned int);
  }
  unsigned base = (d.conversion == u'x' || d.conversion == u'X') ? 16 : 10;
  const char* digits = d.conversion == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // Remainders come out lowest digit first, so each goes in at the front. Zero leaves the body
  // empty for the next check to settle.
  std::u16string body;
  for (unsigned long long v = magnitude; v != 0; v /= base)
    body.insert(body.begin(), digits[v % base]);
  // printf writes "0" for a zero value, nothing for a zero value at precision 0.
  if (body.empty() && d.precision != 0)
    body = u"0";
  // Precision is a minimum digit count: 5 under "%.3d" becomes "005".
  if (d.precision > 0 && body.size() < static_cast<size_t>(d.precision))
    body.insert(0, d.precision - body.size(), u'0');
  std::u16string prefix;
  if (negative)
    prefix = u"-";
  else if (isSigned && d.plus)
    prefix = u"+";
  else if (isSigned && d.space)
    prefix = u" ";
  // The sign prefix is not lost here, since base 16 belongs to the unsigned conversions, where it
  // is still empty.
  if (base == 16 && d.alternate && magnitude != 0)
    prefix = d.conversion == u'X' ? u"0X" : u"0x";
  // As in printf, '-' or an explicit precision cancels zero padding.
  EmitField(d, prefix, body, d.zero && !d.left && d.precision < 0, out);
}

std::u16string WideArgument(const wchar_t* text) {
  std::u16string out;
  for (; *text; ++text) {
    // Two-byte units are already UTF-16 and are copied unchanged; a wider wchar_t holds a whole
    // code point, which may need a surrogate pair.
    if constexpr (sizeof(wchar_t) == 2) {
      out.push_back(static_cast<char16_t>(*text));
    } else {
      AppendUtf16(static_cast<char32_t>(*text), &out);
    }
  }
  return out;
}

void EmitText(const Directive& d, va_list* args, std::u16string* out) {
  std::u16string text;
  if (d.longs > 0) {
    const wchar_t* arg = va_arg(*args, const wchar_t*);
    text = arg ? WideArgument(arg) : u"(null)";
  } else {
    const char16_t* arg = va_arg(*args, const char16_t*);
    text = arg ? std::u16string(arg) : u"(null)";
  }
  // Precision is a maximum here, counted in UTF-16 units, and applies to "(null)" as well.
  if (d.precision >= 0 && text.size() > static_cast<size_t>(d.precision))
    text.resize(d.precision);
  EmitField(d, {}, text, false, out);
}

}  // namespace

char32_t NextUtf8CodePoint(std::string_view text, size_t* pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(*pos);
  ++*pos;
  if (lead < 0x80)
    return lead;
  int extra;
  char32_t c;
  // The first continuation byte's range is what excludes overlong forms,
  // encoded surrogates and values above U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only encode values below 0x80, which belong in one
  // byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return kReplacement;  // a continuation byte, C0, C1 or F5 to FF
  }
  for (int i = 0; i < extra; ++i) {
    if (*pos >= text.size())
      return kReplacement;
    uint8_t next = byte(*pos);
    // The offending byte is not consumed, so the next call starts on it: C3 followed by 'x' gives
    // U+FFFD and then 'x'.
    if (next < low || next > high)
      return kReplacement;
    // Only the first continuation byte has a narrowed range.
    low = 0x80, high = 0xBF;
    // Each byte adds six bits: E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D.
    c = (c << 6) | (next & 0x3F);
    ++*pos;
  }
  return c;
}

char32_t NextUtf16CodePoint(std::u16string_view text, size_t* pos) {
  char32_t unit = text[(*pos)++];
  // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate without a low one
  // after it consumes just itself, which keeps the following unit.
  if (IsHighSurrogate(unit) && *pos < text.size() && IsLowSurrogate(text[*pos]))
    return 0x10000 + ((unit - 0xD800) << 10) + (text[(*pos)++] - 0xDC00);
  return IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kReplacement : unit;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (!IsScalarValue(c))
    c = kReplacement;
  // The limits follow the payload sizes of 7, 11, 16 and 21 bits. U+00E9 takes two bytes: 0xC0 | 3
  // is C3 and 0x80 | 0x29 is A9.
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(char32_t c, std::u16string* out) {
  if (!IsScalarValue(c))
    c = kReplacement;
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // The remaining 20 bits split in halves: U+1F600 leaves 0xF600, whose halves 0x3D and 0x200
    // give D83D DE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

std::u32string CodePointsFromUtf8(std::string_view text) {
  return Transcode(text, NextUtf8CodePoint, AppendCodePoint);
}

std::u32string CodePointsFromUtf16(std::u16string_view text) {
  return Transcode(text, NextUtf16CodePoint, AppendCodePoint);
}

std::string EncodeUtf8(std::u16string_view text) {
  return Transcode(text, NextUtf16CodePoint, AppendUtf8);
}

std::u16string DecodeUtf8(std::string_view text) {
  return Transcode(text, NextUtf8CodePoint, AppendUtf16);
}

std::u16string WidenAscii(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // The cast through unsigned char prevents sign extension: byte E9 becomes U+00E9, not U+FFE9.
  for (char c : text)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

std::string NarrowLowBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text)
    out.push_back(static_cast<char>(c & 0xFF));
  return out;
}

int CompareIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return CompareLowered(a, b);
}

// Order can differ from the UTF-16 overload: U+1F600 sorts before U+FFFF by units (D83D) but after
// it by UTF-8 bytes (F0 against EF).
int CompareIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return CompareLowered(a, b);
}

// The result is a view into the caller's text and is valid only as long as that text.
std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
    text.remove_suffix(1);
  return text;
}

std::u16string FormatWide(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string out;
  for (const char16_t* p = format; *p;) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    // Keeps the position of the '%' so that an unknown directive can be copied whole.
    const char16_t* start = p++;
    Directive d;
    ReadDirective(&p, &args, &d);
    switch (d.conversion) {
      case u'%':
        out.push_back(u'%');
        break;
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
        EmitInteger(d, &args, &out);
        break;
      case u'c': {
        // A char16_t passed through "..." arrives as an int.
        char16_t unit = static_cast<char16_t>(va_arg(args, int));
        EmitField(d, {}, std::u16string_view(&unit, 1), false, &out);
        break;
      }
      case u's':
        EmitText(d, &args, &out);
        break;
      default:  // not a conversion this function knows: kept as written
        // No value argument is consumed here, though a '*' in the directive has already taken its
        // own.
        out.append(start, p);
        break;
    }
  }
  va_end(args);
  return out;
}

}  // namespace vorn
