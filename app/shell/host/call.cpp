/*
 * Takes a page's call through the gate to the shell's handler and gives it one answer.
 * deliver_call checks the table first, then lends the handler the responder; the refusals, the
 * handler's results and its failures all end in Responder::answer. The sink is the only state that
 * counts: while it is set the call is still open, and once it is empty later answers do nothing.
 */
#include "app/shell/host/call.hpp"

#include <cctype>

#include "app/shell/host/host.hpp"

#include <exception>
#include <utility>

#include "core/json/writer.hpp"
#include "core/logs/redaction.hpp"

namespace zelmo::shell::host {

Responder::Responder(std::string command, Sink sink)
    : command_(std::move(command)), sink_(std::move(sink)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // An open call held here is answered as dropped before the other one takes its place.
    if (sink_) {
      answer(false, dropped_answer_text(command_));
    }
    command_ = std::move(other.command_);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) {
    answer(false, dropped_answer_text(command_));
  }
}

void Responder::resolve_json(std::string json_text) {
  answer(true, std::move(json_text));
}

void Responder::resolve(const json::Value& value) {
  answer(true, json::write_compact(value));
}

void Responder::reject(std::string error_text) {
  // Error texts carry what servers, files and peers said; no secret goes back to a page.
  answer(false, logs::mask_known_secrets(error_text));
}

void Responder::answer(bool ok, std::string text) {
  // Emptied before the sink runs, so a sink that throws is not called again by the destructor.
  auto sink = std::exchange(sink_, nullptr);
  if (!sink) {
    return;
  }
  try {
    sink(ok, std::move(text));
  } catch (...) {
    // The page that asked may be gone (window closed during a long command); nothing
    // else waits for this answer.
  }
}

std::string dropped_answer_text(std::string_view command) {
  return "command " + std::string(command) + " stopped without a result: its answer was dropped";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool is_scheme_link(std::string_view arg) {
  // Needs at least one character beyond the scheme, which keeps the index for ':' in range.
  if (arg.size() <= kLinkScheme.size() || arg[kLinkScheme.size()] != ':')
    return false;
  for (std::size_t i = 0; i < kLinkScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(arg[i])) != kLinkScheme[i])
      return false;
  }
  return true;
}

std::vector<std::string> scheme_links(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    if (is_scheme_link(arg))
      out.push_back(arg);
  }
  return out;
}

void deliver_call(const CommandTable* table, const CommandHandler& handler, CommandCall call,
                  Responder responder) {
  if (table == nullptr || !handler || !table->knows(call.name)) {
    responder.reject(not_found_text(call.name));
    return;
  }
  if (!table->allows(call.name, call.window, call.origin)) {
    responder.reject(not_allowed_text(call.name));
    return;
  }
  try {
    // After an answer, or once the handler has moved the responder away to answer later, this
    // reject and those below do nothing.
    if (!handler(call, responder)) {
      responder.reject(not_found_text(call.name));
    }
  } catch (const std::exception& e) {
    responder.reject("command " + call.name + " stopped without a result: " + e.what());
  } catch (...) {
    responder.reject("command " + call.name + " stopped without a result: unknown failure");
  }
}

}  // namespace zelmo::shell::host
