// The request engine driven through a scripted WinHTTP: attempts, proxy
// recovery, request options, response reading and body handling. The same
// logic runs against the real WinHTTP in http_request_win_test.cc.
#include "http/http_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/body_sink.h"
#include "http/reserved_memory.h"
#include "http/winhttp_api_fake.h"
#include "support/testing/testing.h"
#include "support/text.h"

namespace vorn {
namespace {

// The scheme, the port and the query all differ from what a bare http host would give, so a test
// can tell that the secure flag, port 8443 and the path with its query were carried over and not
// defaulted. The tests that need other parts build their own URL.
constexpr char16_t kUrl[] = u"https://127.0.0.1:8443/update.php?switches&lang=de";
constexpr char16_t kProxy[] = u"127.0.0.5:3128";
// A send rule returns this code to make a send fail, and returns 0 to let it through. Tests then
// look for the same value in lastError.
constexpr uint32_t kCannotConnect = 12029;

// The status is stored apart from the header block, because the engine queries the two separately.
// Neither is derived from the other, so a test that writes "404" in the status line must also pass
// u"404" here, or the request will report 200.
FakeResponse Response(std::u16string headers,
                      std::vector<std::string> chunks = {},
                      std::u16string status = u"200") {
  FakeResponse response;
  response.rawHeaders = std::move(headers);
  response.status = std::move(status);
  for (auto& data : chunks)
    response.chunks.push_back({std::move(data), 0});
  return response;
}

// The Content-Length of a header block, 0 when it has none.
size_t AnnouncedLength(const std::u16string& headers) {
  // The search is case-sensitive and wants exactly one space, which suits the header blocks
  // written in these tests. The 12 characters taken after the name hold a ten-digit number and its
  // line end, and stoul stops at the first character that is no digit: "1201\r\n" gives 1201.
  const std::u16string name = u"Content-Length: ";
  size_t at = headers.find(name);
  return at == std::u16string::npos
             ? 0
             : std::stoul(EncodeUtf8(headers.substr(at + name.size(), 12)));
}

// A response whose body comes in chunks of these sizes, each of its own
// letter; `body` receives the whole body.
FakeResponse SizedChunks(std::u16string headers,
                         const std::vector<size_t>& sizes,
                         std::string* body) {
  FakeResponse response = Response(std::move(headers));
  // The string is appended to below, so text left from an earlier use would make the expected body
  // too long.
  body->clear();
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Chunk 0 is filled with 'a', chunk 1 with 'b' and so on. A chunk that is lost, repeated or
    // stored at the wrong offset therefore changes the compared text and not just its length.
    std::string data(sizes[i], static_cast<char>('a' + i));
    *body += data;
    response.chunks.push_back({data, 0});
  }
  return response;
}

// Sends fail unless they go out through `proxy`.
uint32_t OnlyThroughProxy(const FakeWinHttp& fake) {
  // requestProxy is the proxy set on the request handle at the moment of the send. The first send
  // therefore fails when no proxy was configured, and a later one passes once the recovery has put
  // kProxy on the handle.
  return fake.requestProxy == kProxy ? 0 : kCannotConnect;
}

// One entry per send in the order they happened, with an empty string for a send that had no proxy
// on its request. Comparing the whole vector checks the number of sends as well as where each one
// went.
std::vector<std::u16string> SentProxies(const FakeWinHttp& fake) {
  std::vector<std::u16string> proxies;
  for (const FakeSend& send : fake.sends)
    proxies.push_back(send.proxy);
  return proxies;
}

// The pointers refer to elements of the fake's own list. Take them after the last Send of a test
// and use them while that fake is alive.
std::vector<const FakeOption*> OptionsOf(const FakeWinHttp& fake, uint32_t option) {
  std::vector<const FakeOption*> found;
  for (const FakeOption& o : fake.options) {
    if (o.option == option)
      found.push_back(&o);
  }
  return found;
}

// Api() takes no instance, so an engine's calls land in the fake that was constructed last. That
// is why the table-driven tests build a `local` fake for each case before the request and then
// read their results from `local`, while the fixture's `fake` merely lends its scripted response.
class HttpRequestTest : public ::testing::Test {
 protected:
  // A single scripted response also answers repeated receives: several tests Send twice, or run
  // three attempts, against a list of one. A test that needs different answers replaces the list
  // before it sends.
  void SetUp() override { fake.responses = {Response(u"HTTP/1.1 200 OK\r\n\r\n", {"ok"})}; }

  // Every handle Send opened is closed again, and every system string freed.
  void ExpectTidy(const HttpRequest& request) { ExpectTidyIn(fake, request, ""); }
  // Static and given the fake explicitly, so that tests with a `local` fake can use it too. After
  // Send returns, the connection and request handles must be gone, and the session is the one
  // handle that may stay open, for reuse by a later Send.
  static void ExpectTidyIn(const FakeWinHttp& f, const HttpRequest& request, const char* name) {
    EXPECT_EQ(f.OpenHandles(), request.sessionHandle ? 1 : 0) << name;
    EXPECT_EQ(f.badCloses, 0) << name;
    // The user's proxy settings come back from the system as strings the caller has to free.
    // Counting both the unfreed ones and the bad frees catches a leak as well as a string released
    // twice.
    EXPECT_EQ(f.UnfreedStrings(), 0) << name;
    EXPECT_EQ(f.badFrees, 0) << name;
  }

  // As a fixture member it outlives the requests declared in a test body. This order matters,
  // because the destructor of a request still closes its session through the fake.
  FakeWinHttp fake;
};

// Construction copies the URL and sets defaults without touching the system. The first handle is
// opened by Send, so members such as the user agent and the time-outs can still be changed freely
// between the two.
TEST_F(HttpRequestTest, StartsWithTheDocumentedValuesAndOpensNothing) {
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  EXPECT_EQ(request.sessionHandle, nullptr);
  EXPECT_EQ(request.url, kUrl);
  EXPECT_EQ(request.userAgent, u"WinINet Client");
  EXPECT_EQ(request.resolveTimeout, 0);
  EXPECT_EQ(request.connectTimeout, 60000);
  EXPECT_EQ(request.sendTimeout, 30000);
  EXPECT_EQ(request.receiveTimeout, 30000);
  // The body buffer tests false until something has been read into memory. Tests with a body sink
  // rely on this to show that nothing was buffered.
  EXPECT_FALSE(request.body);
  EXPECT_EQ(request.bodyLength, 0u);
  EXPECT_EQ(request.contentLength, 0u);
  EXPECT_EQ(request.lastError, 0u);
  EXPECT_FALSE(request.keepCharset);
  EXPECT_TRUE(request.statusCode.empty());
  EXPECT_EQ(fake.handlesOpened, 0);
}

// The URL is checked before the session is opened, so this failure costs no handle and leaves the
// object without a session.
TEST_F(HttpRequestTest, EmptyUrlFailsWithPathNotFoundAndOpensNoHandle) {
  HttpRequest request(u"", nullptr, FakeWinHttp::Api());
  EXPECT_FALSE(request.Send(u"GET", false));
  EXPECT_EQ(request.lastError, 3u);
  EXPECT_EQ(fake.handlesOpened, 0);
}

// The verb is matched as a whole, ignoring case, and then sent in upper case. "GETX" shows that a
// matching prefix is not enough, and the empty verb is refused like an unknown one.
TEST_F(HttpRequestTest, VerbsAreGetOrPostInAnyCaseAndSentUpperCase) {
  struct Case {
    std::u16string verb;
    bool sent;
    std::u16string onTheWire;
  } cases[] = {{u"GET", true, u"GET"}, {u"get", true, u"GET"}, {u"Post", true, u"POST"},
               {u"HEAD", false, u""},  {u"", false, u""},      {u"GETX", false, u""},
               {u"PUT", false, u""}};
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = {Response(u"HTTP/1.1 200 OK\r\n\r\n", {"ok"})};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    EXPECT_EQ(request.Send(c.verb, true), c.sent) << Printable(c.verb);
    if (c.sent) {
      EXPECT_EQ(local.requestVerb, c.onTheWire) << Printable(c.verb);
    } else {
      EXPECT_EQ(request.lastError, 87u) << Printable(c.verb);
      // A refused verb ends Send before the session is opened, so there is nothing to clean up on
      // this path.
      EXPECT_EQ(local.handlesOpened, 0) << Printable(c.verb);
    }
  }
}

// The session outlives a Send, while the connection and the request belong to a single one. Two
// Sends therefore open 1 + 2 + 2 = 5 handles, of which just the session is still open at the end.
TEST_F(HttpRequestTest, SessionIsOpenedOnceWithTheUserAgentAndReusedByLaterSends) {
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  request.userAgent = u"Vorn test agent";
  request.resolveTimeout = 1;
  request.connectTimeout = 2;
  request.sendTimeout = 3;
  request.receiveTimeout = 4000;
  ASSERT_TRUE(request.Send(u"GET", true));
  ASSERT_TRUE(request.Send(u"GET", true));
  EXPECT_EQ(fake.sessionsOpened, 1);
  EXPECT_EQ(fake.userAgent, u"Vorn test agent");
  EXPECT_EQ(fake.sessionAccessType, winhttp::kAccessTypeDefaultProxy);
  // The time-outs are applied again at each Send, even though the session is reused. A value
  // changed between two Sends therefore counts from the next one.
  EXPECT_EQ(fake.setTimeoutsCalls, 2);
  // The order is resolve, connect, send, receive. The four values differ so that two swapped
  // arguments would show.
  EXPECT_EQ(fake.timeouts, (std::vector<int>{1, 2, 3, 4000}));
  // A silent server is bounded under Wine only by the receive-response
  // time-out, so it follows receiveTimeout too.
  auto responseTimeouts = OptionsOf(fake, winhttp::kOptionReceiveResponseTimeout);
  ASSERT_EQ(responseTimeouts.size(), 2u);
  EXPECT_EQ(responseTimeouts[0]->handleKind, "session");
  EXPECT_EQ(responseTimeouts[0]->number, 4000u);
  EXPECT_EQ(fake.handlesOpened, 5);  // one session, two connections, two requests
  ExpectTidy(request);
}

TEST_F(HttpRequestTest, DestructionClosesTheSession) {
  {
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    ASSERT_TRUE(request.Send(u"GET", false));
    // The inner scope ends the life of the request while the fake can still be asked: the one
    // handle left by Send is the session, and the destructor is what closes it.
    EXPECT_EQ(fake.OpenHandles(), 1);
  }
  EXPECT_EQ(fake.OpenHandles(), 0);
  EXPECT_EQ(fake.badCloses, 0);
}

// The URL decides host, port, path and flags together. A missing port becomes 80 or 443 according
// to the scheme, a missing path becomes "/", and the secure flag is set for https alone. The port
// does not influence the flag.
TEST_F(HttpRequestTest, SplitsTheUrlAndOpensASecureRequestForHttpsOnly) {
  struct Case {
    std::u16string url;
    std::u16string host;
    uint16_t port;
    std::u16string path;
    uint32_t flags;
  } cases[] = {
      {kUrl, u"127.0.0.1", 8443, u"/update.php?switches&lang=de", winhttp::kFlagSecure},
      {u"http://127.0.0.2/a/b.exe", u"127.0.0.2", 80, u"/a/b.exe", 0},
      {u"https://localhost", u"localhost", 443, u"/", winhttp::kFlagSecure},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    // The canned 200 response of the fixture has to be copied, since a new fake starts without
    // one.
    local.responses = fake.responses;
    HttpRequest request(c.url, nullptr, FakeWinHttp::Api());
    ASSERT_TRUE(request.Send(u"GET", false)) << Printable(c.url);
    EXPECT_EQ(request.hostName, c.host) << Printable(c.url);
    EXPECT_EQ(local.connectedHost, c.host) << Printable(c.url);
    EXPECT_EQ(local.connectedPort, c.port) << Printable(c.url);
    EXPECT_EQ(local.requestPath, c.path) << Printable(c.url);
    EXPECT_EQ(local.requestFlags, c.flags) << Printable(c.url);
  }
}

// The slash counts as part of the path: "/" and 1298 letters are 1299 characters, and with the
// terminator they fill the 1300 exactly, while one more letter no longer fits. A query shares the
// path's buffer, so a short path with 1400 characters of query fails too. For the host, 259
// characters and the terminator make 260.
TEST_F(HttpRequestTest, UrlThatDoesNotFitTheSplitBuffersFails) {
  // The path with its query gets 1300 characters including the terminator,
  // the host name 260.
  struct Case {
    std::u16string url;
    bool sent;
  } cases[] = {
      {u"https://127.0.0.1/" + std::u16string(1298, u'a'), true},
      {u"https://127.0.0.1/" + std::u16string(1299, u'a'), false},
      {u"https://127.0.0.1/?" + std::u16string(1400, u'q'), false},
      {u"https://" + std::u16string(259, u'h') + u"/", true},
      {u"https://" + std::u16string(260, u'h') + u"/", false},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = fake.responses;
    HttpRequest request(c.url, nullptr, FakeWinHttp::Api());
    EXPECT_EQ(request.Send(u"GET", false), c.sent) << c.url.size();
    if (!c.sent) {
      EXPECT_EQ(request.lastError, 122u) << c.url.size();
      // The split happens after the session was opened but before the connection, so a URL that is
      // too long leaves the session open for another Send.
      EXPECT_EQ(local.OpenHandles(), 1) << c.url.size();  // the session only
    }
  }
}

// Each case makes one of the three opening calls fail, in the order the engine makes them. What
// was opened before the failing call must be closed again, except the session: a failed connection
// or request leaves it usable, so leftOpen is 1 there and 0 when the session itself could not be
// opened.
TEST_F(HttpRequestTest, HandleFailuresRecordTheSystemCodeAndCloseWhatWasOpened) {
  struct Case {
    const char* handle;
    uint32_t FakeWinHttp::*error;
    uint32_t code;
    int leftOpen;  // the session, once it is open
  } cases[] = {
      {"session", &FakeWinHttp::openError, 12001, 0},
      {"connection", &FakeWinHttp::connectError, 12005, 1},
      {"request", &FakeWinHttp::openRequestError, 8, 1},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    // The table holds a pointer to the member of the fake that carries the error, so one loop body
    // can arm three different failures.
    local.*c.error = c.code;
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    EXPECT_FALSE(request.Send(u"GET", false)) << c.handle;
    EXPECT_EQ(request.lastError, c.code) << c.handle;
    EXPECT_EQ(request.sessionHandle != nullptr, c.leftOpen == 1) << c.handle;
    EXPECT_EQ(local.OpenHandles(), c.leftOpen) << c.handle;
    EXPECT_EQ(local.badCloses, 0) << c.handle;
  }
}

TEST_F(HttpRequestTest, ThreeFailedAttemptsOnOneRequestHandleEndWithTheLastCode) {
  // A failed send runs the proxy recovery, whose own failing call sets the
  // code; a missing response does not.
  const auto refused = [](const FakeWinHttp&) { return kCannotConnect; };
  struct Case {
    const char* name;
    std::function<uint32_t(const FakeWinHttp&)> sendRule;
    std::deque<uint32_t> receiveErrors;
    uint32_t ieConfigError;
    std::u16string configUrl;
    uint32_t proxyForUrlError;
    // The code of the failed send is recorded first and may then be overwritten by the recovery.
    // With no proxy configured 12029 stays; with unreadable settings the same three attempts end
    // with 12178; with a failing script lookup they end with 12167.
    uint32_t code;
    int recoveries;
  } cases[] = {
      {"sends refused, no proxy at all", refused, {}, 0, u"", 0, kCannotConnect, 3},
      {"sends refused, settings unreadable", refused, {}, 12178, u"", 0, 12178, 3},
      {"sends refused, configuration script fails",
       refused,
       {},
       0,
       u"http://127.0.0.1/p.pac",
       12167,
       12167,
       3},
      {"no response comes", nullptr, {12002, 12152, 12002}, 0, u"", 0, 12002, 0},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = fake.responses;
    local.sendRule = c.sendRule;
    local.receiveErrors = c.receiveErrors;
    local.ieConfigError = c.ieConfigError;
    local.ieAutoConfigUrl = c.configUrl;
    local.proxyForUrlError = c.proxyForUrlError;
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    EXPECT_FALSE(request.Send(u"GET", false)) << c.name;
    EXPECT_EQ(request.lastError, c.code) << c.name;
    EXPECT_EQ(local.sends.size(), 3u) << c.name;
    EXPECT_EQ(local.ieConfigQueries, c.recoveries) << c.name;
    // Failed sends and missing responses reuse the request handle, so three attempts still open
    // three handles in all. Only a body that broke off makes the engine open another request.
    EXPECT_EQ(local.handlesOpened, 3) << c.name;  // session, connection, one request
    ExpectTidyIn(local, request, c.name);
  }
}

// A named proxy is put on the request handle without a resend, and the next attempt uses it. One
// of the three attempts is spent on finding the proxy, and the recovered attempt is the first to
// reach the receive call.
TEST_F(HttpRequestTest, FixedProxyFromTheUserSettingsCarriesTheNextAttempt) {
  fake.sendRule = OnlyThroughProxy;
  fake.ieProxy = kProxy;
  fake.ieBypass = u"<local>;*.example";
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", true));
  // The first attempt fails without a resend; the second goes out through
  // the proxy that stayed on the request handle.
  EXPECT_EQ(SentProxies(fake), (std::vector<std::u16string>{u"", kProxy}));
  EXPECT_EQ(fake.receives, 1);
  // No script URL is configured, so the fixed proxy is taken straight from the settings without
  // asking the system to evaluate anything.
  EXPECT_TRUE(fake.proxyForUrlQueries.empty());
  auto proxies = OptionsOf(fake, winhttp::kOptionProxy);
  ASSERT_EQ(proxies.size(), 1u);
  EXPECT_EQ(proxies[0]->handleKind, "request");
  EXPECT_EQ(proxies[0]->accessType, winhttp::kAccessTypeNamedProxy);
  // The bypass list is passed on as the user wrote it. Dropping it would send hosts through the
  // proxy that the user had excluded.
  EXPECT_EQ(proxies[0]->bypass, u"<local>;*.example");
  ExpectTidy(request);
}

// The recovery runs again after the second and third failure but leaves the proxy in place, so the
// sends go "", kProxy, kProxy. Its own calls succeed, which is why lastError keeps the code of the
// send.
TEST_F(HttpRequestTest, FixedProxyStaysSetForEveryLaterAttempt) {
  fake.sendRule = [](const FakeWinHttp&) { return kCannotConnect; };
  fake.ieProxy = kProxy;
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  EXPECT_FALSE(request.Send(u"GET", false));
  EXPECT_EQ(SentProxies(fake), (std::vector<std::u16string>{u"", kProxy, kProxy}));
  EXPECT_EQ(request.lastError, kCannotConnect);
  ExpectTidy(request);
}

// A script answer is used at once: the request is sent again in the same attempt, so this route
// costs no attempt, unlike the fixed proxy. The script is asked about the full request URL and its
// own address is passed separately.
TEST_F(HttpRequestTest, AutomaticConfigurationUrlResendsWithinTheSameAttempt) {
  fake.sendRule = OnlyThroughProxy;
  fake.ieAutoConfigUrl = u"http://127.0.0.1:8080/proxy.pac";
  fake.ieProxy = u"127.0.0.9:1";  // the configuration URL wins over it
  fake.pacProxy = kProxy;
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", false));
  EXPECT_EQ(SentProxies(fake), (std::vector<std::u16string>{u"", kProxy}));
  EXPECT_EQ(fake.receives, 1);
  ASSERT_EQ(fake.proxyForUrlQueries.size(), 1u);
  EXPECT_EQ(fake.proxyForUrlQueries[0], kUrl);
  EXPECT_EQ(fake.proxyForUrlConfigUrl, u"http://127.0.0.1:8080/proxy.pac");
  EXPECT_EQ(fake.proxyForUrlFlags, 3u);
  EXPECT_EQ(fake.proxyForUrlDetectFlags, 1u);
  // The script is fetched without the user's logon.
  EXPECT_FALSE(fake.proxyForUrlAutoLogon);
  // lastError is not cleared by a later success. A caller has to go by the return value of Send,
  // and read lastError only after it returned false.
  EXPECT_EQ(request.lastError, kCannotConnect);  // recorded by the first send
  ExpectTidy(request);
}

// Lookup and fallback work in sequence: detection and the script URL are asked for in one lookup,
// and when that yields nothing the named proxy is set for the next attempt. With detection alone
// the flags are 1, with a script URL as well they are 3, and in both cases the detection flags are
// 3, one bit for each method.
TEST_F(HttpRequestTest, AutomaticDetectionAsksTheNetworkByDhcpAndDns) {
  const struct Case {
    const char* name;
    bool autoDetect;
    const char16_t* configUrl;
    const char16_t* namedProxy;
    uint32_t proxyForUrlError;
    std::vector<std::u16string> sentThrough;
    size_t lookups;
    uint32_t flags, detectFlags;
  } cases[] = {
      // Detection finds the network's proxy script: sent again at once.
      {"detected", true, u"", u"", 0, {u"", kProxy}, 1, 1, 3},
      // With a script URL too, both are asked for.
      {"detected and script URL", true, u"http://127.0.0.1:8080/proxy.pac", u"", 0,
       {u"", kProxy}, 1, 3, 3},
      // Nothing to detect: the named proxy carries the next attempt.
      {"nothing detected, named proxy", true, u"", u"127.0.0.7:3128", 12180,
       {u"", u"127.0.0.7:3128"}, 1, 1, 3},
      // Without the flag, no detection.
      {"flag not set, named proxy", false, u"", u"127.0.0.7:3128", 0, {u"", u"127.0.0.7:3128"},
       0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWinHttp local;
    // Any proxy lets the send pass, since the cases end on two different ones. An empty proxy is
    // the direct first send and fails.
    local.sendRule = [](const FakeWinHttp& f) {
      return f.requestProxy.empty() ? kCannotConnect : 0u;
    };
    local.responses = {Response(u"HTTP/1.1 200 OK\r\n\r\n", {"ok"})};
    local.ieAutoDetect = c.autoDetect;
    local.ieAutoConfigUrl = c.configUrl;
    local.ieProxy = c.namedProxy;
    local.pacProxy = kProxy;
    local.proxyForUrlError = c.proxyForUrlError;
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    ASSERT_TRUE(request.Send(u"GET", false));
    EXPECT_EQ(SentProxies(local), c.sentThrough);
    EXPECT_EQ(local.proxyForUrlQueries.size(), c.lookups);
    // Without a lookup the fake has recorded no flags, so there is nothing to compare in the last
    // case.
    if (c.lookups != 0) {
      EXPECT_EQ(local.proxyForUrlFlags, c.flags);
      EXPECT_EQ(local.proxyForUrlDetectFlags, c.detectFlags);
    }
    // In the third case the lookup fails with 12180, yet the code of the first send stays. Finding
    // nothing to detect is an ordinary outcome and not an error to report, as long as no script
    // URL was given.
    EXPECT_EQ(request.lastError, kCannotConnect);  // the first send's, not the lookup's
  }
}

// A 407 is answered by setting credentials on the request and sending it again within the attempt.
// The engine picks Negotiate first and NTLM second from the schemes offered, and it does so once:
// in "asks twice" the second 407 becomes the response and the scripted 200 is not reached.
TEST_F(HttpRequestTest, ProxyAskingForCredentialsGetsTheUsersOwnOncePerAttempt) {
  const uint32_t negotiate = winhttp::kAuthSchemeNegotiate, ntlm = winhttp::kAuthSchemeNtlm;
  const uint32_t basic = 0x1, digest = 0x8;
  const struct Case {
    const char* name;
    std::vector<const char16_t*> statuses;  // of successive responses
    uint32_t supported;
    uint32_t target;
    size_t sends;
    // Empty where the challenge must stay unanswered. Basic and Digest need a user name and
    // password, which the user's logon cannot supply, so offering just these gives one send and a
    // status of 407.
    std::vector<uint32_t> schemes;  // given with no user name or password
    const char16_t* status;         // the response read
  } cases[] = {
      {"negotiate preferred", {u"407", u"200"}, negotiate | ntlm | basic, 1, 2, {negotiate},
       u"200"},
      {"ntlm", {u"407", u"200"}, ntlm | basic, 1, 2, {ntlm}, u"200"},
      // Nothing the user's own credentials can answer: the 407 stands.
      {"basic only", {u"407", u"200"}, basic | digest, 1, 1, {}, u"407"},
      // A server's 401 is not the proxy's question.
      {"server target", {u"407", u"200"}, negotiate, 0, 1, {}, u"407"},
      // Once per attempt: a second 407 is the response.
      {"asks twice", {u"407", u"407", u"200"}, negotiate, 1, 2, {negotiate}, u"407"},
      {"no challenge", {u"200"}, negotiate, 1, 1, {}, u"200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWinHttp local;
    for (const char16_t* status : c.statuses) {
      local.responses.push_back(
          Response(std::u16string(u"HTTP/1.1 ") + status + u" X\r\n\r\n", {"body"}));
      // Response() filled in its default of 200, so the status has to be set to match the header
      // block just built.
      local.responses.back().status = status;
    }
    local.authSupported = c.supported;
    // The proxy must be known to have carried the request, or the engine would leave the 407 alone
    // whatever the schemes are.
    local.authTarget = c.target;
    // The machine's proxy carries the request.
    local.defaultAccessType = winhttp::kAccessTypeNamedProxy;
    local.defaultProxy = kProxy;
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    // A 407 that is not answered still makes Send succeed, because it is a complete response. The
    // caller learns about it from statusCode.
    ASSERT_TRUE(request.Send(u"GET", false));
    EXPECT_EQ(local.sends.size(), c.sends);
    std::vector<uint32_t> schemes;
    for (const auto& given : local.credentials) {
      EXPECT_EQ(given.target, winhttp::kAuthTargetProxy);
      // Neither a name nor a password is given, which tells WinHTTP to use the logon of the
      // current user. An empty string in their place would be something else.
      EXPECT_FALSE(given.userName);
      EXPECT_FALSE(given.password);
      schemes.push_back(given.scheme);
    }
    EXPECT_EQ(schemes, c.schemes);
    EXPECT_EQ(request.statusCode, c.status);
  }
}

// The user's logon goes only to a proxy the request went through: a 407 on
// a request that went out directly comes from the server itself (any host,
// or one a download was redirected to) and stands as the response.
TEST_F(HttpRequestTest, OnlyAProxyTheRequestWentThroughGetsTheUsersCredentials) {
  constexpr uint32_t kNamed = winhttp::kAccessTypeNamedProxy;
  constexpr uint32_t kDirect = winhttp::kAccessTypeNoProxy;
  const struct Case {
    const char* name;
    const char16_t* callerProxy;   // proxyServer
    uint32_t machineAccess;        // the machine's setting
    const char16_t* machineProxy;
    const char16_t* machineBypass;
    const char16_t* userProxy;     // the user's settings, for the recovery
    const char16_t* redirectedTo;  // where followed redirects took the request
    bool answered;
  } cases[] = {
      {"no proxy anywhere", u"", kDirect, u"", u"", u"", u"", false},
      {"the caller's proxy", kProxy, kDirect, u"", u"", u"", u"", true},
      {"the machine's proxy", u"", kNamed, kProxy, u"", u"", u"", true},
      {"the machine's proxy, host bypassed", u"", kNamed, kProxy, u"example.org;127.0.0.*", u"",
       u"", false},
      {"the machine's proxy, redirected to a bypassed host", u"", kNamed, kProxy, u"<local>", u"",
       u"https://mirror/p.exe", false},
      {"the machine's proxy, redirected to a proxied host", u"", kNamed, kProxy, u"<local>", u"",
       u"https://mirror.example/p.exe", true},
      {"the user's fixed proxy, recovered", u"", kDirect, u"", u"", kProxy, u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWinHttp local;
    local.responses = {Response(u"HTTP/1.1 407 X\r\n\r\n", {"who"}, u"407"),
                       Response(u"HTTP/1.1 200 OK\r\n\r\n", {"ok"})};
    local.authSupported = winhttp::kAuthSchemeNtlm;
    local.defaultAccessType = c.machineAccess;
    local.defaultProxy = c.machineProxy;
    local.defaultBypass = c.machineBypass;
    local.redirectedUrl = c.redirectedTo;
    local.ieProxy = c.userProxy;
    // This case needs a failed send to start with. Attempt one goes out directly and fails,
    // attempt two goes through the recovered proxy, gets the 407, is given credentials and is sent
    // again. That makes two receives, as in the other answered cases.
    if (c.userProxy[0] != 0) {
      // The direct send fails, and the recovery's proxy carries the next attempt.
      local.sendRule = OnlyThroughProxy;
    }
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    request.proxyServer = c.callerProxy;
    ASSERT_TRUE(request.Send(u"GET", false));
    EXPECT_EQ(local.credentials.size(), c.answered ? 1u : 0u);
    // An answered challenge is read and followed by a second response, while an unanswered one is
    // the single response of the Send.
    EXPECT_EQ(local.receives, c.answered ? 2 : 1);
    EXPECT_EQ(request.statusCode, c.answered ? u"200" : u"407");
    ExpectTidyIn(local, request, c.name);
  }
}

// What the script decided for this request overrides the machine's setting. Judging by the
// machine's proxy alone would hand the user's logon to whatever server answered the direct
// request.
TEST_F(HttpRequestTest, AProxyScriptThatSaysDirectLeavesTheServersQuestionUnanswered) {
  // The machine names a proxy, but the recovery's script sent this request
  // directly.
  fake.defaultAccessType = winhttp::kAccessTypeNamedProxy;
  fake.defaultProxy = kProxy;
  fake.ieAutoConfigUrl = u"https://127.0.0.1:8080/proxy.pac";
  fake.pacAccessType = winhttp::kAccessTypeNoProxy;
  fake.pacProxy = u"";
  // The fake records a send before it asks the rule, so the count is 1 during the first send. That
  // one fails and starts the recovery, and the direct resend then passes.
  fake.sendRule = [](const FakeWinHttp& f) { return f.sends.size() == 1 ? kCannotConnect : 0u; };
  fake.responses = {Response(u"HTTP/1.1 407 X\r\n\r\n", {"who"}, u"407"),
                    Response(u"HTTP/1.1 200 OK\r\n\r\n", {"ok"})};
  fake.authSupported = winhttp::kAuthSchemeNegotiate;
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", false));
  EXPECT_EQ(fake.proxyForUrlQueries.size(), 1u);
  EXPECT_TRUE(fake.credentials.empty());
  EXPECT_EQ(request.statusCode, u"407");
  ExpectTidy(request);
}

// Two missing responses and then a good one give three attempts. The policy is set again in each
// of them, even though they share a request handle, so it does not depend on what an earlier
// attempt managed to set.
TEST_F(HttpRequestTest, EveryAttemptForbidsAutomaticLogonToServers) {
  fake.receiveErrors = {12002, 12002, 0};
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", true));
  auto policies = OptionsOf(fake, winhttp::kOptionAutologonPolicy);
  ASSERT_EQ(policies.size(), 3u);
  for (const FakeOption* policy : policies) {
    EXPECT_EQ(policy->handleKind, "request");
    EXPECT_EQ(policy->number, winhttp::kAutologonSecurityLevelHigh);
  }
}

// The attempts share one request handle, so the same lines are added to it three times, with the
// same modifier for headers and cookies. The cookies are kept as a bare list in the member, and
// the engine puts "Cookie: " in front of it.
TEST_F(HttpRequestTest, ExtraHeadersAndCookiesAreAddedOnEveryAttemptWithCoalescing) {
  fake.receiveErrors = {12002, 12002, 0};
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  request.extraHeaders = u"Accept: */*\r\n";
  request.requestCookies = u"sid=1; theme=dark";
  ASSERT_TRUE(request.Send(u"GET", true));
  // Three attempts with two additions each. Within an attempt the extra headers come first, at the
  // even indices, and the cookies follow at the odd ones.
  ASSERT_EQ(fake.headersAdded.size(), 6u);
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(fake.headersAdded[i].text, u"Accept: */*\r\n") << i;
    EXPECT_EQ(fake.headersAdded[i + 1].text, u"Cookie: sid=1; theme=dark") << i;
    EXPECT_EQ(fake.headersAdded[i].modifiers, 0x01000000u) << i;
    EXPECT_EQ(fake.headersAdded[i + 1].modifiers, 0x01000000u) << i;
  }
  EXPECT_EQ(fake.sends.size(), 3u);
}

// Headers and options are best effort. Their errors are written to lastError, where the later
// 12018 replaces the earlier 87, but the request is still sent and Send returns true.
TEST_F(HttpRequestTest, RefusedRequestOptionsAreRecordedAndTheAttemptGoesOn) {
  fake.addHeadersError = 87;
  fake.setOptionError = 12018;
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  request.extraHeaders = u"Accept: */*\r\n";
  request.proxyServer = kProxy;
  ASSERT_TRUE(request.Send(u"GET", true));
  EXPECT_EQ(request.lastError, 12018u);
  EXPECT_EQ(fake.sends.size(), 1u);
}

// A password without a user name is ignored, and a user name without a password sets just the
// name. The options are compared as a whole list, so their order counts as well: proxy, name,
// password, and the logon policy after them.
TEST_F(HttpRequestTest, ExplicitProxyAndItsCredentialsGoOnTheRequestHandle) {
  struct Case {
    std::u16string user, password;
    std::vector<uint32_t> options;
  } cases[] = {
      {u"", u"", {winhttp::kOptionProxy}},
      {u"", u"secret", {winhttp::kOptionProxy}},
      {u"bob", u"", {winhttp::kOptionProxy, winhttp::kOptionProxyUsername}},
      {u"bob",
       u"secret",
       {winhttp::kOptionProxy, winhttp::kOptionProxyUsername, winhttp::kOptionProxyPassword}},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = fake.responses;
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    // A receive time-out of 0 also suppresses the receive-response option on the session. Without
    // this line that option would stand at index 0 and shift the ones checked below.
    request.receiveTimeout = 0;  // no session option in the way
    request.proxyServer = kProxy;
    request.proxyUserName = c.user;
    request.proxyPassword = c.password;
    ASSERT_TRUE(request.Send(u"GET", false));
    std::vector<uint32_t> seen;
    for (const FakeOption& o : local.options)
      seen.push_back(o.option);
    std::vector<uint32_t> expected = c.options;
    expected.push_back(winhttp::kOptionAutologonPolicy);
    EXPECT_EQ(seen, expected) << Printable(c.user) << "/" << Printable(c.password);
    EXPECT_EQ(local.options[0].text, kProxy);
    EXPECT_EQ(local.options[0].accessType, winhttp::kAccessTypeNamedProxy);
    EXPECT_EQ(local.options[0].bypass, u"");
    if (c.options.size() > 1) {
      EXPECT_EQ(local.options[1].text, u"bob");
      // Lengths are given in bytes of UTF-16: "bob" has three characters of two bytes each, and
      // "secret" below has six, which makes 12.
      EXPECT_EQ(local.options[1].length, 6u);  // bytes, no terminator
    }
    if (c.options.size() > 2) {
      EXPECT_EQ(local.options[2].text, u"secret");
      EXPECT_EQ(local.options[2].length, 12u);
    }
  }
}

// The proxy is copied into a buffer of 260 characters including its terminator, so 259 of the 300
// letters remain. The cut is silent: Send succeeds and reports nothing about it.
TEST_F(HttpRequestTest, OverlongProxyServerIsCutToItsBufferNotOverrun) {
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  request.proxyServer = std::u16string(300, u'p');
  ASSERT_TRUE(request.Send(u"GET", false));
  auto proxies = OptionsOf(fake, winhttp::kOptionProxy);
  ASSERT_EQ(proxies.size(), 1u);
  EXPECT_EQ(proxies[0]->text, std::u16string(259, u'p'));
}

// Redirects are followed unless the caller asks otherwise, and in that case the option is not
// touched at all. It is set on the request handle and not on the session, so one Send cannot
// change the next.
TEST_F(HttpRequestTest, DisablingRedirectsSetsTheFeatureOptionOnTheRequest) {
  for (bool disable : {true, false}) {
    FakeWinHttp local;
    local.responses = fake.responses;
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    ASSERT_TRUE(request.Send(u"GET", disable));
    auto features = OptionsOf(local, winhttp::kOptionDisableFeature);
    ASSERT_EQ(features.size(), disable ? 1u : 0u);
    if (disable) {
      EXPECT_EQ(features[0]->handleKind, "request");
      EXPECT_EQ(features[0]->number, winhttp::kDisableRedirects);
      EXPECT_EQ(features[0]->length, 4u);
    }
  }
}

// The length is announced with the send and the bytes are handed over in a separate write. The
// buffer and requestBodyLength are set independently, and the caller has to keep them in
// agreement.
TEST_F(HttpRequestTest, RequestBodyIsAnnouncedAndWrittenAndAWriteFailureGoesOn) {
  for (uint32_t writeError : {0u, 12030u}) {
    FakeWinHttp local;
    local.responses = fake.responses;
    local.writeDataError = writeError;
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    ASSERT_TRUE(request.requestBody.Assign("a=1&b=2", 7));
    request.requestBodyLength = 7;
    ASSERT_TRUE(request.Send(u"POST", false)) << writeError;
    ASSERT_EQ(local.sends.size(), 1u);
    EXPECT_EQ(local.sends[0].totalLength, 7u);
    ASSERT_EQ(local.writes.size(), 1u);
    EXPECT_EQ(local.writes[0].first, 7u);
    // With 12030 the write has failed and the code is recorded, yet the response is still read and
    // Send returns true. With 0 nothing is recorded.
    EXPECT_EQ(request.lastError, writeError);
  }
}

// The fields are found by searching the whole header block without regard to letter case, and the
// first match counts. "location:" therefore also matches at the end of a longer header name. A
// value runs up to the line feed, so an empty Location yields the carriage return that ends its
// line.
TEST_F(HttpRequestTest, HeaderFieldsComeFromTheirPatterns) {
  struct Case {
    const char* name;
    std::u16string headers;
    std::u16string charset;
    uint32_t contentLength;
    std::u16string location;
  } cases[] = {
      {"charset in Content-Type keeps its case",
       u"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 2\r\n\r\n",
       u"UTF-8", 2, u""},
      {"Content-Location before Location wins",
       u"HTTP/1.1 302 Found\r\nContent-Location: /a\r\nLocation: /b\r\n\r\n", u"", 0, u"/a"},
      {"a custom header ending in Location wins too",
       u"HTTP/1.1 302 Found\r\nVorn-Location: https://x/p.exe\r\nLocation: /b\r\n\r\n", u"", 0,
       u"https://x/p.exe"},
      {"an empty Location gives the carriage return",
       u"HTTP/1.1 302 Found\r\nLocation:\r\nServer: t\r\n\r\n", u"", 0, u"\r"},
      {"Content-Length needs exactly one space", u"HTTP/1.1 200 OK\r\nContent-Length:  7\r\n\r\n",
       u"", 0, u""},
      {"Content-Length beyond 32 bits saturates",
       u"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", u"", 2147483647, u""},
      {"blanks after Location: are skipped",
       u"HTTP/1.1 301 Moved\r\nlocation: \t https://127.0.0.1/x\r\n\r\n", u"", 0,
       u"https://127.0.0.1/x"},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = {Response(c.headers, {"ok"})};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    // A two-byte body completes only where no longer length was announced.
    EXPECT_EQ(request.Send(u"GET", true), c.contentLength <= 2) << c.name;
    EXPECT_EQ(request.rawHeaders, c.headers) << c.name;
    EXPECT_EQ(request.charset, c.charset) << c.name;
    EXPECT_EQ(request.contentLength, c.contentLength) << c.name;
    EXPECT_EQ(request.location, c.location) << c.name;
  }
}

// The response names utf-8, and the two bytes would be a single character in it. Because the
// caller's charset is kept, each byte becomes a character of its own.
TEST_F(HttpRequestTest, KeepCharsetLeavesTheCallersCharsetAlone) {
  fake.responses = {Response(u"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n",
                             {"\xC3\xA9"})};
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  request.charset = u"windows-1252";
  request.keepCharset = true;
  ASSERT_TRUE(request.Send(u"GET", false));
  EXPECT_EQ(request.charset, u"windows-1252");
  EXPECT_EQ(request.bodyText, u"\u00C3\u00A9");  // decoded with the ANSI code page
}

// Within a response a repeated cookie is taken once, and the pairs are joined with "; ". The
// result is appended to what earlier responses left, with a closing semicolon and no space, so
// "a=1; b=2;" and "c=3;" become "a=1; b=2;c=3;". A response without cookies changes nothing.
TEST_F(HttpRequestTest, CookiesAccumulateAcrossResponses) {
  fake.responses = {
      Response(u"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nSet-Cookie: a=1\r\n\r\n",
               {"x"}),
      Response(u"HTTP/1.1 200 OK\r\nSet-Cookie: c=3\r\n\r\n", {"y"}),
      Response(u"HTTP/1.1 200 OK\r\n\r\n", {"z"}),
  };
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", true));
  EXPECT_EQ(request.receivedCookies, u"a=1; b=2;");
  ASSERT_TRUE(request.Send(u"GET", true));
  EXPECT_EQ(request.receivedCookies, u"a=1; b=2;c=3;");
  ASSERT_TRUE(request.Send(u"GET", true));
  EXPECT_EQ(request.receivedCookies, u"a=1; b=2;c=3;");
}

// Fields are overwritten when a response supplies them and are not reset in between, so the object
// can show the location of an older response beside the status of the newest. Callers that reuse
// an object have to allow for that.
TEST_F(HttpRequestTest, LaterResponseKeepsFieldsItDoesNotSupply) {
  fake.responses = {
      Response(u"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 2\r\n"
               u"Content-Type: text/plain; charset=utf-8\r\n\r\n",
               {"ok"}, u"302"),
      Response(u"HTTP/1.1 404 Not Found\r\n\r\n", {"gone"}, u"404"),
  };
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", true));
  ASSERT_TRUE(request.Send(u"GET", true));
  EXPECT_EQ(request.GetStatusCode(), u"404");
  EXPECT_EQ(request.GetLocation(), u"/next");
  // The 2 is left over from the first response. It does not limit or fail the second one, whose
  // four bytes are read completely because that response announces no length itself.
  EXPECT_EQ(request.contentLength, 2u);
  EXPECT_EQ(request.charset, u"utf-8");
  EXPECT_EQ(request.bodyText, u"gone");
}

// Both queries fail on a response that otherwise arrives normally. The members keep what they held
// before Send, and nothing is parsed from the old header text in their place.
TEST_F(HttpRequestTest, FailedHeaderAndStatusQueriesLeaveTheFieldsAndTheAttemptGoesOn) {
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  request.rawHeaders = u"earlier";
  request.statusCode = u"201";
  request.location = u"/kept";
  fake.responses[0].hasHeaders = false;
  fake.responses[0].hasStatus = false;
  ASSERT_TRUE(request.Send(u"GET", false));
  EXPECT_EQ(request.rawHeaders, u"earlier");
  EXPECT_EQ(request.statusCode, u"201");
  EXPECT_EQ(request.location, u"/kept");
  EXPECT_EQ(request.bodyText, u"ok");
}

// Success of Send means that a response was read to its end and says nothing about the status. An
// error page is therefore not tried again, as the single send shows.
TEST_F(HttpRequestTest, ErrorStatusesAreCompleteResponses) {
  for (std::u16string status : {u"404", u"500", u"304"}) {
    FakeWinHttp local;
    local.responses = {Response(u"HTTP/1.1 " + status + u" X\r\n\r\n", {"page"}, status)};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    EXPECT_TRUE(request.Send(u"GET", false)) << Printable(status);
    EXPECT_EQ(request.GetStatusCode(), status);
    EXPECT_EQ(local.sends.size(), 1u);
  }
}

// Names are compared without regard to case and the first of several equal headers wins, so "9.9"
// is not returned. A missing header gives an empty string, whereas a header without a value gives
// the carriage return, so the two can be told apart.
TEST_F(HttpRequestTest, GetHeaderValueReturnsTheFirstValueOfTheNamedHeader) {
  fake.responses = {Response(
      u"HTTP/1.1 200 OK\r\nVorn-Version: 2.0.0.1\r\nvorn-location:  https://127.0.0.1/p.exe\r\n"
      u"Vorn-Version: 9.9\r\nX-Empty:\r\n\r\n",
      {"x"})};
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", true));
  struct Case {
    std::u16string name, value;
  } cases[] = {
      {u"Vorn-Version", u"2.0.0.1"},
      {u"VORN-LOCATION", u"https://127.0.0.1/p.exe"},
      {u"Vorn-Flash-Version", u""},
      {u"X-Empty", u"\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request.GetHeaderValue(c.name), c.value) << Printable(c.name);
  }
}

// The buffer grows when the data and one zero byte no longer fit. 10239 bytes need 10240 and fit;
// 10240 bytes need 10241 and double it. 50000 bytes go through 20480 and 40960 to 81920. With an
// announced 20000 the start is 20001, and 25000 bytes double that to 40002.
TEST_F(HttpRequestTest, BodyBufferStartsAt10240AndDoublesWithAZeroByteAfterTheData) {
  struct Case {
    const char* name;
    std::u16string headers;
    std::vector<size_t> chunkSizes;
    size_t bufferSize;
  } cases[] = {
      {"empty body", u"HTTP/1.1 200 OK\r\n\r\n", {}, 10240},
      {"10239 bytes fit with their zero", u"HTTP/1.1 200 OK\r\n\r\n", {10239}, 10240},
      {"exactly 10240 bytes double the buffer", u"HTTP/1.1 200 OK\r\n\r\n", {10240}, 20480},
      {"10240 bytes in two chunks", u"HTTP/1.1 200 OK\r\n\r\n", {5120, 5120}, 20480},
      {"50000 bytes double three times", u"HTTP/1.1 200 OK\r\n\r\n", {30000, 20000}, 81920},
      // A plausible Content-Length sizes the buffer for the data and one zero.
      {"Content-Length 10240", u"HTTP/1.1 200 OK\r\nContent-Length: 10240\r\n\r\n", {10240}, 10241},
      {"Content-Length 50000",
       u"HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n",
       {30000, 20000},
       50001},
      {"small Content-Length keeps the first size",
       u"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
       {100},
       10240},
      {"a short Content-Length doubles from its size",
       u"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n",
       {20000, 5000},
       40002},
      {"an implausible Content-Length is not trusted",
       u"HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n",
       {10240},
       20480},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    std::string expected;
    local.responses = {SizedChunks(c.headers, c.chunkSizes, &expected)};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    // A body shorter than its announced length fails its attempts, and the
    // last one's bytes stay.
    EXPECT_EQ(request.Send(u"GET", false), expected.size() >= AnnouncedLength(c.headers))
        << c.name;
    EXPECT_EQ(request.bodyLength, expected.size()) << c.name;
    ASSERT_EQ(request.body.size(), c.bufferSize) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.body.data()), expected.size()),
              expected)
        << c.name;
    // The rest of the buffer has to be zero up to its end, not merely the one byte behind the
    // data.
    size_t zeros = 0;
    for (size_t i = expected.size(); i < request.body.size(); ++i) {
      zeros += request.body.data()[i] == 0;
    }
    EXPECT_EQ(zeros, c.bufferSize - expected.size()) << c.name;
  }
}

TEST_F(HttpRequestTest, ALyingContentLengthCommitsMemoryOnlyForTheBytesThatArrive) {
  // The memory the body buffer holds, against the bytes the server sent: at
  // most twice those (and their zero byte), and never less than the first
  // buffer, whatever the server announced.
  struct Case {
    // The announced length may reserve address space, but memory is committed as bytes arrive. For
    // 70000 bytes the limit checked is 2 * 70001 = 140002 plus one page, although a gigabyte was
    // announced. For ten bytes the initial buffer size and one page apply.
    const char* name;
    const char16_t* length;
    std::vector<size_t> chunkSizes;
  } cases[] = {
      {"a gigabyte announced, ten bytes sent", u"1000000000", {10}},
      {"a gigabyte announced, 300000 bytes sent", u"1000000000", std::vector<size_t>(10, 30000)},
      {"the bound announced, 70000 bytes sent", u"1073741824", std::vector<size_t>(7, 10000)},
      {"beyond the bound, ten bytes sent", u"2147483647", {10}},
      {"an honest length", u"300000", std::vector<size_t>(10, 30000)},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    std::string expected;
    local.responses = {
        SizedChunks(u"HTTP/1.1 200 OK\r\nContent-Length: " + std::u16string(c.length) + u"\r\n\r\n",
                    c.chunkSizes, &expected)};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    // Short bodies fail their attempts; the last one's bytes stay.
    EXPECT_EQ(request.Send(u"GET", false),
              expected.size() == std::stoul(EncodeUtf8(c.length)))
        << c.name;
    ASSERT_EQ(request.bodyLength, expected.size()) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.body.data()), expected.size()),
              expected)
        << c.name;
    // The zero byte behind the data has to lie in committed memory too, or this read itself would
    // fault.
    EXPECT_EQ(request.body.data()[expected.size()], 0) << c.name;
    size_t sent = expected.size() + 1;
    size_t committed = request.body.committed();
    std::printf("%s: %zu bytes committed\n", c.name, committed);
    // The extra page allows for rounding, since the system commits memory in whole pages.
    EXPECT_LE(committed,
              std::max<size_t>(kInitialBodyBufferSize, 2 * sent) + reserved_memory::PageSize())
        << c.name;
  }
}

// The callback receives nothing but the progress value, so it has no way to reach an object of the
// test. The list is shared between tests for that reason, and a test that reads it must clear it
// first.
std::vector<double> progressSeen;
bool RecordProgress(double progress) {
  progressSeen.push_back(progress);
  return false;  // ignored by the engine
}

// Progress is reported after the size of a chunk is known and before the chunk is read, so three
// chunks give 0, 40 and 80. The remaining two reports of 100 come once the body has ended.
TEST_F(HttpRequestTest, ProgressIsReportedPerChunkAndTwiceAtTheEnd) {
  progressSeen.clear();
  fake.responses = {
      Response(u"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n",
               {std::string(400, 'a'), std::string(400, 'b'), std::string(200, 'c')})};
  HttpRequest request(kUrl, RecordProgress, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", false));
  EXPECT_EQ(progressSeen, (std::vector<double>{0, 40, 80, 100, 100}));
  EXPECT_EQ(request.bodyLength, 1000u);
}

// A percentage needs a total, and a chunked body has none. The callback is then not called at all,
// not even at the end, and 400 + 700 bytes still arrive.
TEST_F(HttpRequestTest, NoContentLengthMeansNoProgressButTheWholeBody) {
  progressSeen.clear();
  fake.responses = {Response(u"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                             {std::string(400, 'a'), std::string(700, 'b')})};
  HttpRequest request(kUrl, RecordProgress, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", false));
  EXPECT_TRUE(progressSeen.empty());
  EXPECT_EQ(request.bodyLength, 1100u);
}

TEST_F(HttpRequestTest, ABodyThatBreaksOrEndsEarlyFailsItsAttemptAndKeepsItsBytes) {
  // On Windows a reset or the receive time-out fails the availability query
  // or the read (12002, 12030) in the middle of a body; under Wine a
  // connection that closes early ends the body without an error. Neither
  // is the body's end.
  struct Case {
    const char* name;
    const char16_t* headers;
    // Chunks are counted from 0, and -1 means no failure. A 2 in either column lets "abc" and
    // "def" through and breaks off before "ghi".
    int failQueryAtChunk;
    int failReadAtChunk;
    uint32_t error;
  } cases[] = {
      {"query fails", u"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", 2, -1, 12002},
      {"query fails without a length", u"HTTP/1.1 200 OK\r\n\r\n", 2, -1, 12002},
      {"read fails", u"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", -1, 2, 12030},
      {"read fails in a chunked body",
       u"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", -1, 2, 12030},
      {"ends before its length", u"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", -1, -1, 38},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    FakeResponse response = Response(c.headers, {"abc", "def", "ghi"});
    response.failQueryAtChunk = c.failQueryAtChunk;
    response.failReadAtChunk = c.failReadAtChunk;
    local.responses = {response};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    EXPECT_FALSE(request.Send(u"GET", false)) << c.name;
    // One scripted response serves all the attempts, so each of them breaks in the same place and
    // the attempts run out.
    EXPECT_EQ(local.receives, kMaxSendAttempts) << c.name;
    EXPECT_EQ(request.lastError, c.error) << c.name;
    // With error 38 the nine bytes sent were all read, but twelve had been announced. In the other
    // cases six bytes remain. They are those of the last attempt: the buffer starts over each
    // time, or the text would be repeated here.
    const char* kept = c.error == 38 ? "abcdefghi" : "abcdef";
    // The string is built without a length and relies on the zero byte the engine keeps behind the
    // data.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.body.data())), kept) << c.name;
    EXPECT_EQ(request.bodyLength, std::strlen(kept)) << c.name;
    ExpectTidyIn(local, request, c.name);
  }
}

TEST_F(HttpRequestTest, AfterABodyBrokeOffTheNextAttemptTakesAFreshRequestHandle) {
  // Sent again on the same handle, the system would first read what is
  // left of the broken body; a fresh handle keeps the proxy the recovery
  // found. A send that failed keeps its handle, as before.
  fake.ieProxy = kProxy;
  int sends = 0;
  // Send 1 fails and the recovery sets the proxy, send 2 delivers the broken body, and send 3
  // delivers the good one. Together they use up the three attempts, each for a different reason.
  fake.sendRule = [&sends](const FakeWinHttp&) { return ++sends == 1 ? kCannotConnect : 0u; };
  FakeResponse broken = Response(u"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", {"abc", "def"});
  broken.failQueryAtChunk = 1;
  fake.responses = {broken, Response(u"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", {"xyz"})};
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", false));
  ASSERT_EQ(fake.sends.size(), 3u);
  EXPECT_EQ(fake.sends[0].request, fake.sends[1].request);  // the failed send
  EXPECT_NE(fake.sends[1].request, fake.sends[2].request);  // the broken body
  EXPECT_EQ(SentProxies(fake), (std::vector<std::u16string>{u"", kProxy, kProxy}));
  // The fake remembers the request opened last. These values show that the replacement handle was
  // opened with the same verb, path and flags as the first one.
  EXPECT_EQ(fake.requestVerb, u"GET");
  EXPECT_EQ(fake.requestPath, u"/update.php?switches&lang=de");
  EXPECT_EQ(fake.requestFlags, winhttp::kFlagSecure);
  EXPECT_EQ(request.bodyText, u"xyz");
  ExpectTidy(request);
}

// The six bytes sent are fewer than the 100 announced in three of the cases. They still complete,
// because with chunked encoding, 204 or 304 a Content-Length does not say how many bytes follow.
// The single receive shows that no attempt was wasted on them.
TEST_F(HttpRequestTest, BodiesWithoutABindingLengthCompleteWhenTheyEnd) {
  struct Case {
    const char* name;
    const char16_t* headers;
    const char16_t* status;
  } cases[] = {
      {"chunked overrides the length",
       u"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n", u"200"},
      {"no content", u"HTTP/1.1 204 No Content\r\nContent-Length: 100\r\n\r\n", u"204"},
      {"not modified", u"HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n", u"304"},
      {"exactly its length", u"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", u"200"},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = {Response(c.headers, {"abc", "def"}, c.status)};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    EXPECT_TRUE(request.Send(u"GET", false)) << c.name;
    EXPECT_EQ(local.receives, 1) << c.name;
  }
}

// A body of `count` chunks of `size` bytes, each arriving `everyMs` after
// the one before on the fake's clock.
FakeResponse DrippingBody(size_t size, uint32_t everyMs, size_t count) {
  // The delay also precedes the first chunk, so a body of 12 chunks every 15 seconds ends after
  // 180 seconds. Time passes on the fake's clock, and the test does not actually wait.
  FakeResponse response = Response(u"HTTP/1.1 200 OK\r\nContent-Length: " +
                                   WidenAscii(std::to_string(size * count)) + u"\r\n\r\n");
  for (size_t i = 0; i < count; ++i)
    response.chunks.push_back({std::string(size, 'd'), 0, everyMs});
  return response;
}

// A megabyte at once, then a kilobyte after `pauseMs`, then three more.
FakeResponse BurstThenPause(uint32_t pauseMs) {
  // The first 1024 chunks of 1024 bytes come without delay. With the chunk after the pause and the
  // three that follow, the body has 1048576 + 4096 = 1052672 bytes, so the header block must be
  // replaced by one that names the longer total.
  FakeResponse response = DrippingBody(1024, 0, 1024);
  response.chunks.push_back({std::string(1024, 'p'), 0, pauseMs});
  for (int i = 0; i < 3; ++i)
    response.chunks.push_back({std::string(1024, 'q'), 0, 100});
  response.rawHeaders = u"HTTP/1.1 200 OK\r\nContent-Length: 1052672\r\n\r\n";
  return response;
}

TEST_F(HttpRequestTest, AnAttemptEndsWhenTooFewBytesArriveInAMinute) {
  // The rows fit a bound of 64 KiB in 60 seconds. 1 KiB a second gives 61440 bytes and fails,
  // whereas 16 KiB every 15 seconds gives 4 * 16384 = 65536 and just passes. A body of 11 chunks
  // at 5 seconds is over after 55 seconds, before a window has filled. A pause of 61 seconds fails
  // even after a megabyte, as earlier bytes earn no credit.
  struct Case {
    const char* name;
    FakeResponse response;
    bool completes;
  } cases[] = {
      {"1 KiB a second is too slow", DrippingBody(1024, 1000, 200), false},
      {"a byte every 25 seconds is too slow", DrippingBody(1, 25000, 20), false},
      {"2 KiB a second passes", DrippingBody(2048, 1000, 200), true},
      {"a dial-up line passes", DrippingBody(7000, 1000, 300), true},
      {"16 KiB every 15 seconds is just enough", DrippingBody(16384, 15000, 12), true},
      {"a slow body shorter than the window passes", DrippingBody(100, 5000, 11), true},
      // No minute may go by with too few bytes in it, however many came
      // before.
      {"a megabyte, then a pause of 59 seconds", BurstThenPause(59000), true},
      {"a megabyte, then a pause of 61 seconds", BurstThenPause(61000), false},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = {c.response};
    const uint64_t start = local.nowMs;
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    EXPECT_EQ(request.Send(u"GET", false), c.completes) << c.name;
    if (!c.completes) {
      EXPECT_EQ(request.lastError, 1460u) << c.name;
      // A slow attempt counts as a failed one and is tried again until the attempts run out.
      EXPECT_EQ(local.receives, kMaxSendAttempts) << c.name;
      // Each attempt ends within the window and one chunk's wait.
      uint32_t wait = 0;
      for (const FakeChunk& chunk : c.response.chunks)
        wait = std::max(wait, chunk.delayMs);
      // An attempt can notice slowness when a chunk has arrived, so it may overrun its window by
      // the longest single delay. For 1 KiB a second that allows 61 seconds per attempt. The lower
      // bound below makes sure that no attempt is given up before a full window has passed.
      uint64_t bound = kMaxSendAttempts * (kSlowBodyWindowMs + wait);
      EXPECT_LE(local.nowMs - start, bound) << c.name;
      EXPECT_GE(local.nowMs - start, kMaxSendAttempts * uint64_t{kSlowBodyWindowMs}) << c.name;
      EXPECT_LT(request.bodyLength, AnnouncedLength(c.response.rawHeaders)) << c.name;
    } else {
      EXPECT_EQ(local.receives, 1) << c.name;
    }
  }
}

TEST_F(HttpRequestTest, TheSlowBodyBoundCanBeSetAndTurnedOff) {
  struct Case {
    // A zero in either member turns the check off. The body brings 1 KiB a second: 1024 bytes in a
    // minute is easily met, while 4096 bytes in two seconds is missed with 2048.
    uint32_t bytes, windowMs;
    bool completes;
  } cases[] = {{0, 60000, true}, {65536, 0, true}, {1024, 60000, true}, {4096, 2000, false}};
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = {DrippingBody(1024, 1000, 100)};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    request.slowBodyBytes = c.bytes;
    request.slowBodyWindowMs = c.windowMs;
    EXPECT_EQ(request.Send(u"GET", false), c.completes) << c.bytes << " in " << c.windowMs;
  }
}

// A body sink in memory that records what the engine asked of it.
class MemorySink : public BodySink {
 public:
  // The engine takes the start of its range from this size: six bytes held lead to "bytes=6-".
  // What Size reports must therefore be exactly what Append has stored.
  uint64_t Size() const override { return bytes.size(); }
  // Recorded without touching the stored bytes, because Start is also called when a body is
  // continued and the bytes held must survive that. Emptying the sink is left to Clear.
  bool Start(const std::u16string& validator, uint64_t totalLength) override {
    starts.push_back({validator, totalLength});
    return true;
  }
  // A refusal stores nothing, so the bytes held stay a true prefix of the body.
  bool Append(const uint8_t* data, size_t size) override {
    if (failAppend)
      return false;
    bytes.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  bool Clear() override {
    ++clears;
    bytes.clear();
    return true;
  }

  std::string bytes;
  std::vector<std::pair<std::u16string, uint64_t>> starts;
  int clears = 0;
  bool failAppend = false;
};

// Both validators are complete header lines with their line end, ready to be put between others.
// The quotes belong to the value of an ETag and come back in If-Range as they are.
constexpr char16_t kEtag[] = u"ETag: \"v1\"\r\n";
constexpr char16_t kLastModified[] = u"Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n";

// One answer: its status, extra header lines, body chunks, and the chunk at
// which the connection breaks (-1: none).
FakeResponse Answer(int status,
                    std::u16string lines,
                    std::vector<std::string> chunks,
                    int breakAt = -1) {
  // Each header line passed in must end in a carriage return and line feed. The empty line that
  // closes the block is added below.
  std::u16string reason = status == 206 ? u" Partial Content" : u" OK";
  FakeResponse response = Response(
      u"HTTP/1.1 " + WidenAscii(std::to_string(status)) + reason + u"\r\n" + lines + u"\r\n",
      std::move(chunks), WidenAscii(std::to_string(status)));
  response.failQueryAtChunk = breakAt;
  return response;
}

// The whole body "abcdefghi", cut after "abcdef" (the query fails there).
FakeResponse CutAfterSix(std::u16string validators) {
  // The chunk at index 2 is where the availability query fails, so "abc" and "def" are stored and
  // three of the nine announced bytes are missing.
  return Answer(200, u"Content-Length: 9\r\n" + validators, {"abc", "def", "ghi"}, 2);
}

FakeResponse Rest(std::u16string range, std::vector<std::string> chunks, int breakAt = -1) {
  // The length covers all the chunks, even when the connection breaks before the last of them. A
  // broken rest thus announces what it should have delivered, as a real server would.
  size_t length = 0;
  for (const std::string& chunk : chunks)
    length += chunk.size();
  return Answer(206,
                u"Content-Range: " + range + u"\r\nContent-Length: " +
                    WidenAscii(std::to_string(length)) + u"\r\n",
                std::move(chunks), breakAt);
}

// The header `name` of every send, "-" where it was not on the request.
std::vector<std::u16string> SentHeader(const FakeWinHttp& fake, const std::u16string& name) {
  // Headers are taken as they were on the request at each send, so a range left over from an
  // earlier attempt would show. The "-" separates a header that was absent from one that was sent
  // empty.
  std::vector<std::u16string> values;
  for (const FakeSend& send : fake.sends) {
    auto it = send.headers.find(name);
    values.push_back(it == send.headers.end() ? u"-" : it->second);
  }
  return values;
}

using Texts = std::vector<std::u16string>;

TEST_F(HttpRequestTest, LaterAttemptsContinueWhereTheBodyStopped) {
  // Starting again: the whole body, asked for without a range by the third
  // attempt.
  const FakeResponse whole =
      Answer(200, std::u16string(u"Content-Length: 9\r\n") + kEtag, {"abcdefghi"});
  // Attempt two asks for the rest and gets an answer that does not fit. Attempt three must then
  // drop both Range and If-Range, since asking for the same range again could meet the same
  // answer.
  const Texts askedAgain = {u"-", u"bytes=6-", u"-"};
  const Texts ifRangeOnce = {u"-", u"\"v1\"", u"-"};
  // In "twice" the first answer breaks after "abc", so the next request asks for "bytes=3-". That
  // one breaks after "def", and the third asks for "bytes=6-". The total 18446744073709551625 is
  // 2^64 + 9: in 64 bits it would wrap to the true length of 9, so the parser has to notice the
  // overflow. 254 letters and two quotes make the longest validator that is sent back, 256
  // characters.
  struct Case {
    const char* name;
    std::vector<FakeResponse> answers;
    bool completes;
    // What the sink holds afterwards, also after a failure. With a 416 in the middle it ends as
    // "abcdef": the error's body was not stored, and the six old bytes were dropped before the
    // third answer brought them again.
    std::string stored;
    // One entry per send, so the length of the list also fixes the number of attempts.
    Texts ranges;
    Texts ifRanges;
  } cases[] = {
      {"on the ETag",
       {CutAfterSix(kEtag), Rest(u"bytes 6-8/9", {"ghi"})},
       true, "abcdefghi", {u"-", u"bytes=6-"}, {u"-", u"\"v1\""}},
      {"on Last-Modified without an ETag",
       {CutAfterSix(kLastModified), Rest(u"bytes 6-8/9", {"ghi"})},
       true, "abcdefghi", {u"-", u"bytes=6-"}, {u"-", u"Tue, 01 Dec 2026 10:00:00 GMT"}},
      {"on Last-Modified beside a weak ETag",
       {CutAfterSix(std::u16string(u"ETag: W/\"w\"\r\n") + kLastModified),
        Rest(u"bytes 6-8/9", {"ghi"})},
       true, "abcdefghi", {u"-", u"bytes=6-"}, {u"-", u"Tue, 01 Dec 2026 10:00:00 GMT"}},
      {"twice",
       {Answer(200, std::u16string(u"Content-Length: 9\r\n") + kEtag, {"abc", "def"}, 1),
        Rest(u"bytes 3-8/9", {"def", "ghi"}, 1), Rest(u"bytes 6-8/9", {"ghi"})},
       true, "abcdefghi", {u"-", u"bytes=3-", u"bytes=6-"}, {u"-", u"\"v1\"", u"\"v1\""}},
      {"after a body that ended early without an error",
       {Answer(200, std::u16string(u"Content-Length: 9\r\n") + kEtag, {"abc", "def"}),
        Rest(u"bytes 6-8/9", {"ghi"})},
       true, "abcdefghi", {u"-", u"bytes=6-"}, {u"-", u"\"v1\""}},
      {"not without a validator",
       {CutAfterSix(u""), Answer(200, u"Content-Length: 9\r\n", {"abcdefghi"})},
       true, "abcdefghi", {u"-", u"-"}, {u"-", u"-"}},
      {"not on a weak ETag alone",
       {CutAfterSix(u"ETag: W/\"w\"\r\n"), Answer(200, u"Content-Length: 9\r\n", {"abcdefghi"})},
       true, "abcdefghi", {u"-", u"-"}, {u"-", u"-"}},
      {"a 200 to the range starts again",
       {CutAfterSix(kEtag), Answer(200, std::u16string(u"Content-Length: 9\r\n") + u"ETag: \"v2\"\r\n",
                                   {"ABCDEFGHI"})},
       true, "ABCDEFGHI", {u"-", u"bytes=6-"}, {u"-", u"\"v1\""}},
      {"a 206 from another offset starts again",
       {CutAfterSix(kEtag), Rest(u"bytes 3-8/9", {"defghi"}),
        whole},
       true, "abcdefghi", askedAgain, ifRangeOnce},
      {"a 206 naming another length starts again",
       {CutAfterSix(kEtag), Rest(u"bytes 6-9/10", {"ghij"}),
        whole},
       true, "abcdefghi", askedAgain, ifRangeOnce},
      {"a 206 that stops short of the end starts again",
       {CutAfterSix(kEtag), Rest(u"bytes 6-7/9", {"gh"}),
        whole},
       true, "abcdefghi", askedAgain, ifRangeOnce},
      {"a 206 without Content-Range starts again",
       {CutAfterSix(kEtag), Answer(206, u"Content-Length: 3\r\n", {"ghi"}),
        whole},
       true, "abcdefghi", askedAgain, ifRangeOnce},
      {"a 206 whose Content-Length is not its range's starts again",
       {CutAfterSix(kEtag),
        Answer(206, u"Content-Range: bytes 6-8/9\r\nContent-Length: 4\r\n", {"ghij"}),
        whole},
       true, "abcdefghi", askedAgain, ifRangeOnce},
      {"a 206 whose whole length wraps in 64 bits starts again",
       {CutAfterSix(kEtag), Rest(u"bytes 6-8/18446744073709551625", {"ghi"}),
        whole},
       true, "abcdefghi", askedAgain, ifRangeOnce},
      // The range unit is a token: letter case does not count.
      {"a 206 in \"Bytes\" continues",
       {CutAfterSix(kEtag), Rest(u"Bytes 6-8/9", {"ghi"})},
       true, "abcdefghi", {u"-", u"bytes=6-"}, {u"-", u"\"v1\""}},
      // The error's body is never stored as the bytes that follow, nor as
      // the whole body: the next attempt asks for the whole body.
      {"a 416 to the range starts again",
       {CutAfterSix(kEtag),
        Answer(416, u"Content-Range: bytes */9\r\nContent-Length: 12\r\n", {"out of range"}),
        whole},
       true, "abcdefghi", askedAgain, ifRangeOnce},
      {"a 404 to the range starts again",
       {CutAfterSix(kEtag), Answer(404, u"Content-Length: 4\r\n", {"gone"}),
        whole},
       true, "abcdefghi", askedAgain, ifRangeOnce},
      {"three answers to the range that are not the rest fail",
       {CutAfterSix(kEtag), Answer(416, u"Content-Length: 4\r\n", {"nope"}),
        CutAfterSix(kEtag)},
       false, "abcdef", {u"-", u"bytes=6-", u"-"}, {u"-", u"\"v1\"", u"-"}},
      // What a validator must be to go back in If-Range.
      {"a validator with DEL inside is not sent back",
       {CutAfterSix(u"ETag: \"v\x7f" u"1\"\r\n"), Answer(200, u"Content-Length: 9\r\n", {"abcdefghi"})},
       true, "abcdefghi", {u"-", u"-"}, {u"-", u"-"}},
      {"a validator of 256 characters is sent back",
       {CutAfterSix(u"ETag: \"" + std::u16string(254, u'v') + u"\"\r\n"),
        Rest(u"bytes 6-8/9", {"ghi"})},
       true, "abcdefghi", {u"-", u"bytes=6-"}, {u"-", u"\"" + std::u16string(254, u'v') + u"\""}},
      {"a validator of 257 characters is not",
       {CutAfterSix(u"ETag: \"" + std::u16string(255, u'v') + u"\"\r\n"),
        Answer(200, u"Content-Length: 9\r\n", {"abcdefghi"})},
       true, "abcdefghi", {u"-", u"-"}, {u"-", u"-"}},
      {"three broken attempts fail",
       {CutAfterSix(kEtag), Rest(u"bytes 6-8/9", {"g", "hi"}, 1),
        Rest(u"bytes 7-8/9", {"h", "i"}, 1)},
       false, "abcdefgh", {u"-", u"bytes=6-", u"bytes=7-"}, {u"-", u"\"v1\"", u"\"v1\""}},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = c.answers;
    MemorySink sink;
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    // With a sink set, the body goes there and not into the memory buffer. The bytes stay in the
    // sink from one attempt to the next, which is what makes continuing possible.
    request.bodySink = &sink;
    EXPECT_EQ(request.Send(u"GET", false), c.completes) << c.name;
    EXPECT_EQ(sink.bytes, c.stored) << c.name;
    EXPECT_EQ(SentHeader(local, u"Range"), c.ranges) << c.name;
    EXPECT_EQ(SentHeader(local, u"If-Range"), c.ifRanges) << c.name;
    EXPECT_FALSE(request.body) << c.name;  // nothing held in memory
    ExpectTidyIn(local, request, c.name);
  }
}

// Three things have to be in place before the first request asks for a range: bytes in the sink,
// fewer of them than resumeLength, and a validator fit for a header line. If one is missing, the
// whole body is requested and replaces what was held. A validator with a line break is refused
// because it would add a header line of its own.
TEST_F(HttpRequestTest, ABodyFromAnEarlierRunContinuesWhenItsValidatorStillHolds) {
  struct Case {
    const char* name;
    std::string held;
    std::u16string validator;
    uint32_t length;
    FakeResponse answer;
    Texts ranges;
    Texts ifRanges;
  } cases[] = {
      {"the rest is appended", "abc", u"\"v1\"", 9, Rest(u"bytes 3-8/9", {"defghi"}),
       {u"bytes=3-"}, {u"\"v1\""}},
      {"a changed body comes whole", "abc", u"\"v1\"", 9,
       Answer(200, u"Content-Length: 9\r\nETag: \"v2\"\r\n", {"ABCDEFGHI"}), {u"bytes=3-"},
       {u"\"v1\""}},
      {"as many bytes as the length are not continued", "abcdefghi", u"\"v1\"", 9,
       Answer(200, std::u16string(u"Content-Length: 9\r\n") + kEtag, {"abcdefghi"}), {u"-"}, {u"-"}},
      {"a validator that would break the header line is not sent", "abc",
       u"\"v1\"\r\nX-Other: 1", 9,
       Answer(200, std::u16string(u"Content-Length: 9\r\n") + kEtag, {"abcdefghi"}), {u"-"}, {u"-"}},
      {"no validator, no range", "abc", u"", 9,
       Answer(200, std::u16string(u"Content-Length: 9\r\n") + kEtag, {"abcdefghi"}), {u"-"}, {u"-"}},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = {c.answer};
    MemorySink sink;
    // Stands for the part stored by an earlier run. The matching validator and total length are
    // handed over in the members below, as a caller would restore them.
    sink.bytes = c.held;
    progressSeen.clear();
    HttpRequest request(kUrl, RecordProgress, FakeWinHttp::Api());
    request.bodySink = &sink;
    request.resumeValidator = c.validator;
    request.resumeLength = c.length;
    EXPECT_TRUE(request.Send(u"GET", false)) << c.name;
    EXPECT_EQ(local.receives, 1) << c.name;
    EXPECT_EQ(sink.bytes.size(), 9u) << c.name;
    // A 206 adds its six bytes to the three held. After a 200 the sink must contain that answer
    // alone, so the bytes held before have been cleared.
    EXPECT_EQ(sink.bytes, c.answer.status == u"206" ? "abcdefghi" : c.answer.chunks[0].data)
        << c.name;
    EXPECT_EQ(SentHeader(local, u"Range"), c.ranges) << c.name;
    EXPECT_EQ(SentHeader(local, u"If-Range"), c.ifRanges) << c.name;
    // What identifies the bytes held now, as the sink was told.
    ASSERT_EQ(sink.starts.size(), 1u) << c.name;
    EXPECT_EQ(sink.starts[0].first, request.resumeValidator) << c.name;
    EXPECT_EQ(sink.starts[0].second, 9u) << c.name;
    EXPECT_EQ(request.resumeLength, 9u) << c.name;
    // Progress counts the whole body, the bytes held included.
    ASSERT_FALSE(progressSeen.empty()) << c.name;
    EXPECT_EQ(progressSeen.back(), 100.0) << c.name;
    if (c.answer.status == u"206") {
      // Three of nine bytes are there before the first chunk is read, so a continued body begins
      // at a third and not at 0.
      EXPECT_DOUBLE_EQ(progressSeen.front(), 100.0 / 3) << c.name;
    }
  }
}

TEST_F(HttpRequestTest, ASinkThatCannotStoreOrABodyPastTheLimitEndsSendAtOnce) {
  {
    MemorySink sink;
    sink.failAppend = true;
    fake.responses = {Answer(200, std::u16string(u"Content-Length: 9\r\n") + kEtag, {"abcdefghi"})};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    request.bodySink = &sink;
    EXPECT_FALSE(request.Send(u"GET", false));
    // Trying again would not help a sink that cannot store, so the remaining attempts are not
    // used.
    EXPECT_EQ(fake.receives, 1);
  }
  {
    // A continued body whose whole length is past the limit.
    FakeWinHttp local;
    // The answer itself carries six bytes, which is within the limit of 8. The limit is compared
    // with the whole length of 9 from Content-Range, since that is what the sink would end up
    // holding.
    local.responses = {Rest(u"bytes 3-8/9", {"defghi"})};
    MemorySink sink;
    sink.bytes = "abc";
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    request.bodySink = &sink;
    request.resumeValidator = u"\"v1\"";
    request.resumeLength = 9;
    request.bodyLimit = 8;
    EXPECT_FALSE(request.Send(u"GET", false));
    EXPECT_TRUE(request.bodyTooLong);
    EXPECT_EQ(local.receives, 1);
    // The bytes held and their validator are dropped together. Keeping one without the other would
    // let a later Send ask for the rest of a body it can no longer identify, or that will be
    // refused again.
    EXPECT_EQ(sink.bytes, "");
    EXPECT_TRUE(request.resumeValidator.empty());
  }
}

TEST_F(HttpRequestTest, BodyBeyondThe32BitCountEndsSendWithFalse) {
  FakeResponse response = Response(u"HTTP/1.1 200 OK\r\n\r\n", {std::string(1000, 'a')});
  // The second value is the size the fake reports as available, whatever the data is. 1000 bytes
  // are held already, and adding 0xFFFFFF00 exceeds a 32-bit count. The engine must notice this
  // before it reads, which is why there is a single read request.
  response.chunks.push_back({"b", 0xFFFFFF00u});
  fake.responses = {response};
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  EXPECT_FALSE(request.Send(u"GET", false));
  EXPECT_EQ(request.bodyLength, 1000u);
  EXPECT_EQ(fake.receives, 1);  // no further attempt
  EXPECT_EQ(fake.readRequests.size(), 1u);
  ExpectTidy(request);
}

TEST_F(HttpRequestTest, BodyLimitStopsReadingAtTheLimitAndEndsSend) {
  // The limit is checked before a chunk is read, against the bytes held plus those available. With
  // 600 held and 601 more available the sum is 1201, so the second chunk is not read and 600 bytes
  // remain. An announced length past the limit ends the Send before the first read. A body of
  // exactly the limit passes.
  struct Case {
    const char* name;
    const char16_t* headers;
    std::vector<size_t> chunkSizes;
    uint32_t limit;
    bool completes;
    size_t bytesKept;  // in `body` afterwards
    // Two chunks take three reads, because the end of the body costs one more.
    size_t reads;      // ReadData calls
  } cases[] = {
      {"no limit", u"HTTP/1.1 200 OK\r\n\r\n", {600, 600}, 0, true, 1200, 3},
      {"a body of exactly the limit", u"HTTP/1.1 200 OK\r\n\r\n", {600, 600}, 1200, true, 1200, 3},
      {"announced within the limit", u"HTTP/1.1 200 OK\r\nContent-Length: 1200\r\n\r\n",
       {600, 600}, 1200, true, 1200, 3},
      {"announced past the limit is not read",
       u"HTTP/1.1 200 OK\r\nContent-Length: 1201\r\n\r\n", {600, 601}, 1200, false, 0, 0},
      {"no length, running past the limit", u"HTTP/1.1 200 OK\r\n\r\n", {600, 601}, 1200,
       false, 600, 1},
      {"an error page past the limit", u"HTTP/1.1 404 Not Found\r\n\r\n", {5000}, 1200, false,
       0, 0},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    std::string expected;
    local.responses = {SizedChunks(c.headers, c.chunkSizes, &expected)};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    request.bodyLimit = c.limit;
    EXPECT_EQ(request.Send(u"GET", false), c.completes) << c.name;
    EXPECT_EQ(request.bodyTooLong, !c.completes) << c.name;
    // The same body would be too long again, so the limit ends Send at once, unlike a body that
    // broke off.
    EXPECT_EQ(local.receives, 1) << c.name;  // never another attempt
    EXPECT_EQ(local.readRequests.size(), c.reads) << c.name;
    EXPECT_EQ(request.bodyLength, c.bytesKept) << c.name;
    if (!c.completes) {
      EXPECT_EQ(request.lastError, 223u) << c.name;
    }
    ExpectTidyIn(local, request, c.name);
  }
}

// The charset is matched by its beginning and without regard to case: "Utf-8y" still counts as
// UTF-8, while "utf8" without the hyphen does not. Whatever is not recognised, including a missing
// charset, is converted with the ANSI code page, where the two bytes become two characters.
TEST_F(HttpRequestTest, CharsetSelectsUtf8OrTheAnsiCodePage) {
  struct Case {
    std::u16string contentType;
    uint32_t codePage;
    uint32_t flags;
    std::u16string text;
  } cases[] = {
      {u"text/plain; charset=utf-8", 65001, 0, u"\u00E9"},
      {u"text/plain; charset=UTF-8", 65001, 0, u"\u00E9"},
      {u"text/plain; charset=Utf-8y", 65001, 0, u"\u00E9"},
      {u"text/plain; charset=utf8", 0, 1, u"\u00C3\u00A9"},
      {u"text/plain; charset=utf-16", 0, 1, u"\u00C3\u00A9"},
      {u"text/plain", 0, 1, u"\u00C3\u00A9"},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = {
        Response(u"HTTP/1.1 200 OK\r\nContent-Type: " + c.contentType + u"\r\n\r\n", {"\xC3\xA9"})};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    ASSERT_TRUE(request.Send(u"GET", false)) << Printable(c.contentType);
    ASSERT_FALSE(local.conversions.empty());
    // A conversion is made in two calls, one that asks for the size and one that converts. The
    // last entry is the one that produced the text.
    EXPECT_EQ(local.conversions.back().codePage, c.codePage) << Printable(c.contentType);
    EXPECT_EQ(local.conversions.back().flags, c.flags) << Printable(c.contentType);
    EXPECT_EQ(request.bodyText, c.text) << Printable(c.contentType);
  }
}

TEST_F(HttpRequestTest, UndecodableTextFallsBackToAnsiAndThenKeepsTheEarlierText) {
  // The last conversion is the ANSI one in both cases: the fallback's size
  // query and, when it yields characters, the conversion itself.
  struct Case {
    const char* name;
    std::set<uint32_t> failingCodePages;
    std::u16string text;
    // If UTF-8 fails, its size query is the first call, and the ANSI size query and conversion
    // make three. If ANSI yields nothing either, the count stops at two, and bodyText keeps its
    // earlier value although Send succeeds.
    size_t conversions;
  } cases[] = {
      {"UTF-8 yields nothing", {65001}, u"\u00C3\u00A9", 3},
      {"neither yields anything", {65001, 0}, u"earlier", 2},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = {
        Response(u"HTTP/1.1 200 OK\r\nContent-Type: t; charset=utf-8\r\n\r\n", {"\xC3\xA9"})};
    local.failingCodePages = c.failingCodePages;
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    request.bodyText = u"earlier";
    ASSERT_TRUE(request.Send(u"GET", false)) << c.name;
    EXPECT_EQ(request.bodyText, c.text) << c.name;
    ASSERT_EQ(local.conversions.size(), c.conversions) << c.name;
    EXPECT_EQ(local.conversions.back().codePage, 0u) << c.name;
    EXPECT_EQ(local.conversions.back().flags, 1u) << c.name;
  }
}

TEST_F(HttpRequestTest, TextEndsAtTheFirstZeroByteAndOnlyThatMuchIsConverted) {
  // The explicit length is needed because the literal contains a zero byte; without it the string
  // would end after "hello".
  std::string data("hello\0world", 11);
  data += std::string(100000, 'z');
  fake.responses = {Response(u"HTTP/1.1 200 OK\r\n\r\n", {data})};
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", false));
  EXPECT_EQ(request.bodyText, u"hello");
  // Only the text stops at the zero byte. The raw body keeps its 11 + 100000 bytes, so binary
  // content is not affected by the conversion. The converter sees six bytes: five letters and the
  // zero.
  EXPECT_EQ(request.bodyLength, data.size());
  for (const FakeConversion& c : fake.conversions)
    EXPECT_EQ(c.inputLength, 6);
}

// A page that opens an html tag but does not close it is taken for a body that was cut off, even
// though no error was reported. The check ignores letter case and applies to a GET that follows
// redirects. In the other cases the same half page is accepted at the first attempt.
TEST_F(HttpRequestTest, CutShortHtmlIsRetriedOnlyForFollowedGets) {
  struct Case {
    const char* name;
    std::string body;
    std::u16string verb;
    bool disableRedirects;
    bool sent;
    int receives;
  } cases[] = {
      {"followed GET, no closing tag", "<html><body>half", u"GET", false, false, 3},
      {"followed GET, upper-case tags complete", "<HTML>all</HTML>", u"GET", false, true, 1},
      {"redirects disabled", "<html><body>half", u"GET", true, true, 1},
      {"POST", "<html><body>half", u"POST", false, true, 1},
      {"no opening tag", "</html> only", u"GET", false, true, 1},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    local.responses = {Response(u"HTTP/1.1 200 OK\r\n\r\n", {c.body})};
    HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
    EXPECT_EQ(request.Send(c.verb, c.disableRedirects), c.sent) << c.name;
    EXPECT_EQ(local.receives, c.receives) << c.name;
    if (!c.sent) {
      EXPECT_EQ(request.lastError, 13u) << c.name;
    }
  }
}

// --- Abort ---

constexpr uint32_t kOperationAborted = 995;

// The progress callback gets no context, so the request it should abort is kept here. A test must
// set it before Send, and to a request that is still alive during the call.
HttpRequest* requestToAbort = nullptr;
bool AbortOnProgress(double) {
  requestToAbort->Abort();
  return true;
}

TEST_F(HttpRequestTest, AbortClosesTheRequestBetweenCallsAndNoFurtherAttemptStarts) {
  // Each case closes the request handle at another point of the first
  // attempt; the calls after it meet a closed handle, as they would on
  // Windows.
  struct Case {
    const char* point;
    std::function<void(HttpRequest&, FakeWinHttp&)> arm;
    size_t sends;
    int receives;
    uint32_t bodyLength;
  } cases[] = {
      {"before Send", [](HttpRequest& r, FakeWinHttp&) { r.Abort(); }, 0, 0, 0},
      {"while sending",
       [](HttpRequest& r, FakeWinHttp& f) {
         f.sendRule = [&r](const FakeWinHttp&) {
           r.Abort();
           return 0u;
         };
       },
       1, 0, 0},
      {"between the query and the read",
       [](HttpRequest& r, FakeWinHttp&) {
         requestToAbort = &r;
         r.progressCallback = AbortOnProgress;
       },
       1, 1, 0},
      {"before the second chunk",
       [](HttpRequest& r, FakeWinHttp& f) {
         f.onQueryDataAvailable = [&r](size_t chunk) {
           if (chunk == 1)
             r.Abort();
         };
       },
       1, 1, 4},
  };
  for (const Case& c : cases) {
    FakeWinHttp local;
    // A cut-short page would be tried again, were it not for the abort.
    local.responses = {
        Response(u"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", {"<htm", "l>..", "...."})};
    {
      HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
      c.arm(request, local);
      EXPECT_FALSE(request.Send(u"GET", false)) << c.point;
      EXPECT_EQ(request.lastError, kOperationAborted) << c.point;
      EXPECT_EQ(local.sends.size(), c.sends) << c.point;
      EXPECT_EQ(local.receives, c.receives) << c.point;
      EXPECT_EQ(request.bodyLength, c.bodyLength) << c.point;
      ExpectTidyIn(local, request, c.point);

      // Idempotent, and the object stays aborted.
      request.Abort();
      // The rule captured the request and would abort it again. Without it, the failure of the
      // second Send shows that the object itself remembers the abort.
      local.sendRule = nullptr;
      EXPECT_FALSE(request.Send(u"GET", false)) << c.point;
      EXPECT_EQ(request.lastError, kOperationAborted) << c.point;
      EXPECT_EQ(local.sends.size(), c.sends) << c.point;
    }
    // Checked after the inner scope, when the request is destroyed and its session, if it had one,
    // must be closed too.
    EXPECT_EQ(local.OpenHandles(), 0) << c.point;
    EXPECT_EQ(local.badCloses, 0) << c.point;
  }
}

TEST_F(HttpRequestTest, AbortFromAnotherThreadEndsTheBodyAtItsNextChunk) {
  fake.responses = {
      Response(u"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", {"abcd", "efgh", "ijkl"})};
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool aborted = false;
  // The engine's thread waits, between two chunks, until the other thread
  // has closed the handle: the next call then finds it closed.
  fake.onQueryDataAvailable = [&](size_t chunk) {
    // The callback runs for each availability query. The wait belongs to the second chunk alone,
    // so that the first is already stored when the abort comes.
    if (chunk != 1)
      return;
    std::unique_lock<std::mutex> lock(mutex);
    reading = true;
    changed.notify_all();
    // The flag is checked under the lock, so an early notification or a spurious wake-up does no
    // harm. The ten seconds keep a failing test from hanging.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return aborted; });
  };
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  // Starts as true, so the test fails if the thread does not store a false result.
  bool sent = true;
  std::thread engine([&] { sent = request.Send(u"GET", false); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return reading; }));
  }
  // Called while the engine's thread is parked in the callback and without holding the mutex. The
  // thread is released only after Abort has returned, so its next call is certain to find the
  // handle closed.
  request.Abort();
  {
    std::lock_guard<std::mutex> lock(mutex);
    aborted = true;
  }
  changed.notify_all();
  // The results below were written by the other thread and may be read once it has ended.
  engine.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(request.lastError, kOperationAborted);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.body.data()), request.bodyLength),
            "abcd");
  EXPECT_EQ(fake.sends.size(), 1u);
  ExpectTidy(request);
}

TEST_F(HttpRequestTest, AbortRacingWithTheEndOfSendClosesEveryHandleOnce) {
  // Whichever of the two takes the request handle first closes it; the
  // outcome of each round depends on timing, the handles never do. The
  // figure printed shows how the rounds fell.
  int aborted = 0;
  // Over 200 rounds the delay grows from 0 to 3980 steps, so the abort can fall before, during or
  // after Send. A Send that finished first returns true, and the abort that follows then has no
  // request handle left to close.
  for (int round = 0; round < 200; ++round) {
    FakeWinHttp local;
    local.responses = {Response(u"HTTP/1.1 200 OK\r\n\r\n", {"ok"})};
    {
      HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
      std::thread other([&] {
        // A delay that grows with the round moves the abort through Send.
        for (volatile int spin = 0; spin < round * 20; spin = spin + 1) {
        }
        request.Abort();
      });
      bool sent = request.Send(u"GET", false);
      // The thread still uses the request, so it must end before the handles are counted and
      // before the request goes out of scope.
      other.join();
      if (!sent) {
        EXPECT_EQ(request.lastError, kOperationAborted) << round;
        ++aborted;
      }
      EXPECT_EQ(local.OpenHandles(), request.sessionHandle ? 1 : 0) << round;
    }
    EXPECT_EQ(local.OpenHandles(), 0) << round;
    // A handle closed twice stops the test at once, since the rounds after it would add nothing.
    ASSERT_EQ(local.badCloses, 0) << round;
  }
  std::printf("aborted Sends: %d of 200\n", aborted);
}

class SaveBodyTest : public HttpRequestTest {
 protected:
  // Runs after a failed test as well, so a leftover file cannot satisfy the next one. If no file
  // was written, the failing remove is ignored.
  void TearDown() override { std::remove(kPath); }
  static std::string ReadFile(const char* path) {
    // Binary mode keeps line ends and control bytes as they are on Windows. A file that cannot be
    // opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A path relative to the working directory. SaveBodyToFile takes UTF-16, so the tests repeat the
  // name as a literal there, and the two must stay the same.
  static constexpr char kPath[] = "http_request_test_body.bin";
};

TEST_F(SaveBodyTest, WritesEveryBodyByte) {
  // The zero byte at index 3 would end the decoded text after three characters. The file must hold
  // all ten bytes, so saving has to go by bodyLength and not by the text.
  std::string data("MZ\x90\0binary", 10);
  fake.responses = {Response(u"HTTP/1.1 200 OK\r\n\r\n", {data})};
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", false));
  ASSERT_TRUE(request.SaveBodyToFile(u"http_request_test_body.bin"));
  EXPECT_EQ(ReadFile(kPath), data);
}

// There are three ways to fail: nothing was sent yet, the response had an empty body, and the
// target directory does not exist. An empty body counts as a failure to save even though its Send
// succeeded.
TEST_F(SaveBodyTest, NoBodyOrNoFileIsFailure) {
  HttpRequest unsent(kUrl, nullptr, FakeWinHttp::Api());
  EXPECT_FALSE(unsent.SaveBodyToFile(u"http_request_test_body.bin"));
  fake.responses = {Response(u"HTTP/1.1 200 OK\r\n\r\n", {})};
  HttpRequest empty(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(empty.Send(u"GET", false));
  EXPECT_FALSE(empty.SaveBodyToFile(u"http_request_test_body.bin"));
  fake.responses = {Response(u"HTTP/1.1 200 OK\r\n\r\n", {"data"})};
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", false));
  EXPECT_FALSE(request.SaveBodyToFile(u"no_such_directory/body.bin"));
}

TEST_F(SaveBodyTest, ShortWriteOrFailedCloseIsFailure) {
  fake.responses = {Response(u"HTTP/1.1 200 OK\r\n\r\n", {"0123456789"})};
  HttpRequest request(kUrl, nullptr, FakeWinHttp::Api());
  ASSERT_TRUE(request.Send(u"GET", false));
  // Four of the ten bytes are accepted, so the write call reports a short count, which has to be
  // treated like an error. -1 below lifts the limit again.
  fake.writeLimit = 4;
  EXPECT_FALSE(request.SaveBodyToFile(u"http_request_test_body.bin"));
  fake.writeLimit = -1;
  // Buffered data may reach the disk only when the file is closed, so a failing close has to fail
  // the save even though the write looked complete.
  fake.closeFails = true;
  EXPECT_FALSE(request.SaveBodyToFile(u"http_request_test_body.bin"));
  fake.closeFails = false;
  // A failed save leaves the body in the request, so the caller can try again without another
  // download.
  EXPECT_TRUE(request.SaveBodyToFile(u"http_request_test_body.bin"));
}

}  // namespace
}  // namespace vorn
