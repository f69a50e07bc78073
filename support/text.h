// Text conversions. UTF-16 (std::u16string) is what reaches Windows and the
// user; 8-bit text (std::string, ASCII or UTF-8) carries switch names,
// versions, URL file names and log lines.
#ifndef SUPPORT_TEXT_H_
#define SUPPORT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// The one UTF-8 and UTF-16 codec. Ill-formed input never fails: an
// ill-formed UTF-8 sequence becomes one U+FFFD for its longest valid prefix
// (at least one byte), so one bad byte never swallows the good text after
// it; an unpaired surrogate becomes one U+FFFD. Overlong forms, encoded
// surrogates and anything above U+10FFFF are ill-formed.

// The code point that starts at `*pos` (which must be before the end);
// `*pos` moves past it.
char32_t NextUtf8CodePoint(std::string_view text, size_t* pos);
char32_t NextUtf16CodePoint(std::u16string_view text, size_t* pos);
// Append `c`; a surrogate or a value above U+10FFFF is written as U+FFFD.
void AppendUtf8(char32_t c, std::string* out);
void AppendUtf16(char32_t c, std::u16string* out);
std::u32string CodePointsFromUtf8(std::string_view text);
std::u32string CodePointsFromUtf16(std::u16string_view text);

std::string EncodeUtf8(std::u16string_view text);
std::u16string DecodeUtf8(std::string_view text);
// Widens each byte to one UTF-16 unit.
std::u16string WidenAscii(std::string_view text);
// Keeps each unit's low byte.
std::string NarrowLowBytes(std::u16string_view text);
// 0 for texts equal but for the case of A to Z; else -1 or 1 by the first
// difference after lowering A to Z.
int CompareIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);
int CompareIgnoringAsciiCase(std::string_view a, std::string_view b);
// The text without the blanks (spaces and tabs) at either end.
std::u16string_view TrimBlanks(std::u16string_view text);
// printf for wide text: %d %i %u %x %X %c %s (a const char16_t*) %ls (a
// const wchar_t*) and %%, with flags, width, precision ('*' included) and
// the length modifiers l, ll and z as printf takes them. Any other
// directive is copied as written.
std::u16string FormatWide(const char16_t* format, ...);

}  // namespace vorn

#endif  // SUPPORT_TEXT_H_
