/*
 * Parses the process's command line into one function-local static table, which
 * ParseProcessSwitches overwrites whole and ProcessSwitchTable hands out by reference, empty until
 * the first parse.
 */
#include <windows.h>

#include <shellapi.h>

#include "support/scoped_handle_win.h"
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
  // If the split fails, argv is null, the loop is skipped and the table ends up empty.
  ScopedArgumentVector argv(CommandLineToArgvW(AsWide(line), &count));
  for (int i = 0; argv && i < count; ++i)
    arguments.push_back(AsUtf16(argv.Get()[i]));
  MutableProcessSwitchTable() = SwitchTable::FromArguments(arguments);
}

const SwitchTable& ProcessSwitchTable() {
  return MutableProcessSwitchTable();
}

}  // namespace vorn
