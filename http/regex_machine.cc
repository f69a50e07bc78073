// The backtracking machine.
//
// To fail is to pop the top stack entry and continue at the instruction
// index it holds. Every form pushes its saved values before the Call that
// makes its choice point and pops them right after coming back to it, so
// whenever an instruction fails the top entry is an index; the bottom one is
// pushed by the Call at instruction 0 and leads to the Advance (or Fail) at
// instruction 1. The checks on popped entries below guard that invariant
// rather than trust it.
#include <cstring>

#include "http/regex_program.h"

namespace vorn {

bool BacktrackStack::Reset() {
  depth_ = 0;
  if (entries_)
    return true;
  entries_.reset(static_cast<std::uintptr_t*>(
      std::malloc(kInitialBacktrackStackSize * sizeof(std::uintptr_t))));
  if (!entries_)
    return false;
  capacity_ = kInitialBacktrackStackSize;
  return true;
}

// A push that reaches the end grows the stack to twice the depth before the
// push plus 4 entries.
bool BacktrackStack::Grow(std::size_t maxEntries) {
  const std::size_t limit =
      maxEntries < kMaxBacktrackStackSize ? maxEntries : kMaxBacktrackStackSize;
  if (limit < 4 || depth_ > (limit - 4) / 2)
    return false;
  const std::size_t size = depth_ * 2 + 4;
  if (size <= capacity_)
    return false;
  void* grown = std::realloc(entries_.get(), size * sizeof(std::uintptr_t));
  if (!grown)
    return false;
  entries_.release();
  entries_.reset(static_cast<std::uintptr_t*>(grown));
  capacity_ = size;
  return true;
}

namespace {

class Machine {
 public:
  Machine(const Program& program,
          const char16_t* text,
          std::uint64_t maxSteps,
          std::size_t maxStackEntries,
          MachineState* state)
      : code_(program.code.data()),
        size_(program.code.size()),
        firstChar_(program.firstChar),
        text_(text),
        maxSteps_(maxSteps),
        maxStack_(maxStackEntries),
        s_(*state),
        stack_(state->stack) {}

  bool Run();

 private:
  bool Push(std::uintptr_t value) { return stack_.Push(value, maxStack_); }
  // Moves the attempt start to the next position worth trying, at or after
  // `from`; false at the end of the text.
  bool StartAttempt(std::size_t from);
  bool BackReference(std::size_t group, std::size_t* pos) const;
  static bool InRanges(const Instruction* pairs, const Instruction* end, char16_t c);

  const Instruction* code_;
  std::size_t size_;
  std::int32_t firstChar_;
  const char16_t* text_;
  std::uint64_t maxSteps_;
  std::size_t maxStack_;
  MachineState& s_;
  BacktrackStack& stack_;
  std::size_t attempt_ = 0;
};

bool Machine::StartAttempt(std::size_t from) {
  if (firstChar_ >= 0) {
    while (text_[from] != static_cast<char16_t>(firstChar_)) {
      if (text_[from] == 0)
        return false;
      ++from;
    }
  }
  attempt_ = from;
  return true;
}

bool Machine::InRanges(const Instruction* pairs, const Instruction* end, char16_t c) {
  for (; pairs + 1 < end; pairs += 2) {
    if (c >= pairs[0].operand && c <= pairs[1].operand)
      return true;
  }
  return false;
}

// The captured text compared with the text at `pos`; in case-insensitive
// mode both sides are already lowered. A group without a span is empty.
bool Machine::BackReference(std::size_t group, std::size_t* pos) const {
  const std::size_t start = s_.groupStart[group];
  const std::size_t end = s_.groupEnd[group];
  if (start == kNoPosition || end == kNoPosition || start > end)
    return true;
  const std::size_t length = end - start;
  for (std::size_t i = 0; i < length; ++i) {
    // The capture holds no NUL, so a mismatch stops this at the text's end.
    if (text_[*pos + i] != text_[start + i])
      return false;
  }
  *pos += length;
  return true;
}

bool Machine::Run() {
  std::size_t pos = 0;
  std::size_t ip = 0;
  std::uintptr_t value = 0;
  if (!StartAttempt(0))
    return false;
  pos = attempt_;
  s_.matchStart = pos;
  for (;;) {
    if (maxSteps_ != 0 && ++s_.steps > maxSteps_)
      return false;
    if (ip >= size_)
      return false;
    const Instruction& in = code_[ip];
    const std::size_t arg = static_cast<std::size_t>(in.operand);
    bool ok = true;
    switch (in.op) {
      case Op::kNop:
        ++ip;
        break;
      case Op::kGroupStart:
        s_.groupStart[arg] = pos;
        ++ip;
        break;
      case Op::kGroupEnd:
        s_.groupEnd[arg] = pos;
        ++ip;
        break;
      case Op::kChar:
        ok = text_[pos] == in.operand;
        // Char 0 matches the terminating NUL and stays on it: positions
        // never pass the end of the text.
        if (ok && in.operand != 0)
          ++pos;
        ++ip;
        break;
      case Op::kAnyChar:
        ok = text_[pos] != 0;
        if (ok)
          ++pos;
        ++ip;
        break;
      case Op::kInRanges:
      case Op::kNotInRanges: {
        const char16_t c = text_[pos];
        const bool found = InRanges(&code_[ip + 1], &code_[0] + arg, c);
        ok = c != 0 && found == (in.op == Op::kInRanges);
        if (ok)
          ++pos;
        ip = arg;
        break;
      }
      case Op::kJump:
        ip = arg;
        break;
      case Op::kPushPosition:
        if (!Push(pos))
          return false;
        ++ip;
        break;
      case Op::kPopPosition:
        if (!stack_.Pop(&value))
          return false;
        pos = value;
        ++ip;
        break;
      case Op::kCall:
        if (!Push(ip + 1))
          return false;
        ip = arg;
        break;
      case Op::kReturn:
        ok = false;
        break;
      case Op::kPushSlot:
        if (!Push(s_.slots[arg]))
          return false;
        ++ip;
        break;
      case Op::kPopSlot:
        if (!stack_.Pop(&s_.slots[arg]))
          return false;
        ++ip;
        break;
      case Op::kSavePosition:
        s_.slots[arg] = pos;
        ++ip;
        break;
      case Op::kSaveDepth:
        s_.slots[arg] = stack_.depth();
        ++ip;
        break;
      case Op::kRestorePosition:
        pos = s_.slots[arg];
        ++ip;
        break;
      case Op::kRestoreDepth:
        if (!stack_.SetDepth(s_.slots[arg]))
          return false;
        ++ip;
        break;
      case Op::kFailIfNoProgress:
        ok = pos != s_.slots[arg];
        ++ip;
        break;
      case Op::kBackReference:
        ok = BackReference(arg, &pos);
        ++ip;
        break;
      case Op::kFail:
        return false;
      case Op::kAdvance:
        if (text_[attempt_] == 0 || text_[attempt_ + 1] == 0)
          return false;
        if (!StartAttempt(attempt_ + 1))
          return false;
        stack_.SetDepth(0);
        pos = attempt_;
        s_.matchStart = pos;
        ip = 0;
        break;
      case Op::kSucceed:
        s_.matchEnd = pos;
        return true;
      case Op::kPushGroup:
        if (!Push(s_.groupStart[arg]) || !Push(s_.groupEnd[arg]))
          return false;
        ++ip;
        break;
      case Op::kPopGroup:
        if (!stack_.Pop(&value))
          return false;
        s_.groupEnd[arg] = value;
        if (!stack_.Pop(&value))
          return false;
        s_.groupStart[arg] = value;
        ++ip;
        break;
    }
    if (!ok) {
      if (!stack_.Pop(&value) || value >= size_)
        return false;
      ip = value;
    }
  }
}

}  // namespace

bool RunMachine(const Program& program,
                const char16_t* text,
                std::uint64_t maxSteps,
                std::size_t maxStackEntries,
                MachineState* state) {
  if (!text || !state || program.code.empty())
    return false;
  state->groupStart.assign(program.groupCount, kNoPosition);
  state->groupEnd.assign(program.groupCount, kNoPosition);
  state->slots.assign(program.slotCount, 0);
  state->steps = 0;
  if (!state->stack.Reset())
    return false;
  Machine machine(program, text, maxSteps, maxStackEntries, state);
  return machine.Run();
}

}  // namespace vorn
