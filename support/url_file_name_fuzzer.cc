// Invariants of UrlFileName and the URL parser over arbitrary input bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/text.h"
#include "support/url_file_name.h"
#include "support/url_parser.h"

namespace {

void Check(bool condition) {
  if (!condition)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string name = vorn::UrlFileName(input);
  // One segment, cut at ';', and printable ASCII: the parser escapes the rest
  // (an opaque path keeps its spaces).
  for (char c : name)
    Check(c >= 0x20 && c <= 0x7E && c != '/' && c != '\\' && c != ';');

  std::u32string codePoints = vorn::CodePointsFromUtf8(input);
  Check(vorn::UrlFileName(std::u16string_view(vorn::DecodeUtf8(input))) == name);

  std::optional<vorn::Url> url = vorn::ParseUrl(codePoints);
  Check(url.has_value() || name.empty());
  if (url) {
    // The canonical form parses to itself and names the same file.
    std::string href = url->Href();
    for (char c : href)
      Check(c >= 0x20 && c <= 0x7E);
    std::optional<vorn::Url> again = vorn::ParseUrl(vorn::CodePointsFromUtf8(href));
    Check(again && again->Href() == href);
    Check(vorn::UrlFileName(href) == name);
  }
  return 0;
}
