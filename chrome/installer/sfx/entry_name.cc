/*
 * Decides from the text of a stored name alone whether it may become a path below the target
 * folder; the file system is not consulted. A scan of the whole name refuses a leading separator,
 * colons and unusable characters, and then the name is cut at its separators and judged component
 * by component. The first failed check is the result, so a name with several faults reports one of
 * them.
 */
#include "chrome/installer/sfx/entry_name.h"

#include <cstddef>

namespace vorn::sfx {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Bytes outside a-z, UTF-8 sequences included, come back unchanged, so comparisons do not depend
// on the locale.
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i]))
      return false;
  }
  return true;
}

// Windows drops trailing dots and blanks from a component, so ". ." and
// "..." reach the file system as "." or "..".
bool IsDotsOnly(std::string_view component) {
  // An empty component would pass this loop too, so CheckComponent tests for emptiness first.
  for (char c : component) {
    if (c != '.' && c != ' ')
      return false;
  }
  return true;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 open a device whatever extension
// follows ("nul.txt" is the null device too).
bool IsDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  // "aux .txt" leaves "aux " before the dot; without trimming it would not match "AUX".
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (EqualsIgnoringCase(base, device))
      return true;
  }
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
    return EqualsIgnoringCase(base.substr(0, 3), "COM") ||
           EqualsIgnoringCase(base.substr(0, 3), "LPT");
  return false;
}

EntryNameCheck CheckComponent(std::string_view component) {
  if (component.empty())
    return EntryNameCheck::kEmpty;
  if (IsDotsOnly(component))
    return EntryNameCheck::kParent;
  if (IsDeviceName(component))
    return EntryNameCheck::kDeviceName;
  return EntryNameCheck::kOk;
}

}  // namespace

EntryNameCheck CheckEntryName(std::string_view name) {
  if (name.empty())
    return EntryNameCheck::kEmpty;
  if (IsSeparator(name.front()))
    return EntryNameCheck::kAbsolute;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below 0x20.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == ':')
      return EntryNameCheck::kDrive;
    if (u < 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
        c == '*')
      return EntryNameCheck::kBadCharacter;
  }
  size_t start = 0;
  while (true) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end]))
      ++end;
    EntryNameCheck check = CheckComponent(name.substr(start, end - start));
    if (check != EntryNameCheck::kOk)
      return check;
    // Tested after the check so that "a\" is refused: its second component starts at the end of
    // the name and is empty.
    if (end == name.size())
      return EntryNameCheck::kOk;
    start = end + 1;
  }
}

const char* DescribeEntryNameCheck(EntryNameCheck check) {
  switch (check) {
    case EntryNameCheck::kOk:
      return "acceptable";
    case EntryNameCheck::kEmpty:
      return "the name or one of its folders is empty";
    case EntryNameCheck::kAbsolute:
      return "the name is an absolute path";
    case EntryNameCheck::kDrive:
      return "the name holds a drive or stream (\":\")";
    case EntryNameCheck::kParent:
      return "the name climbs out of the folder (\"..\")";
    case EntryNameCheck::kBadCharacter:
      return "the name holds a character that file names cannot hold";
    case EntryNameCheck::kDeviceName:
      return "the name is a device name";
  }
  return "unknown";
}

}  // namespace vorn::sfx
