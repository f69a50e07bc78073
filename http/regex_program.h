// The compiled form of a pattern and the backtracking machine that runs it:
// the matcher's own, for its implementation files and their tests.
#ifndef HTTP_REGEX_PROGRAM_H_
#define HTTP_REGEX_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "http/regex.h"

namespace vorn {

enum class Op : std::uint32_t {
  kNop,          // operand: a range bound when it follows InRanges/NotInRanges
  kGroupStart,   // group start = position
  kGroupEnd,     // group end = position
  kChar,         // match the operand character (0 matches the end of the text)
  kAnyChar,      // any character but the end
  kInRanges,     // operand: index after the (low, high) Nop pairs that follow
  kNotInRanges,  // as kInRanges, negated
  kJump,         // operand: instruction index
  kPushPosition,
  kPopPosition,
  kCall,      // push the index of the next instruction, go to the operand
  kReturn,    // fail
  kPushSlot,  // operand: slot
  kPopSlot,
  kSavePosition,      // slot = position
  kSaveDepth,         // slot = stack depth
  kRestorePosition,   // position = slot
  kRestoreDepth,      // stack depth = slot
  kFailIfNoProgress,  // fail when position == slot
  kBackReference,     // operand: group
  kFail,              // the search ends without a match
  kAdvance,           // next attempt one character further, or no match
  kSucceed,
  kPushGroup,  // push group start, then end
  kPopGroup,   // pop group end, then start
};

struct Instruction {
  Op op;
  std::uint64_t operand;
};

struct Program {
  std::vector<Instruction> code;
  std::uint32_t groupCount = 0;
  std::uint32_t slotCount = 0;
  RegexCase letterCase = RegexCase::kSensitive;
  bool anchored = false;  // instruction 1 is Fail rather than Advance
  // A character every match must begin with (in the compared text), or -1.
  // Attempts at other characters fail at their first test without leaving
  // anything behind, so the machine may skip them.
  std::int32_t firstChar = -1;
};

// The lower-casing of case-insensitive mode: A-Z to a-z, every other code
// unit unchanged, as the C runtime lowers wide characters in the "C" locale
// (regex_lower.cc).
char16_t LowerChar(char16_t c);
// Lowers [begin, end) into `out`, which must hold as many characters.
void LowerChars(const char16_t* begin, const char16_t* end, char16_t* out);

// Initial number of backtrack stack entries (entry 0 is never used).
inline constexpr std::size_t kInitialBacktrackStackSize = 256;
// Growth beyond kMaxBacktrackStackSize entries (regex.h) counts as failed
// growth, which ends the search without a match.

// Backtrack stack of machine words: entry 0 is never used, depth 0 is empty.
class BacktrackStack {
 public:
  BacktrackStack() = default;
  BacktrackStack(const BacktrackStack&) = delete;
  BacktrackStack& operator=(const BacktrackStack&) = delete;

  // Empties the stack, allocating the initial entries on first use.
  bool Reset();
  // False when the stack would have to grow beyond `maxEntries` or memory
  // runs out; the stack is then unchanged.
  bool Push(std::uintptr_t value, std::size_t maxEntries) {
    if (depth_ + 1 >= capacity_ && !Grow(maxEntries))
      return false;
    entries_[++depth_] = value;
    return true;
  }
  bool Pop(std::uintptr_t* value) {
    if (depth_ == 0)
      return false;
    *value = entries_[depth_--];
    return true;
  }
  std::size_t depth() const { return depth_; }
  bool SetDepth(std::size_t depth) {
    if (depth > depth_)
      return false;
    depth_ = depth;
    return true;
  }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Free {
    void operator()(std::uintptr_t* p) const { std::free(p); }
  };
  bool Grow(std::size_t maxEntries);

  std::unique_ptr<std::uintptr_t[], Free> entries_;
  std::size_t capacity_ = 0;
  std::size_t depth_ = 0;
};

inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

struct MachineState {
  std::size_t matchStart = 0;
  std::size_t matchEnd = 0;
  std::vector<std::size_t> groupStart;  // kNoPosition = unset
  std::vector<std::size_t> groupEnd;
  std::vector<std::uintptr_t> slots;
  BacktrackStack stack;
  std::uint64_t steps = 0;  // instructions executed by the last run
};

// Runs `program` over the NUL-terminated `text` (already lowered in
// case-insensitive mode), the first attempt at its first character.
// Positions in `state` are indices into `text`. False when there is no
// match, and when the search exceeds `maxSteps` instructions (0 = no bound)
// or the stack cannot grow within `maxStackEntries` entries.
bool RunMachine(const Program& program,
                const char16_t* text,
                std::uint64_t maxSteps,
                std::size_t maxStackEntries,
                MachineState* state);

// The compiled program of `regex` and the machine state of `match`, for
// the implementation and for tests of the compiled forms.
const Program& ProgramOf(const Regex& regex);
MachineState& MachineOf(RegexMatch& match);

}  // namespace vorn

#endif  // HTTP_REGEX_PROGRAM_H_
