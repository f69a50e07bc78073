/*
 * Sorts an already split argument list into named switches and positional arguments, then answers
 * lookups by name. FromArguments trims each argument after the program, asks SwitchPrefixLength
 * whether it is a switch and stores it under the name SwitchName makes. The lookups don't lower
 * the queried name, so callers must pass the stored lower-case form.
 */
#include "support/switches.h"

#include <cstddef>

#include "support/text.h"

namespace vorn {

namespace {

// The characters with the Unicode White_Space property.
bool IsUnicodeWhiteSpace(char16_t c) {
  return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string SwitchName(std::u16string_view text) {
  std::string name = NarrowLowBytes(text);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

}  // namespace

size_t SwitchPrefixLength(std::u16string_view argument) {
  // Longest first: with "-" ahead of "--", the switch "--lang" would be stored as "-lang".
  for (std::u16string_view prefix : {u"--", u"-", u"/"}) {
    if (argument.size() > prefix.size() && argument.substr(0, prefix.size()) == prefix)
      return prefix.size();
  }
  return 0;
}

std::u16string TrimWhiteSpace(std::u16string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsUnicodeWhiteSpace(text[begin]))
    ++begin;
  while (end > begin && IsUnicodeWhiteSpace(text[end - 1]))
    --end;
  return std::u16string(text.substr(begin, end - begin));
}

SwitchTable SwitchTable::FromArguments(const std::vector<std::u16string>& arguments) {
  SwitchTable table;
  if (arguments.empty())
    return table;
  table.program_ = arguments[0];
  bool switchesEnded = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    std::u16string argument = TrimWhiteSpace(arguments[i]);
    // Must come before the prefix test: SwitchPrefixLength gives 1 for a bare "--", which would
    // then become a switch named "-". The marker itself is kept as a positional.
    if (argument == u"--")
      switchesEnded = true;
    size_t prefix = switchesEnded ? 0 : SwitchPrefixLength(argument);
    if (prefix == 0) {
      table.positionals_.push_back(std::move(argument));
      continue;
    }
    std::u16string_view body = std::u16string_view(argument).substr(prefix);
    // Without '=' this is npos, and substr(0, npos) below takes the whole body as the name. For
    // "x=a=b" it is 1, so the value is "a=b".
    size_t equals = body.find(u'=');
    std::u16string value = equals == std::u16string_view::npos
                               ? std::u16string()
                               : std::u16string(body.substr(equals + 1));
    table.switches_[SwitchName(body.substr(0, equals))] = std::move(value);
  }
  return table;
}

bool SwitchTable::IsSwitchGiven(std::string_view name) const {
  return switches_.find(std::string(name)) != switches_.end();
}

std::u16string SwitchTable::SwitchWide(std::string_view name) const {
  auto found = switches_.find(std::string(name));
  return found == switches_.end() ? std::u16string() : found->second;
}

// An empty result can mean absent, given without a value, or not ASCII; IsSwitchGiven tells the
// first apart.
std::string SwitchTable::SwitchAscii(std::string_view name) const {
  std::u16string value = SwitchWide(name);
  for (char16_t c : value) {
    if (c > 0x7F)
      return std::string();
  }
  return NarrowLowBytes(value);
}

FsPath SwitchTable::SwitchPath(std::string_view name) const {
  return SwitchWide(name);
}

}  // namespace vorn
