/*
 * Serves scripted WebSocket sessions over TLS and records what the client does in them.
 * serve_realtime takes a script, appends a session, then refuses or accepts the upgrade; after
 * that read_frames turns client messages into outbox entries while write_frames polls the outbox
 * and sends what is due. Calls from the test thread append to the same outbox, so scripted answers
 * and live actions share one queue. Everything shared sits behind one lock that is not held across
 * a co_await, and coroutines find their session by index.
 */
#include "tests/support/fake_realtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <thread>

#include "core/base/base64.hpp"
#include "core/json/json.hpp"
#include "tests/support/fake_realtime_session.hpp"

namespace zelmo::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;
using State = FakeRealtime::State;
using WsStream = websocket::stream<FakeTlsStream&>;

// Polling period of the writer, and so roughly the longest a due action waits before it is sent.
constexpr auto kTick = std::chrono::milliseconds(10);
// A session the test forgot is ended after this many ticks (10 minutes).
constexpr int kMaxTicks = 60'000;

// The output has to stay compact: write_frames recognises data frames by a substring without a
// space after the colon.
std::string frame(json::Value::Object members) {
  return json::write_compact(json::Value(std::move(members)));
}

// Parses the target, takes the first "header" parameter with its percent-escapes undone, then
// decodes base64 and JSON. A failure at any step gives nullopt, so the session still runs and its
// record just has no header.
std::optional<json::Value> decode_header_parameter(std::string_view target) {
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) {
    return std::nullopt;
  }
  auto params = parsed->params();
  auto it = params.find("header");
  if (it == params.end() || !(*it).has_value) {
    return std::nullopt;
  }
  auto bytes = base64::decode((*it).value);
  if (!bytes) {
    return std::nullopt;
  }
  auto value = json::parse(std::string(bytes->begin(), bytes->end()));
  if (!value) {
    return std::nullopt;
  }
  return std::move(*value);
}

// The caller must hold the state lock. Without a delay the text is due at once, but it still waits
// behind earlier entries.
void queue(State::Session& session, std::string text,
           SteadyClock::duration delay = SteadyClock::duration::zero()) {
  session.outbox.push_back(
      {State::ActionKind::text, std::move(text), 1000, SteadyClock::now() + delay});
}

// The server's answer to one frame from the client, queued for the writer.
void answer_frame(State::Session& session, const std::string& text) {
  // Text that is not a JSON object, or has no string "type", gets no answer; read_frames records
  // it all the same.
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) {
    return;
  }
  const json::Value* type = parsed->find("type");
  const json::Value* id = parsed->find("id");
  // A missing or non-string id becomes "", which is then echoed in the answer.
  const std::string id_text = id != nullptr && id->is_string() ? id->as_string() : "";
  if (type == nullptr || !type->is_string()) {
    return;
  }
  const RealtimeScript& script = session.script;
  if (type->as_string() == "connection_init" && script.ack) {
    queue(session,
          frame({{"payload", json::Value::object({{"connectionTimeoutMs", 300000}})},
                 {"type", "connection_ack"}}),
          script.ack_delay);
  } else if (type->as_string() == "start") {
    // Kept even when the start is refused below; send_data puts this id in its frames, and a later
    // start replaces it.
    session.record.subscription_id = id_text;
    // Rejection wins over start_ack. With both switched off, a start gets no answer at all.
    if (script.reject_credentials) {
      queue(session,
            frame({{"id", id_text},
                   {"payload",
                    json::Value::object({{"errors", json::Value::array({json::Value::object(
                                                        {{"errorType", "UnauthorizedException"},
                                                         {"message", "Permission denied"}})})}})},
                   {"type", "error"}}));
    } else if (script.start_ack) {
      queue(session, frame({{"id", id_text}, {"type", "start_ack"}}));
      // Queued under the same lock hold as start_ack, so no live action from the test can slip in
      // between.
      for (const std::string& extra : script.after_start_ack) {
        queue(session, extra);
      }
    }
  } else if (type->as_string() == "stop") {
    queue(session, frame({{"id", id_text}, {"type", "complete"}}));
  }
}

// Issues the session's reads until one fails, which is how the end of the connection gets noticed.
asio::awaitable<void> read_frames(std::shared_ptr<Guarded<State>> state, std::size_t index,
                                  std::shared_ptr<WsStream> ws) {
  beast::flat_buffer buffer;
  error_code ec;
  for (;;) {
    co_await ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    // Taken after the await and released at the end of each pass, so the lock is never held while
    // a read is pending.
    auto guard = state->lock_ignoring_poison();
    // Looked up again on each pass: a new session can make the vector reallocate, which would
    // leave a kept reference dangling.
    State::Session& session = guard->sessions[index];
    if (ec) {
      // Beast reports error::closed when a close message ended the session; a cut connection gives
      // another error and leaves this false.
      session.record.client_closed = ec == websocket::error::closed;
      session.record.ended = true;
      co_return;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    // async_read appends to the buffer, so without this the next message would start with the old
    // one.
    buffer.consume(buffer.size());
    // Binary messages are neither answered nor recorded.
    if (ws->got_text()) {
      // Must come before the push_back, which moves the text away.
      answer_frame(session, text);
      session.record.frames.push_back(std::move(text));
    }
  }
}

// Takes the next action that is due; the flags say what the writer has sent.
std::optional<State::Action> next_action(State::Session& session) {
  // Only the front entry is looked at, which keeps the sending order. If an acknowledgement is
  // delayed by 50 ms, a text queued behind it waits those 50 ms too.
  if (session.outbox.empty() || session.outbox.front().due > SteadyClock::now()) {
    return std::nullopt;
  }
  State::Action action = std::move(session.outbox.front());
  session.outbox.pop_front();
  return action;
}

// On each tick this collects the due actions under the lock, sends them with the lock released,
// then sends a keep-alive if its time has come. It returns when the reader has marked the session
// ended, after a close or drop, on a write error, or when the ticks run out.
asio::awaitable<void> write_frames(std::shared_ptr<Guarded<State>> state, std::size_t index,
                                   std::shared_ptr<WsStream> ws) {
  error_code ec;
  // Operations awaited with this token store their result in ec instead of throwing, each
  // overwriting the last.
  auto on = asio::redirect_error(asio::use_awaitable, ec);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Empty until connection_ack has been written, so no keep-alive goes out before it.
  std::optional<SteadyClock::time_point> next_keepalive;
  for (int tick = 0; tick < kMaxTicks; ++tick) {
    std::vector<State::Action> due;
    bool ended = false;
    std::optional<std::chrono::milliseconds> every;
    {
      auto guard = state->lock_ignoring_poison();
      State::Session& session = guard->sessions[index];
      ended = session.record.ended;
      every = session.script.keepalive_every;
      while (auto action = next_action(session)) {
        // Handled while collecting, so it never reaches the switch. The session's script is reset
        // for later ticks and the local copy for this one.
        if (action->kind == State::ActionKind::stop_keepalives) {
          session.script.keepalive_every.reset();
          every.reset();
          continue;
        }
        due.push_back(std::move(*action));
      }
    }
    if (ended) {
      co_return;
    }
    for (State::Action& action : due) {
      switch (action.kind) {
        case State::ActionKind::text: {
          // Taken before the write, so a measured latency starts when sending begins.
          const auto writing = SteadyClock::now();
          co_await ws->async_write(asio::buffer(action.text), on);
          auto guard = state->lock_ignoring_poison();
          RealtimeSessionRecord& record = guard->sessions[index].record;
          // Frames are recognised by their text, so raw ones from send_frame or after_start_ack
          // count as well if they spell the type this way.
          if (action.text.find("\"type\":\"data\"") != std::string::npos) {
            record.data_written.push_back(writing);
          }
          if (action.text.find("\"connection_ack\"") != std::string::npos) {
            record.acknowledged = true;
            // Makes the first keep-alive due in this same tick; later ones follow at the script's
            // interval.
            next_keepalive = SteadyClock::now();
          } else if (action.text.find("\"start_ack\"") != std::string::npos) {
            record.subscribed = true;
          }
          break;
        }
        // Returning here discards actions queued behind the close. async_close also waits for the
        // client's closing reply.
        case State::ActionKind::close:
          co_await ws->async_close(
              websocket::close_reason(static_cast<websocket::close_code>(action.code),
                                      beast::string_view(action.text)),
              on);
          co_return;
        case State::ActionKind::drop:
          // Closes the TCP socket beneath TLS and WebSocket, so the client gets no closing message
          // from either layer.
          beast::get_lowest_layer(*ws).close(ec);
          co_return;
        case State::ActionKind::ping:
          co_await ws->async_ping(websocket::ping_data(action.text.c_str()), on);
          break;
        case State::ActionKind::stop_keepalives:
          break;
      }
      if (ec) {
        co_return;
      }
    }
    if (every && next_keepalive && SteadyClock::now() >= *next_keepalive) {
      co_await ws->async_write(asio::buffer(std::string(R"({"type":"ka"})")), on);
      if (ec) {
        co_return;
      }
      // Counted from now rather than from the planned time, so late keep-alives are not made up:
      // with 100 ms, one sent at 130 ms is followed by one due at 230 ms.
      next_keepalive = SteadyClock::now() + *every;
    }
    timer.expires_after(kTick);
    co_await timer.async_wait(on);
  }
  // Reached only when the tick limit runs out.
  beast::get_lowest_layer(*ws).close(ec);
}

}  // namespace

asio::awaitable<void> serve_realtime(std::shared_ptr<Guarded<State>> state,
                                     std::shared_ptr<FakeTlsStream> stream,
                                     http::request<http::string_body> request) {
  std::size_t index = 0;
  RealtimeScript script;
  {
    // Taking the script and appending the session under one lock keeps script order equal to
    // session order. Sessions are only appended here, so the index stays valid.
    auto guard = state->lock_ignoring_poison();
    if (!guard->scripts.empty()) {
      script = std::move(guard->scripts.front());
      guard->scripts.pop_front();
    }
    State::Session session;
    // The session gets its own copy, which stop_keepalives may change; the local one decides the
    // upgrade.
    session.script = script;
    RecordedRequest& r = session.record.upgrade;
    r.method = std::string(request.method_string());
    r.target = std::string(request.target());
    for (const auto& field : request) {
      r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    session.record.header = decode_header_parameter(r.target);
    guard->sessions.push_back(std::move(session));
    index = guard->sessions.size() - 1;
  }
  error_code ec;
  auto on = asio::redirect_error(asio::use_awaitable, ec);
  // A refused upgrade still counts as a session, so it takes up an index in sessions() and
  // wait_subscribed.
  if (script.upgrade_status != 101) {
    http::response<http::string_body> refusal{static_cast<http::status>(script.upgrade_status),
                                              request.version()};
    if (!script.location.empty()) {
      refusal.set(http::field::location, script.location);
    }
    refusal.body() = "refused";
    refusal.prepare_payload();
    co_await http::async_write(*stream, refusal, on);
    state->lock_ignoring_poison()->sessions[index].record.ended = true;
    co_return;
  }
  // Shared with the detached reader. The WebSocket only refers to *stream, which this coroutine
  // keeps alive, hence the waits for the reader further down.
  auto ws = std::make_shared<WsStream>(*stream);
  // Has to be set before async_accept, which writes the response it decorates.
  ws->set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(http::field::sec_websocket_protocol, "graphql-ws");
  }));
  co_await ws->async_accept(request, on);
  if (ec) {
    state->lock_ignoring_poison()->sessions[index].record.ended = true;
    co_return;
  }
  ws->text(true);
  // Beast calls this from within a read, and it takes the lock itself, so a read must not be
  // pending under that lock.
  ws->control_callback([state, index](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) {
      state->lock_ignoring_poison()->sessions[index].record.pongs.emplace_back(payload);
    }
  });
  // The reader answers into the outbox and the writer alone writes, so at most one read and
  // one write are pending, as the stream allows.
  asio::co_spawn(co_await asio::this_coro::executor, read_frames(state, index, ws), asio::detached);
  co_await write_frames(state, index, ws);
  // Hold the connection until the reader has seen it end.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Up to 200 ticks of 10 ms, about 2 seconds, for the client to finish by itself.
  for (int tick = 0; tick < 200; ++tick) {
    if (state->lock_ignoring_poison()->sessions[index].record.ended) {
      break;
    }
    timer.expires_after(kTick);
    co_await timer.async_wait(on);
  }
  // Makes a read that is still pending fail, so the reader can mark the session ended during the
  // second wait.
  beast::get_lowest_layer(*ws).close(ec);
  for (int tick = 0; tick < 200; ++tick) {
    if (state->lock_ignoring_poison()->sessions[index].record.ended) {
      break;
    }
    timer.expires_after(kTick);
    co_await timer.async_wait(on);
  }
}

// Server coroutines hold their own shared_ptr to the state, so it outlives this object while they
// run.
FakeRealtime::FakeRealtime() : state_(std::make_shared<Guarded<State>>()) {}

FakeRealtime::~FakeRealtime() = default;

// A script is taken when an upgrade request arrives, so queue it before the client connects.
void FakeRealtime::script(RealtimeScript script) {
  state_->lock_ignoring_poison()->scripts.push_back(std::move(script));
}

std::vector<RealtimeSessionRecord> FakeRealtime::sessions() const {
  auto guard = state_->lock_ignoring_poison();
  std::vector<RealtimeSessionRecord> records;
  for (const State::Session& session : guard->sessions) {
    records.push_back(session.record);
  }
  return records;
}

// The predicate gets a copy and runs without the lock. It is tried before the deadline is checked,
// so even a zero timeout tests it once.
bool FakeRealtime::wait_until(
    const std::function<bool(const std::vector<RealtimeSessionRecord>&)>& ready,
    std::chrono::milliseconds timeout) const {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    if (ready(sessions())) {
      return true;
    }
    if (SteadyClock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool FakeRealtime::wait_subscribed(std::size_t n, std::chrono::milliseconds timeout) const {
  return wait_until(
      [n](const std::vector<RealtimeSessionRecord>& s) { return s.size() > n && s[n].subscribed; },
      timeout);
}

// Searches from the newest session back. The action runs under the lock, so it should only touch
// the session it is given. True means it was carried out on an open session, not that anything has
// been sent yet.
bool FakeRealtime::act(const std::function<void(RealtimeSessionState&)>& action) {
  auto guard = state_->lock_ignoring_poison();
  for (auto it = guard->sessions.rbegin(); it != guard->sessions.rend(); ++it) {
    if (!it->record.ended) {
      action(*it);
      return true;
    }
  }
  return false;
}

bool FakeRealtime::send_frame(std::string text) {
  return act([&](State::Session& session) { queue(session, std::move(text)); });
}

// Uses the subscription id known at this moment, which is empty before the client's start frame.
bool FakeRealtime::send_data(std::string_view field, const json::Value& item) {
  return act([&](State::Session& session) {
    json::Value::Object data;
    data.emplace(std::string(field), item);
    queue(session,
          frame({{"id", session.record.subscription_id},
                 {"payload", json::Value::object({{"data", json::Value(std::move(data))}})},
                 {"type", "data"}}));
  });
}

// Does not shift the schedule of the automatic keep-alives.
bool FakeRealtime::send_keepalive() {
  return send_frame(R"({"type":"ka"})");
}

bool FakeRealtime::send_ping(std::string payload) {
  return act([&](State::Session& session) {
    session.outbox.push_back({State::ActionKind::ping, std::move(payload), 0, SteadyClock::now()});
  });
}

bool FakeRealtime::stop_keepalives() {
  return act([](State::Session& session) {
    // The default time point is the clock's epoch, so this is due as soon as it reaches the front.
    session.outbox.push_back({State::ActionKind::stop_keepalives, {}, 0, {}});
  });
}

bool FakeRealtime::close(std::uint16_t code, std::string reason) {
  return act([&](State::Session& session) {
    session.outbox.push_back(
        {State::ActionKind::close, std::move(reason), code, SteadyClock::now()});
  });
}

// Queued like the rest, so entries ahead of it are written first.
bool FakeRealtime::drop() {
  return act([](State::Session& session) {
    session.outbox.push_back({State::ActionKind::drop, {}, 0, SteadyClock::now()});
  });
}

}  // namespace zelmo::test
