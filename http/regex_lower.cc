// Lower-casing for case-insensitive patterns.
//
// The matcher lowers pattern and text one UTF-16 code unit at a time, so a
// position in the lowered copy is the same position in the caller's text.
// It folds as the program's C runtime does: the program sets no locale, and
// in the "C" locale the runtime's wide lower-casing changes only A-Z. Every
// other character, 'É' and 'é' among them, is its own lower case, so two
// letters that differ outside A-Z differ ignoring case too.
#include "http/regex_program.h"

namespace vorn {

char16_t LowerChar(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

void LowerChars(const char16_t* begin, const char16_t* end, char16_t* out) {
  while (begin != end)
    *out++ = LowerChar(*begin++);
}

}  // namespace vorn
