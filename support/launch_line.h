// A program with its arguments, rendered as a Windows command line.
#ifndef SUPPORT_LAUNCH_LINE_H_
#define SUPPORT_LAUNCH_LINE_H_

#include <string>
#include <string_view>
#include <vector>

#include "support/paths.h"

namespace vorn {

class LaunchLine {
 public:
  explicit LaunchLine(FsPath program) : program_(std::move(program)) {}

  // Puts "--" and the lower-cased name before all positional arguments.
  void AddSwitch(std::string_view name);
  // Appends a positional argument given as UTF-8.
  void AddArgument(std::string_view utf8);

  const FsPath& Program() const { return program_; }
  // The quoted program, then the arguments one space apart (switch-form
  // arguments copied up to their first '=' and the rest quoted).
  std::u16string Render() const;
  // The arguments alone, as Render() writes them after the program.
  std::u16string RenderArguments() const;

 private:
  FsPath program_;
  std::vector<std::u16string> switches_;
  std::vector<std::u16string> arguments_;
};

// Quotes one argument for CommandLineToArgvW: text without space, backslash
// or quotation mark stays as it is.
std::u16string QuoteArgument(std::u16string_view text);

}  // namespace vorn

#endif  // SUPPORT_LAUNCH_LINE_H_
