#include "support/url_file_name.h"

#include <optional>

#include "support/text.h"
#include "support/url_parser.h"

namespace vorn {
namespace {

// The canonical path text is ASCII, so the name is too: everything else
// was percent-encoded by the parser.
std::string FileNameOf(std::u32string_view codePoints) {
  std::optional<Url> url = ParseUrl(codePoints);
  if (!url)
    return std::string();
  std::string path = url->Pathname();
  size_t separator = path.find_last_of("/\\");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  return name.substr(0, name.find(';'));
}

}  // namespace

std::string UrlFileName(std::string_view url) {
  return FileNameOf(CodePointsFromUtf8(url));
}

std::string UrlFileName(std::u16string_view url) {
  return FileNameOf(CodePointsFromUtf16(url));
}

}  // namespace vorn
