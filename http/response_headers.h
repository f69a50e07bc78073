// The values of a response header in WinHTTP's raw header block.
#ifndef HTTP_RESPONSE_HEADERS_H_
#define HTTP_RESPONSE_HEADERS_H_

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Every value of the response header `name` in WinHTTP's raw CRLF headers
// (status line first), the name compared without regard to ASCII case,
// the value without the blanks around it. Unlike the job's header pattern,
// which takes the first match anywhere, this tells a repeated header from a
// single one and "X-Vorn-Answer" from "Vorn-Answer".
std::vector<std::u16string> ResponseHeaderValues(std::u16string_view rawHeaders,
                                                 std::u16string_view name);

}  // namespace vorn

#endif  // HTTP_RESPONSE_HEADERS_H_
