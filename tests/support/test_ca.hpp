#pragma once

#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace pavendor::testing {

// A certificate authority made when the test starts (an EC key and a self-signed CA certificate
// valid for a day) that issues server certificates for 127.0.0.1. Clients trust it through
// http::trust_extra_certificate_authority(ca.certificate_pem()).
class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  std::string certificate_pem() const;

  // A fresh key and a certificate for 127.0.0.1 signed by this CA; the caller frees both.
  struct Issued {
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
  };
  Issued issue_server_certificate() const;

 private:
  EVP_PKEY* m_key = nullptr;
  X509* m_certificate = nullptr;
};

}  // namespace pavendor::testing
