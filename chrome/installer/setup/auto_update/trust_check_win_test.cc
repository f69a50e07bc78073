#include "chrome/installer/setup/auto_update/trust_check_win.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/paths.h"
#include "support/scoped_handle_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {
namespace {

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}
constexpr GUID kGenericVerifyV2 = {0x00AAC56B,
                                   0xCD44,
                                   0x11D0,
                                   {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

// One call as the fake WinVerifyTrust saw it: copies of both records as
// they were at the call, and the record addresses.
struct SeenCall {
  HWND window;
  GUID action;
  const WINTRUST_DATA* requestAddress;
  WINTRUST_DATA request;
  WINTRUST_FILE_INFO file;
  std::u16string path;
};

// The fake's script and what it saw; plain functions stand for the
// platform, so the state is the test's own.
struct FakeTrust {
  LONG verifyStatus = 0;
  bool signerVerdict = false;
  std::vector<SeenCall> calls;
  std::vector<std::string> order;
  HANDLE signerState = nullptr;
} fake;

// What the verifying call leaves in hWVTStateData.
HANDLE const kFakeState = reinterpret_cast<HANDLE>(0x5EA1);

LONG WINAPI FakeVerifyTrust(HWND window, GUID* action, void* data) {
  auto* request = static_cast<WINTRUST_DATA*>(data);
  SeenCall seen = {window, *action, request, *request, {}, u""};
  if (request->pFile != nullptr) {
    seen.file = *request->pFile;
    if (request->pFile->pcwszFilePath != nullptr)
      seen.path = AsUtf16(request->pFile->pcwszFilePath);
  }
  fake.calls.push_back(seen);
  fake.order.push_back(request->dwStateAction == WTD_STATEACTION_VERIFY ? "verify" : "other");
  if (request->dwStateAction == WTD_STATEACTION_CLOSE) {
    fake.order.back() = "close";
    request->hWVTStateData = nullptr;
    return 0;
  }
  request->hWVTStateData = kFakeState;
  return fake.verifyStatus;
}

bool FakeStateSignerTrusted(HANDLE state, const PublisherPolicy&) {
  fake.order.push_back("signer");
  fake.signerState = state;
  return fake.signerVerdict;
}

constexpr TrustCheckApi kFakeApi = {&FakeVerifyTrust, &FakeStateSignerTrusted};

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : ",") + part;
  return text;
}

// The records of the verifying call, member by member: the size, the file
// by path, no user interface, no revocation check, a state to be closed,
// and zero for everything else.
void ExpectVerifyRecords(const SeenCall& call, const FsPath& path) {
  EXPECT_EQ(call.window, nullptr);
  EXPECT_EQ(std::memcmp(&call.action, &kGenericVerifyV2, sizeof(GUID)), 0);
  const WINTRUST_DATA& r = call.request;
  EXPECT_EQ(r.cbStruct, sizeof(WINTRUST_DATA));
  EXPECT_EQ(r.pPolicyCallbackData, nullptr);
  EXPECT_EQ(r.pSIPClientData, nullptr);
  EXPECT_EQ(r.dwUIChoice, 2u);           // WTD_UI_NONE
  EXPECT_EQ(r.fdwRevocationChecks, 0u);  // WTD_REVOKE_NONE
  EXPECT_EQ(r.dwUnionChoice, 1u);        // WTD_CHOICE_FILE
  EXPECT_NE(r.pFile, nullptr);
  EXPECT_EQ(r.dwStateAction, 1u);  // WTD_STATEACTION_VERIFY
  EXPECT_EQ(r.hWVTStateData, nullptr);
  EXPECT_EQ(r.pwszURLReference, nullptr);
  EXPECT_EQ(r.dwProvFlags, 0u);
  EXPECT_EQ(r.dwUIContext, 0u);
  const WINTRUST_FILE_INFO& f = call.file;
  EXPECT_EQ(f.cbStruct, sizeof(WINTRUST_FILE_INFO));
  EXPECT_EQ(call.path, path);
  EXPECT_EQ(f.hFile, nullptr);
  EXPECT_EQ(f.pgKnownSubject, nullptr);
}

TEST(IsPackageTrusted, FillsTheRecordsAndClosesWhateverTheVerifyReturned) {
  const struct {
    LONG status;
    bool signerVerdict;
    bool trusted;
    const char* order;
  } cases[] = {
      {0, true, true, "verify,signer,close"},
      {0, false, false, "verify,signer,close"},
      {static_cast<LONG>(CERT_E_EXPIRED), true, true, "verify,signer,close"},
      {static_cast<LONG>(CERT_E_EXPIRED), false, false, "verify,signer,close"},
      {static_cast<LONG>(TRUST_E_NOSIGNATURE), true, false, "verify,close"},
      {static_cast<LONG>(TRUST_E_BAD_DIGEST), true, false, "verify,close"},
      {static_cast<LONG>(CERT_E_UNTRUSTEDROOT), true, false, "verify,close"},
      {static_cast<LONG>(CERT_E_WRONG_USAGE), true, false, "verify,close"},
      {static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN), true, false, "verify,close"},
      {ERROR_FILE_NOT_FOUND, true, false, "verify,close"},
  };
  const FsPath path = u"C:\\users\\me\\Temp\\vorn_setup_2.0.1.exe";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "status 0x" << std::hex << static_cast<unsigned long>(c.status));
    fake = FakeTrust{};
    fake.verifyStatus = c.status;
    fake.signerVerdict = c.signerVerdict;

    EXPECT_EQ(IsPackageTrusted(path, kFakeApi), c.trusted);

    EXPECT_EQ(Joined(fake.order), c.order);
    ASSERT_EQ(fake.calls.size(), 2u);
    ExpectVerifyRecords(fake.calls[0], path);
    if (std::string(c.order).find("signer") != std::string::npos) {
      EXPECT_EQ(fake.signerState, kFakeState);
    }
    // The closing call: the same records, the state the first call left,
    // and nothing else changed.
    const SeenCall& close = fake.calls[1];
    EXPECT_EQ(close.requestAddress, fake.calls[0].requestAddress);
    EXPECT_EQ(close.request.pFile, fake.calls[0].request.pFile);
    EXPECT_EQ(close.request.dwStateAction, 2u);  // WTD_STATEACTION_CLOSE
    EXPECT_EQ(close.request.hWVTStateData, kFakeState);
    SeenCall closeAsVerify = close;
    closeAsVerify.request.dwStateAction = WTD_STATEACTION_VERIFY;
    closeAsVerify.request.hWVTStateData = nullptr;
    ExpectVerifyRecords(closeAsVerify, path);
  }
}

TEST(IsPackageTrusted, RefusesAPathWithANulWithoutLookingAtAnyFile) {
  fake = FakeTrust{};
  fake.signerVerdict = true;
  EXPECT_FALSE(IsPackageTrusted(FsPath(u"C:\\pkg.exe\0.html", 16), kFakeApi));
  EXPECT_TRUE(fake.calls.empty());
}

// The real check on packages made at test time.

bool RunningOnWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

FsPath PackageDir() {
  wchar_t exe[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  return JoinPath(ParentDir(ToUtf16(std::wstring_view(exe, length))), u"trust_packages");
}

LONG lastVerifyStatus = 0;
LONG WINAPI RecordingVerifyTrust(HWND window, GUID* action, void* data) {
  LONG status = SystemTrustCheckApi().verifyTrust(window, action, data);
  if (static_cast<WINTRUST_DATA*>(data)->dwStateAction == WTD_STATEACTION_VERIFY)
    lastVerifyStatus = status;
  return status;
}

TEST(IsPackageTrusted, PackagesSignedAtTestTime) {
  // WinVerifyTrust's status beside the verdict. Wine's WinVerifyTrust checks
  // only the digest, the signature and the file's form: it passes a foreign
  // root, an expired certificate and a leaf without code signing usage,
  // where Windows answers CERT_E_UNTRUSTEDROOT, CERT_E_EXPIRED and
  // CERT_E_WRONG_USAGE. The explicit signer check refuses those under both.
  // A windowsStatus of 1 means any failing status: not documented for that
  // file here.
  constexpr LONG kAnyFailure = 1;
  const struct {
    const char16_t* file;
    bool trusted;
    LONG wineStatus;
    LONG windowsStatus;
  } cases[] = {
      {u"signed.exe", true, 0, 0},
      {u"unsigned.exe", false, static_cast<LONG>(TRUST_E_NOSIGNATURE),
       static_cast<LONG>(TRUST_E_NOSIGNATURE)},
      {u"html_page.exe", false, static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN),
       static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN)},
      {u"empty.exe", false, static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN), kAnyFailure},
      {u"missing.exe", false, ERROR_FILE_NOT_FOUND, kAnyFailure},
      {u"tampered.exe", false, static_cast<LONG>(TRUST_E_BAD_DIGEST),
       static_cast<LONG>(TRUST_E_BAD_DIGEST)},
      // Trusted root, a publisher that is not pinned: WinVerifyTrust passes
      // it everywhere; only the pin refuses it.
      {u"other_publisher.exe", false, 0, 0},
      {u"rogue_root.exe", false, 0, static_cast<LONG>(CERT_E_UNTRUSTEDROOT)},
      {u"expired.exe", true, 0, static_cast<LONG>(CERT_E_EXPIRED)},
      {u"serverauth.exe", false, 0, static_cast<LONG>(CERT_E_WRONG_USAGE)},
      // Signers under the trusted root whose names try to pass for the
      // pinned one, and one that states no usage at all, which Windows
      // takes as good for every usage but the check does not.
      {u"two_common_names.exe", false, 0, 0},
      {u"two_common_names_pinned_last.exe", false, 0, 0},
      {u"nul_in_name.exe", false, 0, 0},
      {u"no_usage_stated.exe", false, 0, 0},
      // The pinned name from an intermediate authority under the trusted
      // root: the build's list pins no key, so it passes as the name does.
      {u"issued_publisher.exe", true, 0, 0},
  };
  const bool wine = RunningOnWine();
  const TrustCheckApi recording = {&RecordingVerifyTrust, SystemTrustCheckApi().stateSignerTrusted};
  for (const auto& c : cases) {
    const FsPath path = JoinPath(PackageDir(), c.file);
    SCOPED_TRACE(EncodeUtf8(c.file));
    EXPECT_EQ(IsPackageTrusted(path), c.trusted);

    lastVerifyStatus = -1;
    EXPECT_EQ(IsPackageTrusted(path, recording), c.trusted);
    LONG expected = wine ? c.wineStatus : c.windowsStatus;
    std::printf("%-33s WinVerifyTrust 0x%08lx (%s expects 0x%08lx, Windows 0x%08lx), %s\n",
                EncodeUtf8(c.file).c_str(), static_cast<unsigned long>(lastVerifyStatus),
                wine ? "Wine" : "Windows", static_cast<unsigned long>(expected),
                static_cast<unsigned long>(c.windowsStatus), c.trusted ? "trusted" : "refused");
    if (expected == kAnyFailure) {
      EXPECT_NE(lastVerifyStatus, 0);
    } else {
      EXPECT_EQ(lastVerifyStatus, expected);
    }
  }
}

// The key pins of the test certificates, by label (pins.txt beside the
// packages: "label sha256/<base64>" lines).
std::map<std::string, std::u16string> TestKeyPins() {
  std::map<std::string, std::u16string> pins;
  std::ifstream in(EncodeUtf8(JoinPath(PackageDir(), u"pins.txt")));
  std::string label, pin;
  while (in >> label >> pin)
    pins[label] = DecodeUtf8(pin);
  return pins;
}

// Name and key entries together, on packages of the one pinned name:
// signed.exe by the test root's own "Vorn Test Publisher", and
// issued_publisher.exe by a "Vorn Test Publisher" that an intermediate
// authority under the same root issued.
TEST(IsPackageTrusted, KeyPinsNarrowANameToItsAuthority) {
  std::map<std::string, std::u16string> pins = TestKeyPins();
  for (const char* label :
       {"root", "codesign", "issuing_ca", "issued_publisher", "rogue_root", "unrelated"})
    ASSERT_EQ(pins.count(label), 1u) << label;
  const std::u16string name = u"Vorn Test Publisher";
  const struct {
    const char* what;
    std::vector<std::u16string> entries;
    bool signedTrusted;  // signed.exe
    bool issuedTrusted;  // issued_publisher.exe
  } cases[] = {
      {"the name alone: any authority of a trusted root", {name}, true, true},
      {"the issuing authority pinned", {name, pins["issuing_ca"]}, false, true},
      {"the root-issued signer pinned", {name, pins["codesign"]}, true, false},
      {"the intermediate's signer pinned", {name, pins["issued_publisher"]}, false, true},
      {"the root pinned: both chains end in it", {name, pins["root"]}, true, true},
      {"a key of neither chain", {name, pins["unrelated"]}, false, false},
      {"any one of several pins", {pins["unrelated"], name, pins["issuing_ca"]}, false, true},
      {"a pin does not stand for the name", {u"Other Test Publisher", pins["root"]}, false,
       false},
      {"a pin that does not decode still asks for one",
       {name, u"sha256/not a digest"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::u16string_view> entries(c.entries.begin(), c.entries.end());
    const PublisherPolicy policy(entries);
    EXPECT_EQ(IsPackageTrusted(JoinPath(PackageDir(), u"signed.exe"), SystemTrustCheckApi(), policy),
              c.signedTrusted);
    EXPECT_EQ(IsPackageTrusted(JoinPath(PackageDir(), u"issued_publisher.exe"),
                               SystemTrustCheckApi(), policy),
              c.issuedTrusted);
  }
  // A pin opens no way around the root: the rogue chain's own root pinned
  // still leaves it untrusted.
  const std::vector<std::u16string_view> rogue = {name, pins["rogue_root"]};
  EXPECT_FALSE(IsPackageTrusted(JoinPath(PackageDir(), u"rogue_root.exe"), SystemTrustCheckApi(),
                                PublisherPolicy(rogue)));
}

// The jobs hold the saved package open, sharing read only, from before the
// check until it has started: the check reads the file by path through that
// hold and still tells a good package from a changed one.
TEST(IsPackageTrusted, ReadsAPackageHeldOpenForReadingOnly) {
  for (const auto& [file, trusted] : {std::pair{u"signed.exe", true}, {u"tampered.exe", false}}) {
    const FsPath path = JoinPath(PackageDir(), file);
    SCOPED_TRACE(EncodeUtf8(file));
    ScopedFileHandle hold(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(hold.IsValid()) << GetLastError();
    EXPECT_EQ(IsPackageTrusted(path), trusted);
    // The hold is real: nobody may write the file meanwhile.
    ScopedFileHandle writer(CreateFileW(AsWide(path), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer.IsValid());
  }
}

}  // namespace
}  // namespace vorn
