#pragma once

// The commands of the two web pages: one type per command, in the order of the table. Each
// names the command, where it runs, which windows may call it, its answer and its arguments
// (keys, types and the order they are read in). The bodies are bound by the module that owns
// them (CommandSurface::bind); a command not bound yet answers "Command {name} not found".
//
// Runs: `call` on the host's event loop, the answer ready when the body returns; `async` as
// a task of the asynchronous runtime (arguments read there); `blocking` arguments read on the
// asynchronous runtime, then the body on a thread of the blocking pool.
//
// Arguments: text is a JSON string, bool a JSON boolean, uint a non-negative JSON integer;
// records go through their own readers (an object by key or an array in declaration order).
// An optional argument may be absent or null. The first argument that cannot be read ends
// the call with the host's "invalid args `{key}` for command `{name}`: {reason}"; later ones
// are not looked at.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/shell/pages/records.hpp"
#include "app/shell/surface/access.hpp"
#include "core/base/result.hpp"
#include "core/config/endpoint.hpp"
#include "core/config/options.hpp"
#include "core/config/settings.hpp"
#include "core/config/station.hpp"
#include "core/json/json.hpp"
#include "core/order/args.hpp"
#include "core/order/receipt_args.hpp"

namespace zelmo::shell {

enum class Runs { call, async, blocking };

// An answer its record's own writer has already written as compact JSON.
struct JsonText {
  std::string compact;
};

namespace cmd {

// A command name as a template argument.
template <std::size_t N>
struct Name {
  constexpr Name(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      chars[i] = text[i];
    }
  }
  char chars[N]{};
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <Name N, Runs R, Callers C, class A>
struct Row {
  static constexpr std::string_view name = N.view();
  static constexpr Runs runs = R;
  static constexpr Callers callers = C;
  // What the body answers on success; void answers null.
  using Answer = A;
};

// A row's arguments are a field table, as the JSON layer declares records:
//   static constexpr auto arguments() {
//     return std::tuple{arg("id", &QueueDiscard::id), arg("queueName", &QueueDiscard::queueName)};
//   }
// arg(key, member): read with the member's codec, required unless the member is optional.
// arg(key, member, reader): through a reader that takes the key (an option on its own).
// record(member, reader): through a record's argument reader, which knows its key.
// A row without a table reads nothing, whatever the call carries.
template <class T, class M>
struct PlainArg {
  std::string_view key;
  M T::*member;
};
template <class T, class M, class Reader>
struct KeyedArg {
  std::string_view key;
  M T::*member;
  Reader reader;
};
template <class T, class M, class Reader>
struct RecordArg {
  M T::*member;
  Reader reader;
};

template <class T, class M>
constexpr PlainArg<T, M> arg(std::string_view key, M T::*member) {
  return {key, member};
}
template <class T, class M, class Reader>
constexpr KeyedArg<T, M, Reader> arg(std::string_view key, M T::*member, Reader reader) {
  return {key, member, reader};
}
template <class T, class M, class Reader>
constexpr RecordArg<T, M, Reader> record(M T::*member, Reader reader) {
  return {member, reader};
}

namespace detail {

template <class M>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T, class M>
Result<M, json::Error> read_arg(const json::CommandArgs& args, const PlainArg<T, M>& field) {
  if constexpr (IsOptional<M>::value) {
    return json::optional_arg<typename M::value_type>(args, field.key);
  } else {
    return json::required_arg<M>(args, field.key);
  }
}
template <class T, class M, class Reader>
Result<M, json::Error> read_arg(const json::CommandArgs& args,
                                const KeyedArg<T, M, Reader>& field) {
  return field.reader(args, field.key);
}
template <class T, class M, class Reader>
Result<M, json::Error> read_arg(const json::CommandArgs& args,
                                const RecordArg<T, M, Reader>& field) {
  return field.reader(args);
}

}  // namespace detail

// Reads the row's arguments in table order; the first that cannot be read ends the call and
// later ones are not looked at.
template <class Row>
Result<Row, json::Error> read_args(const json::CommandArgs& args) {
  Row row{};
  if constexpr (requires { Row::arguments(); }) {
    std::optional<json::Error> error;
    std::apply(
        [&](const auto&... field) {
          auto one = [&](const auto& f) {
            if (error) {
              return;
            }
            auto value = detail::read_arg(args, f);
            if (!value) {
              error = std::move(value.error());
              return;
            }
            row.*(f.member) = std::move(*value);
          };
          (one(field), ...);
        },
        Row::arguments());
    if (error) {
      return fail(std::move(*error));
    }
  }
  return row;
}

// A command without arguments.
#define ZELMO_NO_ARGS_COMMAND(Type, text, runs, callers, answer) \
  struct Type : Row<text, Runs::runs, Callers::callers, answer> {}

constexpr auto M = Callers::main;
constexpr auto MP = Callers::main_and_pos;

// The shell's own.
ZELMO_NO_ARGS_COMMAND(IsDev, "is_dev", call, main, bool);

// Settings, windows and logs.
struct LogIpc : Row<"log_ipc", Runs::call, MP, void> {
  std::string level;
  std::string message;
  static constexpr auto arguments() {
    return std::tuple{arg("level", &LogIpc::level), arg("message", &LogIpc::message)};
  }
};
ZELMO_NO_ARGS_COMMAND(LoadConfig, "load_config", call, main, AppConfig);
struct SaveConfig : Row<"save_config", Runs::call, M, JsonText> {  // list of ConfigIssue
  AppConfig config;
  static constexpr auto arguments() {
    return std::tuple{record(&SaveConfig::config, read_config_arg)};
  }
};
ZELMO_NO_ARGS_COMMAND(ConfigLocation, "config_location", call, main, std::string);
ZELMO_NO_ARGS_COMMAND(OpenLogs, "open_logs", call, main, std::string);
struct TailLogs : Row<"tail_logs", Runs::call, M, std::string> {
  std::optional<std::uint64_t> lines;
  static constexpr auto arguments() { return std::tuple{arg("lines", &TailLogs::lines)}; }
};
struct OpenPos : Row<"open_pos", Runs::async, M, std::string> {
  std::optional<bool> reload;
  static constexpr auto arguments() { return std::tuple{arg("reload", &OpenPos::reload)}; }
};
ZELMO_NO_ARGS_COMMAND(OpenOrderMonitor, "open_order_monitor", async, main, std::string);
ZELMO_NO_ARGS_COMMAND(OpenPosWithSession, "open_pos_with_session", async, main, bool);
ZELMO_NO_ARGS_COMMAND(ShowAgentUi, "show_agent_ui", call, main_and_pos, std::string);
ZELMO_NO_ARGS_COMMAND(EnsureControlChannel, "ensure_control_channel", call, main, bool);

// The agent.
ZELMO_NO_ARGS_COMMAND(StartAgent, "start_agent", call, main, void);
ZELMO_NO_ARGS_COMMAND(StopAgent, "stop_agent", call, main, void);
ZELMO_NO_ARGS_COMMAND(RestartAgent, "restart_agent", call, main, void);
ZELMO_NO_ARGS_COMMAND(AgentStatus, "agent_status", call, main, JsonText);
ZELMO_NO_ARGS_COMMAND(AgentHealthIpc, "agent_health_ipc", call, main_and_pos, JsonText);
ZELMO_NO_ARGS_COMMAND(AppVersion, "app_version", call, main, std::string);
ZELMO_NO_ARGS_COMMAND(UpdateGate, "update_gate", call, main, JsonText);
struct SetKitchenPaused : Row<"set_kitchen_paused", Runs::call, M, void> {
  bool paused = false;
  static constexpr auto arguments() { return std::tuple{arg("paused", &SetKitchenPaused::paused)}; }
};
// Restarts the program; its body decides what, if anything, the page hears.
ZELMO_NO_ARGS_COMMAND(RelaunchForUpdate, "relaunch_for_update", call, main, void);

// The queue.
ZELMO_NO_ARGS_COMMAND(QueueList, "queue_list", call, main, JsonText);
// Tickets and OS jobs removed.
ZELMO_NO_ARGS_COMMAND(QueueClear, "queue_clear", call, main, std::uint64_t);
struct QueueDiscard : Row<"queue_discard", Runs::call, M, void> {
  std::string id;
  std::optional<std::string> queueName;
  static constexpr auto arguments() {
    return std::tuple{arg("id", &QueueDiscard::id), arg("queueName", &QueueDiscard::queueName)};
  }
};
struct QueueReprint : Row<"queue_reprint", Runs::call, M, void> {
  std::string id;
  static constexpr auto arguments() { return std::tuple{arg("id", &QueueReprint::id)}; }
};
ZELMO_NO_ARGS_COMMAND(ListSpoolerPrinters, "list_spooler_printers", call, main,
                      std::vector<std::string>);

// Printers and test prints.
// [value, label] pairs.
ZELMO_NO_ARGS_COMMAND(Codepages, "codepages", call, main, JsonText);
struct PreviewTicket : Row<"preview_ticket", Runs::call, M, std::vector<std::string>> {
  PrinterConfig printer;
  static constexpr auto arguments() {
    return std::tuple{record(&PreviewTicket::printer, read_printer_arg)};
  }
};
ZELMO_NO_ARGS_COMMAND(HasBuiltinPrinter, "has_builtin_printer", call, main, bool);
ZELMO_NO_ARGS_COMMAND(ScanNetwork, "scan_network", blocking, main, JsonText);
ZELMO_NO_ARGS_COMMAND(DetectPrinters, "detect_printers", blocking, main, JsonText);
struct ProbePrinter : Row<"probe_printer", Runs::blocking, M, JsonText> {  // PrinterStatus
  Endpoint endpoint;
  static constexpr auto arguments() {
    return std::tuple{arg("endpoint", &ProbePrinter::endpoint, read_endpoint_arg)};
  }
};
struct PrintTestTicket : Row<"print_test_ticket", Runs::blocking, M, void> {
  PrinterConfig printer;
  static constexpr auto arguments() {
    return std::tuple{record(&PrintTestTicket::printer, read_printer_arg)};
  }
};
// The endpoint and paper width the code-page prints share.
template <Name N>
struct EndpointAndWidth : Row<N, Runs::blocking, M, void> {
  Endpoint endpoint;
  PaperWidth paperWidth = PaperWidth::mm80;
  static constexpr auto arguments() {
    return std::tuple{arg("endpoint", &EndpointAndWidth::endpoint, read_endpoint_arg),
                      arg("paperWidth", &EndpointAndWidth::paperWidth, read_paper_width_arg)};
  }
};
struct PrintCodepageTest : EndpointAndWidth<"print_codepage_test"> {};
struct PrintCodepageSweep : EndpointAndWidth<"print_codepage_sweep"> {};
struct PrintRasterCommandTest : Row<"print_raster_command_test", Runs::blocking, M, void> {
  Endpoint endpoint;
  PaperWidth paperWidth = PaperWidth::mm80;
  Dpi dpi = Dpi::dpi203;
  static constexpr auto arguments() {
    return std::tuple{arg("endpoint", &PrintRasterCommandTest::endpoint, read_endpoint_arg),
                      arg("paperWidth", &PrintRasterCommandTest::paperWidth, read_paper_width_arg),
                      arg("dpi", &PrintRasterCommandTest::dpi, read_dpi_arg)};
  }
};

// Receipts.
struct PrintReceiptIpc : Row<"print_receipt_ipc", Runs::blocking, MP, std::string> {
  Order order;
  std::optional<ReceiptConfig> config;
  std::optional<ReceiptExtras> extras;
  std::optional<std::string> station;
  static constexpr auto arguments() {
    return std::tuple{record(&PrintReceiptIpc::order, read_order_arg),
                      record(&PrintReceiptIpc::config, read_receipt_config_arg),
                      record(&PrintReceiptIpc::extras, read_receipt_extras_arg),
                      arg("station", &PrintReceiptIpc::station)};
  }
};

// Back-end checks.
struct TestConnection : Row<"test_connection", Runs::blocking, M, std::string> {
  std::string apiUrl;
  std::string apiKey;
  static constexpr auto arguments() {
    return std::tuple{arg("apiUrl", &TestConnection::apiUrl),
                      arg("apiKey", &TestConnection::apiKey)};
  }
};
ZELMO_NO_ARGS_COMMAND(TestAdminConnection, "test_admin_connection", blocking, main, std::string);
// The wizard reads the catalogue with the key it checked before that key is saved.
struct LoadCatalog : Row<"load_catalog", Runs::blocking, M, JsonText> {
  std::optional<std::string> apiUrl;
  std::optional<std::string> apiKey;
  static constexpr auto arguments() {
    return std::tuple{arg("apiUrl", &LoadCatalog::apiUrl), arg("apiKey", &LoadCatalog::apiKey)};
  }
};
// The device status object.
ZELMO_NO_ARGS_COMMAND(ThisDevice, "this_device", blocking, main_and_pos, JsonText);

// Pairing.
ZELMO_NO_ARGS_COMMAND(OpenConnectPage, "open_connect_page", call, main, void);
ZELMO_NO_ARGS_COMMAND(TakeActivationKey, "take_activation_key", call, main,
                      std::optional<std::string>);

// The Android build's (android_stubs.hpp).
ZELMO_NO_ARGS_COMMAND(MbankAvailable, "mbank_available", async, main, bool);
struct MbankPay : Row<"mbank_pay", Runs::async, M, void> {
  std::string amount;
  std::string invoiceId;
  bool printReceipt = false;
  static constexpr auto arguments() {
    return std::tuple{arg("amount", &MbankPay::amount), arg("invoiceId", &MbankPay::invoiceId),
                      arg("printReceipt", &MbankPay::printReceipt)};
  }
};
struct MbankVoid : Row<"mbank_void", Runs::async, M, void> {
  std::string traceNo;
  bool printReceipt = false;
  static constexpr auto arguments() {
    return std::tuple{arg("traceNo", &MbankVoid::traceNo),
                      arg("printReceipt", &MbankVoid::printReceipt)};
  }
};
struct MbankLookupInvoice : Row<"mbank_lookup_invoice", Runs::async, M, void> {
  std::string invoiceId;
  static constexpr auto arguments() {
    return std::tuple{arg("invoiceId", &MbankLookupInvoice::invoiceId)};
  }
};
ZELMO_NO_ARGS_COMMAND(AndroidUpdateCheck, "android_update_check", async, main,
                      web::AndroidUpdateInfo);
struct AndroidUpdateInstall : Row<"android_update_install", Runs::async, M, void> {
  std::string url;
  static constexpr auto arguments() { return std::tuple{arg("url", &AndroidUpdateInstall::url)}; }
};
ZELMO_NO_ARGS_COMMAND(AndroidUpdateCanInstall, "android_update_can_install", async, main, bool);
ZELMO_NO_ARGS_COMMAND(AndroidUpdateOpenSettings, "android_update_open_settings", async, main, void);

// The updater's, which the desktop host offers beside the pages' commands (the panel's
// updater client calls them; app/shell/updater/updater_commands.hpp).
// null, or the UpdateInfo of the newer release.
ZELMO_NO_ARGS_COMMAND(UpdaterCheck, "updater_check", blocking, main, JsonText);
template <Name N>
struct UpdaterVersionRow : Row<N, Runs::blocking, M, void> {
  std::string version;
  static constexpr auto arguments() {
    return std::tuple{arg("version", &UpdaterVersionRow::version)};
  }
};
struct UpdaterDownload : UpdaterVersionRow<"updater_download"> {};
struct UpdaterInstall : UpdaterVersionRow<"updater_install"> {};

#undef ZELMO_NO_ARGS_COMMAND

template <class... Rows>
struct RowList {
  static constexpr std::size_t size = sizeof...(Rows);
};

// Every command, in the order of the table.
using All =
    RowList<IsDev, LogIpc, LoadConfig, SaveConfig, ConfigLocation, OpenLogs, TailLogs, OpenPos,
            OpenOrderMonitor, OpenPosWithSession, ShowAgentUi, EnsureControlChannel, StartAgent,
            StopAgent, RestartAgent, AgentStatus, AgentHealthIpc, AppVersion, UpdateGate,
            SetKitchenPaused, RelaunchForUpdate, QueueList, QueueClear, QueueDiscard, QueueReprint,
            ListSpoolerPrinters, Codepages, PreviewTicket, HasBuiltinPrinter, ScanNetwork,
            DetectPrinters, ProbePrinter, PrintTestTicket, PrintCodepageTest, PrintCodepageSweep,
            PrintRasterCommandTest, PrintReceiptIpc, TestConnection, TestAdminConnection,
            LoadCatalog, ThisDevice, OpenConnectPage, TakeActivationKey, MbankAvailable, MbankPay,
            MbankVoid, MbankLookupInvoice, AndroidUpdateCheck, AndroidUpdateInstall,
            AndroidUpdateCanInstall, AndroidUpdateOpenSettings>;
static_assert(All::size == 51, "the command table has 51 rows");

// The host's own commands.
using HostRows = RowList<UpdaterCheck, UpdaterDownload, UpdaterInstall>;

template <class A, class B>
struct Concat;
template <class... A, class... B>
struct Concat<RowList<A...>, RowList<B...>> {
  using type = RowList<A..., B...>;
};
// Everything the surface checks and binds: the pages' table, then the host's own.
using Surface = Concat<All, HostRows>::type;

}  // namespace cmd
}  // namespace zelmo::shell
