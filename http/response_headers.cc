/*
 * Walks the raw header block line by line, skips the status line and collects the trimmed value of
 * each matching line in order; no match gives an empty vector.
 */
#include "http/response_headers.h"

#include "support/text.h"

namespace vorn {

std::vector<std::u16string> ResponseHeaderValues(std::u16string_view rawHeaders,
                                                 std::u16string_view name) {
  std::vector<std::u16string> values;
  bool statusLine = true;
  while (!rawHeaders.empty()) {
    size_t end = rawHeaders.find(u'\n');
    std::u16string_view line = rawHeaders.substr(0, end);
    // Without a final newline the rest is the last line; npos + 1 would wrap to 0 and loop
    // forever.
    rawHeaders.remove_prefix(end == std::u16string_view::npos ? rawHeaders.size() : end + 1);
    if (!line.empty() && line.back() == u'\r')
      line.remove_suffix(1);
    if (statusLine) {
      statusLine = false;
      continue;
    }
    const size_t colon = line.find(u':');
    if (colon != std::u16string_view::npos &&
        CompareIgnoringAsciiCase(line.substr(0, colon), name) == 0)
      values.emplace_back(TrimBlanks(line.substr(colon + 1)));
  }
  return values;
}

}  // namespace vorn
