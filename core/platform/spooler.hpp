#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.hpp"

namespace zelmo::platform {

// The operating system's print queue, as thin as the platform allows: submit one RAW job, list
// the installed printers, list a printer's waiting jobs, delete one job. Windows speaks through
// the Win32 spooler; Linux through the CUPS scheduler. Everything the print core decides about
// those queues (which printers are virtual, what is stale, how a queue is cleared) sits above
// this interface, so it behaves the same on every platform.
//
// Thread safety: implementations keep no state between calls; any thread may call any
// operation at any time. Concurrent calls on one printer are left to the operating system.
// Every call opens what it needs and closes it before returning, on every path.

// A spooler call that failed. `call` is the Win32 name of the step (OpenPrinter, StartDocPrinter,
// StartPagePrinter, EndPagePrinter, EndDocPrinter, EnumPrinters, EnumJobs, SetJob), also on
// platforms whose steps have other names, so the error texts read the same everywhere. `code` is
// the platform's code for the failure: GetLastError on Windows, the IPP status on CUPS.
struct SpoolerCallFailure {
  std::string call;
  std::uint32_t code = 0;
  bool operator==(const SpoolerCallFailure&) const = default;
};

// Job data that did not all reach the spooler. `bytes_written` counts what it took before the
// failure; `cause` is the operating system's text for it.
struct SpoolerWriteFailure {
  std::uint64_t bytes_written = 0;
  std::string cause;
  bool operator==(const SpoolerWriteFailure&) const = default;
};

using SpoolerFailure = std::variant<SpoolerCallFailure, SpoolerWriteFailure>;

// A submission time exactly as the spooler reports it, in UTC. Not checked: a spooler may
// report nonsense, and the caller decides what an invalid date means.
struct SpoolerTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const SpoolerTime&) const = default;
};

struct SpoolerJobEntry {
  std::uint32_t id = 0;
  SpoolerTime submitted;
  bool operator==(const SpoolerJobEntry&) const = default;
};

class Spooler {
 public:
  Spooler() = default;
  virtual ~Spooler() = default;
  Spooler(const Spooler&) = delete;
  Spooler& operator=(const Spooler&) = delete;

  // Submits `bytes` unchanged as one job of data type RAW named `document`. A failed job is
  // ended (never left open in the queue) before the failure is returned.
  virtual Result<void, SpoolerFailure> print_raw(const std::string& printer,
                                                 const std::string& document,
                                                 std::span<const std::uint8_t> bytes) = 0;

  // Names of the installed printers (local ones and connections), in the spooler's order.
  virtual Result<std::vector<std::string>, SpoolerFailure> printers() = 0;

  // The printer's waiting jobs in the spooler's order, at most `limit` of them.
  virtual Result<std::vector<SpoolerJobEntry>, SpoolerFailure> jobs(const std::string& printer,
                                                                    std::size_t limit) = 0;

  // Deletes one job of the printer.
  virtual Result<void, SpoolerFailure> delete_job(const std::string& printer, std::uint32_t id) = 0;
};

// The operating system's spooler; lives for the whole process.
Spooler& system_spooler();

}  // namespace zelmo::platform
