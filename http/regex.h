// The header pattern matcher: a small backtracking regular-expression
// engine over UTF-16 text, with braces for capture groups.
#ifndef HTTP_REGEX_H_
#define HTTP_REGEX_H_

#include <string>
#include <vector>

namespace vorn {

// Compiles `pattern` and collects, for every match one after the other,
// the spans of groups 0 to groupCount - 1 (stopping at the first group
// without both bounds). Without keepDuplicates a run equal to one already
// collected is dropped. False when the pattern or the text is empty,
// groupCount is below 1 or the pattern does not compile; true otherwise,
// also when nothing matched.
bool FindAll(const std::u16string& pattern, bool caseSensitive, int groupCount,
             const std::u16string& text, std::vector<std::u16string>* out,
             bool keepDuplicates);

}  // namespace vorn

#endif  // HTTP_REGEX_H_
