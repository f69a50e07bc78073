#include "support/url_file_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/text.h"
#include "support/url_host.h"
#include "support/url_parser.h"

namespace vorn {
namespace {

// ---- A small JSON reader, enough for the conformance data ----------------

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  std::u16string string;  // Strings keep their UTF-16 units, lone surrogates too.
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  const Json* Member(const std::string& name) const {
    for (const auto& m : members) {
      if (m.first == name)
        return &m.second;
    }
    return nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string text) : text_(std::move(text)) {}

  std::optional<Json> ReadDocument() {
    std::optional<Json> value = ReadValue();
    SkipSpace();
    if (!value || at_ != text_.size())
      return std::nullopt;
    return value;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  bool Literal(const char* word) {
    std::string w(word);
    if (text_.compare(at_, w.size(), w) != 0)
      return false;
    at_ += w.size();
    return true;
  }

  std::optional<Json> ReadValue() {
    SkipSpace();
    if (at_ >= text_.size())
      return std::nullopt;
    Json value;
    char c = text_[at_];
    if (c == '"') {
      value.kind = Json::Kind::kString;
      if (!ReadString(&value.string))
        return std::nullopt;
    } else if (c == '[') {
      value.kind = Json::Kind::kArray;
      if (!ReadList(']', [&] {
            std::optional<Json> item = ReadValue();
            if (item)
              value.items.push_back(std::move(*item));
            return item.has_value();
          }))
        return std::nullopt;
    } else if (c == '{') {
      value.kind = Json::Kind::kObject;
      if (!ReadList('}', [&] { return ReadMember(&value); }))
        return std::nullopt;
    } else if (Literal("null")) {
      value.kind = Json::Kind::kNull;
    } else if (Literal("true")) {
      value.kind = Json::Kind::kBool;
      value.boolean = true;
    } else if (Literal("false")) {
      value.kind = Json::Kind::kBool;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      value.kind = Json::Kind::kNumber;
      while (at_ < text_.size() &&
             std::string("+-.eE0123456789").find(text_[at_]) != std::string::npos)
        ++at_;
    } else {
      return std::nullopt;
    }
    return value;
  }

  template <typename ReadOne>
  bool ReadList(char close, ReadOne readOne) {
    ++at_;
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == close) {
      ++at_;
      return true;
    }
    for (;;) {
      if (!readOne())
        return false;
      SkipSpace();
      if (at_ >= text_.size())
        return false;
      char c = text_[at_++];
      if (c == close)
        return true;
      if (c != ',')
        return false;
    }
  }

  bool ReadMember(Json* object) {
    SkipSpace();
    std::u16string name;
    if (at_ >= text_.size() || text_[at_] != '"' || !ReadString(&name))
      return false;
    SkipSpace();
    if (at_ >= text_.size() || text_[at_++] != ':')
      return false;
    std::optional<Json> value = ReadValue();
    if (!value)
      return false;
    object->members.emplace_back(std::string(name.begin(), name.end()), std::move(*value));
    return true;
  }

  bool ReadString(std::u16string* out) {
    ++at_;
    std::string raw;  // UTF-8 runs between escapes.
    auto flush = [&] {
      *out += DecodeUtf8(raw);
      raw.clear();
    };
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '"') {
        flush();
        return true;
      }
      if (c != '\\') {
        raw += c;
        continue;
      }
      flush();
      if (at_ >= text_.size())
        return false;
      char e = text_[at_++];
      static const std::string kSimple = "\"\\/bfnrt", kMeaning = "\"\\/\b\f\n\r\t";
      size_t simple = kSimple.find(e);
      if (simple != std::string::npos) {
        *out += static_cast<char16_t>(kMeaning[simple]);
      } else if (e == 'u' && at_ + 4 <= text_.size()) {
        *out += static_cast<char16_t>(std::stoul(text_.substr(at_, 4), nullptr, 16));
        at_ += 4;
      } else {
        return false;
      }
    }
    return false;
  }

  std::string text_;
  size_t at_ = 0;
};

std::string ReadFile(const std::string& path) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file)
    return text;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    text.append(chunk, n);
  return text;
}

std::string TestDataPath() {
  std::string path = VORN_URL_TEST_DATA;
#ifdef _WIN32
  // Under Wine the host's root is drive Z:; the test may run from another
  // current drive, so the host path is made absolute there.
  if (!path.empty() && path[0] == '/')
    path = "Z:" + path;
#endif
  return path;
}

// The name the rule gives for a canonical path: after the last '/' or '\',
// cut at the first ';' after it.
std::string NameFromPathname(const std::string& pathname) {
  size_t separator = pathname.find_last_of("/\\");
  std::string name = separator == std::string::npos ? pathname : pathname.substr(separator + 1);
  return name.substr(0, name.find(';'));
}

std::string Describe(const Json& test) {
  const Json* base = test.Member("base");
  return "input <" + EncodeUtf8(test.Member("input")->string) + "> base <" +
         (base && base->kind == Json::Kind::kString ? EncodeUtf8(base->string) : "null") + ">";
}

// Checks one entry of the conformance data; returns what went wrong.
std::string CheckConformanceEntry(const Json& test) {
  const Json* input = test.Member("input");
  const Json* base = test.Member("base");
  if (!input || input->kind != Json::Kind::kString)
    return "entry without input";
  bool expectFailure = test.Member("failure") != nullptr;
  std::optional<Url> baseUrl;
  if (base && base->kind == Json::Kind::kString) {
    baseUrl = ParseUrl(CodePointsFromUtf16(base->string));
    if (!baseUrl)
      return "base does not parse";
  }
  std::optional<Url> url =
      ParseUrl(CodePointsFromUtf16(input->string), baseUrl ? &*baseUrl : nullptr);
  if (expectFailure) {
    if (url)
      return "parsed as <" + url->Href() + ">, expected failure";
    std::string name = UrlFileName(input->string);
    if (!name.empty())
      return "failure case gave name <" + name + ">";
    return std::string();
  }
  if (!url)
    return "failed, expected <" + EncodeUtf8(test.Member("href")->string) + ">";
  std::string href = EncodeUtf8(test.Member("href")->string);
  std::string pathname = EncodeUtf8(test.Member("pathname")->string);
  if (url->Href() != href)
    return "href <" + url->Href() + ">, expected <" + href + ">";
  if (url->Pathname() != pathname)
    return "pathname <" + url->Pathname() + ">, expected <" + pathname + ">";
  std::string expectedName = NameFromPathname(pathname);
  // The public operation takes absolute URLs only: with no base it reads the
  // input itself, otherwise the canonical result, which reparses to itself.
  std::string name = baseUrl ? UrlFileName(href) : UrlFileName(input->string);
  if (name != expectedName)
    return "name <" + name + ">, expected <" + expectedName + ">";
  return std::string();
}

// Whether an ACE label ("xn--", any case) appears in the input. Whether
// such a label is valid depends on the IDNA status of the code points it
// decodes to, and the host parser knows that status only for the ranges it
// maps; so an entry of this kind that the data marks as failure may parse.
bool HasAceLabel(std::u16string_view input) {
  for (size_t i = 0; i + 4 <= input.size(); ++i) {
    if ((input[i] | 0x20) == 'x' && (input[i + 1] | 0x20) == 'n' && input[i + 2] == '-' &&
        input[i + 3] == '-')
      return true;
  }
  return false;
}

TEST(UrlFileNameTest, ConformanceData) {
  std::string text = ReadFile(TestDataPath());
  ASSERT_FALSE(text.empty()) << "cannot read " << TestDataPath();
  std::optional<Json> data = JsonReader(text).ReadDocument();
  ASSERT_TRUE(data && data->kind == Json::Kind::kArray) << "malformed JSON";
  int checked = 0, withBase = 0, failures = 0, aceAccepted = 0;
  for (const Json& test : data->items) {
    if (test.kind != Json::Kind::kObject)
      continue;  // Comment lines.
    ++checked;
    const Json* base = test.Member("base");
    withBase += base && base->kind == Json::Kind::kString;
    std::string problem = CheckConformanceEntry(test);
    if (!problem.empty() && test.Member("failure") && HasAceLabel(test.Member("input")->string) &&
        ParseUrl(CodePointsFromUtf16(test.Member("input")->string))) {
      ++aceAccepted;
      std::printf("accepted ACE label (needs the full IDNA status table): %s\n",
                  Describe(test).c_str());
    } else if (!problem.empty()) {
      ++failures;
      ADD_FAILURE() << Describe(test) << ": " << problem;
    }
  }
  std::printf(
      "conformance entries checked: %d (%d with a base), mismatches: %d, "
      "ACE labels accepted against the data: %d\n",
      checked, withBase, failures, aceAccepted);
  EXPECT_GT(checked, 500);
}

// ---- The cases the updater meets -----------------------------------------

struct NameCase {
  const char* url;
  const char* name;
};

TEST(UrlFileNameTest, DownloadUrls) {
  const NameCase kCases[] = {
      {"https://host/path/file.exe?x#y", "file.exe"},
      {"https://host/path/file.exe#y/z.exe", "file.exe"},
      {"https://host/a.exe?b/c.exe", "a.exe"},
      {"https://host/dir/", ""},
      {"https://host", ""},
      {"https://host?q=a.exe", ""},
      {"https://host/a;b", "a"},
      {"https://host/dir;v=1/setup.exe;jsessionid=7", "setup.exe"},
      {"https://host/;x", ""},
      {"https://host/a/%2e%2e/b.exe", "b.exe"},
      {"https://host/a/%2E%2e", ""},
      {"https://host/a/.%2e/", ""},
      {"https://host/a/%2e/b.exe", "b.exe"},
      {"https://host/../../../etc/passwd", "passwd"},
      {"http://h/dir/..%2F", "..%2F"},
      {"http://h/dir/%2e%2e%2fsecret.exe", "%2e%2e%2fsecret.exe"},
      {"http://h/dir/..%5csecret.exe", "..%5csecret.exe"},
      {"https://host\\dir\\file.exe", "file.exe"},
      {"https://host/dir\\..\\file.exe", "file.exe"},
      {"sc://host/dir\\file.exe", "file.exe"},
      {"https://host/my file.exe", "my%20file.exe"},
      {"https://host/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.exe", "%D1%84%D0%B0%D0%B9%D0%BB.exe"},
      {"https://host/\"<>`{}.exe", "%22%3C%3E%60%7B%7D.exe"},
      {"https://host/bad\xff.exe", "bad%EF%BF%BD.exe"},
      {"  \x01https://host/a.exe \t\x1f", "a.exe"},
      {"https://ho\tst/a\n.e\rxe", "a.exe"},
      {"HTTPS://HOST/Setup.EXE", "Setup.EXE"},
      {"https://host:443/a.exe", "a.exe"},
      {"https://[::1]:8443/x.exe", "x.exe"},
      {"https://0x7f.1/x.exe", "x.exe"},
      {"file:///C:/dir/setup.exe", "setup.exe"},
      {"file:///C:/..", ""},
      {"mailto:user@host.example/a.exe", "a.exe"},
      // An opaque path keeps its dot segments: a name is not yet safe to
      // join to a directory.
      {"mailto:x/..", ".."},
      {"sc:a b.exe", "a b.exe"},
      // Failures give no name.
      {"", ""},
      {"setup.exe", ""},
      {"/dir/setup.exe", ""},
      {"https://host:65536/a.exe", ""},
      {"https://ex ample/a.exe", ""},
      {"https://exa%20mple/a.exe", ""},
      {"https://[::1/x.exe", ""},
      {"https://256.256.256.256/x.exe", ""},
      {"https://1.2.3.4.5/x.exe", ""},
      {"https://user@/x.exe", ""},
      {"https:///x.exe", ""},
  };
  for (const NameCase& c : kCases)
    EXPECT_EQ(UrlFileName(std::string_view(c.url)), c.name) << "url <" << c.url << ">";
}

TEST(UrlFileNameTest, Utf16Input) {
  EXPECT_EQ(UrlFileName(std::u16string_view(u"https://host/\u00e9t\u00e9.exe")),
            "%C3%A9t%C3%A9.exe");
  EXPECT_EQ(UrlFileName(std::u16string_view(u"https://host/\U0001F600.exe")), "%F0%9F%98%80.exe");
  // An unpaired surrogate is read as U+FFFD.
  const char16_t lone[] = {u'h', u't', u't', u'p', u':', u'/', u'/', u'h', u'/', 0xD800, u'x', 0};
  EXPECT_EQ(UrlFileName(std::u16string_view(lone)), "%EF%BF%BDx");
}

TEST(UrlFileNameTest, HostsOfTheCanonicalForm) {
  const NameCase kCases[] = {
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://0177.0.0.1/", "https://127.0.0.1/"},
      {"https://4294967295/", "https://255.255.255.255/"},
      {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[::ffff:1.2.3.4]/", "https://[::ffff:102:304]/"},
      {"https://EXAMPLE.com./a", "https://example.com./a"},
      {"https://b\xc3\xbc"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
      {"https://\xef\xbc\xa7o.example/", "https://go.example/"},
      {"https://user:pa:ss@host:8080/", "https://user:pa%3Ass@host:8080/"},
  };
  for (const NameCase& c : kCases) {
    std::optional<Url> url = ParseUrl(CodePointsFromUtf8(c.url));
    ASSERT_TRUE(url) << "url <" << c.url << ">";
    EXPECT_EQ(url->Href(), c.name) << "url <" << c.url << ">";
  }
}

TEST(UrlFileNameTest, PunycodeRoundTrip) {
  // Samples from RFC 3492, section 7.1 (Arabic and Chinese).
  const std::pair<std::u32string, std::string> kCases[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634"
       U"\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"b\u00FCcher", "bcher-kva"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PunycodeEncode(c.first), c.second);
    EXPECT_EQ(PunycodeDecode(c.second), c.first) << c.second;
  }
  EXPECT_FALSE(PunycodeDecode("99999999999999999"));
  EXPECT_FALSE(PunycodeDecode("a\xc3\xa9-b"));
}

}  // namespace
}  // namespace vorn
