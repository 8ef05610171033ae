#pragma once

// The command surface: the access table the host checks calls against, and
// `dispatch_command`, which reads a bound command's arguments, runs its body where the table
// says and answers the call.
//
// Each module binds its own commands with bind<cmd::X>(body) from a binding function of its
// own (bind_android_stubs, ...), all before the surface is installed; the surface knows every
// command of the table whether bound or not, so the access check is the same for both, and a
// command not bound yet is "not found".
//
// A body takes the handle and the command's read arguments and answers
// Result<Answer, std::string>: the value as JSON (void as null) or the failure's text. A body
// that throws answers "command {name} stopped without a result: {what}".

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/shell/host/call.hpp"
#include "app/shell/host/host.hpp"
#include "app/shell/surface/app.hpp"
#include "app/shell/surface/command_table.hpp"

namespace zelmo::shell {

struct CommandRow {
  std::string_view name;
  Runs runs;
  Callers callers;
};

namespace detail {

template <class Target, class List>
struct IndexOf;
template <class Target, class... Rows>
struct IndexOf<Target, cmd::RowList<Rows...>> {
  static constexpr std::size_t value = [] {
    constexpr bool hits[] = {std::is_same_v<Target, Rows>...};
    for (std::size_t i = 0; i < sizeof...(Rows); ++i) {
      if (hits[i]) {
        return i;
      }
    }
    return sizeof...(Rows);
  }();
};

template <class List>
struct RowsOf;
template <class... Rows>
struct RowsOf<cmd::RowList<Rows...>> {
  static constexpr std::array<CommandRow, sizeof...(Rows)> value{
      CommandRow{Rows::name, Rows::runs, Rows::callers}...};
};

inline std::string answer_json(const JsonText& text) {
  return text.compact;
}
template <class T>
std::string answer_json(const T& value) {
  return json::write_compact<T>(value);
}

template <class Row>
void answer(host::Responder& responder, Result<typename Row::Answer, std::string> outcome) {
  if (!outcome) {
    responder.reject(std::move(outcome.error()));
    return;
  }
  if constexpr (std::is_void_v<typename Row::Answer>) {
    responder.resolve_json("null");
  } else {
    responder.resolve_json(answer_json(*outcome));
  }
}

template <class Row>
Result<Row, json::Error> read_row(std::string_view command, const host::CallPayload& payload) {
  if (const auto* object = std::get_if<json::Value>(&payload)) {
    return cmd::read_args<Row>(json::CommandArgs(command, *object));
  }
  return cmd::read_args<Row>(json::CommandArgs::bytes_payload(command));
}

}  // namespace detail

// The pages' table's rows, in order.
std::span<const CommandRow> command_rows();
// Those and then the host's own commands (the updater's): every name the surface knows.
std::span<const CommandRow> surface_rows();
std::optional<CommandRow> find_command_row(std::string_view name);

class CommandSurface final : public host::CommandTable {
 public:
  // `app` must outlive the surface.
  explicit CommandSurface(App& app);

  // host::CommandTable
  bool knows(std::string_view name) const override;
  bool allows(std::string_view name, std::string_view window,
              const host::CallerOrigin& origin) const override;
  bool hears_events(std::string_view window, const host::CallerOrigin& origin) const override;

  // The host's command handler: false (the responder untouched) for a name that is no
  // bound command; otherwise the call is answered through the responder, now or later.
  bool dispatch_command(host::CommandCall& call, host::Responder& responder);

  // Binds the body of command Row, replacing an earlier one. Only before install().
  template <class Row, class Body>
  void bind(Body body);
  bool bound(std::string_view name) const;

  // Installs this table and dispatch_command as the host's gate.
  void install(host::DesktopHost& host);

 private:
  using Runner = std::function<void(host::CommandCall&, host::Responder&)>;
  void set_runner(std::size_t index, Runner runner);

  App& app_;
  std::array<Runner, cmd::Surface::size> runners_;
};

template <class Row, class Body>
void CommandSurface::bind(Body body) {
  constexpr std::size_t index = detail::IndexOf<Row, cmd::Surface>::value;
  static_assert(index < cmd::Surface::size, "not a command of the table");
  static_assert(std::is_same_v<std::invoke_result_t<Body&, App&, Row>,
                               Result<typename Row::Answer, std::string>>,
                "a body takes (App&, Row) and answers Result<Row::Answer, std::string>");
  auto shared = std::make_shared<Body>(std::move(body));
  App* app = &app_;
  set_runner(index, [app, shared](host::CommandCall& call, host::Responder& responder) {
    if constexpr (Row::runs == Runs::call) {
      auto row = detail::read_row<Row>(call.name, call.payload);
      if (!row) {
        responder.reject(std::move(row.error().message));
        return;
      }
      detail::answer<Row>(responder, (*shared)(*app, std::move(*row)));
    } else {
      auto keep = app->shared_from_this();
      app->runtime.spawn(
          std::move(responder), [keep, shared, name = call.name,
                                 payload = std::move(call.payload)](host::Responder& task) mutable {
            auto row = detail::read_row<Row>(name, payload);
            if (!row) {
              task.reject(std::move(row.error().message));
              return;
            }
            if constexpr (Row::runs == Runs::async) {
              detail::answer<Row>(task, (*shared)(*keep, std::move(*row)));
            } else {
              keep->runtime.spawn_blocking(std::move(task), [keep, shared, args = std::move(*row)](
                                                                host::Responder& blocking) mutable {
                detail::answer<Row>(blocking, (*shared)(*keep, std::move(args)));
              });
            }
          });
    }
  });
}

// The shell's own command: false, without reading anything.
Result<bool, std::string> is_dev(App& app, cmd::IsDev args);
void bind_surface_commands(CommandSurface& surface);

}  // namespace zelmo::shell
