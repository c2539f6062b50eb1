#include "support/test_ca.hpp"

#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace pavendor::testing {
namespace {

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
}

X509* new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  X509* cert = X509_new();
  if (cert == nullptr) throw std::runtime_error("test CA: no certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 60 * 60);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

}  // namespace

TestCa::TestCa() : m_key(EVP_EC_gen("P-256")) {
  if (m_key == nullptr) throw std::runtime_error("test CA: no key");
  m_certificate = new_certificate(m_key, "Pavendor test CA", 1);
  X509_set_issuer_name(m_certificate, X509_get_subject_name(m_certificate));
  add_extension(m_certificate, m_certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(m_certificate, m_certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(m_certificate, m_certificate, NID_subject_key_identifier, "hash");
  X509_sign(m_certificate, m_key, EVP_sha256());
}

TestCa::~TestCa() {
  X509_free(m_certificate);
  EVP_PKEY_free(m_key);
}

std::string TestCa::certificate_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, m_certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

TestCa::Issued TestCa::issue_server_certificate() const {
  static long serial = 100;
  Issued issued;
  issued.key = EVP_EC_gen("P-256");
  if (issued.key == nullptr) throw std::runtime_error("test CA: no server key");
  issued.certificate = new_certificate(issued.key, "127.0.0.1", ++serial);
  X509_set_issuer_name(issued.certificate, X509_get_subject_name(m_certificate));
  add_extension(issued.certificate, m_certificate, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(issued.certificate, m_certificate, NID_ext_key_usage, "serverAuth");
  add_extension(issued.certificate, m_certificate, NID_subject_alt_name, "IP:127.0.0.1");
  X509_sign(issued.certificate, m_key, EVP_sha256());
  return issued;
}

}  // namespace pavendor::testing
