#include "support/testing/testing.h"

#include <cstdio>

#include "support/text.h"

namespace vorn {

SwitchTable SwitchesFor(std::vector<std::u16string> arguments, std::u16string program) {
  arguments.insert(arguments.begin(), std::move(program));
  return SwitchTable::FromArguments(arguments);
}

std::string Printable(std::u16string_view text) {
  return EncodeUtf8(text);
}

std::string Printable(const char16_t* text) {
  return text ? EncodeUtf8(text) : std::string("(null)");
}

std::string Escaped(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c == u'\r') {
      out += "\\r";
    } else if (c == u'\n') {
      out += "\\n";
    } else if (c == u'\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

}  // namespace vorn
