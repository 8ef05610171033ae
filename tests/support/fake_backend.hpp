#pragma once

// A fake back end for the GraphQL calls: HTTPS on 127.0.0.1 with an OS-chosen port, its own
// thread and I/O context, a certificate from a CA made at test time. It records every request
// (method, target, headers in the order received, body) and answers each from a script the
// test sets; an empty script answers 500 "no scripted answer".
//
// The connection loop reads one HTTP request at a time and hands it to answer_http(); a
// request that asks for a WebSocket upgrade is handed to realtime() instead (fake_realtime.hpp)
// and is not recorded among requests().
//
// Thread safety: every public operation may be called from the test thread while the server
// thread serves; the recorded requests and the script sit behind one lock. The destructor
// stops the server and joins its thread (a never-answering connection is dropped then).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/api/net/https_client.hpp"
#include "core/base/guarded.hpp"
#include "tests/support/fake_realtime.hpp"
#include "tests/support/recorded_request.hpp"
#include "tests/support/test_tls.hpp"

namespace zelmo::test {

struct ScriptedAnswer {
  enum class Fault {
    none,
    never_answer,      // keep the connection open and say nothing
    close_mid_answer,  // send the head and half the body, then close
    close_at_once,     // close without answering
  };
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before answering
  Fault fault = Fault::none;

  static ScriptedAnswer json(std::string body, unsigned status = 200) {
    return ScriptedAnswer{status, std::move(body)};
  }
  static ScriptedAnswer text(unsigned status, std::string body, std::string type = "text/plain") {
    return ScriptedAnswer{status, std::move(body), std::move(type)};
  }
  static ScriptedAnswer failing(Fault fault) {
    ScriptedAnswer a;
    a.fault = fault;
    return a;
  }
};

class FakeBackend {
 public:
  // Presents a certificate for 127.0.0.1 and localhost from a CA of its own.
  FakeBackend();
  // Presents a certificate issued by ca with the options given (expired, other names, ...).
  FakeBackend(const TestCa& ca, const LeafOptions& leaf);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}{path}"
  std::string url(std::string_view path = "/graphql") const;
  // The PEM of the CA that issued the server certificate.
  const std::string& ca_pem() const { return ca_pem_; }
  // Client options that trust this fake's CA, with the time limit given.
  api::net::HttpsOptions client_options(
      std::chrono::milliseconds time_limit = std::chrono::seconds(15)) const;

  // Appends answers; each request takes the next one.
  void script(ScriptedAnswer answer);
  void script(std::vector<ScriptedAnswer> answers);
  std::vector<RecordedRequest> requests() const;
  // Answers a request when the script has nothing left (none: the "no scripted answer" 500),
  // so a long-running fake can answer by what is asked rather than in order. Runs on the
  // server thread under the fake's lock: it must not call back into the fake.
  using Responder = std::function<std::optional<ScriptedAnswer>(const RecordedRequest&)>;
  void set_responder(Responder responder);

  // The realtime WebSocket endpoint on the same port.
  FakeRealtime& realtime() { return realtime_; }

 private:
  struct Server;
  void start(const CertifiedKey& certificate);

  struct Shared {
    std::deque<ScriptedAnswer> script;
    Responder responder;
    std::vector<RecordedRequest> requests;
  };

  FakeRealtime realtime_;
  std::unique_ptr<TestCa> own_ca_;
  std::string ca_pem_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Guarded<Shared>> shared_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

}  // namespace zelmo::test
