// The proxy recovery over the real WinHTTP: the user's Internet settings
// name a proxy or an automatic-configuration script, and the target
// (127.0.0.3, where nothing listens) is reachable only through the test
// service's proxy on 127.0.0.5. The test changes the current user's
// connection settings, so it runs alone (RUN_SERIAL) and puts them back.
//
// Wine reads these settings only from the DefaultConnectionSettings blob,
// not from the ProxyServer/AutoConfigURL values, ignores a proxy set on a
// request handle (the recovery runs, but every attempt still goes direct),
// and refuses the automatic-proxy flags the engine passes.
// The natively driven http_request_test shows the rest of the branch.
#include <windows.h>

#include <gtest/gtest.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "http/http_request_test_service_win.h"
#include "http/winhttp_api.h"
#include "support/text.h"
#include "support/testing/testing_win.h"
#include "support/text_win.h"

namespace vorn {
namespace {

constexpr wchar_t kConnectionsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t kSettingsValue[] = L"DefaultConnectionSettings";
constexpr uint32_t kDirect = 1, kProxy = 2, kAutoConfigScript = 4;

void AppendUint32(std::vector<BYTE>* blob, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    blob->push_back(static_cast<BYTE>(value >> (8 * i)));
}

void AppendCounted(std::vector<BYTE>* blob, const std::string& text) {
  AppendUint32(blob, static_cast<uint32_t>(text.size()));
  blob->insert(blob->end(), text.begin(), text.end());
}

// The layout Windows writes for the Internet Options dialog's settings.
std::vector<BYTE> SettingsBlob(uint32_t flags,
                               const std::string& proxy,
                               const std::string& bypass,
                               const std::string& script) {
  std::vector<BYTE> blob;
  AppendUint32(&blob, 0x46);
  AppendUint32(&blob, 1);  // change counter
  AppendUint32(&blob, flags);
  AppendCounted(&blob, proxy);
  AppendCounted(&blob, bypass);
  AppendCounted(&blob, script);
  blob.resize(blob.size() + 32, 0);
  return blob;
}

class HttpProxyWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proxyPort_ = ServicePort("proxy", "127.0.0.5");
    ASSERT_NE(proxyPort_, 0) << "no https_service.json.txt beside the test: run it through ctest";
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    if (RegQueryValueExW(key_, kSettingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      saved_.resize(size);
      hadSettings_ = RegQueryValueExW(key_, kSettingsValue, nullptr, nullptr, saved_.data(),
                                      &size) == ERROR_SUCCESS;
    }
  }

  void TearDown() override {
    if (key_ == nullptr)
      return;
    if (hadSettings_) {
      RegSetValueExW(key_, kSettingsValue, 0, REG_BINARY, saved_.data(),
                     static_cast<DWORD>(saved_.size()));
    } else {
      RegDeleteValueW(key_, kSettingsValue);
    }
    RegCloseKey(key_);
  }

  void UseSettings(const std::vector<BYTE>& blob) {
    ASSERT_EQ(RegSetValueExW(key_, kSettingsValue, 0, REG_BINARY, blob.data(),
                             static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
  }

  std::string ProxyAddress() const { return "127.0.0.5:" + std::to_string(proxyPort_); }

  // The service's /echo behind the host that only the proxy reaches.
  std::u16string ProxyOnlyUrl() const {
    return u"https://127.0.0.3:" + WidenAscii(std::to_string(ServicePort("https", "127.0.0.1"))) +
           u"/echo?via-proxy";
  }

  struct Outcome {
    bool sent;
    uint32_t lastError;
    std::u16string status;
    bool throughProxy;  // the proxy saw a tunnel to 127.0.0.3
  };

  // A GET with redirects disabled, as the update check sends it, to the
  // host that only the proxy reaches.
  Outcome SendToProxyOnlyHost() {
    size_t logged = ProxyLog().size();
    HttpRequest request(ProxyOnlyUrl(), nullptr);
    bool sent = request.Send(u"GET", true);
    std::u16string log = ProxyLog();
    bool tunnelled =
        log.find(u"CONNECT 127.0.0.3:", std::min(logged, log.size())) != std::u16string::npos;
    return {sent, request.lastError, request.GetStatusCode(), tunnelled};
  }

  HKEY key_ = nullptr;
  bool hadSettings_ = false;
  std::vector<BYTE> saved_;
  int proxyPort_ = 0;
};

TEST_F(HttpProxyWinTest, WindowsSettingsReachTheEngineThroughTheCurrentUsersConfiguration) {
  UseSettings(SettingsBlob(kDirect | kProxy, ProxyAddress(), "<local>", ""));
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
  const WinHttpApi& api = SystemWinHttpApi();
  ScopedGlobalMemory<wchar_t> proxy = OwnGlobalMemory(api, config.lpszProxy);
  ScopedGlobalMemory<wchar_t> bypass = OwnGlobalMemory(api, config.lpszProxyBypass);
  ScopedGlobalMemory<wchar_t> autoConfigUrl = OwnGlobalMemory(api, config.lpszAutoConfigUrl);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(EncodeUtf8(ToUtf16(proxy.get())), ProxyAddress());
}

TEST_F(HttpProxyWinTest, FixedProxyCarriesTheSecondAttempt) {
  UseSettings(SettingsBlob(kDirect | kProxy, ProxyAddress(), "", ""));
  Outcome outcome = SendToProxyOnlyHost();
  if (UnderWine()) {
    // Wine ignores the proxy on the request handle: all three attempts go
    // direct to 127.0.0.3 and find nothing listening.
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.lastError, static_cast<uint32_t>(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_FALSE(outcome.throughProxy);
    return;
  }
  EXPECT_TRUE(outcome.sent) << outcome.lastError;
  EXPECT_EQ(outcome.status, u"200");
  EXPECT_TRUE(outcome.throughProxy);
}

TEST_F(HttpProxyWinTest, AutomaticConfigurationScriptIsEvaluatedAndItsProxyUsedForTheResend) {
  std::string script = EncodeUtf8(ServiceOrigin()) + "/proxy.pac?proxy=" + ProxyAddress();
  UseSettings(SettingsBlob(kDirect | kAutoConfigScript, "", "", script));
  int scriptFetches = ServiceHits(u"/proxy.pac");
  Outcome outcome = SendToProxyOnlyHost();
  if (UnderWine()) {
    // Wine 8 refuses automatic detection together with a configuration URL
    // (ERROR_INVALID_PARAMETER) and fetches no script; with the URL alone
    // it evaluates the script. Windows accepts the pair. The 87 shows that
    // the engine took the configuration URL from the user's settings and
    // asked WinHttpGetProxyForUrl, which failed last in every attempt.
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.lastError, static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ServiceHits(u"/proxy.pac"), scriptFetches);
    EXPECT_FALSE(outcome.throughProxy);
    return;
  }
  EXPECT_GT(ServiceHits(u"/proxy.pac"), scriptFetches);
  EXPECT_TRUE(outcome.sent) << outcome.lastError;
  EXPECT_TRUE(outcome.throughProxy);
}

TEST_F(HttpProxyWinTest, ScriptThatCannotBeFetchedEndsTheRecoveryWithItsCode) {
  std::string script = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/none.pac";
  UseSettings(SettingsBlob(kDirect | kAutoConfigScript, "", "", script));
  HttpRequest request(ProxyOnlyUrl(), nullptr);
  EXPECT_FALSE(request.Send(u"GET", true));
  // Windows gives ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT (12167), Wine 87
  // for the flags (see above); either way the code is the script query's,
  // not the direct send's 12029.
  EXPECT_NE(request.lastError, static_cast<uint32_t>(ERROR_WINHTTP_CANNOT_CONNECT))
      << request.lastError;
  EXPECT_NE(request.lastError, 0u);
}

}  // namespace
}  // namespace vorn
