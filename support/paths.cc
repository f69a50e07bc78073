#include "support/paths.h"

#include <cstddef>

#include "support/text.h"

namespace vorn {

namespace {

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Length of a leading drive such as "C:", else 0.
size_t DriveLength(std::u16string_view path) {
  return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':' ? 2 : 0;
}

// Length of the root: the drive and the one separator after it ("C:\",
// "\"), or 0 for a relative path. A bare drive is no root.
size_t RootLength(std::u16string_view path) {
  size_t drive = DriveLength(path);
  return drive < path.size() && IsSeparator(path[drive]) ? drive + 1 : 0;
}

// `path` without trailing separators, but never shorter than its root.
std::u16string_view TrimTrailingSeparators(std::u16string_view path) {
  size_t keep = RootLength(path);
  size_t end = path.size();
  while (end > keep && IsSeparator(path[end - 1]))
    --end;
  return path.substr(0, end);
}

bool IsReservedDeviceName(std::u16string_view name) {
  std::u16string_view stem = name.substr(0, name.find(u'.'));
  static constexpr std::u16string_view kPlain[] = {u"CON", u"PRN", u"AUX", u"NUL"};
  for (std::u16string_view reserved : kPlain) {
    if (CompareIgnoringAsciiCase(stem, reserved) == 0)
      return true;
  }
  if (stem.size() == 4 && stem[3] >= u'1' && stem[3] <= u'9') {
    std::u16string_view family = stem.substr(0, 3);
    return CompareIgnoringAsciiCase(family, u"COM") == 0 ||
           CompareIgnoringAsciiCase(family, u"LPT") == 0;
  }
  return false;
}

}  // namespace

FsPath ParentDir(std::u16string_view path) {
  std::u16string_view trimmed = TrimTrailingSeparators(path);
  size_t root = RootLength(trimmed);
  if (root > 0 && trimmed.size() == root)
    return FsPath(trimmed);
  size_t last = trimmed.find_last_of(u"\\/");
  if (last == std::u16string_view::npos) {
    size_t drive = DriveLength(trimmed);
    return drive > 0 ? FsPath(trimmed.substr(0, drive)) : FsPath(u".");
  }
  return FsPath(TrimTrailingSeparators(trimmed.substr(0, last + 1)));
}

FsPath JoinPath(std::u16string_view path, std::u16string_view component) {
  if (path == u".")
    return FsPath(component);
  std::u16string_view base = TrimTrailingSeparators(path);
  FsPath joined(base);
  bool bareDrive = DriveLength(base) == base.size() && !base.empty();
  bool isRoot = RootLength(base) == base.size() && !base.empty();
  if (!base.empty() && !bareDrive && !isRoot)
    joined.push_back(u'\\');
  joined.append(component);
  return joined;
}

FsPath StripTrailingSeparators(std::u16string_view path) {
  return FsPath(TrimTrailingSeparators(path));
}

FsPath BaseName(std::u16string_view path) {
  std::u16string_view trimmed = TrimTrailingSeparators(path);
  size_t start = trimmed.find_last_of(u"\\/");
  start = start == std::u16string_view::npos ? DriveLength(trimmed) : start + 1;
  return FsPath(trimmed.substr(start));
}

bool SamePath(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  size_t start = 0;
  if (DriveLength(a) == 2 && DriveLength(b) == 2) {
    if (CompareIgnoringAsciiCase(a.substr(0, 1), b.substr(0, 1)) != 0)
      return false;
    start = 1;
  }
  return a.substr(start) == b.substr(start);
}

std::string PathUtf8(std::u16string_view path) {
  return EncodeUtf8(path);
}

bool IsPlainFileName(std::u16string_view name) {
  if (name.empty())
    return false;
  for (char16_t c : name) {
    if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos)
      return false;
  }
  // Windows drops a trailing dot or space when it opens a file, so such a
  // name would reach a different file than the one it names; "." and ".."
  // end in a dot as well.
  char16_t last = name.back();
  if (last == u'.' || last == u' ')
    return false;
  return !IsReservedDeviceName(name);
}

}  // namespace vorn
