// The package's command line, after CommandLineToArgvW has split it:
//   "<package>" -s -d"<folder>"
// "-s" asks for a silent run; the package never shows any window, so it is
// accepted and changes nothing. "-d" followed at once by the folder names
// where the tree is unpacked: a new folder, which the package creates
// itself (an existing one is refused).
#ifndef CHROME_INSTALLER_SFX_STUB_ARGUMENTS_H_
#define CHROME_INSTALLER_SFX_STUB_ARGUMENTS_H_

#include <optional>
#include <string>
#include <vector>

namespace vorn::sfx {

// The package's exit codes. The caller needs only "zero or not"; the
// numbers tell a person reading a log which kind of failure it was.
enum StubExit : int {
  kStubOk = 0,
  kStubBadArguments = 2,  // missing or malformed -d, unknown argument
  kStubBadPackage = 3,    // no payload, a truncated or damaged cabinet
  kStubRefusedEntry = 4,  // an entry name that would leave the folder
  kStubWriteFailed = 5,   // a folder or file could not be created or written
  kStubFolderExists = 6,  // the -d folder (or a link at its place) exists already
};

struct StubArguments {
  bool silent = false;
  std::u16string folder;
};

struct StubArgumentsResult {
  std::optional<StubArguments> arguments;
  std::string error;  // why the line was refused, when `arguments` is empty
};

// `arguments` excludes the program name. Refuses a missing or empty -d, a
// second -d, a folder holding a quotation mark (what CommandLineToArgvW
// leaves of -d"C:\dir\" , whose backslash escaped the closing quote), and
// any other argument.
StubArgumentsResult ParseStubArguments(const std::vector<std::u16string>& arguments);

}  // namespace vorn::sfx

#endif  // CHROME_INSTALLER_SFX_STUB_ARGUMENTS_H_
