/*
 * Runs the HTTPS client against a local TLS back end that answers from a script, and checks both
 * sides: the answer or error text the client returns, and the requests the back end recorded. A
 * test scripts the back end, makes a client from its options, which carry the CA to trust, and
 * sends. Where a certificate is refused, an empty request list shows that nothing was sent over
 * the connection. Failures are told apart by their message text, so a change of wording in the
 * client shows up here.
 */
#include <gtest/gtest.h>

#if defined(_WIN32)
// Winsock before windows.h, as Asio needs; windows.h before wincrypt.h, which needs its types.
#include <winsock2.h>

#include <windows.h>

#include <wincrypt.h>

#include <vector>
#endif

#include <chrono>

#include "core/api/net/https_client.hpp"
#include "tests/support/fake_backend.hpp"

namespace zelmo::api::net {
namespace {

using test::FakeBackend;
using test::LeafOptions;
using test::ScriptedAnswer;
using test::TestCa;

// Sent with nearly each POST. The credential value contains the word "secret" so that the
// certificate test can search error texts for a leak of headers or query with a single find.
const std::vector<HttpHeader> kHeaders{{"Authorization", "secret-credential"},
                                       {"Content-Type", "application/json"}};

TEST(HttpsClient, PostsTheHeadersInOrderAndReturnsTheAnswer) {
  FakeBackend backend;
  // Two answers are queued for two requests in turn: the first post gets the 200, the second the
  // 302.
  backend.script(
      {ScriptedAnswer::json(R"({"ok":true})"), ScriptedAnswer::text(302, "moved", "text/plain")});
  const HttpsClient client(backend.client_options());
  auto answer = client.post(backend.url("/graphql?x=1"), kHeaders, R"({"a":1})");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, R"({"ok":true})");

  // A redirect is an answer like any other: nothing follows it.
  auto moved = client.post(backend.url(), kHeaders, "{}");
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(moved->status, 302u);

  const auto requests = backend.requests();
  // Exactly two requests also proves the redirect was not followed; a client that followed it
  // would have made a third.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/graphql?x=1");
  // The exact list fixes the order on the wire: Host first, then the caller's headers as given,
  // then Content-Length last. An extra header added by the client, such as User-Agent, would fail
  // here.
  EXPECT_EQ(requests[0].header_names(),
            (std::vector<std::string>{"Host", "Authorization", "Content-Type", "Content-Length"}));
  // The port belongs in Host because the back end does not listen on the default HTTPS port.
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(backend.port()));
  EXPECT_EQ(requests[0].header("authorization"), "secret-credential");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
}

TEST(HttpsClient, GetsWithoutABodyOverTheSameVerifiedConnection) {
  FakeBackend backend;
  backend.script(ScriptedAnswer::text(200, "file bytes", "application/octet-stream"));
  const HttpsClient client(backend.client_options());
  auto answer = client.get(backend.url("/updates/latest.json"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->body, "file bytes");
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/updates/latest.json");
  // With no body and no caller headers a GET carries Host alone, without even a Content-Length of
  // 0.
  EXPECT_EQ(requests[0].header_names(), std::vector<std::string>{"Host"});
  EXPECT_EQ(requests[0].body, "");

  // A server this client does not trust is refused for a GET as for a POST.
  TestCa stranger("Some other CA");
  // This back end's certificate comes from a CA that the client, still set up for the first back
  // end, does not know. The empty request list below shows that the handshake failed before the
  // GET was written.
  FakeBackend untrusted(stranger, LeafOptions{});
  auto refused = client.get(untrusted.url("/updates/latest.json"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(untrusted.requests().empty());
}

// The same default certificate is reached by name here and by address in the other tests, so it
// has to match both localhost and 127.0.0.1. Host must then show the name as dialled.
TEST(HttpsClient, VerifiesHostNamesAsWellAsAddresses) {
  FakeBackend backend;
  backend.script(ScriptedAnswer::json("{}"));
  const HttpsClient client(backend.client_options());
  auto answer =
      client.post("https://localhost:" + std::to_string(backend.port()) + "/g", kHeaders, "{}");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(backend.requests().at(0).header("host"), "localhost:" + std::to_string(backend.port()));
}

TEST(HttpsClient, RefusedCertificatesAreNetworkErrors) {
  TestCa ca;
  TestCa stranger("Some other CA");
  struct Case {
    const char* name;
    LeafOptions leaf;
    // Points at the text held by ca or stranger, so both must outlive the table; they are declared
    // first in the test for that reason.
    const std::string* trusted;
    const char* host;
    const char* reason;
  };
  LeafOptions expired;
  // The validity window opens 48 hours back and closes 24 hours back, so the margin is a full day
  // and small clock differences do not matter.
  expired.not_before = std::chrono::hours(-48);
  expired.not_after = std::chrono::hours(-24);
  LeafOptions other_host;
  other_host.dns_names = {"other.example"};
  other_host.ip_addresses = {"127.0.0.2"};
  const Case cases[] = {
      {"another CA", LeafOptions{}, &stranger.cert_pem(), "127.0.0.1", "local issuer"},
      {"expired", expired, &ca.cert_pem(), "127.0.0.1", "expired"},
      {"another address", other_host, &ca.cert_pem(), "127.0.0.1", "IP address mismatch"},
      {"another host name", other_host, &ca.cert_pem(), "localhost", "hostname mismatch"},
  };
  for (const Case& c : cases) {
    FakeBackend backend(ca, c.leaf);
    backend.script(ScriptedAnswer::json("{}"));
    HttpsOptions options = backend.client_options();
    // The back end's options would trust the CA that signed its leaf. Replacing it per row lets
    // the "another CA" row use a sound leaf and fail only for the issuer.
    options.trusted_ca_pem = *c.trusted;
    const std::string url = std::string("https://") + c.host + ":" +
                            std::to_string(backend.port()) + "/graphql?key=secret-query";
    auto answer = HttpsClient(options).post(url, kHeaders, "{}");
    ASSERT_FALSE(answer.has_value()) << c.name;
    const std::string& text = answer.error().message;
    EXPECT_NE(text.find("certificate refused: "), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.name << ": " << text;
    // Both the Authorization value and the URL's query hold "secret", so this one search covers
    // either of them ending up in an error text that may be logged.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_TRUE(backend.requests().empty()) << c.name;
  }
}

TEST(HttpsClient, TheTimeLimitCoversAServerThatNeverAnswers) {
  FakeBackend backend;
  backend.script(ScriptedAnswer::failing(ScriptedAnswer::Fault::never_answer));
  // The limit is given in milliseconds and the message repeats it in that unit, "within 300 ms"; a
  // limit of one whole second reads "within 1 s" in the test of broken answers.
  const HttpsClient client(backend.client_options(std::chrono::milliseconds(300)));
  const auto start = std::chrono::steady_clock::now();
  auto answer = client.post(backend.url(), kHeaders, "{}");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message,
            "no answer from 127.0.0.1:" + std::to_string(backend.port()) + " within 300 ms");
  // The bound is far above the 300 ms limit so that a slow machine does not fail the test; it only
  // has to catch a client that keeps waiting.
  EXPECT_LT(took, std::chrono::seconds(5));
  // The back end did receive the request, so the limit ran out while waiting for the answer and
  // not while connecting.
  EXPECT_EQ(backend.requests().size(), 1u);
}

TEST(HttpsClient, BrokenAnswersAreNetworkErrors) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::size_t body_limit;
    const char* contains;
  };
  ScriptedAnswer slow = ScriptedAnswer::json("{}");
  // Half a second longer than the 1 s limit the loop sets, so the answer cannot arrive in time.
  slow.delay = std::chrono::milliseconds(1500);
  ScriptedAnswer mid = ScriptedAnswer::json(R"({"data":{"getDeviceToken":{"token":"abc"}}})");
  mid.fault = ScriptedAnswer::Fault::close_mid_answer;
  const Case cases[] = {
      {"closed mid answer", mid, 8 * 1024 * 1024, "reading the answer"},
      {"closed at once", ScriptedAnswer::failing(ScriptedAnswer::Fault::close_at_once),
       8 * 1024 * 1024, "reading the answer"},
      {"over the body limit", ScriptedAnswer::json(std::string(8 * 1024 * 1024 + 1, ' ')),
       8 * 1024 * 1024, "larger than 8388608 bytes"},
      {"slower than the limit", slow, 8 * 1024 * 1024, "within 1 s"},
  };
  for (const Case& c : cases) {
    FakeBackend backend;
    backend.script(c.answer);
    HttpsOptions options = backend.client_options(std::chrono::seconds(1));
    // The limit is 8 * 1024 * 1024 = 8388608 bytes. The oversized body is one byte longer,
    // 8388609, so the row tests the exact edge, and the message names the limit rather than the
    // size received.
    options.body_limit = c.body_limit;
    auto answer = HttpsClient(options).post(backend.url(), kHeaders, "{}");
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_NE(answer.error().message.find(c.contains), std::string::npos)
        << c.name << ": " << answer.error().message;
  }
}

TEST(HttpsClient, OnlyHttpsAddresses) {
  const HttpsClient client;
  // One address with the wrong scheme, one with none, an empty one and one with no host. All must
  // fail, but only the first has its text pinned below.
  for (const char* url : {"http://127.0.0.1:9/graphql", "127.0.0.1/graphql", "", "https:///x"}) {
    auto answer = client.post(url, kHeaders, "{}");
    ASSERT_FALSE(answer.has_value()) << url;
  }
  EXPECT_EQ(client.post("http://127.0.0.1:9/graphql", kHeaders, "{}").error().message,
            "only https:// addresses are supported");
}

#if defined(_WIN32)
// Without an injected CA the roots are the Windows ROOT store, read through CryptoAPI: a server
// whose CA is not there is refused, and the same server is trusted once its CA is in the
// user's ROOT store (on a desktop Windows asks before adding it).
TEST(HttpsClient, WithoutAnInjectedCaTheWindowsRootStoreDecides) {
  FakeBackend backend;
  backend.script(ScriptedAnswer::json(R"({"ok":true})"));
  HttpsOptions options = backend.client_options();
  // An unset CA is what makes the client fall back to the Windows store; the options from the back
  // end would otherwise supply its own CA.
  options.trusted_ca_pem.reset();
  const HttpsClient client(options);
  ASSERT_FALSE(client.post(backend.url(), kHeaders, "{}").has_value());
  EXPECT_TRUE(backend.requests().empty());

  const std::string& pem = backend.ca_pem();
  DWORD size = 0;
  // The first call has no output buffer and only reports the decoded size; the second, with a
  // buffer of that size, writes the DER bytes.
  ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                   CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
  std::vector<BYTE> der(size);
  ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                   CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr));
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, &added));
  // The roots are read when a client is made.
  const HttpsClient trusting(options);
  auto answer = trusting.post(backend.url(), kHeaders, "{}");
  // The certificate is taken out before any check of the answer, as a failed ASSERT returns at
  // once and would leave the test CA trusted for this user. Deleting also frees the context, so
  // there is no separate free call.
  CertDeleteCertificateFromStore(added);
  CertCloseStore(store, 0);
  // Skips only when the new client was refused before a request got through. If the back end saw a
  // request, trust worked and a later failure is a real one, left to the assertion below.
  if (!answer.has_value() && backend.requests().empty()) {
    GTEST_SKIP() << "Wine's ROOT store is made from the host's certificate files and takes no "
                    "certificate added to it: only the refusal half runs here ("
                 << answer.error().message << ")";
  }
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->body, R"({"ok":true})");
}
#endif

}  // namespace
}  // namespace zelmo::api::net
