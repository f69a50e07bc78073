// The syntax of a pattern: the errors reading it can meet, and the syntax
// tree that regex_parse.cc reads and regex_compile.cc turns into a program.
#ifndef HTTP_REGEX_SYNTAX_H_
#define HTTP_REGEX_SYNTAX_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vorn {

// Result of Regex::Parse: the first fault met reading the pattern left to
// right. The numbers are part of the contract.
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

enum class NodeKind {
  kLiteral,        // ch
  kAnyChar,        // '.'
  kEnd,            // '$' as the pattern's last character
  kClass,          // '[...]': ranges, negated
  kGroup,          // '(...)': children = sequence
  kCapture,        // '{...}': number, children = sequence
  kAlternation,    // children = {left, right}
  kRepeat,         // repeat, lazy, children = {operand}
  kBackReference,  // number
  kNotAhead,       // '!' atom: children = {atom}
};

enum class RepeatKind { kStar, kPlus, kOptional };

struct Node {
  explicit Node(NodeKind k) : kind(k) {}

  NodeKind kind;
  char16_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char16_t, char16_t>> ranges;
  std::uint32_t number = 0;
  RepeatKind repeat = RepeatKind::kStar;
  bool lazy = false;
  std::vector<std::unique_ptr<Node>> children;
  // Whether the item counts as able to match the empty string, by the
  // rules of error 9 (an empty group counts as unable).
  bool canBeEmpty = false;
};

using NodeList = std::vector<std::unique_ptr<Node>>;

struct SyntaxTree {
  bool anchored = false;
  NodeList sequence;
  std::uint32_t groupCount = 0;
};

// Reads the NUL-terminated `pattern` (already lowered in case-insensitive
// mode) into `tree`. Returns the first error met, reading left to right.
RegexParseError ParsePattern(const char16_t* pattern, SyntaxTree* tree);

struct Program;
// Translates `tree` into `program` (code, group and slot counts, anchoring
// and the first-character hint); the letter case is recorded as given.
enum class RegexCase;
void CompileTree(const SyntaxTree& tree, RegexCase letterCase, Program* program);

}  // namespace vorn

#endif  // HTTP_REGEX_SYNTAX_H_
