// Path text operations. An FsPath is UTF-16; '\' and '/' both separate and
// '\' is what these operations write.
#ifndef SUPPORT_PATHS_H_
#define SUPPORT_PATHS_H_

#include <string>
#include <string_view>

namespace vorn {

using FsPath = std::u16string;

// Drops trailing separators, then the last separator and all after it. A
// root stays itself; a path without separator gives "." or the bare drive.
FsPath ParentDir(std::u16string_view path);
// The component alone when `path` is "."; else `path` without its trailing
// separators (a root keeps its own), one '\' unless the path is empty, a
// root or a bare drive such as C:, then the component.
FsPath JoinPath(std::u16string_view path, std::u16string_view component);
// `path` without trailing separators; a root such as "C:\" or "\" keeps its
// own.
FsPath StripTrailingSeparators(std::u16string_view path);
// The last component after trailing separators are dropped: "b" for "a\b\";
// a root or a bare drive gives an empty text.
FsPath BaseName(std::u16string_view path);
// Exact equality except for the case of a leading drive letter.
bool SamePath(std::u16string_view a, std::u16string_view b);
// UTF-8 form of a path.
std::string PathUtf8(std::u16string_view path);
// True when `name` can stand as one plain Windows file name: not empty, no
// control characters or any of <>:"/\|?*, not a reserved device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension), not "." or "..",
// and not ending in a dot or a space. Names from outside (a URL's last
// segment) pass this before they become part of a path.
bool IsPlainFileName(std::u16string_view name);

}  // namespace vorn

#endif  // SUPPORT_PATHS_H_
