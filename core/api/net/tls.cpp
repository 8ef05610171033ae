/*
 * Sets up OpenSSL so that a handshake succeeds only with a trusted certificate issued for the
 * expected host. The context gets its protocol floor, verify mode and roots first; each stream
 * made from it is then told its peer, which must happen before the handshake. If that fails, the
 * stream is asked whether the certificate was the reason.
 */
#include "core/api/net/tls.hpp"

#include <boost/asio/ip/address.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/api/net/https_client.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>
#endif

namespace zelmo::api::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

Result<void, NetError> load_roots(asio::ssl::context& ctx,
                                  const std::optional<std::string>& trusted_ca_pem) {
  error_code ec;
  // A given certificate returns early, so the system's roots are not added to it.
  if (trusted_ca_pem) {
    ctx.add_certificate_authority(asio::buffer(*trusted_ca_pem), ec);
    if (ec) {
      return fail(NetError{"unusable trusted certificate: " + ec.message()});
    }
    return {};
  }
#ifdef _WIN32
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) {
    return fail(NetError{"the system's trusted roots cannot be opened"});
  }
  X509_STORE* roots = SSL_CTX_get_cert_store(ctx.native_handle());
  PCCERT_CONTEXT cert = nullptr;
  // Each call frees the certificate passed in and returns null at the end, so no context is left
  // to free after the loop.
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    // Decoding advances the pointer it is given, hence the separate der. A certificate that
    // OpenSSL cannot decode is skipped.
    if (X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) {
      X509_STORE_add_cert(roots, x);
      // The store holds its own reference, so this releases just ours.
      X509_free(x);
    }
  }
  CertCloseStore(store, 0);
#else
  ctx.set_default_verify_paths(ec);
  if (ec) {
    return fail(NetError{"the system's trusted roots cannot be loaded: " + ec.message()});
  }
#endif
  return {};
}

}  // namespace

Result<void, NetError> prepare_client_context(asio::ssl::context& ctx,
                                              const std::optional<std::string>& trusted_ca_pem) {
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  ctx.set_verify_mode(asio::ssl::verify_peer);
  return load_roots(ctx, trusted_ca_pem);
}

Result<void, NetError> expect_peer(asio::ssl::stream<tcp::socket>& stream,
                                   const std::string& host) {
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An address is matched against the certificate's IP entries, and SNI is left out because it
  // carries host names only.
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      return fail(NetError{"cannot verify " + host});
    }
    return {};
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1 ||
      SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return fail(NetError{"cannot verify " + host});
  }
  return {};
}

std::string handshake_failure_text(asio::ssl::stream<tcp::socket>& stream, const std::string& host,
                                   const error_code& ec) {
  const long verify = SSL_get_verify_result(stream.native_handle());
  // A refused certificate gets its specific reason, such as an expired one, where ec would give
  // just a general handshake error.
  if (verify != X509_V_OK) {
    return "TLS handshake with " + host +
           ": certificate refused: " + X509_verify_cert_error_string(verify);
  }
  return "TLS handshake with " + host + ": " + ec.message();
}

}  // namespace zelmo::api::net
