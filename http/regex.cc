#include "http/regex.h"

#include <new>
#include <unordered_set>

#include "http/regex_program.h"
#include "http/regex_syntax.h"

namespace vorn {
namespace {

std::size_t TextLength(const char16_t* text) {
  return std::char_traits<char16_t>::length(text);
}

bool SameText(const std::u16string& a, const std::u16string& b, RegexCase letterCase) {
  if (a.size() != b.size())
    return false;
  if (letterCase == RegexCase::kSensitive)
    return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i]))
      return false;
  }
  return true;
}

// Whether `run` equals one of the runs in `out`, compared in steps of the
// run's length. A last step shorter than the run is not equal.
bool AlreadyCollected(const std::vector<std::u16string>& out,
                      const std::vector<std::u16string>& run,
                      RegexCase letterCase) {
  for (std::size_t at = 0; at + run.size() <= out.size(); at += run.size()) {
    bool equal = true;
    for (std::size_t i = 0; i < run.size() && equal; ++i)
      equal = SameText(out[at + i], run[i], letterCase);
    if (equal)
      return true;
  }
  return false;
}

// The duplicate test of FindAll. A run of one string (the program's only
// kind) is compared in steps of one, that is with every string collected so
// far: a hash set of their comparison keys answers that in constant time,
// so many distinct captures do not make FindAll quadratic. Longer runs are
// compared step by step.
class DuplicateFilter {
 public:
  explicit DuplicateFilter(RegexCase letterCase) : letterCase_(letterCase) {}

  // Whether `run` is new beside `out`; a new run's strings are remembered.
  bool Admit(const std::vector<std::u16string>& out, const std::vector<std::u16string>& run) {
    if (run.size() == 1)
      return keys_.insert(Key(run[0])).second;
    if (AlreadyCollected(out, run, letterCase_))
      return false;
    for (const std::u16string& s : run)
      keys_.insert(Key(s));
    return true;
  }

 private:
  std::u16string Key(const std::u16string& s) const {
    if (letterCase_ == RegexCase::kSensitive)
      return s;
    std::u16string key(s.size(), u'\0');
    LowerChars(s.data(), s.data() + s.size(), key.data());
    return key;
  }

  RegexCase letterCase_;
  std::unordered_set<std::u16string> keys_;
};

}  // namespace

RegexMatch::RegexMatch() : machine_(std::make_unique<MachineState>()) {}
RegexMatch::~RegexMatch() = default;

MachineState& MachineOf(RegexMatch& match) {
  return *match.machine_;
}

Regex::Regex() : program_(std::make_unique<Program>()) {}
Regex::~Regex() = default;

const Program& ProgramOf(const Regex& regex) {
  return *regex.program_;
}

std::uint32_t Regex::groupCount() const {
  return program_->groupCount;
}

RegexCase Regex::letterCase() const {
  return program_->letterCase;
}

RegexParseError Regex::Parse(const char16_t* pattern, RegexCase letterCase) {
  *program_ = Program();
  if (!pattern)
    return error_ = kRegexNullPattern;
  try {
    std::u16string lowered;
    if (letterCase == RegexCase::kIgnored) {
      lowered.resize(TextLength(pattern));
      LowerChars(pattern, pattern + lowered.size(), lowered.data());
      pattern = lowered.c_str();
    }
    SyntaxTree tree;
    error_ = ParsePattern(pattern, &tree);
    if (error_ == kRegexOk)
      CompileTree(tree, letterCase, program_.get());
  } catch (const std::bad_alloc&) {
    error_ = kRegexOutOfMemory;
  }
  if (error_ != kRegexOk)
    *program_ = Program();
  return error_;
}

bool Regex::Match(const char16_t* text, RegexMatch* state, const char16_t** end) const {
  if (!text || !state || error_ != kRegexOk)
    return false;
  if (program_->letterCase == RegexCase::kSensitive)
    return MatchFolded(text, text, state, end);
  try {
    std::u16string lowered(TextLength(text), u'\0');
    LowerChars(text, text + lowered.size(), lowered.data());
    return MatchFolded(text, lowered.c_str(), state, end);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool Regex::MatchFolded(const char16_t* text,
                        const char16_t* folded,
                        RegexMatch* state,
                        const char16_t** end) const {
  if (!text || !folded || !state || error_ != kRegexOk)
    return false;
  MachineState& machine = *state->machine_;
  try {
    if (!RunMachine(*program_, folded, state->limits.maxSteps, state->limits.maxStackEntries,
                    &machine)) {
      return false;
    }
    state->groups.assign(program_->groupCount, RegexSpan());
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Positions found in the lowered copy are the same positions in `text`.
  state->matchStart = text + machine.matchStart;
  state->matchEnd = text + machine.matchEnd;
  for (std::size_t g = 0; g < state->groups.size(); ++g) {
    if (machine.groupStart[g] != kNoPosition)
      state->groups[g].start = text + machine.groupStart[g];
    if (machine.groupEnd[g] != kNoPosition)
      state->groups[g].end = text + machine.groupEnd[g];
  }
  if (end)
    *end = state->matchEnd;
  return true;
}

bool FindAll(const std::u16string& pattern,
             RegexCase letterCase,
             int groupCount,
             const std::u16string& text,
             std::vector<std::u16string>* out,
             RegexDuplicates duplicates) {
  return FindAllWithLimits(pattern, letterCase, groupCount, text, out, duplicates, RegexLimits());
}

bool FindAllWithLimits(const std::u16string& pattern,
                       RegexCase letterCase,
                       int groupCount,
                       const std::u16string& text,
                       std::vector<std::u16string>* out,
                       RegexDuplicates duplicates,
                       const RegexLimits& limits) {
  if (!out)
    return false;
  out->clear();
  if (pattern.empty() || text.empty() || groupCount < 1)
    return false;
  Regex regex;
  if (regex.Parse(pattern.c_str(), letterCase) != kRegexOk)
    return false;
  if (static_cast<std::uint32_t>(groupCount) > regex.groupCount())
    return false;
  try {
    // The machine reads the text up to its first NUL, as a C string.
    const char16_t* base = text.c_str();
    const std::size_t length = TextLength(base);
    std::u16string lowered;
    const char16_t* folded = base;
    if (letterCase == RegexCase::kIgnored) {
      lowered.resize(length);
      LowerChars(base, base + length, lowered.data());
      folded = lowered.c_str();
    }
    RegexMatch match;
    match.limits = limits;
    DuplicateFilter filter(letterCase);
    std::vector<std::u16string> run;
    for (std::size_t at = 0; at < length;) {
      const char16_t* end = nullptr;
      if (!regex.MatchFolded(base + at, folded + at, &match, &end))
        break;
      run.clear();
      for (int g = 0; g < groupCount && match.groups[g].IsSet(); ++g)
        run.emplace_back(match.groups[g].start, match.groups[g].end);
      if (!run.empty() && duplicates == RegexDuplicates::kKeep) {
        out->insert(out->end(), run.begin(), run.end());
      } else if (!run.empty() && filter.Admit(*out, run)) {
        out->insert(out->end(), run.begin(), run.end());
      }
      const std::size_t next = static_cast<std::size_t>(end - base);
      at = next > at ? next : at + 1;  // an empty match at `at` moves on by one
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
  return true;
}

}  // namespace vorn
