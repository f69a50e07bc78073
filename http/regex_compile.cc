// Syntax tree -> program. Each construct has one fixed instruction form;
// L, A, B and E below name positions within a form, m and m2 its slots.
//
// The machine runs in continuation style: `Call X` pushes the index of the
// next instruction as a choice point and goes on with X and everything after
// it. When anything later fails, the machine pops back to that index, where
// the form undoes its own pushes and tries its next alternative.
#include "http/regex_program.h"
#include "http/regex_syntax.h"

namespace vorn {
namespace {

class Compiler {
 public:
  explicit Compiler(Program* program) : program_(program), code_(program->code) {}

  void EmitSequence(const NodeList& items) {
    for (const auto& item : items)
      Emit(*item);
  }

  std::size_t Emit(Op op, std::uint64_t operand = 0) {
    code_.push_back({op, operand});
    return code_.size() - 1;
  }
  // Points the instruction at `at` to the next instruction to be emitted.
  void PatchHere(std::size_t at) { code_[at].operand = code_.size(); }

 private:
  std::uint32_t NewSlot() { return program_->slotCount++; }

  void Emit(const Node& node);
  void EmitClass(const Node& node);
  void EmitGroupBody(const Node& node);
  void EmitCapture(const Node& node);
  void EmitGroup(const Node& node);
  void EmitAlternation(const Node& node);
  void EmitRepeat(const Node& node);
  void EmitGreedyLoop(const Node& operand, bool loop);
  void EmitLazyLoop(const Node& operand);
  void EmitLazyOptional(const Node& operand);
  void EmitNotAhead(const Node& node);

  Program* program_;
  std::vector<Instruction>& code_;
};

void Compiler::Emit(const Node& node) {
  switch (node.kind) {
    case NodeKind::kLiteral:
      Emit(Op::kChar, node.ch);
      break;
    case NodeKind::kAnyChar:
      Emit(Op::kAnyChar);
      break;
    case NodeKind::kEnd:
      Emit(Op::kChar, 0);
      break;  // the terminating NUL
    case NodeKind::kClass:
      EmitClass(node);
      break;
    case NodeKind::kGroup:
      EmitGroup(node);
      break;
    case NodeKind::kCapture:
      EmitCapture(node);
      break;
    case NodeKind::kAlternation:
      EmitAlternation(node);
      break;
    case NodeKind::kRepeat:
      EmitRepeat(node);
      break;
    case NodeKind::kBackReference:
      Emit(Op::kBackReference, node.number);
      break;
    case NodeKind::kNotAhead:
      EmitNotAhead(node);
      break;
  }
}

// InRanges E; (Nop low, Nop high) per item; E:
void Compiler::EmitClass(const Node& node) {
  const std::size_t test = Emit(node.negated ? Op::kNotInRanges : Op::kInRanges);
  for (const auto& range : node.ranges) {
    Emit(Op::kNop, range.first);
    Emit(Op::kNop, range.second);
  }
  PatchHere(test);
}

void Compiler::EmitGroupBody(const Node& node) {
  if (node.children.empty()) {
    Emit(Op::kNop);
  } else {
    EmitSequence(node.children);
  }
}

// PushGroup g; GroupStart g; Call A; PopGroup g; Return; A: X; GroupEnd g
void Compiler::EmitCapture(const Node& node) {
  Emit(Op::kPushGroup, node.number);
  Emit(Op::kGroupStart, node.number);
  const std::size_t call = Emit(Op::kCall);
  Emit(Op::kPopGroup, node.number);
  Emit(Op::kReturn);
  PatchHere(call);
  EmitGroupBody(node);
  Emit(Op::kGroupEnd, node.number);
}

// Call A; Return; A: X
void Compiler::EmitGroup(const Node& node) {
  const std::size_t call = Emit(Op::kCall);
  Emit(Op::kReturn);
  PatchHere(call);
  EmitGroupBody(node);
}

// PushPosition; Call A; PopPosition; Jump B; A: X1; Jump E; B: X2; E
void Compiler::EmitAlternation(const Node& node) {
  Emit(Op::kPushPosition);
  const std::size_t call = Emit(Op::kCall);
  Emit(Op::kPopPosition);
  const std::size_t toSecond = Emit(Op::kJump);
  PatchHere(call);
  Emit(*node.children[0]);
  const std::size_t toEnd = Emit(Op::kJump);
  PatchHere(toSecond);
  Emit(*node.children[1]);
  PatchHere(toEnd);
}

// '+' forms repeat their operand: it is compiled twice, with the same group
// numbers and fresh slots for the second copy.
void Compiler::EmitRepeat(const Node& node) {
  const Node& operand = *node.children[0];
  if (node.repeat == RepeatKind::kPlus)
    Emit(operand);
  if (node.lazy) {
    if (node.repeat == RepeatKind::kOptional) {
      EmitLazyOptional(operand);
    } else {
      EmitLazyLoop(operand);
    }
  } else {
    EmitGreedyLoop(operand, node.repeat != RepeatKind::kOptional);
  }
}

// L: PushSlot m; SavePosition m; PushPosition; Call A; PopPosition;
// PopSlot m; Jump E; A: X; FailIfNoProgress m; SavePosition m; [Jump L]; E
void Compiler::EmitGreedyLoop(const Node& operand, bool loop) {
  const std::uint32_t m = NewSlot();
  const std::size_t top = Emit(Op::kPushSlot, m);
  Emit(Op::kSavePosition, m);
  Emit(Op::kPushPosition);
  const std::size_t call = Emit(Op::kCall);
  Emit(Op::kPopPosition);
  Emit(Op::kPopSlot, m);
  const std::size_t toEnd = Emit(Op::kJump);
  PatchHere(call);
  Emit(operand);
  Emit(Op::kFailIfNoProgress, m);
  Emit(Op::kSavePosition, m);
  if (loop)
    Emit(Op::kJump, top);
  PatchHere(toEnd);
}

// L: PushPosition; Call E; PopPosition; X; Jump L; E
void Compiler::EmitLazyLoop(const Node& operand) {
  const std::size_t top = Emit(Op::kPushPosition);
  const std::size_t call = Emit(Op::kCall);
  Emit(Op::kPopPosition);
  Emit(operand);
  Emit(Op::kJump, top);
  PatchHere(call);
}

// PushPosition; Call E; PopPosition; X; E
void Compiler::EmitLazyOptional(const Node& operand) {
  Emit(Op::kPushPosition);
  const std::size_t call = Emit(Op::kCall);
  Emit(Op::kPopPosition);
  Emit(operand);
  PatchHere(call);
}

// SavePosition m; SaveDepth m2; Call A; RestorePosition m; RestoreDepth m2;
// Jump E; A: X; RestorePosition m; RestoreDepth m2; Return; E
//
// When X matches, its choice points are cut off and the Return fails the
// whole look-ahead; when X fails, the machine comes back to the first
// RestorePosition and goes on after the form.
void Compiler::EmitNotAhead(const Node& node) {
  const std::uint32_t m = NewSlot();
  const std::uint32_t m2 = NewSlot();
  Emit(Op::kSavePosition, m);
  Emit(Op::kSaveDepth, m2);
  const std::size_t call = Emit(Op::kCall);
  Emit(Op::kRestorePosition, m);
  Emit(Op::kRestoreDepth, m2);
  const std::size_t toEnd = Emit(Op::kJump);
  PatchHere(call);
  Emit(*node.children[0]);
  Emit(Op::kRestorePosition, m);
  Emit(Op::kRestoreDepth, m2);
  Emit(Op::kReturn);
  PatchHere(toEnd);
}

// A literal that every match starts with: the first item, looking through
// groups, when it is a plain character. An attempt at another character
// fails at that test and leaves group spans as they were (PopGroup restores
// them), so skipping such attempts changes no result.
std::int32_t FirstChar(const NodeList& sequence) {
  if (sequence.empty())
    return -1;
  const Node& first = *sequence.front();
  switch (first.kind) {
    case NodeKind::kLiteral:
      return first.ch;
    case NodeKind::kGroup:
    case NodeKind::kCapture:
      return FirstChar(first.children);
    default:
      return -1;
  }
}

}  // namespace

// Call 2; Advance (Fail when anchored); sequence; Succeed
void CompileTree(const SyntaxTree& tree, RegexCase letterCase, Program* program) {
  *program = Program();
  program->groupCount = tree.groupCount;
  program->letterCase = letterCase;
  program->anchored = tree.anchored;
  // An anchored search makes one attempt only; there is nothing to skip.
  program->firstChar = tree.anchored ? -1 : FirstChar(tree.sequence);
  Compiler compiler(program);
  compiler.Emit(Op::kCall, 2);
  compiler.Emit(tree.anchored ? Op::kFail : Op::kAdvance);
  compiler.EmitSequence(tree.sequence);
  compiler.Emit(Op::kSucceed);
}

}  // namespace vorn
