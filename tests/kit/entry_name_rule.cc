// Prints the package stub's verdict on each name read from standard input
// (names separated by NUL bytes), one line each: "ok" or why it is refused.
#include <iostream>
#include <iterator>
#include <string>

#include "chrome/installer/sfx/entry_name.h"

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos)
      end = input.size();
    vorn::sfx::EntryNameCheck check =
        vorn::sfx::CheckEntryName(std::string_view(input).substr(start, end - start));
    std::cout << (check == vorn::sfx::EntryNameCheck::kOk
                      ? "ok"
                      : vorn::sfx::DescribeEntryNameCheck(check))
              << "\n";
    start = end + 1;
  }
  return 0;
}
