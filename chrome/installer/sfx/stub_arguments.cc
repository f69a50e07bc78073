/*
 * Walks the split command line once, left to right, and stops at the first argument it cannot
 * accept, so a result carries either parsed values or an error text, never both.
 */
#include "chrome/installer/sfx/stub_arguments.h"

namespace vorn::sfx {
namespace {

// Looks at the first two characters only, so the caller must judge the rest. `letter` must be
// lower-case ASCII: u's' - u'a' + u'A' gives u'S'.
bool IsOption(const std::u16string& argument, char16_t letter) {
  return argument.size() >= 2 && (argument[0] == u'-' || argument[0] == u'/') &&
         (argument[1] == letter || argument[1] == letter - u'a' + u'A');
}

StubArgumentsResult Refuse(std::string why) {
  return StubArgumentsResult{std::nullopt, std::move(why)};
}

}  // namespace

StubArgumentsResult ParseStubArguments(const std::vector<std::u16string>& arguments) {
  StubArguments parsed;
  bool haveFolder = false;
  for (const std::u16string& argument : arguments) {
    // The size test sends "-sx" on to the unknown-argument branch.
    if (IsOption(argument, u's') && argument.size() == 2) {
      parsed.silent = true;
    } else if (IsOption(argument, u'd')) {
      if (haveFolder)
        return Refuse("-d is given twice");
      parsed.folder = argument.substr(2);
      if (parsed.folder.empty())
        return Refuse("-d names no folder");
      if (parsed.folder.find(u'"') != std::u16string::npos)
        return Refuse("the -d folder holds a quotation mark");
      haveFolder = true;
    } else {
      return Refuse("unknown argument");
    }
  }
  if (!haveFolder)
    return Refuse("no -d\"<folder>\" argument");
  return StubArgumentsResult{parsed, {}};
}

}  // namespace vorn::sfx
