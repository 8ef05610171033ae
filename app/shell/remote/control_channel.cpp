/*
 * Runs the commands the back end sends to this till and reports how they went.
 * ensure_control_channel fills the one slot in the app's state with a subscription;
 * ControlChannelHandler decodes what arrives on it and gives the command a thread of its own. That
 * thread goes through run_device_command and execute_device_command, sends the report, then raises
 * a ReportSignal. The signal exists for the restart command, whose own thread holds the restart
 * back until the report is out or a time limit passes. Settings are read from the file when
 * needed, so a changed key counts from the next read.
 */
#include "app/shell/remote/control_channel.hpp"

#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/commands/agent_commands.hpp"
#include "app/shell/commands/printer_commands.hpp"
#include "app/shell/commands/queue_commands.hpp"
#include "app/shell/commands/settings_commands.hpp"
#include "app/shell/features/webcache.hpp"
#include "app/shell/surface/dispatcher.hpp"
#include "core/base/thread.hpp"
#include "core/base/unicode.hpp"
#include "core/config/settings_file.hpp"
#include "core/logs/log.hpp"
#include "core/logs/log_file.hpp"
#include "core/logs/log_query.hpp"

namespace zelmo::shell {
namespace {

// The SystemStatus answer; an unknown figure is null.
struct StatusApi {
  // Set exactly when reachable is false.
  std::optional<std::string> error;
  // Time the token request took, whether it succeeded or failed.
  std::uint64_t latency_ms = 0;
  bool reachable = false;
  std::string url;
};

struct StatusCpu {
  std::optional<std::uint32_t> cores;
  // Null when either of the two CPU readings is missing.
  std::optional<double> usage_percent;
};

struct StatusHost {
  std::optional<std::string> hostname;
  std::optional<std::string> kernel;
  std::optional<std::string> os;
  std::optional<std::uint64_t> uptime_seconds;
};

struct StatusMemory {
  std::optional<std::uint64_t> swap_used_bytes;
  std::optional<std::uint64_t> total_bytes;
  // Derived as total minus available, so it is null when either figure is unknown.
  std::optional<std::uint64_t> used_bytes;
  std::optional<double> used_percent;
};

struct SystemStatus {
  std::string agent_version;
  StatusApi api;
  StatusCpu cpu;
  StatusHost host;
  StatusMemory memory;
};

}  // namespace
}  // namespace zelmo::shell

// A specialization has to stand in a namespace that encloses the template, hence the break in
// zelmo::shell, and must be declared before system_status writes the record. In these five tables
// the keys are listed in ascending byte order; keep that when adding one.
template <>
struct zelmo::json::Record<zelmo::shell::StatusApi> {
  using S = shell::StatusApi;
  static constexpr std::string_view name = "StatusApi";
  static auto fields() {
    return std::tuple{optional("error", &S::error), required("latencyMs", &S::latency_ms),
                      required("reachable", &S::reachable), required("url", &S::url)};
  }
};

template <>
struct zelmo::json::Record<zelmo::shell::StatusCpu> {
  using S = shell::StatusCpu;
  static constexpr std::string_view name = "StatusCpu";
  static auto fields() {
    return std::tuple{optional("cores", &S::cores), optional("usagePercent", &S::usage_percent)};
  }
};

template <>
struct zelmo::json::Record<zelmo::shell::StatusHost> {
  using S = shell::StatusHost;
  static constexpr std::string_view name = "StatusHost";
  static auto fields() {
    return std::tuple{optional("hostname", &S::hostname), optional("kernel", &S::kernel),
                      optional("os", &S::os), optional("uptimeSeconds", &S::uptime_seconds)};
  }
};

template <>
struct zelmo::json::Record<zelmo::shell::StatusMemory> {
  using S = shell::StatusMemory;
  static constexpr std::string_view name = "StatusMemory";
  static auto fields() {
    return std::tuple{
        optional("swapUsedBytes", &S::swap_used_bytes), optional("totalBytes", &S::total_bytes),
        optional("usedBytes", &S::used_bytes), optional("usedPercent", &S::used_percent)};
  }
};

template <>
struct zelmo::json::Record<zelmo::shell::SystemStatus> {
  using S = shell::SystemStatus;
  static constexpr std::string_view name = "SystemStatus";
  static auto fields() {
    return std::tuple{required("agentVersion", &S::agent_version), required("api", &S::api),
                      required("cpu", &S::cpu), required("host", &S::host),
                      required("memory", &S::memory)};
  }
};

namespace zelmo::shell {
namespace {

// What the log commands answer at most.
constexpr std::size_t kTailLines = 500;
constexpr std::size_t kDayLines = 2000;
constexpr std::size_t kDayBytes = 184'320;
// CPU usage is worked out from two readings this far apart, so a SystemStatus command takes at
// least this long.
constexpr auto kCpuSampleGap = std::chrono::milliseconds(200);

constexpr auto kPretty = json::Writer::Mode::pretty;

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    out += part;
  }
  return out;
}

// The keys come fresh from the settings file while the address is the caller's. The report sent
// after SetApiKey therefore already carries the new key, yet goes to the address the channel was
// opened with.
api::AdminEndpoint current_endpoint(const std::filesystem::path& config_file,
                                    std::string_view admin_url) {
  const AppConfig config = read_settings_or_defaults(config_file);
  return api::AdminEndpoint{std::string(admin_url), std::string(unicode::trim(config.api_key)),
                            std::string(unicode::trim(config.admin_key))};
}

// Every credential the settings hold: the lines leave the till.
std::vector<std::string> secrets_of(const AppConfig& config) {
  std::vector<std::string> secrets{config.api_key, config.admin_key};
  if (config.http.token) {
    secrets.push_back(*config.http.token);
  }
  return secrets;
}

CommandOutcome tail_logs_remote(const App& app, const std::optional<std::string>& payload) {
  std::optional<std::string_view> text;
  if (payload) {
    // A view into the payload, so the query must be parsed while the payload is alive. An absent
    // payload stays distinct from an empty one.
    text = *payload;
  }
  auto query = logs::parse_day_query(text);
  if (!query) {
    return fail(std::move(query.error()));
  }
  auto config = read_config_file(app.places.config_file);
  const std::vector<std::string> secrets =
      config ? secrets_of(*config) : std::vector<std::string>{};
  const auto& folder = app.places.logs_dir;
  // A query with a date reads that day's log under both the line and the byte limit; without a
  // date the answer is the tail of the log.
  if (query->date) {
    return logs::read_day_log(folder, *query, kDayLines, kDayBytes, secrets);
  }
  return logs::tail_log_lines(folder, kTailLines, secrets);
}

// A payload with an id picks that one station, even an inactive one; a missing or blank payload
// picks the active stations. Finding nothing to print on is a failure in both cases, so the sender
// does not get an empty list as success.
CommandOutcome test_print_remote(const App& app, const std::optional<std::string>& payload) {
  const AppConfig config = read_settings_or_defaults(app.places.config_file);
  const std::string_view id = payload ? unicode::trim(*payload) : std::string_view();
  std::vector<PrinterConfig> chosen;
  if (!id.empty()) {
    for (const auto& station : config.printers) {
      if (station.id == id) {
        chosen.push_back(station);
        // Should two stations share an id, the first one prints.
        break;
      }
    }
    if (chosen.empty()) {
      return fail(concat({"no printer with id `", id, "` is configured on this till"}));
    }
  } else {
    for (const auto& station : config.printers) {
      if (station.active) {
        chosen.push_back(station);
      }
    }
    if (chosen.empty()) {
      return fail(std::string("this till has no active printers configured"));
    }
  }
  return write_test_print_results(test_print_all(chosen), kPretty);
}

// The new key is tried against the back end before it is written, so a mistyped key cannot cut the
// till off. A failure at any step returns before the settings change.
CommandOutcome set_api_key_remote(App& app, const std::optional<std::string>& payload) {
  const std::string key(payload ? unicode::trim(*payload) : std::string_view());
  if (key.empty()) {
    return fail(std::string("no key supplied"));
  }
  auto config = read_config_file(app.places.config_file);
  if (!config) {
    return fail("cannot read config: " + settings_error_text(config.error()));
  }
  // Ends here without a network request or a write to the file.
  if (key == config->api_key) {
    return std::string("that key is already in use; nothing changed");
  }
  const BackendClient client(app);
  // A copy of the current endpoint with just the key exchanged; the settings on disk still hold
  // the old one during the check.
  api::ApiEndpoint endpoint = api_endpoint_from(*config);
  endpoint.api_key = key;
  auto token = api::fetch_device_token(endpoint, client.context());
  if (!token) {
    return fail("that key was rejected, so the old one is still in place: " +
                api::api_error_text(token.error()));
  }
  // On a fresh read under the settings lock: a panel save or a kitchen pause made while the
  // key was checked stays.
  auto saved =
      update_config(app.places.config_file, [&](AppConfig& current) { current.api_key = key; });
  if (!saved) {
    return fail("the key works but could not be saved: " + settings_error_text(saved.error()));
  }
  log::info(kRemoteLog, "device key rotated by a remote command", {{"branch", token->branch}});
  return "key replaced and verified against branch " + token->branch;
}

// Hands the restart to a second thread and returns at once. Waiting here would block the command
// thread, which is the one that must send the report the restart waits for.
CommandOutcome restart_remote(App& app, std::shared_ptr<ReportSignal> reported) {
  // Taken before the thread starts, so the delay and the bound both count from the command and not
  // from when the thread gets to run.
  const auto since = std::chrono::steady_clock::now();
  // Answered as the command's failure: the till goes on printing under the old process.
  auto started = start_detached(
      app.seams.start_unnamed_thread,
      [app = app.shared_from_this(), reported = std::move(reported), since]() mutable {
        restart_on_remote_command(std::move(app), std::move(reported), since);
      });
  if (!started) {
    return fail("cannot spawn the restart thread: " + started.error());
  }
  return std::string("restarting in 2 seconds");
}

// 12.34 becomes 123.4, rounds to 123 and gives 12.3.
double one_decimal(double x) {
  return std::round(x * 10.0) / 10.0;
}

}  // namespace

// Searches the table that also serves the JSON form, so log lines show the same names as the
// messages. A value outside the table gives an empty text.
std::string_view device_command_type_name(DeviceCommandType type) {
  for (const auto& [member, name] : json::Enum<DeviceCommandType>::members) {
    if (member == type) {
      return name;
    }
  }
  return "";
}

// Decodes an already parsed value; on_message takes this way when it was given no message text.
Result<DeviceCommand, std::string> read_device_command(const json::Value& item) {
  auto command = json::read_value<DeviceCommand>(item);
  if (!command) {
    return fail(std::move(command.error().message));
  }
  return std::move(*command);
}

// Decodes from the raw message text, the way on_message prefers.
Result<DeviceCommand, std::string> read_device_command_text(std::string_view text) {
  auto command = json::read_text<DeviceCommand>(text);
  if (!command) {
    return fail(std::move(command.error().message));
  }
  return std::move(*command);
}

// The flag is set under the mutex, so a waiter cannot miss it between testing the flag and going
// to sleep. It is not lowered again here: a raise that comes before the wait still counts.
void ReportSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  raised_cv_.notify_all();
}

// True when the signal was raised, false when the deadline passed first. With a deadline already
// in the past it simply tells whether the flag is set, and spurious wake-ups go back to waiting.
bool ReportSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return raised_cv_.wait_until(lock, deadline, [&] { return raised_; });
}

ControlChannelParams::ControlChannelParams(const App& app, std::string admin_url)
    : admin_url_(std::move(admin_url)), config_file_(app.places.config_file), client_(app) {}

std::string ControlChannelParams::address() const {
  return admin_url_;
}

// Builds the endpoint anew on each call, so a connection made after a key change uses the new key.
// The address stays the one given at construction.
Result<api::ConnectionParams, api::ApiError> ControlChannelParams::connection_params() {
  return api::control_connection_params(current_endpoint(config_file_, admin_url_),
                                        client_.context());
}

ControlChannelHandler::ControlChannelHandler(std::shared_ptr<App> app, std::string admin_url)
    : app_(std::move(app)), admin_url_(std::move(admin_url)) {}

// Returns as soon as the command's thread is started, so a slow command such as a network scan
// does not hold up the subscription. Commands that arrive close together can thus overlap and
// finish in another order. Success here means the command was started; its own outcome travels in
// the report.
Result<void, api::ApiError> ControlChannelHandler::on_message(const json::Value& item,
                                                              std::string_view text) {
  // {"type":"TailLogs","type":"StopAgent"} must not run the last of the two.
  auto command = text.empty() ? read_device_command(item) : read_device_command_text(text);
  if (!command) {
    return fail(api::ApiError::protocol("undecodable device command: " + command.error()));
  }
  // The handler keeps its app and address for later messages, so the thread gets copies; the
  // command is moved in.
  auto thread = spawn_named(std::string(kCommandThread), [app = app_, command = std::move(*command),
                                                          url = admin_url_]() mutable {
    device_command_thread(std::move(app), std::move(command), std::move(url));
  });
  if (!thread) {
    return fail(api::ApiError::network("cannot spawn a command thread: " + thread.error()));
  }
  // Nothing joins this thread; its shared pointer keeps the App alive until it is done.
  thread->detach();
  return {};
}

void ControlChannelHandler::on_connected(std::string_view scope) {
  log::info(kRemoteLog, "listening for control commands", {{"device", scope}});
}

void ControlChannelHandler::on_dropped(std::string reason) {
  log::warn(kRemoteLog, "control channel dropped", {{"reason", reason}});
}

void ControlChannelHandler::on_degraded(std::string reason, std::uint32_t attempt) {
  log::warn(kRemoteLog, "control channel degraded", {{"reason", reason}, {"attempts", attempt}});
}

// Gives none both when the settings hold no usable admin endpoint and when the thread could not be
// started; the log tells the two apart. The address read here is passed to the connection source
// and to the handler, so a later change of it in the settings does not reach an open channel.
std::optional<api::SubscriptionHandle> start_control_channel(std::shared_ptr<App> app) {
  const AppConfig config = read_settings_or_defaults(app->places.config_file);
  const api::AdminEndpoint endpoint = admin_endpoint_of(config);
  if (!api::admin_endpoint_configured(endpoint)) {
    log::info(kRemoteLog, "remote control is not configured; not opening the control channel");
    return std::nullopt;
  }
  log::info(kRemoteLog, "opening the control channel", {{"url", endpoint.admin_url}});
  api::SubscriptionSettings settings;
  settings.trusted_ca_pem = app->seams.backend_trusted_ca_pem;
  settings.clock = app->seams.clock;
  auto source = std::make_unique<ControlChannelParams>(*app, endpoint.admin_url);
  auto handler = std::make_unique<ControlChannelHandler>(app, endpoint.admin_url);
  auto handle = api::start_subscription(
      std::move(source), std::string(api::document::kControlChannel), std::string(kControlField),
      std::move(handler), std::string(kControlStream), std::move(settings));
  if (!handle.has_thread()) {
    // A handle without a runner would keep the slot filled with nothing listening; empty, a
    // later ensure_control_channel tries again.
    log::warn(kRemoteLog, "cannot start the control channel's thread");
    return std::nullopt;
  }
  return handle;
}

CommandOutcome run_device_command(App& app, const DeviceCommand& command,
                                  std::shared_ptr<ReportSignal> reported) {
  const std::string_view kind = device_command_type_name(command.type);
  // The payload is left out of the log: for SetApiKey it is the key itself.
  log::info(kRemoteLog, "remote command received", {{"id", command.id}, {"kind", kind}});
  auto outcome = execute_device_command(app, command, std::move(reported));
  if (outcome) {
    log::info(kRemoteLog, "remote command done", {{"id", command.id}, {"kind", kind}});
  } else {
    log::warn(kRemoteLog, "remote command failed",
              {{"id", command.id}, {"kind", kind}, {"error", outcome.error()}});
  }
  return outcome;
}

// Maps a command type to its action and turns the result into the text that is reported back. The
// ReportSignal matters to RestartAgent alone; the other cases leave it unused.
CommandOutcome execute_device_command(App& app, const DeviceCommand& command,
                                      std::shared_ptr<ReportSignal> reported) {
  // Without a default label a compiler can warn when a new command type has no case. The return
  // after the switch covers a value outside the enumerators.
  switch (command.type) {
    case DeviceCommandType::TailLogs:
      return tail_logs_remote(app, command.payload);
    case DeviceCommandType::SpoolerStatus: {
      auto entries =
          list_print_queue(app.places, app.state.agent, *app.seams.spooler, *app.seams.clock);
      if (!entries) {
        return fail(std::move(entries.error()));
      }
      return web::write_queue_list_pretty(*entries);
    }
    case DeviceCommandType::DiscoverPrinters: {
      auto found = app.seams.scan_network();
      if (!found) {
        return fail(format_transport_error(found.error()));
      }
      return web::write_printer_probes_pretty(*found);
    }
    // Tests the saved key by asking for a device token, and changes nothing.
    case DeviceCommandType::TestConnection: {
      const BackendClient client(app);
      auto token = api::fetch_device_token(
          api_endpoint_from(read_settings_or_defaults(app.places.config_file)), client.context());
      if (!token) {
        return fail(api::api_error_text(token.error()));
      }
      return "authenticated, branch " + token->branch;
    }
    // The redacted form, as this text leaves the till with the report.
    case DeviceCommandType::GetConfig:
      return serialize_app_config_redacted(read_settings_or_defaults(app.places.config_file));
    case DeviceCommandType::SystemStatus:
      return system_status(app);
    case DeviceCommandType::TestPrint:
      return test_print_remote(app, command.payload);
    case DeviceCommandType::StartAgent:
      if (auto started = start_agent(agent_command_parts(app)); !started) {
        return fail(std::move(started.error()));
      }
      return std::string("agent started");
    case DeviceCommandType::StopAgent:
      if (auto stopped = stop_agent(agent_command_parts(app)); !stopped) {
        return fail(std::move(stopped.error()));
      }
      return std::string("agent stopped");
    // Restarts the whole program, not just the agent; ReloadConfig is the command that stops and
    // starts the agent inside the running process.
    case DeviceCommandType::RestartAgent:
      return restart_remote(app, std::move(reported));
    case DeviceCommandType::ReloadConfig: {
      // Two calls, not one step: a stopped agent is simply started.
      const AgentCommandParts agent = agent_command_parts(app);
      (void)stop_agent(agent);
      if (auto started = start_agent(agent); !started) {
        return fail(std::move(started.error()));
      }
      return std::string("config reloaded, agent restarted");
    }
    case DeviceCommandType::ClearQueue: {
      auto cleared = clear_print_queue(app.places, app.state.agent, *app.seams.spooler);
      if (!cleared) {
        return fail(std::move(cleared.error()));
      }
      return std::to_string(*cleared) + " ticket(s) discarded";
    }
    case DeviceCommandType::ClearCache:
      if (auto purged = purge_pos_web_cache(app.host); !purged) {
        return fail(std::move(purged.error()));
      }
      return std::string("web cache cleared");
    case DeviceCommandType::SetApiKey:
      return set_api_key_remote(app, command.payload);
  }
  return fail(std::string("unknown command type"));
}

// Body of a command's thread. The order is fixed: run, report, then raise the signal, because a
// pending restart may end the process once the signal is up.
void device_command_thread(std::shared_ptr<App> app, DeviceCommand command, std::string admin_url) {
  auto reported = std::make_shared<ReportSignal>();
  const auto outcome = run_device_command(*app, command, reported);
  const BackendClient client(*app);
  const bool ok = static_cast<bool>(outcome);
  auto report =
      api::report_device_command(current_endpoint(app->places.config_file, admin_url), command.id,
                                 ok, ok ? *outcome : outcome.error(), client.context());
  if (!report) {
    log::warn(kRemoteLog, "could not report the result",
              {{"id", command.id}, {"error", api::api_error_text(report.error())}});
  }
  // Raised even when the report failed, so a restart does not sit out its full bound for a report
  // that will not come.
  reported->raise();
}

// Both limits count from `since`. With a delay of 2 s and a bound of 10 s, a report finished at 1
// s restarts at 2 s, one finished at 5 s restarts at 5 s, and one still open restarts at 10 s.
void restart_on_remote_command(std::shared_ptr<App> app, std::shared_ptr<ReportSignal> reported,
                               std::chrono::steady_clock::time_point since) {
  std::this_thread::sleep_until(since + app->seams.remote_restart_delay);
  // The back end learns the outcome only from the report, which may need a control token
  // first; the restart would otherwise cut it off.
  if (reported && !reported->wait_until(since + app->seams.remote_restart_bound)) {
    log::warn(kRemoteLog, "the result was not reported in time; restarting anyway");
  }
  log::info(kRemoteLog, "restarting on a remote command");
  // When no successor could be started this process carries on, so the till keeps working.
  if (auto restarted = app->host.restart(); !restarted) {
    log::warn(kRemoteLog, "could not restart the program", {{"error", restarted.error().message}});
    return;
  }
  // The successor is starting; the agent's threads still run, so nothing may be torn down.
  app->seams.end_process();
}

// Gathers the figures one after another on the calling thread, which blocks for the CPU sample gap
// plus one request to the back end. A failed request does not fail the command: it shows up as
// reachable false with its error text.
std::string system_status(App& app) {
  platform::SystemInfo& info = *app.seams.system_info;
  const platform::MemoryFigures memory = info.memory();
  // Both CPU readings are taken before the network request, so its work does not count towards the
  // usage.
  const auto cpu_before = info.cpu_times();
  std::this_thread::sleep_for(kCpuSampleGap);
  const auto cpu_after = info.cpu_times();

  const AppConfig config = read_settings_or_defaults(app.places.config_file);
  const BackendClient client(app);
  // The steady clock keeps the latency right when the system time is adjusted during the request.
  const auto started = std::chrono::steady_clock::now();
  auto token = api::fetch_device_token(api_endpoint_from(config), client.context());
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  SystemStatus status;
  status.agent_version = app_version();
  status.api = StatusApi{
      token ? std::nullopt : std::optional<std::string>(api::api_error_text(token.error())),
      static_cast<std::uint64_t>(latency.count()), static_cast<bool>(token), config.api_url};
  status.cpu.cores = info.logical_processors();
  if (cpu_before && cpu_after) {
    status.cpu.usage_percent = one_decimal(platform::cpu_usage_percent(*cpu_before, *cpu_after));
  }
  status.host = StatusHost{info.host_name(), info.kernel_version(), info.os_name(), std::nullopt};
  // The uptime count is divided by 1000 and cut to whole seconds: 90500 gives 90.
  if (const auto uptime = info.uptime()) {
    status.host.uptime_seconds = static_cast<std::uint64_t>(uptime->count()) / 1000;
  }
  auto& mem = status.memory;
  mem.swap_used_bytes = memory.swap_used_bytes;
  mem.total_bytes = memory.total_bytes;
  // The figures are unsigned, so an available amount above the total would wrap round to a huge
  // number; it gives 0 instead. A total of 8 with 6 available gives 2 used.
  if (memory.total_bytes && memory.available_bytes) {
    mem.used_bytes = *memory.total_bytes > *memory.available_bytes
                         ? *memory.total_bytes - *memory.available_bytes
                         : 0;
  }
  // Handled first because the division below would be 0 by 0. That branch may read the total
  // unchecked, since used_bytes is set only when the total is known. With 1 of 3 used, 33.33 is
  // reported as 33.3.
  if (memory.total_bytes && *memory.total_bytes == 0) {
    mem.used_percent = 0.0;
  } else if (mem.used_bytes) {
    mem.used_percent = one_decimal(static_cast<double>(*mem.used_bytes) /
                                   static_cast<double>(*memory.total_bytes) * 100.0);
  }
  return json::write_pretty(status);
}

// True means this call opened the channel. False covers both a channel that is already open and
// one that could not be opened or is not configured; an error comes back only when the slot could
// not be locked. Calling it again is harmless: a filled slot is left alone.
Result<bool, std::string> ensure_control_channel(App& app) {
  // The lock is held until the handle is stored, so two calls at the same time cannot open two
  // channels.
  auto slot = lock_for_command(app.state.control_channel);
  if (!slot) {
    return fail(std::move(slot.error()));
  }
  if (slot->get().has_value()) {
    return false;
  }
  // Needs an App owned by a shared pointer, as the handler keeps a share of it for the command
  // threads.
  auto handle = start_control_channel(app.shared_from_this());
  if (!handle) {
    return false;
  }
  slot->get().put(std::make_unique<api::SubscriptionHandle>(std::move(*handle)));
  return true;
}

// Makes ensure_control_channel callable through the command surface; the command value itself
// carries nothing that is used here.
void bind_control_channel_commands(CommandSurface& surface) {
  surface.bind<cmd::EnsureControlChannel>(
      [](App& app, cmd::EnsureControlChannel) { return ensure_control_channel(app); });
}

}  // namespace zelmo::shell
