// Pattern text -> syntax tree.
//
// Grammar, as the reader below walks it:
//   pattern  = ['^'] sequence           (a closing '}', ']' or ')' at the
//                                         outermost level ends the pattern)
//   sequence = { item }                  until the end or '}', ']', ')'
//   item     = quantified ['|' item]     so 'ab|cd' is a(b|c)d
//   quantified = atom ['*' | '+' | '?'] ['?']
//   atom     = '{' sequence '}' | '(' sequence ')' | '[' class ']'
//            | '\' digits | '\' letter | '\' char | '!' atom | '.' | '$' | char
#include <memory>

#include "http/regex.h"
#include "http/regex_syntax.h"

namespace vorn {
namespace {

// Each entry is the abbreviation letter followed by its expansion. Only the
// expansion's first quantified atom is used, so 'q' is the double-quoted
// string alone.
constexpr const char16_t* kAbbreviations[] = {
    u"a([a-zA-Z0-9])",
    u"b([ \\t])",
    u"c([a-zA-Z])",
    u"d([0-9])",
    u"h([0-9a-fA-F])",
    u"n(\r|(\r?\n))",
    u"q(\"[^\"]*\")|('[^']*')",
    u"w([a-zA-Z]+)",
    u"z([0-9]+)",
};

// Patterns nest by recursion (parse, compile, destruction); deeper than
// this is refused rather than risking a worker thread's stack.
constexpr int kMaxNesting = 256;
// Back-reference numbers saturate here; any such number is out of range.
constexpr std::uint32_t kMaxGroupNumber = 1u << 30;

bool IsSequenceEnd(char16_t c) {
  return c == 0 || c == u'}' || c == u']' || c == u')';
}

std::unique_ptr<Node> MakeNode(NodeKind kind) {
  return std::make_unique<Node>(kind);
}

class Parser {
 public:
  Parser(const char16_t* text, std::uint32_t* groupCount, int nesting)
      : p_(text), groupCount_(groupCount), nesting_(nesting) {}

  RegexParseError error() const { return error_; }

  // Reads items until the end of the pattern or a closing character, which
  // is left for the caller.
  bool ParseSequence(NodeList* items) {
    while (!IsSequenceEnd(*p_)) {
      bool dropped = false;
      std::unique_ptr<Node> item = ParseItem(&dropped);
      if (error_ != kRegexOk)
        return false;
      if (dropped)
        break;
      items->push_back(std::move(item));
    }
    return true;
  }

  std::unique_ptr<Node> ParseQuantified();

 private:
  std::unique_ptr<Node> Fail(RegexParseError error) {
    error_ = error;
    return nullptr;
  }

  // An item whose '|' has nothing after it is dropped together with its
  // left side, and so is every alternation that had it as its right side.
  std::unique_ptr<Node> ParseItem(bool* dropped) {
    std::unique_ptr<Node> left = ParseQuantified();
    if (!left || *p_ != u'|')
      return left;
    ++p_;
    if (IsSequenceEnd(*p_)) {
      *dropped = true;
      return nullptr;
    }
    if (nesting_ >= kMaxNesting)
      return Fail(kRegexOutOfMemory);
    ++nesting_;
    std::unique_ptr<Node> right = ParseItem(dropped);
    --nesting_;
    if (!right)
      return nullptr;
    auto alt = MakeNode(NodeKind::kAlternation);
    alt->canBeEmpty = left->canBeEmpty || right->canBeEmpty;
    alt->children.push_back(std::move(left));
    alt->children.push_back(std::move(right));
    return alt;
  }

  std::unique_ptr<Node> ParseAtom();
  std::unique_ptr<Node> ParseGroup(NodeKind kind, char16_t closer, RegexParseError missing);
  std::unique_ptr<Node> ParseClass();
  bool ReadClassChar(char16_t* c);
  std::unique_ptr<Node> ParseEscape();
  std::unique_ptr<Node> ParseAbbreviation(const char16_t* expansion);
  std::unique_ptr<Node> ParseNotAhead();

  const char16_t* p_;
  std::uint32_t* groupCount_;
  int nesting_;
  RegexParseError error_ = kRegexOk;
};

std::unique_ptr<Node> Parser::ParseQuantified() {
  std::unique_ptr<Node> atom = ParseAtom();
  if (!atom)
    return nullptr;
  RepeatKind repeat;
  switch (*p_) {
    case u'*':
      repeat = RepeatKind::kStar;
      break;
    case u'+':
      repeat = RepeatKind::kPlus;
      break;
    case u'?':
      repeat = RepeatKind::kOptional;
      break;
    default:
      return atom;
  }
  ++p_;
  bool lazy = false;
  if (*p_ == u'?') {
    lazy = true;
    ++p_;
  }
  if (repeat != RepeatKind::kOptional && atom->canBeEmpty)
    return Fail(kRegexEmptyRepeat);
  auto node = MakeNode(NodeKind::kRepeat);
  node->repeat = repeat;
  node->lazy = lazy;
  node->canBeEmpty = lazy || repeat != RepeatKind::kPlus;
  node->children.push_back(std::move(atom));
  return node;
}

std::unique_ptr<Node> Parser::ParseAtom() {
  const char16_t c = *p_;
  switch (c) {
    case u'{':
      return ParseGroup(NodeKind::kCapture, u'}', kRegexBraceExpected);
    case u'(':
      return ParseGroup(NodeKind::kGroup, u')', kRegexParenExpected);
    case u'[':
      return ParseClass();
    case u'\\':
      return ParseEscape();
    case u'!':
      return ParseNotAhead();
    case u'.':
      ++p_;
      return MakeNode(NodeKind::kAnyChar);
    case u'$':
      if (p_[1] == 0) {
        ++p_;
        return MakeNode(NodeKind::kEnd);
      }
      break;
    default:
      break;
  }
  ++p_;
  auto node = MakeNode(NodeKind::kLiteral);
  node->ch = c;
  return node;
}

std::unique_ptr<Node> Parser::ParseGroup(NodeKind kind, char16_t closer, RegexParseError missing) {
  if (nesting_ >= kMaxNesting)
    return Fail(kRegexOutOfMemory);
  ++p_;
  auto node = MakeNode(kind);
  // The group number is taken when '{' is read, before the contents.
  if (kind == NodeKind::kCapture)
    node->number = (*groupCount_)++;
  ++nesting_;
  const bool ok = ParseSequence(&node->children);
  --nesting_;
  if (!ok)
    return nullptr;
  if (*p_ != closer)
    return Fail(missing);
  ++p_;
  bool allEmpty = !node->children.empty();
  for (const auto& item : node->children)
    allEmpty = allEmpty && item->canBeEmpty;
  node->canBeEmpty = allEmpty;
  return node;
}

// One class character, '\t' being a tab and any other escaped character
// itself. A lone '\' at the end of the pattern is refused.
bool Parser::ReadClassChar(char16_t* c) {
  if (*p_ == u'\\') {
    ++p_;
    if (*p_ == 0)
      return false;
    *c = *p_ == u't' ? u'\t' : *p_;
  } else {
    *c = *p_;
  }
  ++p_;
  return true;
}

std::unique_ptr<Node> Parser::ParseClass() {
  ++p_;
  auto node = MakeNode(NodeKind::kClass);
  if (*p_ == u'^') {
    node->negated = true;
    ++p_;
  }
  if (*p_ == u']')
    return Fail(kRegexEmptyClass);
  for (;;) {
    if (*p_ == 0)
      return Fail(kRegexBracketExpected);
    if (*p_ == u']')
      break;
    char16_t low;
    if (!ReadClassChar(&low))
      return Fail(kRegexBracketExpected);
    char16_t high = low;
    if (*p_ == u'-') {
      ++p_;
      if (*p_ == u']' || *p_ == 0)
        return Fail(kRegexBracketExpected);
      high = *p_++;  // the end of a range is taken literally
      if (high < low)
        return Fail(kRegexBadRange);
    }
    node->ranges.emplace_back(low, high);
  }
  ++p_;
  return node;
}

std::unique_ptr<Node> Parser::ParseEscape() {
  ++p_;
  const char16_t c = *p_;
  if (c == 0)
    return Fail(kRegexBadAbbreviation);  // a lone '\' ends the pattern
  if (c >= u'0' && c <= u'9') {
    std::uint32_t number = 0;
    while (*p_ >= u'0' && *p_ <= u'9') {
      number = number * 10 + static_cast<std::uint32_t>(*p_ - u'0');
      if (number > kMaxGroupNumber)
        number = kMaxGroupNumber;
      ++p_;
    }
    if (number >= *groupCount_)
      return Fail(kRegexBadGroupNumber);
    auto node = MakeNode(NodeKind::kBackReference);
    node->number = number;
    return node;
  }
  ++p_;
  for (const char16_t* entry : kAbbreviations) {
    if (entry[0] == c)
      return ParseAbbreviation(entry + 1);
  }
  auto node = MakeNode(NodeKind::kLiteral);
  node->ch = c;
  return node;
}

std::unique_ptr<Node> Parser::ParseAbbreviation(const char16_t* expansion) {
  Parser inner(expansion, groupCount_, nesting_);
  std::unique_ptr<Node> node = inner.ParseQuantified();
  if (!node)
    return Fail(inner.error() == kRegexOutOfMemory ? kRegexOutOfMemory : kRegexBadAbbreviation);
  return node;
}

// '!' followed by an atom. With no atom after it (the pattern or the group
// ends there) the '!' is an ordinary character.
std::unique_ptr<Node> Parser::ParseNotAhead() {
  ++p_;
  if (IsSequenceEnd(*p_)) {
    auto node = MakeNode(NodeKind::kLiteral);
    node->ch = u'!';
    return node;
  }
  if (nesting_ >= kMaxNesting)
    return Fail(kRegexOutOfMemory);
  ++nesting_;
  std::unique_ptr<Node> atom = ParseAtom();
  --nesting_;
  if (!atom)
    return nullptr;
  auto node = MakeNode(NodeKind::kNotAhead);
  node->canBeEmpty = atom->canBeEmpty;
  node->children.push_back(std::move(atom));
  return node;
}

}  // namespace

RegexParseError ParsePattern(const char16_t* pattern, SyntaxTree* tree) {
  if (!pattern)
    return kRegexNullPattern;
  *tree = SyntaxTree();
  if (*pattern == u'^') {
    tree->anchored = true;
    ++pattern;
  }
  Parser parser(pattern, &tree->groupCount, 0);
  parser.ParseSequence(&tree->sequence);
  return parser.error();
}

}  // namespace vorn
