/*
 * Builds the key and certificate in memory with OpenSSL, signs the certificate with its own key,
 * turns both into PEM text and only then writes the two files, so a failure while making them
 * leaves the disk untouched.
 */
#include "apps/kova-central/server/tls_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <openssl/rand.h>
#include <stdexcept>

#include "platform/web/private_file.h"

namespace kova::central {

namespace {

// Deleter with the OpenSSL free function as a template argument, so the pointers below free
// themselves when a step throws.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Free<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;

// The bytes belong to the memory BIO, so they are copied into the string before it is freed.
// `write` must return 1 for success.
std::string pem(const std::function<int(BIO*)>& write) {
  Bio b(BIO_new(BIO_s_mem()));
  if (!b || write(b.get()) != 1) throw std::runtime_error("the certificate could not be written as PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

void makeSelfSignedCertificate(const std::string& cert_path, const std::string& key_path) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("no key could be made for the certificate");
  Cert cert(X509_new());
  // X.509 counts versions from zero: 2 means v3, which extensions need.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) throw std::runtime_error("no random serial for the certificate");
  // Clears the top bit (0xff becomes 0x7f), so the serial encodes as a positive number without an
  // extra byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starts a minute in the past for clients whose clock is slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject must be equal in a self-signed certificate.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                   std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("a certificate extension could not be made");
    // Adds a copy, so ext is still ours to free.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signed last, because the signature covers all the fields set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("the certificate could not be signed");
  // No cipher is given, so the PEM is unencrypted and the file's permissions protect the key.
  const std::string keyPem = pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  const std::string certPem = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  platform::voucher::writeFileAtomic(key_path, keyPem, true);
  platform::voucher::writeFileAtomic(cert_path, certPem, false);
}

}  // namespace kova::central
