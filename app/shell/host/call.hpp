#pragma once

// One call of a page to the native side, its one answer, and the gate every host sends calls
// through before the shell's handler sees them.
//
// Who the caller is comes from the host, never from the call: the label is the window whose
// web view sent it and the origin is the sending document's, checked by the host against the
// address the web view committed. The gate answers, in this order, "Command {name} not found",
// "Command {name} not allowed by ACL", then hands the call to the handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.hpp"

namespace zelmo::shell::host {

// The origin of the page that called. `local` is true only for pages the host served from
// the program's own assets; `origin` is then the asset scheme's origin text.
struct CallerOrigin {
  bool local = false;
  std::string origin;  // "scheme://host[:port]", as the host parsed it
};

// The arguments of a call: one JSON value (an object, for the commands) or raw bytes.
using CallPayload = std::variant<json::Value, std::vector<std::uint8_t>>;

struct CommandCall {
  std::string name;
  CallPayload payload;
  std::string window;  // label of the calling window
  CallerOrigin origin;
};

// The one answer of one call. Move-only; answering twice keeps the first answer, and a
// responder dropped without an answer rejects the call, so every call is answered exactly
// once. Safe to answer from any thread; the sink decides where the answer is delivered.
class Responder {
 public:
  // `ok` tells whether `text` is the JSON of a value (true) or an error text (false).
  using Sink = std::function<void(bool ok, std::string text)>;

  Responder(std::string command, Sink sink);
  // A moved-from responder is empty (answered), never a second owner of the call.
  Responder(Responder&& other) noexcept
      : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Answers with a value, given as its compact JSON text.
  void resolve_json(std::string json_text);
  void resolve(const json::Value& value);
  // Answers with an error; the page's promise rejects with exactly this text.
  void reject(std::string error_text);
  bool answered() const { return sink_ == nullptr; }
  const std::string& command() const { return command_; }

 private:
  void answer(bool ok, std::string text);
  std::string command_;
  Sink sink_;
};

// "command {name} stopped without a result: its answer was dropped"
std::string dropped_answer_text(std::string_view command);
// "Command {name} not found"
std::string not_found_text(std::string_view command);
// "Command {name} not allowed by ACL"
std::string not_allowed_text(std::string_view command);

// What the host checks calls against: the command surface's access table. Implementations
// are read from the host's main thread and must not block.
class CommandTable {
 public:
  virtual ~CommandTable() = default;
  // Whether any command, of the shell or the host, has this exact name.
  virtual bool knows(std::string_view name) const = 0;
  // Whether the window with this label, showing a page of this origin, may call it.
  virtual bool allows(std::string_view name, std::string_view window,
                      const CallerOrigin& origin) const = 0;
  // Whether the window with this label, showing a page of this origin, may hear the events
  // the shell emits. Asked for each window at each delivery, with the origin its web view has
  // committed then: a window that navigated elsewhere stops hearing them.
  virtual bool hears_events(std::string_view window, const CallerOrigin& origin) const = 0;
};

// The shell's handler: takes the call and its responder; answers false (without touching the
// responder) when it does not know the name.
using CommandHandler = std::function<bool(CommandCall&, Responder&)>;

// The one road of a call from any host to the handler. Without a table or handler every
// call is "not found".
void deliver_call(const CommandTable* table, const CommandHandler& handler, CommandCall call,
                  Responder responder);

}  // namespace zelmo::shell::host
