#pragma once

// Certificates made at test time with OpenSSL: a certificate authority, server certificates it
// issues (for 127.0.0.1 and localhost unless told otherwise, or expired, or for other names),
// and the server-side TLS context built from one. Every fake server that speaks TLS (the HTTPS
// back end, the realtime WebSocket over WSS) takes its context from here; the client under
// test trusts the CA's PEM through its options, never by turning verification off.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "core/json/value.hpp"

namespace zelmo::test {

// A certificate and its private key, both PEM.
struct CertifiedKey {
  std::string cert_pem;
  std::string key_pem;
};

struct LeafOptions {
  std::vector<std::string> dns_names{"localhost"};
  std::vector<std::string> ip_addresses{"127.0.0.1"};
  // Validity relative to now.
  std::chrono::seconds not_before{-3600};
  std::chrono::seconds not_after{24 * 3600};
};

// A self-signed CA with an EC P-256 key. Not copyable; const operations may run on any thread.
class TestCa {
 public:
  explicit TestCa(std::string common_name = "Zelmo test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  // A server certificate signed by this CA. Aborts the test program on an OpenSSL failure
  // (a broken test set-up, not a result).
  CertifiedKey issue(const LeafOptions& options = {}) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string cert_pem_;
};

// A TLS 1.2+ server context presenting the certificate.
std::unique_ptr<boost::asio::ssl::context> server_tls_context(const CertifiedKey& certificate);

// A JSON Web Token with the claims given, signed HS256 with the key given: what the back end
// hands out as device and control tokens.
std::string make_jwt(const json::Value& claims, std::string_view signing_key = "fake-backend");

// URL-safe base64 without padding, as the segments of a token are written.
std::string base64url(std::string_view bytes);

}  // namespace zelmo::test
