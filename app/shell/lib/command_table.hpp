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
#include <utility>
#include <vector>

#include "app/shell/lib/access.hpp"
#include "app/shell/lib/android_stubs.hpp"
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

// Reads a command's arguments in order; after the first failure nothing more is read.
class ArgReader {
 public:
  explicit ArgReader(const json::CommandArgs& args) : args_(args) {}

  template <class T>
  void required(std::string_view key, T& out) {
    read(out, [&] { return json::required_arg<T>(args_, key); });
  }
  template <class T>
  void optional(std::string_view key, std::optional<T>& out) {
    read(out, [&] { return json::optional_arg<T>(args_, key); });
  }
  // Through a reader of its own (a record's argument reader, which knows its key).
  template <class T, class Reader>
  void read(T& out, Reader&& reader) {
    if (error_) {
      return;
    }
    auto value = std::forward<Reader>(reader)();
    if (!value) {
      error_ = std::move(value.error());
      return;
    }
    out = std::move(*value);
  }
  template <class Row>
  Result<Row, json::Error> finish(Row row) {
    if (error_) {
      return fail(std::move(*error_));
    }
    return row;
  }
  const json::CommandArgs& args() const { return args_; }

 private:
  const json::CommandArgs& args_;
  std::optional<json::Error> error_;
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

// A command without arguments: nothing is read, whatever the call carries.
template <Name N, Runs R, Callers C, class A>
struct NoArgs : Row<N, R, C, A> {
  template <class Self>
  static Result<Self, json::Error> read_as(const json::CommandArgs&) {
    return Self{};
  }
};

#define ZELMO_NO_ARGS_COMMAND(Type, text, runs, callers, answer)           \
  struct Type : NoArgs<text, Runs::runs, Callers::callers, answer> {       \
    static Result<Type, json::Error> read(const json::CommandArgs& args) { \
      return read_as<Type>(args);                                          \
    }                                                                      \
  }

constexpr auto M = Callers::main;
constexpr auto MP = Callers::main_and_pos;

// The shell's own.
ZELMO_NO_ARGS_COMMAND(IsDev, "is_dev", call, main, bool);

// Settings, windows and logs.
struct LogIpc : Row<"log_ipc", Runs::call, MP, void> {
  std::string level;
  std::string message;
  static Result<LogIpc, json::Error> read(const json::CommandArgs& args) {
    LogIpc row;
    ArgReader r(args);
    r.required("level", row.level);
    r.required("message", row.message);
    return r.finish(std::move(row));
  }
};
ZELMO_NO_ARGS_COMMAND(LoadConfig, "load_config", call, main, AppConfig);
struct SaveConfig : Row<"save_config", Runs::call, M, JsonText> {  // list of ConfigIssue
  AppConfig config;
  static Result<SaveConfig, json::Error> read(const json::CommandArgs& args) {
    SaveConfig row;
    ArgReader r(args);
    r.read(row.config, [&] { return read_config_arg(args); });
    return r.finish(std::move(row));
  }
};
ZELMO_NO_ARGS_COMMAND(ConfigLocation, "config_location", call, main, std::string);
ZELMO_NO_ARGS_COMMAND(OpenLogs, "open_logs", call, main, std::string);
struct TailLogs : Row<"tail_logs", Runs::call, M, std::string> {
  std::optional<std::uint64_t> lines;
  static Result<TailLogs, json::Error> read(const json::CommandArgs& args) {
    TailLogs row;
    ArgReader r(args);
    r.optional("lines", row.lines);
    return r.finish(std::move(row));
  }
};
struct OpenPos : Row<"open_pos", Runs::async, M, std::string> {
  std::optional<bool> reload;
  static Result<OpenPos, json::Error> read(const json::CommandArgs& args) {
    OpenPos row;
    ArgReader r(args);
    r.optional("reload", row.reload);
    return r.finish(std::move(row));
  }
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
  static Result<SetKitchenPaused, json::Error> read(const json::CommandArgs& args) {
    SetKitchenPaused row;
    ArgReader r(args);
    r.required("paused", row.paused);
    return r.finish(std::move(row));
  }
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
  static Result<QueueDiscard, json::Error> read(const json::CommandArgs& args) {
    QueueDiscard row;
    ArgReader r(args);
    r.required("id", row.id);
    r.optional("queueName", row.queueName);
    return r.finish(std::move(row));
  }
};
struct QueueReprint : Row<"queue_reprint", Runs::call, M, void> {
  std::string id;
  static Result<QueueReprint, json::Error> read(const json::CommandArgs& args) {
    QueueReprint row;
    ArgReader r(args);
    r.required("id", row.id);
    return r.finish(std::move(row));
  }
};
ZELMO_NO_ARGS_COMMAND(ListSpoolerPrinters, "list_spooler_printers", call, main,
                      std::vector<std::string>);

// Printers and test prints.
// [value, label] pairs.
ZELMO_NO_ARGS_COMMAND(Codepages, "codepages", call, main, JsonText);
struct PreviewTicket : Row<"preview_ticket", Runs::call, M, std::vector<std::string>> {
  PrinterConfig printer;
  static Result<PreviewTicket, json::Error> read(const json::CommandArgs& args) {
    PreviewTicket row;
    ArgReader r(args);
    r.read(row.printer, [&] { return read_printer_arg(args); });
    return r.finish(std::move(row));
  }
};
ZELMO_NO_ARGS_COMMAND(HasBuiltinPrinter, "has_builtin_printer", call, main, bool);
ZELMO_NO_ARGS_COMMAND(ScanNetwork, "scan_network", blocking, main, JsonText);
ZELMO_NO_ARGS_COMMAND(DetectPrinters, "detect_printers", blocking, main, JsonText);
struct ProbePrinter : Row<"probe_printer", Runs::blocking, M, JsonText> {  // PrinterStatus
  Endpoint endpoint;
  static Result<ProbePrinter, json::Error> read(const json::CommandArgs& args) {
    ProbePrinter row;
    ArgReader r(args);
    r.read(row.endpoint, [&] { return read_endpoint_arg(args); });
    return r.finish(std::move(row));
  }
};
struct PrintTestTicket : Row<"print_test_ticket", Runs::blocking, M, void> {
  PrinterConfig printer;
  static Result<PrintTestTicket, json::Error> read(const json::CommandArgs& args) {
    PrintTestTicket row;
    ArgReader r(args);
    r.read(row.printer, [&] { return read_printer_arg(args); });
    return r.finish(std::move(row));
  }
};
// The endpoint and paper width the code-page prints share.
template <Name N>
struct EndpointAndWidth : Row<N, Runs::blocking, M, void> {
  Endpoint endpoint;
  PaperWidth paperWidth = PaperWidth::mm80;
  template <class Self>
  static Result<Self, json::Error> read_as(const json::CommandArgs& args) {
    Self row;
    ArgReader r(args);
    r.read(row.endpoint, [&] { return read_endpoint_arg(args); });
    r.read(row.paperWidth, [&] { return read_paper_width_arg(args); });
    return r.finish(std::move(row));
  }
};
struct PrintCodepageTest : EndpointAndWidth<"print_codepage_test"> {
  static Result<PrintCodepageTest, json::Error> read(const json::CommandArgs& args) {
    return read_as<PrintCodepageTest>(args);
  }
};
struct PrintCodepageSweep : EndpointAndWidth<"print_codepage_sweep"> {
  static Result<PrintCodepageSweep, json::Error> read(const json::CommandArgs& args) {
    return read_as<PrintCodepageSweep>(args);
  }
};
struct PrintRasterCommandTest : Row<"print_raster_command_test", Runs::blocking, M, void> {
  Endpoint endpoint;
  PaperWidth paperWidth = PaperWidth::mm80;
  Dpi dpi = Dpi::dpi203;
  static Result<PrintRasterCommandTest, json::Error> read(const json::CommandArgs& args) {
    PrintRasterCommandTest row;
    ArgReader r(args);
    r.read(row.endpoint, [&] { return read_endpoint_arg(args); });
    r.read(row.paperWidth, [&] { return read_paper_width_arg(args); });
    r.read(row.dpi, [&] { return read_dpi_arg(args); });
    return r.finish(std::move(row));
  }
};

// Receipts.
struct PrintReceiptIpc : Row<"print_receipt_ipc", Runs::blocking, MP, std::string> {
  Order order;
  std::optional<ReceiptConfig> config;
  std::optional<ReceiptExtras> extras;
  std::optional<std::string> station;
  static Result<PrintReceiptIpc, json::Error> read(const json::CommandArgs& args) {
    PrintReceiptIpc row;
    ArgReader r(args);
    r.read(row.order, [&] { return read_order_arg(args); });
    r.read(row.config, [&] { return read_receipt_config_arg(args); });
    r.read(row.extras, [&] { return read_receipt_extras_arg(args); });
    r.optional("station", row.station);
    return r.finish(std::move(row));
  }
};

// Back-end checks.
struct TestConnection : Row<"test_connection", Runs::blocking, M, std::string> {
  std::string apiUrl;
  std::string apiKey;
  static Result<TestConnection, json::Error> read(const json::CommandArgs& args) {
    TestConnection row;
    ArgReader r(args);
    r.required("apiUrl", row.apiUrl);
    r.required("apiKey", row.apiKey);
    return r.finish(std::move(row));
  }
};
ZELMO_NO_ARGS_COMMAND(TestAdminConnection, "test_admin_connection", blocking, main, std::string);
// The wizard reads the catalogue with the key it checked before that key is saved.
struct LoadCatalog : Row<"load_catalog", Runs::blocking, M, JsonText> {
  std::optional<std::string> apiUrl;
  std::optional<std::string> apiKey;
  static Result<LoadCatalog, json::Error> read(const json::CommandArgs& args) {
    LoadCatalog row;
    ArgReader r(args);
    r.optional("apiUrl", row.apiUrl);
    r.optional("apiKey", row.apiKey);
    return r.finish(std::move(row));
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
  static Result<MbankPay, json::Error> read(const json::CommandArgs& args) {
    MbankPay row;
    ArgReader r(args);
    r.required("amount", row.amount);
    r.required("invoiceId", row.invoiceId);
    r.required("printReceipt", row.printReceipt);
    return r.finish(std::move(row));
  }
};
struct MbankVoid : Row<"mbank_void", Runs::async, M, void> {
  std::string traceNo;
  bool printReceipt = false;
  static Result<MbankVoid, json::Error> read(const json::CommandArgs& args) {
    MbankVoid row;
    ArgReader r(args);
    r.required("traceNo", row.traceNo);
    r.required("printReceipt", row.printReceipt);
    return r.finish(std::move(row));
  }
};
struct MbankLookupInvoice : Row<"mbank_lookup_invoice", Runs::async, M, void> {
  std::string invoiceId;
  static Result<MbankLookupInvoice, json::Error> read(const json::CommandArgs& args) {
    MbankLookupInvoice row;
    ArgReader r(args);
    r.required("invoiceId", row.invoiceId);
    return r.finish(std::move(row));
  }
};
ZELMO_NO_ARGS_COMMAND(AndroidUpdateCheck, "android_update_check", async, main, AndroidUpdateInfo);
struct AndroidUpdateInstall : Row<"android_update_install", Runs::async, M, void> {
  std::string url;
  static Result<AndroidUpdateInstall, json::Error> read(const json::CommandArgs& args) {
    AndroidUpdateInstall row;
    ArgReader r(args);
    r.required("url", row.url);
    return r.finish(std::move(row));
  }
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
  template <class Self>
  static Result<Self, json::Error> read_as(const json::CommandArgs& args) {
    Self row;
    ArgReader r(args);
    r.required("version", row.version);
    return r.finish(std::move(row));
  }
};
struct UpdaterDownload : UpdaterVersionRow<"updater_download"> {
  static Result<UpdaterDownload, json::Error> read(const json::CommandArgs& args) {
    return read_as<UpdaterDownload>(args);
  }
};
struct UpdaterInstall : UpdaterVersionRow<"updater_install"> {
  static Result<UpdaterInstall, json::Error> read(const json::CommandArgs& args) {
    return read_as<UpdaterInstall>(args);
  }
};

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
