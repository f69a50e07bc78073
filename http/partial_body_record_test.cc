// The record kept beside an interrupted download's bytes: written and read
// back, and refused in every other form, since another program of the user
// can write it.
#include "http/partial_body_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn {
namespace {

TEST(PartialBodyRecordTest, ReadsBackWhatItWrote) {
  // U+00E9 is one UTF-16 unit but two bytes, C3 A9, in the record, so this URL shows that the text
  // is converted to UTF-8 and back rather than narrowed.
  PartialBodyRecord written{u"https://127.0.0.1/files/p\u00e9.exe", u"\"5f-1a2b\"", 209715200};
  const std::optional<std::string> text = FormatPartialBodyRecord(written);
  // ASSERT ends the test here, because the lines below dereference the optional and an empty one
  // has no text to read.
  ASSERT_TRUE(text);
  // The bytes are pinned as well as the round trip. If writer and reader changed their form
  // together the round trip would still pass, yet records already on disk could no longer be read.
  EXPECT_EQ(*text,
            "vorn-partial-body 1\nurl=https://127.0.0.1/files/p\xC3\xA9.exe\n"
            "validator=\"5f-1a2b\"\nlength=209715200\n");
  PartialBodyRecord read;
  ASSERT_TRUE(ParsePartialBodyRecord(*text, &read));
  EXPECT_EQ(read.url, written.url);
  EXPECT_EQ(read.validator, written.validator);
  EXPECT_EQ(read.totalLength, written.totalLength);
}

// Nothing is written that would not be read back as the same record.
TEST(PartialBodyRecordTest, WritesNothingItCouldNotReadBack) {
  const std::u16string url = u"https://h/p.exe";
  // What is left for the URL once the fixed parts are counted: they take 48 bytes, so 8192 - 48 =
  // 8144. The parts must match the validator and length used in the rows below, or the boundary
  // rows would miss the boundary.
  const size_t room = kMaxPartialBodyRecordSize - std::string("vorn-partial-body 1\nurl=\n"
                                                              "validator=\"v\"\nlength=9\n").size();
  // The size limit counts UTF-8 bytes, not UTF-16 units. With room for 8144 bytes, 8144 letters
  // just fit and 8145 do not, while 4073 two-byte characters already need 8146. The line end in
  // the URL is refused because the reader then finds "length=1" where the validator line has to
  // be.
  struct Case {
    const char* name;
    PartialBodyRecord record;
    bool written;
  } cases[] = {
      {"a URL that just fits", {std::u16string(room, u'u'), u"\"v\"", 9}, true},
      {"a URL a byte too long to read", {std::u16string(room + 1, u'u'), u"\"v\"", 9}, false},
      {"a URL of two-byte characters too long to read",
       {std::u16string(room / 2 + 1, u'\u00e9'), u"\"v\"", 9}, false},
      {"a lone surrogate in the URL", {url + u"\xD800", u"\"v\"", 9}, false},
      {"a line end in the URL", {url + u"\nlength=1", u"\"v\"", 9}, false},
      {"no URL", {u"", u"\"v\"", 9}, false},
      {"a validator that cannot be sent", {url, u"\"v\"\r\nX: 1", 9}, false},
      {"a validator of 256 characters", {url, std::u16string(256, u'v'), 9}, true},
      {"a validator of 257 characters", {url, std::u16string(257, u'v'), 9}, false},
      {"a length of 0", {url, u"\"v\"", 0}, false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> text = FormatPartialBodyRecord(c.record);
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row, each by its
    // name.
    EXPECT_EQ(text.has_value(), c.written) << c.name;
    PartialBodyRecord read;
    // Rows that are rightly refused have no text and end here. For the others the text is parsed
    // again, so the promise is tested from outside instead of resting on the formatter's own
    // check.
    if (text) {
      ASSERT_TRUE(ParsePartialBodyRecord(*text, &read)) << c.name;
      EXPECT_EQ(read.url, c.record.url) << c.name;
    }
  }
}

TEST(PartialBodyRecordTest, RefusesEveryOtherForm) {
  // The accepted form from which the rows below depart. Most of them change a single thing, so
  // that a refusal can be put down to that change.
  const std::string good = "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=9\n";
  // The two large lengths are refused at different steps. 4294967296 has ten digits, passes the
  // digit count and fails the comparison with UINT32_MAX; the twenty-digit one is stopped by the
  // count before any digit is added up. Ten digits cannot overflow the 64-bit sum. The last row
  // holds 63 + 8192 bytes and is refused on its size before a line is taken.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another version", "vorn-partial-body 2\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=9\n"},
      {"a version that begins like it",
       "vorn-partial-body 12\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=9\n"},
      {"no final line end", good.substr(0, good.size() - 1)},
      {"a line more", good + "x=1\n"},
      {"lines out of order", "vorn-partial-body 1\nvalidator=\"v\"\nurl=https://h/p.exe\nlength=9\n"},
      {"no URL", "vorn-partial-body 1\nurl=\nvalidator=\"v\"\nlength=9\n"},
      {"no validator", "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\nlength=9\n"},
      {"a carriage return in the validator",
       "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\rX: y\nlength=9\n"},
      {"a byte past ASCII in the validator",
       "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"\xC3\xA9\"\nlength=9\n"},
      {"an overlong validator",
       "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=" + std::string(257, 'v') +
           "\nlength=9\n"},
      {"a tab in the URL", "vorn-partial-body 1\nurl=https://h/\tp.exe\nvalidator=\"v\"\nlength=9\n"},
      {"DEL in the URL", "vorn-partial-body 1\nurl=https://h/\x7fp.exe\nvalidator=\"v\"\nlength=9\n"},
      // The URL is UTF-8 that reads back as written.
      {"a stray byte in the URL", "vorn-partial-body 1\nurl=https://h/\xff\nvalidator=\"v\"\nlength=9\n"},
      {"a sequence cut short in the URL",
       "vorn-partial-body 1\nurl=https://h/\xC3\nvalidator=\"v\"\nlength=9\n"},
      {"an overlong form in the URL",
       "vorn-partial-body 1\nurl=https://h/\xC0\xAF\nvalidator=\"v\"\nlength=9\n"},
      {"an encoded surrogate in the URL",
       "vorn-partial-body 1\nurl=https://h/\xED\xA0\x80\nvalidator=\"v\"\nlength=9\n"},
      {"DEL in the validator",
       "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\x7f\"\nlength=9\n"},
      {"length zero", "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=0\n"},
      {"a leading zero", "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=09\n"},
      {"a sign", "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=-9\n"},
      {"past 32 bits",
       "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=4294967296\n"},
      // 2^64 + 9: the same as 9 if the digits wrapped.
      {"twenty digits that wrap in 64 bits",
       "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=18446744073709551625\n"},
      {"a blank after the length",
       "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=9 \n"},
      {"too long to read", good + std::string(kMaxPartialBodyRecordSize, 'x')},
  };
  PartialBodyRecord read;
  // The base text has to be readable first. If it were refused, the rows built from it would be
  // refused too and would prove nothing about their own change.
  ASSERT_TRUE(ParsePartialBodyRecord(good, &read));
  EXPECT_EQ(read.totalLength, 9u);
  // The largest length that fits 32 bits is still read. Together with the row for 4294967296 it
  // fixes the limit from both sides.
  EXPECT_TRUE(ParsePartialBodyRecord(
      "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=4294967295\n", &read));
  // Likewise 256 characters of validator are read, against 257 in the table.
  EXPECT_TRUE(ParsePartialBodyRecord("vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=" +
                                         std::string(256, 'v') + "\nlength=9\n",
                                     &read));
  for (const Case& c : cases) {
    // Filled with values that no row contains, so that a write by the parser shows. It may store
    // fields only after every check has passed, or a refusal would leave the caller with half a
    // record.
    PartialBodyRecord untouched{u"u", u"v", 7};
    EXPECT_FALSE(ParsePartialBodyRecord(c.text, &untouched)) << c.name;
    EXPECT_EQ(untouched.url, u"u") << c.name;
    // The length is the last line read, so a row such as the trailing blank fails when the URL has
    // long been taken. The old 7 must still be there.
    EXPECT_EQ(untouched.totalLength, 7u) << c.name;
  }
}

}  // namespace
}  // namespace vorn
