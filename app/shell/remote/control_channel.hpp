#pragma once

// The remote control channel: the back end runs a fixed set of commands on the till over a
// second realtime subscription, keyed by the device, and learns each outcome through the
// report mutation.
//
// The channel is opened once (at the end of set-up or by ensure_control_channel) when the
// admin address, the till key and the admin key are all set, and runs until the process
// ends; it re-reads the settings at every authentication, so a rotated key is picked up.
//
// Threads. The runner thread "zelmo-control" authenticates and hands every event to the
// handler, which only decodes it and starts a detached "zelmo-command" thread holding a share
// of the handle; that thread runs the command and reports it. Commands therefore run side by
// side and share only what the commands they call share (the `agent` lock, the settings file,
// the print queue). The remote restart runs on an unnamed detached thread of its own.
//
// Every log line has the target zelmo_pos_lib::remote.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/commands/backend_commands.hpp"
#include "app/shell/surface/app.hpp"
#include "core/api/subscription.hpp"
#include "core/base/result.hpp"
#include "core/json/json.hpp"

namespace zelmo::shell {

class CommandSurface;

inline constexpr std::string_view kRemoteLog = "zelmo_pos_lib::remote";
inline constexpr std::string_view kControlStream = "zelmo-control";
inline constexpr std::string_view kControlField = "onDeviceCommand";
inline constexpr std::string_view kCommandThread = "zelmo-command";

// The fourteen commands, in the back end's order; their names are exactly these.
enum class DeviceCommandType {
  TailLogs,
  SpoolerStatus,
  DiscoverPrinters,
  TestConnection,
  GetConfig,
  SystemStatus,
  TestPrint,
  StartAgent,
  StopAgent,
  RestartAgent,
  ReloadConfig,
  ClearQueue,
  ClearCache,
  SetApiKey,
};

std::string_view device_command_type_name(DeviceCommandType type);

// One command of an onDeviceCommand event. Other keys of the event are ignored.
struct DeviceCommand {
  std::string id;
  DeviceCommandType type = DeviceCommandType::TailLogs;
  // Absent or null: none.
  std::optional<std::string> payload;
  friend bool operator==(const DeviceCommand&, const DeviceCommand&) = default;
};

// The event's data as an object or as the array [id, type, payload]; the reader's error text
// otherwise. From text a key given twice is refused as well.
Result<DeviceCommand, std::string> read_device_command(const json::Value& item);
Result<DeviceCommand, std::string> read_device_command_text(std::string_view text);

// Success with the output text, or failure with the error text.
using CommandOutcome = Result<std::string, std::string>;

// Raised once a command's report was sent or failed; the remote restart waits for it.
class ReportSignal {
 public:
  void raise();
  // True once raised, false when `deadline` came first.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable raised_cv_;
  bool raised_ = false;
};

// The channel's source: the admin address it opened with, and the current keys of the
// settings file at every authentication.
class ControlChannelParams final : public api::SubscriptionSource {
 public:
  ControlChannelParams(const App& app, std::string admin_url);
  std::string address() const override;
  Result<api::ConnectionParams, api::ApiError> connection_params() override;

 private:
  std::string admin_url_;
  std::filesystem::path config_file_;
  BackendClient client_;
};

class ControlChannelHandler final : public api::SubscriptionHandler {
 public:
  ControlChannelHandler(std::shared_ptr<App> app, std::string admin_url);
  // Decodes the command, from the item's text when there is one (a key given twice is refused
  // there, where parsing would have kept the last), and starts its thread; neither failure
  // reports anything.
  Result<void, api::ApiError> on_message(const json::Value& item, std::string_view text) override;
  void on_connected(std::string_view scope) override;
  void on_dropped(std::string reason) override;
  void on_degraded(std::string reason, std::uint32_t attempt) override;

 private:
  std::shared_ptr<App> app_;
  std::string admin_url_;
};

// Opens the channel when remote control is configured (the settings, or their defaults when
// the file cannot be read); none otherwise, and none when its runner thread cannot start.
// Callers keep the handle in the state's `control_channel`.
std::optional<api::SubscriptionHandle> start_control_channel(std::shared_ptr<App> app);

// Logs the command, runs it and logs its outcome. `reported`, when given, is what the remote
// restart waits for.
CommandOutcome run_device_command(App& app, const DeviceCommand& command,
                                  std::shared_ptr<ReportSignal> reported = nullptr);
// One branch per type.
CommandOutcome execute_device_command(App& app, const DeviceCommand& command,
                                      std::shared_ptr<ReportSignal> reported = nullptr);

// The body of a "zelmo-command" thread: runs the command, then reports its outcome with the
// settings' current keys; a report that fails is logged and dropped.
void device_command_thread(std::shared_ptr<App> app, DeviceCommand command, std::string admin_url);

// The body of the restart thread: waits the restart delay and for the report (bounded), then
// restarts the program through the host.
void restart_on_remote_command(std::shared_ptr<App> app, std::shared_ptr<ReportSignal> reported,
                               std::chrono::steady_clock::time_point since);

// The SystemStatus answer: pretty JSON, keys agentVersion, api, cpu, host, memory.
std::string system_status(App& app);

// Opens the channel into the state's slot unless it holds one: true when this call opened
// it. Holds the slot's lock while opening, so two calls open one channel.
Result<bool, std::string> ensure_control_channel(App& app);

// Binds ensure_control_channel.
void bind_control_channel_commands(CommandSurface& surface);

}  // namespace zelmo::shell

namespace zelmo::json {
template <>
struct Enum<shell::DeviceCommandType> {
  using T = shell::DeviceCommandType;
  static constexpr std::array members{
      std::pair{T::TailLogs, std::string_view("TailLogs")},
      std::pair{T::SpoolerStatus, std::string_view("SpoolerStatus")},
      std::pair{T::DiscoverPrinters, std::string_view("DiscoverPrinters")},
      std::pair{T::TestConnection, std::string_view("TestConnection")},
      std::pair{T::GetConfig, std::string_view("GetConfig")},
      std::pair{T::SystemStatus, std::string_view("SystemStatus")},
      std::pair{T::TestPrint, std::string_view("TestPrint")},
      std::pair{T::StartAgent, std::string_view("StartAgent")},
      std::pair{T::StopAgent, std::string_view("StopAgent")},
      std::pair{T::RestartAgent, std::string_view("RestartAgent")},
      std::pair{T::ReloadConfig, std::string_view("ReloadConfig")},
      std::pair{T::ClearQueue, std::string_view("ClearQueue")},
      std::pair{T::ClearCache, std::string_view("ClearCache")},
      std::pair{T::SetApiKey, std::string_view("SetApiKey")},
  };
};

template <>
struct Record<shell::DeviceCommand> {
  static constexpr std::string_view name = "DeviceCommand";
  static auto fields() {
    return std::tuple{
        required("id", &shell::DeviceCommand::id),
        required("type", &shell::DeviceCommand::type),
        defaulted("payload", &shell::DeviceCommand::payload),
    };
  }
};
}  // namespace zelmo::json
