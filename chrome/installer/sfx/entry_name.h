// The check every cabinet entry's stored name passes before the package
// writes anything for it: the name must stay inside the target folder.
#ifndef CHROME_INSTALLER_SFX_ENTRY_NAME_H_
#define CHROME_INSTALLER_SFX_ENTRY_NAME_H_

#include <string_view>

namespace vorn::sfx {

enum class EntryNameCheck {
  kOk,
  kEmpty,         // no name, or an empty path component ("a\\\\b", "a\\")
  kAbsolute,      // starts with a path separator (also \\server and \\?\)
  kDrive,         // holds a colon: a drive ("C:x") or an alternate data stream
  kParent,        // a component of dots (and blanks) only: "..", "...", ". ."
  kBadCharacter,  // a control character or one of < > " | ? *
  kDeviceName,    // a component that names a device: CON, NUL, COM1, ...
};

// Checks a stored name (UTF-8 or the cabinet's 8-bit code page; both keep
// ASCII as it is). Either separator counts: Windows reads '/' as '\'.
EntryNameCheck CheckEntryName(std::string_view name);

// Why a name was refused, in English, for the package's error message.
const char* DescribeEntryNameCheck(EntryNameCheck check);

}  // namespace vorn::sfx

#endif  // CHROME_INSTALLER_SFX_ENTRY_NAME_H_
