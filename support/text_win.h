// The one place where the program's UTF-16 strings meet wchar_t, which is
// 16 bits wide on Windows.
#ifndef SUPPORT_TEXT_WIN_H_
#define SUPPORT_TEXT_WIN_H_

#include <string>
#include <string_view>

namespace vorn {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

inline const wchar_t* AsWide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* AsWide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline const wchar_t* AsWide(const std::u16string& text) { return AsWide(text.c_str()); }
inline const char16_t* AsUtf16(const wchar_t* text) {
  return reinterpret_cast<const char16_t*>(text);
}
inline std::u16string ToUtf16(std::wstring_view text) {
  return std::u16string(AsUtf16(text.data()), text.size());
}
inline std::wstring ToWide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

}  // namespace vorn

#endif  // SUPPORT_TEXT_WIN_H_
