#include "core/platform/spooler.hpp"

#if !defined(_WIN32)

#include <cups/cups.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <memory>
#include <string_view>

namespace zelmo::platform {
namespace {

// CUPS connects to the scheduler named by CUPS_SERVER (or its default) through one connection
// per thread, so calls from different threads never share a connection.

// Job data goes to the scheduler in pieces of this size.
constexpr std::size_t kWriteChunk = 64 * 1024;

std::uint32_t last_status() {
  return static_cast<std::uint32_t>(cupsLastError());
}

bool failed(ipp_status_t status) {
  return status > IPP_STATUS_OK_CONFLICTING;
}

SpoolerFailure call_failure(const char* call, std::uint32_t code) {
  return SpoolerCallFailure{call, code};
}

// CUPS' own rule for queue names (printable, no space, slash, backslash, quote or '#', at most
// 127 bytes). A name outside it cannot be a queue, and turned down here it can never reach a
// request path as anything but a queue name.
bool valid_queue_name(std::string_view name) {
  if (name.empty() || name.size() > 127)
    return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' ||
           c == '#';
  });
}

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// The CUPS counterpart of opening a printer: the queue must exist on the scheduler.
Result<void, SpoolerFailure> open_queue(const std::string& printer) {
  if (!valid_queue_name(printer))
    return fail(call_failure("OpenPrinter", IPP_STATUS_ERROR_NOT_FOUND));
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", printer.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
  if (!response || failed(cupsLastError()))
    return fail(call_failure("OpenPrinter", last_status()));
  return {};
}

class CupsSpooler final : public Spooler {
 public:
  Result<void, SpoolerFailure> print_raw(const std::string& printer, const std::string& document,
                                         std::span<const std::uint8_t> bytes) override {
    if (auto opened = open_queue(printer); !opened)
      return opened;

    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.c_str(), document.c_str(), 0, nullptr);
    if (job == 0)
      return fail(call_failure("StartDocPrinter", last_status()));

    if (cupsStartDocument(CUPS_HTTP_DEFAULT, printer.c_str(), job, document.c_str(),
                          CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
      const std::uint32_t code = last_status();
      // A created job without a document would wait in the queue for ever.
      cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job, 0);
      return fail(call_failure("StartPagePrinter", code));
    }

    std::size_t written = 0;
    while (written < bytes.size()) {
      const std::size_t chunk = std::min(kWriteChunk, bytes.size() - written);
      if (cupsWriteRequestData(CUPS_HTTP_DEFAULT,
                               reinterpret_cast<const char*>(bytes.data() + written),
                               chunk) != HTTP_STATUS_CONTINUE) {
        std::string cause = cupsLastErrorString() ? cupsLastErrorString() : "spooler write failed";
        // Ends the job as the Windows spooler's EndDocPrinter does after a failed write.
        cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str());
        return fail(SpoolerWriteFailure{written, std::move(cause)});
      }
      written += chunk;
    }

    if (failed(cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str())))
      return fail(call_failure("EndDocPrinter", last_status()));
    return {};
  }

  Result<std::vector<std::string>, SpoolerFailure> printers() override {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    const ipp_status_t status = cupsLastError();
    // The scheduler answers "not found" when it has no queue at all.
    if (status == IPP_STATUS_ERROR_NOT_FOUND)
      return std::vector<std::string>{};
    if (!response || failed(status))
      return fail(call_failure("EnumPrinters", static_cast<std::uint32_t>(status)));
    std::vector<std::string> names;
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr;
         a = ippNextAttribute(response.get())) {
      const char* name = ippGetName(a);
      if (name == nullptr || std::string_view(name) != "printer-name" ||
          ippGetValueTag(a) != IPP_TAG_NAME)
        continue;
      if (const char* value = ippGetString(a, 0, nullptr); value != nullptr && *value != '\0')
        names.emplace_back(value);
    }
    return names;
  }

  Result<std::vector<SpoolerJobEntry>, SpoolerFailure> jobs(const std::string& printer,
                                                            std::size_t limit) override {
    if (auto opened = open_queue(printer); !opened)
      return fail(opened.error());
    cups_job_t* list = nullptr;
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, printer.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    if (count < 0)
      return fail(call_failure("EnumJobs", last_status()));
    std::vector<SpoolerJobEntry> out;
    for (int i = 0; i < count && out.size() < limit; ++i) {
      std::tm t{};
      const std::time_t created = list[i].creation_time;
      gmtime_r(&created, &t);
      out.push_back({static_cast<std::uint32_t>(list[i].id),
                     {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}});
    }
    cupsFreeJobs(count, list);
    return out;
  }

  Result<void, SpoolerFailure> delete_job(const std::string& printer, std::uint32_t id) override {
    if (auto opened = open_queue(printer); !opened)
      return opened;
    // CUPS reads 0 as "the current job" and -1 as "every job": an id outside 1..INT_MAX is
    // never a job of this queue and must not become one of those.
    if (id == 0 || id > static_cast<std::uint32_t>(INT_MAX))
      return fail(call_failure("SetJob", IPP_STATUS_ERROR_NOT_FOUND));
    const ipp_status_t status =
        cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), static_cast<int>(id), 0);
    if (failed(status))
      return fail(call_failure("SetJob", static_cast<std::uint32_t>(status)));
    return {};
  }
};

}  // namespace

Spooler& system_spooler() {
  static CupsSpooler spooler;
  return spooler;
}

}  // namespace zelmo::platform

#endif
