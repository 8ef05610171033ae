#include "app/shell/surface/dispatcher.hpp"

#include <stdexcept>

namespace zelmo::shell {

std::span<const CommandRow> command_rows() {
  return detail::RowsOf<cmd::All>::value;
}

std::span<const CommandRow> surface_rows() {
  return detail::RowsOf<cmd::Surface>::value;
}

std::optional<CommandRow> find_command_row(std::string_view name) {
  for (const auto& row : surface_rows()) {
    if (row.name == name) {
      return row;
    }
  }
  return std::nullopt;
}

namespace {

std::optional<std::size_t> index_of(std::string_view name) {
  const auto rows = surface_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name == name) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

CommandSurface::CommandSurface(App& app) : app_(app) {}

bool CommandSurface::knows(std::string_view name) const {
  return index_of(name).has_value();
}

bool CommandSurface::allows(std::string_view name, std::string_view window,
                            const host::CallerOrigin& origin) const {
  auto row = find_command_row(name);
  return row && caller_allowed(row->callers, window, origin);
}

bool CommandSurface::hears_events(std::string_view window, const host::CallerOrigin& origin) const {
  return events_allowed(window, origin);
}

bool CommandSurface::dispatch_command(host::CommandCall& call, host::Responder& responder) {
  auto index = index_of(call.name);
  if (!index || !runners_[*index]) {
    return false;
  }
  runners_[*index](call, responder);
  return true;
}

bool CommandSurface::bound(std::string_view name) const {
  auto index = index_of(name);
  return index && static_cast<bool>(runners_[*index]);
}

void CommandSurface::set_runner(std::size_t index, Runner runner) {
  runners_[index] = std::move(runner);
}

void CommandSurface::install(host::DesktopHost& host) {
  host.set_command_gate(this, [this](host::CommandCall& call, host::Responder& responder) {
    return dispatch_command(call, responder);
  });
}

Result<bool, std::string> is_dev(App&, cmd::IsDev) {
  return false;
}

void bind_surface_commands(CommandSurface& surface) {
  surface.bind<cmd::IsDev>(&is_dev);
}

}  // namespace zelmo::shell
