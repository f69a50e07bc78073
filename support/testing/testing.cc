/*
 * Builds switch tables for tests without a real command line, and turns UTF-16 text into UTF-8 for
 * failure messages.
 */
#include "support/testing/testing.h"

#include <utility>

#include "support/text.h"

namespace vorn {

SwitchTable SwitchesFor(std::vector<std::u16string> arguments, std::u16string program) {
  // FromArguments takes index 0 as the program.
  arguments.insert(arguments.begin(), std::move(program));
  return SwitchTable::FromArguments(arguments);
}

std::string Printable(std::u16string_view text) {
  return EncodeUtf8(text);
}

std::string Printable(const char16_t* text) {
  return text ? EncodeUtf8(text) : std::string("(null)");
}

}  // namespace vorn
