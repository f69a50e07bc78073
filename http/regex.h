// The header pattern matcher: a small backtracking regular-expression
// engine over UTF-16 text, with braces for capture groups.
//
// Pipeline: pattern text -> syntax tree (regex_parse.cc) -> program of
// machine instructions (regex_compile.cc) -> backtracking machine
// (regex_machine.cc). FindAll (regex.cc) ties them together.
#ifndef HTTP_REGEX_H_
#define HTTP_REGEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/regex_program.h"

namespace vorn {

// Result of Regex::Parse. The numbers are part of the contract.
enum RegexParseError : int {
  kRegexOk = 0,
  kRegexOutOfMemory = 1,      // no memory for the program or the lowered pattern;
                              // also groups, look-aheads or alternatives nested
                              // more than 256 deep
  kRegexBraceExpected = 2,    // a capture group lacks its '}'
  kRegexParenExpected = 3,    // a group lacks its ')'
  kRegexBracketExpected = 4,  // a class lacks its ']', or '-' before ']' / the end;
                              // also a class that ends in a lone '\'
  kRegexBadAbbreviation = 5,  // an abbreviation's expansion did not compile;
                              // also a pattern that ends in a lone '\'
  kRegexEmptyClass = 6,       // '[]' or '[^]'
  kRegexBadGroupNumber = 7,   // back-reference to a group not opened before it
  kRegexBadRange = 8,         // class range ends below its start
  kRegexEmptyRepeat = 9,      // '*', '+', '*?', '+?' over an item that can match empty
  kRegexNullPattern = 10,     // no pattern text
};

// Work bounds for one search. A search that exceeds either ends without a
// match. The defaults leave only the stack bound kMaxBacktrackStackSize
// (regex_program.h); the fuzzer sets tight ones so that exponential
// patterns end quickly.
struct RegexLimits {
  std::uint64_t maxSteps = 0;  // instructions executed; 0 = no bound
  std::size_t maxStackEntries = kMaxBacktrackStackSize;
};

// A capture span into the searched text; both null when the group is unset.
struct RegexSpan {
  const char16_t* start = nullptr;
  const char16_t* end = nullptr;
  bool IsSet() const { return start && end && start <= end; }
};

// The state of one search. Reusable: every Match resets it.
class RegexMatch {
 public:
  RegexMatch() = default;
  RegexMatch(const RegexMatch&) = delete;
  RegexMatch& operator=(const RegexMatch&) = delete;

  const char16_t* matchStart = nullptr;
  const char16_t* matchEnd = nullptr;
  std::vector<RegexSpan> groups;
  RegexLimits limits;

  // Machine internals, in text indices; kept here so that repeated searches
  // reuse their memory.
  MachineState machine;
};

// A compiled pattern. Belongs to one caller; not shared between threads.
class Regex {
 public:
  // Compiles the NUL-terminated `pattern`, replacing any earlier program.
  // In case-insensitive mode the pattern text is lowered (LowerChar) before
  // it is read; abbreviation expansions are used as stored.
  RegexParseError Parse(const char16_t* pattern, bool caseSensitive);

  // Searches the NUL-terminated `text` from its first character. On success
  // `state` holds match bounds and group spans pointing into `text`, and
  // `*end` (when `end` is not null) receives the match end.
  bool Match(const char16_t* text, RegexMatch* state, const char16_t** end) const;

  // As Match, over `text` whose lowered form `folded` (same length, or
  // `text` itself in case-sensitive mode) the caller has made once, so that
  // many searches over one text lower it only once.
  bool MatchFolded(const char16_t* text,
                   const char16_t* folded,
                   RegexMatch* state,
                   const char16_t** end) const;

  RegexParseError error() const { return error_; }
  std::uint32_t groupCount() const { return program_.groupCount; }
  bool caseSensitive() const { return program_.caseSensitive; }
  const Program& program() const { return program_; }

 private:
  RegexParseError error_ = kRegexNullPattern;
  Program program_;
};

// Compiles `pattern` and collects, for every match one after the other,
// the spans of groups 0 to groupCount - 1 (stopping at the first group
// without both bounds). Without keepDuplicates a run equal to one already
// collected is dropped. False when the pattern or the text is empty,
// groupCount is below 1 or above the pattern's group count, or the pattern
// does not compile; true otherwise, also when nothing matched.
// A match that ends where its search began makes the next search start one
// character later, so patterns that match empty terminate.
bool FindAll(const std::u16string& pattern,
             bool caseSensitive,
             int groupCount,
             const std::u16string& text,
             std::vector<std::u16string>* out,
             bool keepDuplicates);

// FindAll with explicit work bounds for each search.
bool FindAllWithLimits(const std::u16string& pattern,
                       bool caseSensitive,
                       int groupCount,
                       const std::u16string& text,
                       std::vector<std::u16string>* out,
                       bool keepDuplicates,
                       const RegexLimits& limits);

}  // namespace vorn

#endif  // HTTP_REGEX_H_
