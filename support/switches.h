// The parsed command line.
#ifndef SUPPORT_SWITCHES_H_
#define SUPPORT_SWITCHES_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/paths.h"

namespace vorn {

// Trims Unicode White_Space characters at both ends.
std::u16string TrimWhiteSpace(std::u16string_view text);

// Length of the switch prefix of `argument`: "--", "-" or "/", tested in
// that order, when more text follows it; 0 for an argument that is not in
// switch form.
size_t SwitchPrefixLength(std::u16string_view argument);

class SwitchTable {
 public:
  SwitchTable() = default;
  // `arguments` as CommandLineToArgvW splits the trimmed command line; the
  // first is the program. Each later argument is trimmed; "--" ends switch
  // parsing; "--", "-" or "/" (tested in that order) followed by more text
  // makes a switch, named by the narrowed, lowered text up to the first '='.
  static SwitchTable FromArguments(const std::vector<std::u16string>& arguments);

  // Names are matched exactly, in lower case.
  bool IsSwitchGiven(std::string_view name) const;
  std::u16string SwitchWide(std::string_view name) const;
  // Empty when any character lies outside ASCII.
  std::string SwitchAscii(std::string_view name) const;
  FsPath SwitchPath(std::string_view name) const;
  // All switches with their values, in ascending byte order of name.
  const std::map<std::string, std::u16string>& SwitchEntries() const { return switches_; }
  const std::vector<std::u16string>& Positionals() const { return positionals_; }
  const std::u16string& Program() const { return program_; }

 private:
  std::u16string program_;
  std::map<std::string, std::u16string> switches_;
  std::vector<std::u16string> positionals_;
};

// Windows only (switches_win.cc): parses the command line that Windows
// reports for the process, once, into the table ProcessSwitchTable returns.
void ParseProcessSwitches();
const SwitchTable& ProcessSwitchTable();

}  // namespace vorn

#endif  // SUPPORT_SWITCHES_H_
