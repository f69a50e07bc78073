// Syntax tree of a pattern: what regex_parse.cc reads and regex_compile.cc
// turns into a program.
#ifndef HTTP_REGEX_SYNTAX_H_
#define HTTP_REGEX_SYNTAX_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vorn {

enum RegexParseError : int;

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
// and the first-character hint); caseSensitive is recorded as given.
void CompileTree(const SyntaxTree& tree, bool caseSensitive, Program* program);

}  // namespace vorn

#endif  // HTTP_REGEX_SYNTAX_H_
