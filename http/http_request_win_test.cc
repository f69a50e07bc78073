// The request engine over the real WinHTTP against the local HTTPS test
// service (tools/update_service.py, started by the "https_service" CTest
// fixture; its root is in the prefix's Root store through "test_ca").
#include <windows.h>

#include <gtest/gtest.h>
#include <winhttp.h>
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "http/http_request_test_service_win.h"
#include "support/testing/testing_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {
namespace {

std::u16string Origin() {
  return ServiceOrigin();
}
int Hits(const std::u16string& path) {
  return ServiceHits(path);
}

// The bytes the service sends for /bytes with this size and seed 1: the
// first `size` bytes of a repeated 1 MiB block, which the test asks the
// service for once and compares by pieces.
std::string ExpectedBytes(size_t size) {
  HttpRequest request(Origin() + u"/bytes?size=1048576&seed=1", nullptr);
  if (!request.Send(u"GET", false))
    return {};
  std::string block(reinterpret_cast<const char*>(request.body.data()), request.bodyLength);
  std::string out;
  while (out.size() < size)
    out += block.substr(0, size - out.size());
  return out;
}

std::vector<double> progressSeen;
bool RecordProgress(double progress) {
  progressSeen.push_back(progress);
  return true;
}

class HttpRequestWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ServicePort("https", "127.0.0.1"), 0)
        << "no https_service.json.txt beside the test: run it through ctest";
  }
};

TEST_F(HttpRequestWinTest, GetCarriesTheExtraHeadersCookiesAndUserAgent) {
  HttpRequest request(Origin() + u"/echo?switches&lang=de", nullptr);
  request.extraHeaders = u"Accept: */*\r\nX-Vorn-Test: one\r\n";
  request.requestCookies = u"sid=abc";
  ASSERT_TRUE(request.Send(u"get", true)) << request.lastError;
  EXPECT_EQ(request.GetStatusCode(), u"200");
  EXPECT_EQ(request.hostName, u"127.0.0.1");
  std::string echo = Printable(request.bodyText);
  EXPECT_NE(echo.find("GET /echo?switches&lang=de HTTP/1.1"), std::string::npos) << echo;
  EXPECT_NE(echo.find("X-Vorn-Test: one"), std::string::npos) << echo;
  EXPECT_NE(echo.find("Cookie: sid=abc"), std::string::npos) << echo;
  EXPECT_NE(echo.find("User-Agent: WinINet Client"), std::string::npos) << echo;
  EXPECT_EQ(request.charset, u"utf-8");
  EXPECT_EQ(request.rawHeaders.rfind(u"HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(request.rawHeaders.substr(request.rawHeaders.size() - 4), u"\r\n\r\n");
}

TEST_F(HttpRequestWinTest, PostSendsItsBody) {
  HttpRequest request(Origin() + u"/echo", nullptr);
  ASSERT_TRUE(request.requestBody.Assign("name=vorn", 9));
  request.requestBodyLength = 9;
  ASSERT_TRUE(request.Send(u"POST", false)) << request.lastError;
  std::string echo = Printable(request.bodyText);
  EXPECT_EQ(echo.rfind("POST /echo HTTP/1.1", 0), 0u) << echo;
  EXPECT_NE(echo.find("Content-Length: 9"), std::string::npos) << echo;
  EXPECT_EQ(echo.substr(echo.size() - 9), "name=vorn");
}

TEST_F(HttpRequestWinTest, RedirectsAreTheAnswerWhenDisabledAndFollowedOtherwise) {
  for (const char16_t* code : {u"301", u"302", u"303", u"307"}) {
    std::u16string url = Origin() + u"/redirect/" + code + u"?to=/echo?after" + code;
    HttpRequest stopped(url, nullptr);
    ASSERT_TRUE(stopped.Send(u"GET", true)) << Printable(code) << " " << stopped.lastError;
    EXPECT_EQ(stopped.GetStatusCode(), code);
    EXPECT_EQ(stopped.GetLocation(), u"/echo?after" + std::u16string(code));
    EXPECT_EQ(stopped.bodyText, u"moved");

    HttpRequest followed(url, nullptr);
    ASSERT_TRUE(followed.Send(u"GET", false)) << Printable(code) << " " << followed.lastError;
    if (UnderWine() && std::u16string(code) == u"303") {
      // Windows follows a 303 with a GET; Wine 8 does not follow it at all
      // and hands the 303 answer back as the response.
      EXPECT_EQ(followed.GetStatusCode(), u"303");
      continue;
    }
    EXPECT_EQ(followed.GetStatusCode(), u"200") << Printable(code);
    EXPECT_NE(followed.bodyText.find(u"/echo?after" + std::u16string(code)), std::u16string::npos)
        << Printable(code);
  }
}

TEST_F(HttpRequestWinTest, ErrorStatusesAreCompleteResponses) {
  for (const char16_t* status : {u"404", u"500"}) {
    HttpRequest request(Origin() + u"/respond?status=" + status + u"&body=oops", nullptr);
    ASSERT_TRUE(request.Send(u"GET", false)) << Printable(status);
    EXPECT_EQ(request.GetStatusCode(), status);
    EXPECT_EQ(request.bodyText, u"oops");
  }
  HttpRequest unknown(Origin() + u"/no/such/route", nullptr);
  ASSERT_TRUE(unknown.Send(u"GET", true));
  EXPECT_EQ(unknown.GetStatusCode(), u"404");
}

TEST_F(HttpRequestWinTest, CustomHeadersAndTheLocationPatternAsTheyArriveRaw) {
  HttpRequest request(Origin() +
                          u"/respond?status=302"
                          u"&h=Vorn-Version:%202.0.0.1"
                          u"&h=Content-Location:%20/content"
                          u"&h=Vorn-Location:%20https://127.0.0.2/p.exe"
                          u"&h=Location:%20/real",
                      nullptr);
  ASSERT_TRUE(request.Send(u"GET", true)) << request.lastError;
  EXPECT_EQ(request.GetHeaderValue(u"Vorn-Version"), u"2.0.0.1");
  EXPECT_EQ(request.GetHeaderValue(u"Vorn-Location"), u"https://127.0.0.2/p.exe");
  EXPECT_EQ(request.GetHeaderValue(u"Vorn-Flash-Version"), u"");
  // The Location pattern is not tied to the start of a line.
  EXPECT_EQ(request.GetLocation(), u"/content");
}

TEST_F(HttpRequestWinTest, EmptyLocationHeaderGivesTheCarriageReturn) {
  HttpRequest request(Origin() + u"/respond?status=302&h=Location:", nullptr);
  ASSERT_TRUE(request.Send(u"GET", true)) << request.lastError;
  ASSERT_NE(request.rawHeaders.find(u"\r\nLocation:\r\n"), std::u16string::npos)
      << Printable(request.rawHeaders);
  EXPECT_EQ(request.GetLocation(), u"\r");
}

TEST_F(HttpRequestWinTest, SetCookieListsAccumulateAcrossTwoResponses) {
  HttpRequest request(
      Origin() + u"/respond?h=Set-Cookie:%20a=1&h=Set-Cookie:%20b=2&h=Set-Cookie:%20a=1", nullptr);
  ASSERT_TRUE(request.Send(u"GET", true)) << request.lastError;
  EXPECT_EQ(request.receivedCookies, u"a=1; b=2;");
  request.url = Origin() + u"/respond?h=Set-Cookie:%20c=3";
  ASSERT_TRUE(request.Send(u"GET", true)) << request.lastError;
  EXPECT_EQ(request.receivedCookies, u"a=1; b=2;c=3;");
}

TEST_F(HttpRequestWinTest, BodiesWithAndWithoutLengthArriveWholeWithProgressOnlyForALength) {
  const size_t kSize = 300000;
  std::string expected = ExpectedBytes(kSize);
  ASSERT_EQ(expected.size(), kSize);
  struct Case {
    const char16_t* mode;
    bool progress;
  } cases[] = {{u"length", true}, {u"close", false}, {u"chunked", false}};
  for (const Case& c : cases) {
    progressSeen.clear();
    HttpRequest request(Origin() + u"/bytes?size=300000&chunk=40000&mode=" + c.mode,
                        RecordProgress);
    ASSERT_TRUE(request.Send(u"GET", false)) << Printable(c.mode) << " " << request.lastError;
    ASSERT_EQ(request.bodyLength, kSize) << Printable(c.mode);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(request.body.data()), kSize) == expected)
        << Printable(c.mode);
    EXPECT_EQ(request.body.data()[kSize], 0) << Printable(c.mode);
    EXPECT_EQ(request.contentLength, c.progress ? kSize : 0u) << Printable(c.mode);
    if (!c.progress) {
      EXPECT_TRUE(progressSeen.empty()) << Printable(c.mode);
      continue;
    }
    // How the bytes are cut into reads is up to WinHTTP and the network;
    // the first report is 0, the values never fall, and the last two are 100.
    ASSERT_GE(progressSeen.size(), 3u);
    EXPECT_EQ(progressSeen.front(), 0.0);
    EXPECT_EQ(progressSeen[progressSeen.size() - 1], 100.0);
    EXPECT_EQ(progressSeen[progressSeen.size() - 2], 100.0);
    for (size_t i = 1; i < progressSeen.size(); ++i) {
      EXPECT_LE(progressSeen[i - 1], progressSeen[i]) << i;
    }
  }
}

TEST_F(HttpRequestWinTest, ExactlyTheFirstBufferSizeWithoutALengthDoublesIt) {
  HttpRequest request(Origin() + u"/bytes?size=10240&mode=chunked", nullptr);
  ASSERT_TRUE(request.Send(u"GET", false)) << request.lastError;
  EXPECT_EQ(request.bodyLength, 10240u);
  EXPECT_EQ(request.body.size(), 20480u);
}

TEST_F(HttpRequestWinTest, CharsetChoosesTheDecoding) {
  // The body is "é" in UTF-8: two bytes. Without a UTF-8 charset they are
  // read in the ANSI code page, whatever the prefix's code page is.
  wchar_t ansi[8] = {};
  int ansiLength = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "\xC3\xA9", 2, ansi, 8);
  std::u16string asAnsi = ToUtf16(std::wstring_view(ansi, ansiLength));
  struct Case {
    const char16_t* charset;
    std::u16string text;
  } cases[] = {
      {u"utf-8", u"\u00E9"}, {u"UTF-8", u"\u00E9"}, {u"utf-16", asAnsi}, {u"iso-8859-1", asAnsi}};
  for (const Case& c : cases) {
    HttpRequest request(Origin() + u"/charset?cs=" + c.charset, nullptr);
    ASSERT_TRUE(request.Send(u"GET", false)) << Printable(c.charset);
    EXPECT_EQ(request.charset, c.charset);
    EXPECT_EQ(request.bodyText, c.text) << Printable(c.charset);
  }
}

TEST_F(HttpRequestWinTest, CutShortHtmlIsTriedThreeTimesOnlyWhenFollowingAGet) {
  struct Case {
    const char16_t* verb;
    bool disableRedirects;
    bool sent;
    int hits;
  } cases[] = {
      {u"GET", false, false, 3},
      {u"GET", true, true, 1},
      {u"POST", false, true, 1},
  };
  for (const Case& c : cases) {
    HttpRequest request(Origin() + u"/respond?body=%3Chtml%3E%3Cbody%3Ehalf", nullptr);
    int before = Hits(u"/respond");
    EXPECT_EQ(request.Send(c.verb, c.disableRedirects), c.sent) << Printable(c.verb);
    EXPECT_EQ(Hits(u"/respond") - before, c.hits) << Printable(c.verb) << c.disableRedirects;
    if (!c.sent) {
      EXPECT_EQ(request.lastError, 13u);
    }
    EXPECT_EQ(request.bodyText, u"<html><body>half");
  }
}

TEST_F(HttpRequestWinTest, RequestsThatCannotStartFailWithTheirCodes) {
  HttpRequest empty(u"", nullptr);
  EXPECT_FALSE(empty.Send(u"GET", false));
  EXPECT_EQ(empty.lastError, 3u);
  EXPECT_EQ(empty.sessionHandle, nullptr);

  HttpRequest head(Origin() + u"/echo", nullptr);
  EXPECT_FALSE(head.Send(u"HEAD", false));
  EXPECT_EQ(head.lastError, 87u);
  EXPECT_EQ(head.sessionHandle, nullptr);

  // Path and query reach the 1300 characters of the split buffer.
  HttpRequest longUrl(Origin() + u"/echo?" + std::u16string(1294, u'q'), nullptr);
  EXPECT_FALSE(longUrl.Send(u"GET", false));
  EXPECT_EQ(longUrl.lastError, static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
  HttpRequest fits(Origin() + u"/echo?" + std::u16string(1293, u'q'), nullptr);
  EXPECT_TRUE(fits.Send(u"GET", false)) << fits.lastError;
}

TEST_F(HttpRequestWinTest, NothingListeningFailsAfterThreeAttempts) {
  HttpRequest request(
      u"https://127.0.0.1:" + WidenAscii(std::to_string(FreeLoopbackPort())) + u"/x", nullptr);
  EXPECT_FALSE(request.Send(u"GET", false));
  EXPECT_EQ(request.lastError, static_cast<uint32_t>(ERROR_WINHTTP_CANNOT_CONNECT));
}

TEST_F(HttpRequestWinTest, CertificateForAnotherNameIsRefused) {
  // "127.1" reaches the service on 127.0.0.1, whose certificate does not
  // name it: the engine keeps WinHTTP's full server-certificate check.
  HttpRequest request(
      u"https://127.1:" + WidenAscii(std::to_string(ServicePort("https", "127.0.0.1"))) + u"/echo",
      nullptr);
  EXPECT_FALSE(request.Send(u"GET", true));
  // Windows: ERROR_WINHTTP_SECURE_FAILURE (12175); Wine reports every
  // certificate problem as ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157).
  EXPECT_TRUE(request.lastError == ERROR_WINHTTP_SECURE_FAILURE ||
              request.lastError == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
      << request.lastError;
  EXPECT_TRUE(request.statusCode.empty());
}

TEST_F(HttpRequestWinTest, SilentServerIsBoundedByTheReceiveTimeout) {
  HttpRequest request(Origin() + u"/silent?seconds=20", nullptr);
  request.receiveTimeout = 1000;
  DWORD start = GetTickCount();
  EXPECT_FALSE(request.Send(u"GET", false));
  DWORD elapsed = GetTickCount() - start;
  // Windows reports ERROR_WINHTTP_TIMEOUT; Wine reports the socket's
  // WSAETIMEDOUT (10060), and only honours the receive-response time-out.
  EXPECT_TRUE(request.lastError == ERROR_WINHTTP_TIMEOUT || request.lastError == WSAETIMEDOUT)
      << request.lastError;
  // Three attempts of about a second each, far from the service's 20 s.
  EXPECT_LT(elapsed, 15000u);
}

TEST_F(HttpRequestWinTest, ADrippingBodyEndsItsAttemptsAtTheSlowBodyBound) {
  // 100 bytes every 0.2 s (500 bytes a second) never reaches 64 KiB in a
  // window; the window is cut to 2 s here so that the three attempts take
  // seconds, not minutes: the same rule with the real minute is measured by
  // tools/bench/drip_bench.py.
  HttpRequest request(Origin() + u"/drip?size=200000&interval=0.2&step=100", nullptr);
  request.slowBodyWindowMs = 2000;
  DWORD start = GetTickCount();
  EXPECT_FALSE(request.Send(u"GET", false));
  DWORD elapsed = GetTickCount() - start;
  EXPECT_EQ(request.lastError, 1460u);
  EXPECT_GT(request.bodyLength, 0u);
  EXPECT_LT(request.bodyLength, 200000u);
  // Far from the 400 s the whole body would drip for.
  EXPECT_LT(elapsed, 30000u);
}

TEST_F(HttpRequestWinTest, ABodyCutShortBeforeItsLengthFailsEveryAttempt) {
  // Under Wine a connection closed before the Content-Length ends the body
  // without an error (Windows fails the read); either way the attempt fails.
  HttpRequest request(Origin() + u"/short?size=200000&sent=100000", nullptr);
  EXPECT_FALSE(request.Send(u"GET", false));
  EXPECT_TRUE(request.lastError == 38 || request.lastError == ERROR_WINHTTP_CONNECTION_ERROR)
      << request.lastError;
  EXPECT_LE(request.bodyLength, 100000u);
  EXPECT_EQ(request.contentLength, 200000u);
}

std::atomic<int> dripReports{0};
bool CountDripReports(double) {
  ++dripReports;
  return true;
}

TEST_F(HttpRequestWinTest, AbortFromAnotherThreadEndsADownloadThatIsStillArriving) {
  // 100 bytes every 50 ms: the whole body would take 40 s, longer than the
  // 30 s receive time-out that bounds the wait below.
  constexpr uint32_t kSize = 80000;
  HttpRequest request(Origin() + u"/drip?size=80000&interval=0.05&step=100", CountDripReports);
  dripReports = 0;
  bool sent = true;
  std::thread engine([&] { sent = request.Send(u"GET", false); });
  // The body is arriving once the engine has reported a few chunks.
  DWORD waitStart = GetTickCount();
  while (dripReports < 5 && GetTickCount() - waitStart < 20000)
    Sleep(10);
  DWORD abortedAt = GetTickCount();
  request.Abort();
  engine.join();
  DWORD took = GetTickCount() - abortedAt;
  std::printf("Send returned %lu ms after Abort, with %u of %u bytes\n",
              static_cast<unsigned long>(took), request.bodyLength, kSize);
  EXPECT_GE(dripReports, 5);
  EXPECT_FALSE(sent);
  EXPECT_EQ(request.lastError, static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
  EXPECT_GT(request.bodyLength, 0u);
  EXPECT_LT(request.bodyLength, kSize);
  EXPECT_LT(took, static_cast<DWORD>(request.receiveTimeout));
}

// The service's update mode as the update jobs will meet it: the check
// answer's headers come from the scenario file (re-read per request, with
// {origin} filled in), and the package from the files folder.
TEST_F(HttpRequestWinTest, UpdateServiceAnswersFromItsScenarioAndServesThePackage) {
  FsPath scenario = TestProgram(u"service_scenario.json");
  FsPath package = TestProgram(u"service_files\\vorn_setup.exe");
  std::string previous = ReadWholeFile(scenario);
  MakeDirectory(TestProgram(u"service_files"));
  ASSERT_TRUE(WriteWholeFile(package, std::string("MZ\x90\0package", 11)));
  ASSERT_TRUE(WriteWholeFile(
      scenario, R"({"update.php": {"status": 302, "headers": {"Vorn-Version": "2.0.0.1",)"
                R"( "Location": "{origin}/files/vorn_setup.exe"}},)"
                R"( "update_pepper.php": {"headers": {"Vorn-Flash-Version": "32.0.0.1"}}})"));

  HttpRequest check(Origin() + u"/update.php?switches&version=1.0.0.0", nullptr);
  check.extraHeaders = u"Accept: */*\r\n";
  ASSERT_TRUE(check.Send(u"GET", true)) << check.lastError;
  EXPECT_EQ(check.GetStatusCode(), u"302");
  EXPECT_EQ(check.GetHeaderValue(u"Vorn-Version"), u"2.0.0.1");
  EXPECT_EQ(check.GetLocation(), Origin() + u"/files/vorn_setup.exe");

  HttpRequest flash(ServiceOrigin("127.0.0.2") + u"/update_pepper.php?switches&pepper-version=1",
                    nullptr);
  ASSERT_TRUE(flash.Send(u"GET", true)) << flash.lastError;
  EXPECT_EQ(flash.GetStatusCode(), u"200");
  EXPECT_EQ(flash.GetHeaderValue(u"Vorn-Flash-Version"), u"32.0.0.1");

  HttpRequest download(check.GetLocation(), nullptr);
  ASSERT_TRUE(download.Send(u"GET", false)) << download.lastError;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(download.body.data()), download.bodyLength),
            std::string("MZ\x90\0package", 11));

  DeleteFileW(AsWide(package));
  if (previous.empty()) {
    DeleteFileW(AsWide(scenario));
  } else {
    WriteWholeFile(scenario, previous);
  }
}

TEST_F(HttpRequestWinTest, SavesTheBodyAndReportsAFileThatCannotBeOpened) {
  HttpRequest request(Origin() + u"/bytes?size=70000", nullptr);
  ASSERT_TRUE(request.Send(u"GET", false));
  FsPath path = TestProgram(u"http_request_win_test_body.bin");
  ASSERT_TRUE(request.SaveBodyToFile(path));
  std::string saved = ReadWholeFile(path);
  DeleteFileW(AsWide(path));
  EXPECT_TRUE(saved == std::string(reinterpret_cast<const char*>(request.body.data()), 70000));
  EXPECT_FALSE(request.SaveBodyToFile(TestProgram(u"no_such_dir\\body.bin")));
}

}  // namespace
}  // namespace vorn
