#include "chrome/installer/setup/auto_update/trust_check_win.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chrome/installer/setup/auto_update/trusted_publishers.h"
#include "support/busy_retry_win.h"
#include "support/scoped_handle_win.h"
#include "support/text_win.h"

namespace vorn {
namespace {

// What CryptDecodeObjectEx allocates with CRYPT_DECODE_ALLOC_FLAG.
using ScopedDecodedName = ScopedHandle<LocalMemoryTraits<CERT_NAME_INFO*>>;

// Failures a chain may show that are only about time: an expired
// certificate passes, as WinVerifyTrust's CERT_E_EXPIRED does.
constexpr DWORD kTimeOnlyErrors =
    CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_CTL_IS_NOT_TIME_VALID;

// The value of the subject's common name when the subject has exactly one;
// a name with two would leave open which of them is meant. The name is
// decoded with every value as UTF-16 of a stated length, and a value with a
// NUL inside is refused, so that it cannot pass for the trusted name before
// the NUL. (Wine's decoder already refuses such a certificate.)
std::optional<std::u16string> OnlyCommonName(PCCERT_CONTEXT cert) {
  CERT_NAME_INFO* decoded = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, cert->pCertInfo->Subject.pbData,
                           cert->pCertInfo->Subject.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           &decoded, &size)) {
    return std::nullopt;
  }
  ScopedDecodedName name(decoded);
  const CERT_RDN_VALUE_BLOB* found = nullptr;
  for (DWORD i = 0; i < name.Get()->cRDN; ++i) {
    const CERT_RDN& rdn = name.Get()->rgRDN[i];
    for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
      if (std::strcmp(rdn.rgRDNAttr[j].pszObjId, szOID_COMMON_NAME) != 0)
        continue;
      if (found != nullptr)
        return std::nullopt;
      found = &rdn.rgRDNAttr[j].Value;
    }
  }
  if (found == nullptr)
    return std::nullopt;
  std::u16string value(reinterpret_cast<const char16_t*>(found->pbData),
                       found->cbData / sizeof(char16_t));
  // Wine counts the terminating NUL in the value's length, Windows does not.
  if (!value.empty() && value.back() == u'\0')
    value.pop_back();
  if (value.find(u'\0') != std::u16string::npos)
    return std::nullopt;
  return value;
}

// The certificate's own extended key usage extension names code signing.
// A certificate without the extension is refused: a release signing
// certificate always states its purpose.
bool AllowsCodeSigning(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size) ||
      size == 0) {
    return false;
  }
  std::vector<BYTE> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  if (!CertGetEnhancedKeyUsage(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size))
    return false;
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_CODE_SIGNING) == 0)
      return true;
  }
  return false;
}

// A chain from `cert` for code signing, built by the current user's chain
// engine (whose Root store includes the machine's), that ends in a trusted
// root and has nothing against it but time; empty otherwise. Under Wine
// this is the only place a foreign root is refused: its WinVerifyTrust
// passes any root.
ScopedCertChain TrustedCodeSigningChain(PCCERT_CONTEXT cert, HCERTSTORE additionalStore) {
  LPSTR codeSigning[] = {const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING)};
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof(para);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = codeSigning;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, additionalStore, &para, 0, nullptr,
                               &built)) {
    return ScopedCertChain();
  }
  ScopedCertChain chain(built);
  if ((chain.Get()->TrustStatus.dwErrorStatus & ~kTimeOnlyErrors) != 0)
    return ScopedCertChain();
  CERT_CHAIN_POLICY_PARA policyPara = {};
  policyPara.cbSize = sizeof(policyPara);
  policyPara.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS;
  CERT_CHAIN_POLICY_STATUS policyStatus = {};
  policyStatus.cbSize = sizeof(policyStatus);
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.Get(), &policyPara,
                                        &policyStatus) ||
      policyStatus.dwError != 0) {
    return ScopedCertChain();
  }
  return chain;
}

// SHA-256 of the certificate's SubjectPublicKeyInfo in DER, the digest a
// key pin names.
std::optional<KeyDigest> PublicKeyDigest(PCCERT_CONTEXT cert) {
  BYTE* encoded = nullptr;
  DWORD encodedSize = 0;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                           &cert->pCertInfo->SubjectPublicKeyInfo, CRYPT_ENCODE_ALLOC_FLAG,
                           nullptr, &encoded, &encodedSize)) {
    return std::nullopt;
  }
  ScopedHandle<LocalMemoryTraits<BYTE*>> owned(encoded);
  KeyDigest digest = {};
  DWORD digestSize = static_cast<DWORD>(digest.size());
  // CNG's name of SHA-256 (BCRYPT_SHA256_ALGORITHM).
  if (!CryptHashCertificate2(L"SHA256", 0, nullptr, owned.Get(), encodedSize, digest.data(),
                             &digestSize) ||
      digestSize != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

// A certificate of the chain, from the signer up to its root, has a key
// that `policy` pins.
bool ChainHasPinnedKey(const CERT_CHAIN_CONTEXT& chain, const PublisherPolicy& policy) {
  if (chain.cChain == 0)
    return false;
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  for (DWORD i = 0; i < simple.cElement; ++i) {
    std::optional<KeyDigest> digest = PublicKeyDigest(simple.rgpElement[i]->pCertContext);
    if (digest && policy.KeyPinned(*digest))
      return true;
  }
  return false;
}

bool SystemStateSignerTrusted(HANDLE stateData, const PublisherPolicy& policy) {
  CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(stateData);
  if (data == nullptr)
    return false;
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(data, 0, FALSE, 0);
  if (signer == nullptr)
    return false;
  CRYPT_PROVIDER_CERT* leaf = WTHelperGetProvCertFromChain(signer, 0);
  if (leaf == nullptr || leaf->pCert == nullptr)
    return false;
  // The certificate's own store is where WinVerifyTrust put the signature's
  // certificates.
  return IsTrustedSigner(leaf->pCert, leaf->pCert->hCertStore, policy);
}

const TrustCheckApi kSystemTrustCheckApi = {&WinVerifyTrust, &SystemStateSignerTrusted};

}  // namespace

bool IsTrustedSigner(PCCERT_CONTEXT signer,
                     HCERTSTORE additionalStore,
                     const PublisherPolicy& policy) {
  if (signer == nullptr)
    return false;
  std::optional<std::u16string> name = OnlyCommonName(signer);
  if (!name || !policy.NameAllowed(*name) || !AllowsCodeSigning(signer))
    return false;
  ScopedCertChain chain = TrustedCodeSigningChain(signer, additionalStore);
  return chain.IsValid() && (!policy.KeyPinRequired() || ChainHasPinnedKey(*chain.Get(), policy));
}

const TrustCheckApi& SystemTrustCheckApi() {
  return kSystemTrustCheckApi;
}

bool IsPackageTrusted(const FsPath& path) {
  return IsPackageTrusted(path, SystemTrustCheckApi());
}

namespace {

// One verification and its closing call; the verify call's status in
// `status`.
bool VerifyOnce(const FsPath& path,
                const TrustCheckApi& api,
                const PublisherPolicy& policy,
                LONG* status) {
  // 1. Both records; every member not set here stays zero.
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = AsWide(path);
  WINTRUST_DATA request = {};
  request.cbStruct = sizeof(request);
  request.dwUIChoice = WTD_UI_NONE;
  request.fdwRevocationChecks = WTD_REVOKE_NONE;
  request.dwUnionChoice = WTD_CHOICE_FILE;
  request.pFile = &file;
  request.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

  // 2. Verify. An expired signing certificate still passes.
  *status = api.verifyTrust(nullptr, &action, &request);
  // The signer is read from the verification state, which the closing call
  // releases.
  bool trusted = (*status == 0 || *status == static_cast<LONG>(CERT_E_EXPIRED)) &&
                 api.stateSignerTrusted(request.hWVTStateData, policy);

  // 3. Release the state, whatever the first call returned.
  request.dwStateAction = WTD_STATEACTION_CLOSE;
  api.verifyTrust(nullptr, &action, &request);
  return trusted;
}

// The Windows error of the verify call's status: the error as it is, or
// the one inside a failing HRESULT (a scanner holding the file shows as
// either).
DWORD StatusError(LONG status) {
  const DWORD code = static_cast<DWORD>(status);
  if (HRESULT_FACILITY(status) == FACILITY_WIN32 && (code & 0x80000000u))
    return HRESULT_CODE(status);
  return code;
}

}  // namespace

bool IsPackageTrusted(const FsPath& path,
                      const TrustCheckApi& api,
                      const PublisherPolicy& policy) {
  // A NUL inside the path would have the check read another file than the
  // one the caller goes on to start.
  if (path.find(u'\0') != FsPath::npos)
    return false;
  // The check opens the file by its path; a scanner holding it for a
  // moment fails that open, which is no verdict on the package, so it is
  // tried again, bounded as the other retries are.
  return RetryBriefCollisions([&] {
    LONG status = 0;
    if (VerifyOnce(path, api, policy, &status))
      return true;
    SetLastError(StatusError(status));
    return false;
  });
}

}  // namespace vorn
