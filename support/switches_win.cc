#include <windows.h>

#include <shellapi.h>

#include "support/switches.h"
#include "support/text_win.h"

namespace vorn {

namespace {

SwitchTable& MutableProcessSwitchTable() {
  static SwitchTable table;
  return table;
}

}  // namespace

void ParseProcessSwitches() {
  // Trimmed first: CommandLineToArgvW turns leading blanks into an empty
  // program name.
  std::u16string line = TrimWhiteSpace(AsUtf16(GetCommandLineW()));
  std::vector<std::u16string> arguments;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(AsWide(line), &count);
  if (argv != nullptr) {
    for (int i = 0; i < count; ++i)
      arguments.push_back(AsUtf16(argv[i]));
    LocalFree(argv);
  }
  MutableProcessSwitchTable() = SwitchTable::FromArguments(arguments);
}

const SwitchTable& ProcessSwitchTable() {
  return MutableProcessSwitchTable();
}

}  // namespace vorn
