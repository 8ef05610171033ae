/*
 * Builds the certificates, TLS server contexts and signed tokens that fake servers need, all in
 * memory. A TestCa creates its key and self-signed certificate once, and issue then signs a fresh
 * key and certificate with them for each call. Both go through the same helpers for creating
 * certificates and adding extensions, and leave as PEM text that server_tls_context can load.
 * Failures caught by the check helpers abort the program, so the code after them needs no error
 * paths.
 */
#include "tests/support/test_tls.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/base/base64.hpp"
#include "core/json/json.hpp"

namespace zelmo::test {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test TLS set-up failed: %s\n", what);
  std::abort();
}

// Covers OpenSSL calls that return a pointer, and passes it through so the call can be wrapped in
// place.
template <class T>
T* check(T* p, const char* what) {
  if (p == nullptr) {
    die(what);
  }
  return p;
}

void check(int ok, const char* what) {
  // OpenSSL reports failure as 0 and in some calls as a negative number.
  if (ok <= 0) {
    die(what);
  }
}

EVP_PKEY* new_key() {
  return check(EVP_EC_gen("P-256"), "EC key");
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The memory belongs to the BIO, so it is copied before the BIO is freed. This function takes
  // over the BIO; callers must not use it afterwards.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string cert_to_pem(X509* cert) {
  BIO* bio = check(BIO_new(BIO_s_mem()), "BIO");
  check(PEM_write_bio_X509(bio, cert), "PEM cert");
  return bio_text(bio);
}

std::string key_to_pem(EVP_PKEY* key) {
  BIO* bio = check(BIO_new(BIO_s_mem()), "BIO");
  check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr), "PEM key");
  return bio_text(bio);
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context lets values such as "hash" and "keyid:always" be worked out from the subject's and
  // the issuer's certificates.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = check(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()), "ext");
  check(X509_add_ext(cert, ext, -1), "add ext");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& common_name, std::chrono::seconds not_before,
               std::chrono::seconds not_after) {
  static long serial = 1;
  X509* cert = check(X509_new(), "X509");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(cert, 2), "version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // Offsets are in seconds from now: -3600 makes the certificate valid since an hour ago. Tests
  // get an expired one by passing a negative not_after.
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(not_after.count()));
  check(X509_set_pubkey(cert, key), "pubkey");
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0),
        "CN");
  return cert;
}

}  // namespace

// Owns both OpenSSL objects. The null defaults matter if construction stops halfway, as the free
// functions accept null.
struct TestCa::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCa::TestCa(std::string common_name) : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert =
      new_cert(keys_->key, common_name, std::chrono::seconds(-3600), std::chrono::hours(48));
  // Issuer and subject are the same name, which together with signing by its own key makes this a
  // self-signed root.
  check(X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert)), "issuer");
  add_ext(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be present before any leaf is issued, since "keyid:always" there copies this identifier
  // and fails without it.
  add_ext(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the name, key, dates and extensions set above.
  check(X509_sign(keys_->cert, keys_->key, EVP_sha256()), "sign CA");
  cert_pem_ = cert_to_pem(keys_->cert);
}

// Defined here, where Keys is complete, because unique_ptr needs the full type to delete it.
TestCa::~TestCa() = default;

CertifiedKey TestCa::issue(const LeafOptions& options) const {
  EVP_PKEY* key = new_key();
  const std::string cn = options.dns_names.empty() ? "fake back end" : options.dns_names.front();
  X509* cert = new_cert(key, cn, options.not_before, options.not_after);
  check(X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert)), "issuer");
  add_ext(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  add_ext(cert, keys_->cert, NID_authority_key_identifier, "keyid:always");
  std::string san;
  for (const std::string& dns : options.dns_names) {
    san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  }
  for (const std::string& ip : options.ip_addresses) {
    san += (san.empty() ? "IP:" : ",IP:") + ip;
  }
  if (!san.empty()) {
    add_ext(cert, keys_->cert, NID_subject_alt_name, san);
  }
  // Signed with the CA's key, not the leaf's own, so a client that trusts the CA accepts the
  // chain.
  check(X509_sign(cert, keys_->key, EVP_sha256()), "sign leaf");
  CertifiedKey out{cert_to_pem(cert), key_to_pem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

std::unique_ptr<boost::asio::ssl::context> server_tls_context(const CertifiedKey& certificate) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  // The certificate goes in first, so loading the key can detect a mismatch. Both calls throw on
  // failure.
  ctx->use_certificate_chain(boost::asio::buffer(certificate.cert_pem));
  ctx->use_private_key(boost::asio::buffer(certificate.key_pem), ssl::context::pem);
  return ctx;
}

std::string base64url(std::string_view bytes) {
  std::string text = base64::encode(bytes);
  // The bytes FB FF are "+/8=" in standard base64 and become "-_8" here.
  while (!text.empty() && text.back() == '=') {
    text.pop_back();
  }
  for (char& c : text) {
    if (c == '+') {
      c = '-';
    } else if (c == '/') {
      c = '_';
    }
  }
  return text;
}

std::string make_jwt(const json::Value& claims, std::string_view signing_key) {
  const std::string signing_input =
      base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(json::write_compact(claims));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  // The MAC covers the encoded header and payload joined by the dot, not the raw JSON. SHA-256
  // gives 32 bytes, so the last segment is 43 characters long.
  check(HMAC(EVP_sha256(), signing_key.data(), static_cast<int>(signing_key.size()),
             reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(),
             mac, &mac_len) != nullptr
            ? 1
            : 0,
        "HMAC");
  return signing_input + "." +
         base64url(std::string_view(reinterpret_cast<const char*>(mac), mac_len));
}

}  // namespace zelmo::test
