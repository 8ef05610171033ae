// fake_printer: a pretend ESC/POS network printer on this machine, for trying the agent by
// hand. It is the fake the tests use: it answers the status and identification queries and
// keeps every ticket it receives.
//
//   fake_printer [--host 127.0.0.1] [--port 9100] [--status2 0x12] [--status4 0x12]
//                [--model TEXT] [--out DIR] [--png] [--width DOTS] [--seconds N]
//
// Each connection that brought bytes is written to DIR/ticket-NNNN.bin when it ends, and,
// with --png, drawn to DIR/ticket-NNNN.png by escpos_png. --status2 and --status4 are the
// answers to DLE EOT 2 and 4 ("none": no answer); 0x08 / 0x60 make it offline / out of paper.
// It runs until interrupted, or for N seconds.

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "core/base/files.hpp"
#include "core/platform/process.hpp"
#include "tests/support/fake_printer.hpp"

namespace {

// Cleared by the signal handler and polled by the loop in main, so an interrupt ends the run
// through normal returns and destructors instead of killing the process.
std::atomic<bool> g_running{true};

// Runs as a signal handler, so it does nothing but store the flag; printing or cleanup belongs in
// main after the loop.
void stop(int) {
  g_running.store(false);
}

struct Args {
  std::string host = "127.0.0.1";
  std::uint16_t port = 9100;
  // An empty optional means the query gets no answer, which differs from answering with a zero
  // byte.
  std::optional<std::uint8_t> status2 = 0x12;
  std::optional<std::uint8_t> status4 = 0x12;
  std::optional<std::string> model;
  std::filesystem::path out = ".";
  bool png = false;
  // Stays text because it is handed on as a command-line argument to escpos_png; parse only checks
  // that it reads as a number.
  std::string width = "576";
  std::optional<long> seconds;
};

// Reads a whole string as decimal, or as hexadecimal after 0x: "0x12" gives 18 and "12" gives 12.
// A value that does not fit T gives nullopt, so "70000" is refused for the 16-bit port.
template <class T>
std::optional<T> number(std::string_view text) {
  int base = 10;
  // from_chars does not accept a 0x prefix even in base 16, so it is removed here.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character it cannot use; comparing end with the end of the text
  // refuses input such as "12ab".
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Returns false for bad text and leaves out untouched; "none" is a success that empties it.
bool status_arg(std::string_view text, std::optional<std::uint8_t>& out) {
  if (text == "none") {
    out.reset();
    return true;
  }
  // Parsed wider than a byte so that 0x1FF is refused by the range check and not cut down to 0xFF.
  const auto value = number<unsigned>(text);
  if (!value || *value > 0xFF) {
    return false;
  }
  out = static_cast<std::uint8_t>(*value);
  return true;
}

// Gives nullopt on the first bad argument, and main then prints the usage.
std::optional<Args> parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    // Tested before has_value because it is the one option without a value and may stand last.
    if (arg == "--png") {
      a.png = true;
    } else if (!has_value) {
      return std::nullopt;
    } else if (arg == "--host") {
      a.host = argv[++i];
    } else if (arg == "--port") {
      const auto port = number<std::uint16_t>(argv[++i]);
      if (!port) {
        return std::nullopt;
      }
      a.port = *port;
    } else if (arg == "--status2") {
      if (!status_arg(argv[++i], a.status2)) {
        return std::nullopt;
      }
    } else if (arg == "--status4") {
      if (!status_arg(argv[++i], a.status4)) {
        return std::nullopt;
      }
    } else if (arg == "--model") {
      a.model = argv[++i];
    } else if (arg == "--out") {
      a.out = argv[++i];
    } else if (arg == "--width") {
      a.width = argv[++i];
      if (!number<unsigned>(a.width)) {
        return std::nullopt;
      }
    } else if (arg == "--seconds") {
      a.seconds = number<long>(argv[++i]);
      if (!a.seconds) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  return a;
}

void save(const Args& args, std::size_t index, const std::string& bytes) {
  if (bytes.empty()) {
    return;
  }
  char name[32];
  // Index 0 becomes ticket-0001. The four digits are a minimum, so longer numbers widen the name,
  // and 32 bytes hold even the largest 64-bit index.
  std::snprintf(name, sizeof name, "ticket-%04zu", index + 1);
  const auto bin = args.out / (std::string(name) + ".bin");
  auto tmp = bin;
  // Appends to the file name without a separator, giving ticket-0001.bin.tmp in the same directory
  // as the final file.
  tmp += ".tmp";
  if (!zelmo::write_file_atomically(bin, tmp, bytes)) {
    std::cerr << "fake_printer: cannot write " << bin << "\n";
    return;
  }
  std::cout << "fake_printer: " << bytes.size() << " bytes -> " << bin.string() << std::endl;
  if (!args.png) {
    return;
  }
  const auto png = args.out / (std::string(name) + ".png");
  // escpos_png reads the ticket from disk, so the .bin file must be written first; it stays in
  // place if drawing fails.
  const auto drawn = zelmo::platform::system_process_runner().run(
      ZELMO_ESCPOS_PNG, {"--width", args.width, bin.string(), png.string()});
  if (!drawn || drawn->exit_code != 0) {
    std::cerr << "fake_printer: escpos_png failed for " << bin << "\n";
    return;
  }
  std::cout << "fake_printer: picture -> " << png.string() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse(argc, argv);
  if (!args) {
    std::cerr << "usage: fake_printer [--host 127.0.0.1] [--port 9100] [--status2 BYTE|none] "
                 "[--status4 BYTE|none] [--model TEXT] [--out DIR] [--png] [--width DOTS] "
                 "[--seconds N]\n";
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(args->out, ec);
  try {
    zelmo::test::FakePrinter::Options options;
    options.host = args->host;
    options.port = args->port;
    // The callback holds args by reference, which works because args is declared outside the try
    // block and so outlives the printer.
    options.on_ended = [&](std::size_t index, const std::string& bytes) {
      save(*args, index, bytes);
    };
    zelmo::test::FakePrinter printer(std::move(options));
    printer.set_status(2, args->status2);
    printer.set_status(4, args->status4);
    if (args->model) {
      // The terminating zero is added as a one-character string, since appending the literal "\0"
      // would add nothing. A model of "AB" gives four bytes: underscore, A, B, zero.
      printer.set_identity(67, "_" + *args->model + std::string(1, '\0'));
    }
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    std::cout << "fake_printer: listening on " << printer.address() << std::endl;
    // Without --seconds the deadline is the largest time point, so only a signal ends the loop.
    const auto until = args->seconds
                           ? std::chrono::steady_clock::now() + std::chrono::seconds(*args->seconds)
                           : std::chrono::steady_clock::time_point::max();
    // Wakes every 100 ms, so a signal or the deadline may take about that long to be noticed.
    while (g_running.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } catch (const std::exception& e) {
    std::cerr << "fake_printer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
