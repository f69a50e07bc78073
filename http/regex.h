// The header pattern matcher: a small backtracking regular-expression
// engine over UTF-16 text, with braces for capture groups.
//
// Pipeline: pattern text -> syntax tree (regex_parse.cc) -> program of
// machine instructions (regex_compile.cc) -> backtracking machine
// (regex_machine.cc). FindAll (regex.cc) ties them together. The program
// and the machine are the implementation's own (regex_program.h).
#ifndef HTTP_REGEX_H_
#define HTTP_REGEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/regex_syntax.h"

namespace vorn {

struct Program;
struct MachineState;

// How a pattern compares letters. Ignoring case, A-Z compare as a-z and
// every other character only as itself, as the C runtime lowers wide
// characters in the "C" locale.
enum class RegexCase { kSensitive, kIgnored };

// What FindAll does with a run of captures equal to one it collected
// before.
enum class RegexDuplicates { kDrop, kKeep };

// The backtrack stack of one search never grows past this many entries:
// growing further ends the search without a match. It bounds a runaway
// lazy loop over an operand that matches empty (for example '()*?x'),
// which otherwise pushes one entry per turn until memory runs out. 2^26
// entries are 512 MiB.
inline constexpr std::size_t kMaxBacktrackStackSize = std::size_t{1} << 26;

// Work bounds for one search. A search that exceeds either ends without a
// match. The defaults leave only the stack bound kMaxBacktrackStackSize;
// the fuzzer sets tight ones so that exponential patterns end quickly.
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

// The state of one search. Reusable: every Match resets it, and repeated
// searches reuse the machine's memory.
class RegexMatch {
 public:
  RegexMatch();
  ~RegexMatch();
  RegexMatch(const RegexMatch&) = delete;
  RegexMatch& operator=(const RegexMatch&) = delete;

  const char16_t* matchStart = nullptr;
  const char16_t* matchEnd = nullptr;
  std::vector<RegexSpan> groups;
  RegexLimits limits;

 private:
  friend class Regex;
  friend MachineState& MachineOf(RegexMatch& match);

  std::unique_ptr<MachineState> machine_;
};

// A compiled pattern. Belongs to one caller; not shared between threads.
class Regex {
 public:
  Regex();
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Compiles the NUL-terminated `pattern`, replacing any earlier program.
  // Ignoring case, the pattern text is lowered before it is read;
  // abbreviation expansions are used as stored.
  RegexParseError Parse(const char16_t* pattern, RegexCase letterCase);

  // Searches the NUL-terminated `text` from its first character. On success
  // `state` holds match bounds and group spans pointing into `text`, and
  // `*end` (when `end` is not null) receives the match end.
  bool Match(const char16_t* text, RegexMatch* state, const char16_t** end) const;

  // As Match, over `text` whose lowered form `folded` (same length, or
  // `text` itself when the case counts) the caller has made once, so that
  // many searches over one text lower it only once.
  bool MatchFolded(const char16_t* text,
                   const char16_t* folded,
                   RegexMatch* state,
                   const char16_t** end) const;

  RegexParseError error() const { return error_; }
  std::uint32_t groupCount() const;
  RegexCase letterCase() const;

 private:
  friend const Program& ProgramOf(const Regex& regex);

  RegexParseError error_ = kRegexNullPattern;
  std::unique_ptr<Program> program_;
};

// Compiles `pattern` and collects, for every match one after the other,
// the spans of groups 0 to groupCount - 1 (stopping at the first group
// without both bounds). With RegexDuplicates::kDrop a run equal to one
// already collected is dropped. False when the pattern or the text is
// empty, groupCount is below 1 or above the pattern's group count, or the
// pattern does not compile; true otherwise, also when nothing matched.
// A match that ends where its search began makes the next search start one
// character later, so patterns that match empty terminate.
bool FindAll(const std::u16string& pattern,
             RegexCase letterCase,
             int groupCount,
             const std::u16string& text,
             std::vector<std::u16string>* out,
             RegexDuplicates duplicates);

// FindAll with explicit work bounds for each search.
bool FindAllWithLimits(const std::u16string& pattern,
                       RegexCase letterCase,
                       int groupCount,
                       const std::u16string& text,
                       std::vector<std::u16string>* out,
                       RegexDuplicates duplicates,
                       const RegexLimits& limits);

}  // namespace vorn

#endif  // HTTP_REGEX_H_
