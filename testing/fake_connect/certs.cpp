#include "testing/fake_connect/certs.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fake_connect {
namespace {

tether::Error OpenSSLError(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return tether::Error::New(std::string("test certificate: ") + what + ": " + buf);
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7f;  // keep it positive
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr) return false;
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// A certificate for `key` named `cn`, signed by `issuer_key` (self-signed when `issuer` is null).
X509* NewCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key,
              const std::vector<std::pair<int, std::string>>& extensions) {
  X509* cert = X509_new();
  if (cert == nullptr) return nullptr;
  bool ok = X509_set_version(cert, 2) == 1 && SetRandomSerial(cert) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600) != nullptr &&
            X509_set_pubkey(cert, key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("fake_connect"), -1,
                                        -1, 0) == 1;
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(cn), -1, -1, 0) == 1;
  X509* signer = issuer != nullptr ? issuer : cert;
  ok = ok && X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1;
  for (const auto& [nid, value] : extensions) ok = ok && AddExtension(cert, signer, nid, value);
  ok = ok && X509_sign(cert, issuer_key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

}  // namespace

TestPKI::~TestPKI() {
  X509_free(leaf_);
  EVP_PKEY_free(leaf_key_);
  X509_free(ca_);
  EVP_PKEY_free(ca_key_);
}

tether::Result<std::unique_ptr<TestPKI>> TestPKI::Make(
    const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) {
  std::unique_ptr<TestPKI> pki(new TestPKI());
  pki->ca_key_ = EVP_EC_gen("P-256");
  pki->leaf_key_ = EVP_EC_gen("P-256");
  if (pki->ca_key_ == nullptr || pki->leaf_key_ == nullptr) {
    return tether::Fail(OpenSSLError("key generation"));
  }
  pki->ca_ = NewCert(pki->ca_key_, "fake_connect test CA", nullptr, pki->ca_key_,
                     {{NID_basic_constraints, "critical,CA:TRUE"},
                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                      {NID_subject_key_identifier, "hash"}});
  if (pki->ca_ == nullptr) return tether::Fail(OpenSSLError("CA certificate"));

  std::string san;
  for (const auto& n : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  std::vector<std::pair<int, std::string>> ext = {{NID_basic_constraints, "critical,CA:FALSE"},
                                                  {NID_key_usage, "critical,digitalSignature"},
                                                  {NID_ext_key_usage, "serverAuth"},
                                                  {NID_authority_key_identifier, "keyid:always"}};
  if (!san.empty()) ext.emplace_back(NID_subject_alt_name, san);
  const char* cn = dns_names.empty() ? "localhost" : dns_names.front().c_str();
  pki->leaf_ = NewCert(pki->leaf_key_, cn, pki->ca_, pki->ca_key_, ext);
  if (pki->leaf_ == nullptr) return tether::Fail(OpenSSLError("server certificate"));

  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_X509(bio, pki->ca_) != 1) {
    BIO_free(bio);
    return tether::Fail(OpenSSLError("CA PEM"));
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  pki->ca_pem_.assign(data, static_cast<size_t>(len));
  BIO_free(bio);
  return pki;
}

}  // namespace fake_connect
