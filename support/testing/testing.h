// Helpers shared by the tests, native and under Wine: switch tables from
// argument lists, and UTF-16 text in a form a failure message can show.
#ifndef SUPPORT_TESTING_TESTING_H_
#define SUPPORT_TESTING_TESTING_H_

#include <string>
#include <string_view>
#include <vector>

#include "support/switches.h"

namespace vorn {

// The table that a command line of `program` followed by `arguments`
// (already split) gives.
SwitchTable SwitchesFor(std::vector<std::u16string> arguments,
                        std::u16string program = u"vorn_updater.exe");

// `text` as UTF-8, for failure messages; "(null)" for a null text.
std::string Printable(std::u16string_view text);
std::string Printable(const char16_t* text);

}  // namespace vorn

#endif  // SUPPORT_TESTING_TESTING_H_
