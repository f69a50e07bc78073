// Text conversions. UTF-16 (std::u16string) is what reaches Windows and the
// user; 8-bit text (std::string, ASCII or UTF-8) carries switch names,
// versions, URL file names and log lines.
#ifndef SUPPORT_TEXT_H_
#define SUPPORT_TEXT_H_

#include <string>
#include <string_view>

namespace vorn {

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
// printf for wide text: %d %i %u %x %X %c %s (a const char16_t*) %ls (a
// const wchar_t*) and %%, with flags, width, precision ('*' included) and
// the length modifiers l, ll and z as printf takes them. Any other
// directive is copied as written.
std::u16string FormatWide(const char16_t* format, ...);

}  // namespace vorn

#endif  // SUPPORT_TEXT_H_
