// Every argument QuoteArgument produces splits back to itself under the
// rules CommandLineToArgvW applies to arguments after the program name
// (modelled below on the cases measured on Wine's shell32).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/launch_line.h"

namespace {

std::vector<std::u16string> SplitArguments(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
      ++i;
    if (i >= line.size())
      break;
    std::u16string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == u'\\')
        ++backslashes, ++i;
      if (i < line.size() && line[i] == u'"') {
        argument.append(backslashes / 2, u'\\');
        if (backslashes % 2) {
          argument.push_back(u'"');
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          argument.push_back(u'"');  // "" inside quotes: a literal quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument.append(backslashes, u'\\');
        if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t')))
          argument.push_back(line[i++]);
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bytes become arguments over a small alphabet that holds every character
  // quoting cares about; 0xFF separates arguments.
  static const char16_t kAlphabet[] = u" \t\\\"a=-/";
  std::vector<std::u16string> arguments(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF)
      arguments.emplace_back();
    else
      arguments.back().push_back(kAlphabet[data[i] % 8]);
  }
  std::u16string line;
  for (const std::u16string& argument : arguments)
    line += u" " + vorn::QuoteArgument(argument);
  if (SplitArguments(line) != arguments)
    abort();
  return 0;
}
