#include "support/launch_line.h"

#include <cstddef>

#include "support/switches.h"
#include "support/text.h"

namespace vorn {

namespace {

std::u16string RenderArgument(std::u16string_view argument) {
  if (SwitchPrefixLength(argument) == 0)
    return QuoteArgument(argument);
  size_t equals = argument.find(u'=');
  if (equals == std::u16string_view::npos)
    return std::u16string(argument);
  return std::u16string(argument.substr(0, equals + 1)) +
         QuoteArgument(argument.substr(equals + 1));
}

}  // namespace

void LaunchLine::AddSwitch(std::string_view name) {
  std::u16string text = u"--" + WidenAscii(name);
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  switches_.push_back(std::move(text));
}

void LaunchLine::AddArgument(std::string_view utf8) {
  arguments_.push_back(DecodeUtf8(utf8));
}

std::u16string LaunchLine::Render() const {
  const std::u16string arguments = RenderArguments();
  return arguments.empty() ? QuoteArgument(program_)
                           : QuoteArgument(program_) + u" " + arguments;
}

std::u16string LaunchLine::RenderArguments() const {
  std::u16string line;
  for (const auto* list : {&switches_, &arguments_}) {
    for (const std::u16string& argument : *list) {
      if (!line.empty())
        line.push_back(u' ');
      line += RenderArgument(argument);
    }
  }
  return line;
}

std::u16string QuoteArgument(std::u16string_view text) {
  // A tab separates arguments just as a space does, and an empty argument
  // left bare would vanish from the child's argument list.
  if (!text.empty() && text.find_first_of(u" \t\\\"") == std::u16string_view::npos)
    return std::u16string(text);
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  for (char16_t c : text) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes is literal unless a quotation mark follows it;
    // then each one must be doubled so that the mark stays escaped.
    quoted.append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, u'\\');  // before the closing quotation mark
  quoted.push_back(u'"');
  return quoted;
}

}  // namespace vorn
