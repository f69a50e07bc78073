// The record kept beside an interrupted download's bytes: written and read
// back, and refused in every other form, since another program of the user
// can write it.
#include "http/partial_body_record.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(PartialBodyRecordTest, ReadsBackWhatItWrote) {
  // The é takes the URL through UTF-8 and back; the quotes are part of the validator and must
  // survive.
  PartialBodyRecord written{u"https://127.0.0.1/files/p\u00e9.exe", u"\"5f-1a2b\"", 209715200};
  PartialBodyRecord read;
  ASSERT_TRUE(ParsePartialBodyRecord(FormatPartialBodyRecord(written), &read));
  EXPECT_EQ(read.url, written.url);
  EXPECT_EQ(read.validator, written.validator);
  EXPECT_EQ(read.totalLength, written.totalLength);
  // A round trip alone would still pass if writer and reader changed together, so the exact text
  // is pinned as well, with é as the two bytes C3 A9.
  EXPECT_EQ(FormatPartialBodyRecord(written),
            "vorn-partial-body 1\nurl=https://127.0.0.1/files/p\xC3\xA9.exe\n"
            "validator=\"5f-1a2b\"\nlength=209715200\n");
}

TEST(PartialBodyRecordTest, RefusesEveryOtherForm) {
  const std::string good = "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=9\n";
  // Two cases sit just past a limit: a validator of 257 characters against the 256 allowed, and
  // the length 4294967296, which has no more than the permitted ten digits and so is refused only
  // by the 32-bit check after the digits are summed up.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another version", "vorn-partial-body 2\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=9\n"},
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
      {"length zero", "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=0\n"},
      {"a leading zero", "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=09\n"},
      {"a sign", "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=-9\n"},
      {"past 32 bits",
       "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=4294967296\n"},
      {"a blank after the length",
       "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=9 \n"},
      {"too long to read", good + std::string(kMaxPartialBodyRecordSize, 'x')},
  };
  PartialBodyRecord read;
  // The base text has to parse, or the refusals below could come from a mistake in it and not from
  // what a case changes.
  ASSERT_TRUE(ParsePartialBodyRecord(good, &read));
  EXPECT_EQ(read.totalLength, 9u);
  // The largest 32-bit length is still accepted, one below the refused "past 32 bits" case.
  EXPECT_TRUE(ParsePartialBodyRecord(
      "vorn-partial-body 1\nurl=https://h/p.exe\nvalidator=\"v\"\nlength=4294967295\n", &read));
  for (const Case& c : cases) {
    // The record starts with values that no case text would parse to, so a write made before the
    // refusal shows up in the checks that follow.
    PartialBodyRecord untouched{u"u", u"v", 7};
    EXPECT_FALSE(ParsePartialBodyRecord(c.text, &untouched)) << c.name;
    EXPECT_EQ(untouched.url, u"u") << c.name;
    EXPECT_EQ(untouched.totalLength, 7u) << c.name;
  }
}

}  // namespace
}  // namespace vorn
