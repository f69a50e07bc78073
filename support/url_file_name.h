// The file name a URL names.
#ifndef SUPPORT_URL_FILE_NAME_H_
#define SUPPORT_URL_FILE_NAME_H_

#include <string>
#include <string_view>

namespace vorn {

// Parses `url` (UTF-8) as the WHATWG URL Standard does and returns, as
// UTF-8, the part of the canonical path after its last '/' or '\' and before
// the first ';' that follows, without decoding. Empty when the URL does not
// parse, its path is empty or the path ends in '/'. The name is printable
// ASCII (the parser percent-encodes the rest) but may still be "." or ".."
// from an opaque path such as "mailto:x/..".
std::string UrlFileName(std::string_view url);
std::string UrlFileName(std::u16string_view url);

}  // namespace vorn

#endif  // SUPPORT_URL_FILE_NAME_H_
