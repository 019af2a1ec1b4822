#pragma once
// A throw-away certificate authority and a server certificate made in memory, so the substitute
// service speaks real TLS and clients verify it against a CA they were told to trust.

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tether/errors/errors.h"

namespace fake_connect {

class TestPKI {
 public:
  ~TestPKI();
  TestPKI(const TestPKI&) = delete;
  TestPKI& operator=(const TestPKI&) = delete;

  // A CA and a leaf certificate for `dns_names` and `ip_addresses` (EC P-256, valid for a
  // week). A wildcard such as *.localhost is refused by TLS clients, so list every name.
  static tether::Result<std::unique_ptr<TestPKI>> Make(
      const std::vector<std::string>& dns_names = {"localhost", "sso.localhost",
                                                   "connectapi.localhost", "ai.localhost"},
      const std::vector<std::string>& ip_addresses = {"127.0.0.1"});

  X509* leaf() const { return leaf_; }
  EVP_PKEY* leaf_key() const { return leaf_key_; }
  const std::string& ca_pem() const { return ca_pem_; }

 private:
  TestPKI() = default;
  X509* ca_ = nullptr;
  EVP_PKEY* ca_key_ = nullptr;
  X509* leaf_ = nullptr;
  EVP_PKEY* leaf_key_ = nullptr;
  std::string ca_pem_;
};

}  // namespace fake_connect
