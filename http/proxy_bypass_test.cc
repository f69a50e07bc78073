/*
 * Checks the bypass test against a table of hosts and lists, each with the expected answer. Rows
 * often come in pairs that differ in one detail, so a rule is seen both to apply and to stop
 * applying.
 */
#include "http/proxy_bypass.h"

#include <gtest/gtest.h>

#include "support/testing/testing.h"

namespace vorn {
namespace {

TEST(IsProxyBypassed, EntriesOfTheListAsWinHttpWritesThem) {
  const struct {
    const char16_t* host;
    const char16_t* bypass;
    bool bypassed;
  } cases[] = {
      {u"update.example", u"", false},
      {u"update.example", u"update.example", true},
      {u"UPDATE.Example", u"update.example", true},
      {u"www.update.example", u"update.example", false},
      {u"www.update.example", u"*.update.example", true},
      {u"update.example", u"*.update.example", false},
      {u"10.1.2.3", u"10.*", true},
      {u"110.1.2.3", u"10.*", false},
      {u"intranet", u"<local>", true},
      {u"intranet", u"<LOCAL>", true},
      {u"intranet.example", u"<local>", false},
      {u"b.example", u"a.example;b.example", true},
      {u"b.example", u"a.example, b.example", true},
      {u"b.example", u"a.example \t b.example", true},
      {u"b.example", u";;a.example;;", false},
      // A scheme before an entry and a port after it are not the host's.
      {u"b.example", u"https://b.example", true},
      {u"b.example", u"b.example:8443", true},
      {u"[::1]", u"[::1]:443", true},
      {u"anything", u"*", true},
      {u"a.b.c", u"a*c", true},
      {u"a.b.c", u"a*d", false},
  };
  for (const auto& c : cases) {
    // Rows have no name, so a failure prints the host and list instead.
    EXPECT_EQ(IsProxyBypassed(c.host, c.bypass), c.bypassed)
        << Printable(c.host) << " / " << Printable(c.bypass);
  }
}

}  // namespace
}  // namespace vorn
