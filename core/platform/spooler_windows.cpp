/*
 * Sends raw bytes to Windows printers, lists printers and queued jobs, and deletes jobs through
 * the Win32 spooler API. Every operation on one printer opens its own PrinterHandle, which closes
 * when the call returns, so the spooler object holds no state between calls. Printing nests a page
 * inside a document, and the steps must run in that order: start document, start page, write, end
 * page, end document. The two listings ask for a size, allocate, and fill, retrying while the
 * answer grows. A failed Win32 call becomes a SpoolerFailure built from the call's name and its
 * error code.
 */
#include "core/platform/spooler.hpp"

#if defined(_WIN32)

#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/base/os_error.hpp"
#include "core/platform/environment.hpp"

namespace zelmo::platform {
namespace {

// Enumerations are asked for their size first, then filled. The answer can grow in between
// (a job arrives), which the second call reports as ERROR_INSUFFICIENT_BUFFER with the new
// size; asking again with that size is what the API expects, a bounded number of times.
constexpr int kEnumAttempts = 4;

// The buffers hold structures with pointers into themselves: 8-byte alignment for those.
std::vector<std::uint64_t> zeroed_buffer(DWORD bytes) {
  // Rounds up to whole 8-byte words: 13 bytes give 2 words, which is 16 bytes. Callers therefore
  // pass the buffer's real size to the API, not the size they asked for.
  return std::vector<std::uint64_t>((static_cast<std::size_t>(bytes) + 7) / 8, 0);
}

// The null check comes first because constructing a std::wstring from a null pointer is undefined.
std::string from_wide(const wchar_t* text) {
  return text == nullptr ? std::string() : narrow(std::wstring(text));
}

SpoolerFailure call_failure(const char* call, DWORD code) {
  return SpoolerCallFailure{call, static_cast<std::uint32_t>(code)};
}

// One open printer handle, closed on every path out of a call.
class PrinterHandle {
 public:
  PrinterHandle() = default;
  ~PrinterHandle() {
    if (handle_ != nullptr)
      ClosePrinter(handle_);
  }
  // A copy would hold the same handle, and both destructors would close it.
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;

  // Call it once per object: a second open would overwrite handle_ without closing the first
  // handle.
  Result<void, SpoolerFailure> open(const std::string& printer) {
    // OpenPrinterW takes a non-const name pointer, so it gets a local wide copy it may write to.
    std::wstring name = widen(printer);
    if (!OpenPrinterW(name.data(), &handle_, nullptr)) {
      const DWORD code = GetLastError();
      // Back to null, so the destructor does not close a handle that was not opened.
      handle_ = nullptr;
      return fail(call_failure("OpenPrinter", code));
    }
    return {};
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

class WindowsSpooler final : public Spooler {
 public:
  Result<void, SpoolerFailure> print_raw(const std::string& printer, const std::string& document,
                                         std::span<const std::uint8_t> bytes) override {
    PrinterHandle handle;
    if (auto opened = handle.open(printer); !opened)
      return opened;

    std::wstring doc_name = widen(document);
    // With the RAW data type the spooler passes the bytes on without rendering them. The string is
    // a named local because DOC_INFO_1W only stores a non-const pointer to it.
    std::wstring data_type = L"RAW";
    DOC_INFO_1W info{};
    info.pDocName = doc_name.data();
    info.pOutputFile = nullptr;
    info.pDatatype = data_type.data();
    // StartDocPrinterW returns the job's identifier, and 0 means failure. No document is open
    // then, so there is nothing to end.
    if (StartDocPrinterW(handle.get(), 1, reinterpret_cast<LPBYTE>(&info)) == 0)
      return fail(call_failure("StartDocPrinter", GetLastError()));

    if (!StartPagePrinter(handle.get())) {
      // The error code is read before EndDocPrinter, which may replace the thread's last error.
      // The same order is kept in the failure paths below.
      const DWORD code = GetLastError();
      EndDocPrinter(handle.get());
      return fail(call_failure("StartPagePrinter", code));
    }

    std::size_t written = 0;
    // WritePrinter may take fewer bytes than offered, so the loop resumes at `written`: if 4,096
    // of 10,000 bytes are taken, the next call offers the remaining 5,904. An empty span skips the
    // loop and still sends an empty page and document.
    while (written < bytes.size()) {
      const std::size_t rest = bytes.size() - written;
      // The API counts in 32 bits, while the span's size may be 64-bit. A 5 GiB span is offered as
      // 4,294,967,295 bytes first and the rest in later rounds.
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(rest, std::numeric_limits<DWORD>::max()));
      DWORD took = 0;
      if (!WritePrinter(handle.get(), const_cast<std::uint8_t*>(bytes.data() + written), chunk,
                        &took)) {
        const DWORD code = GetLastError();
        EndDocPrinter(handle.get());
        // `written` counts only the bytes accepted by earlier rounds, not any part of the failed
        // call.
        return fail(SpoolerWriteFailure{
            written,
            os_error_text(std::error_code(static_cast<int>(code), std::system_category()))});
      }
      // A call that succeeds but takes nothing would leave `written` unchanged and repeat this
      // loop without end.
      if (took == 0) {
        EndDocPrinter(handle.get());
        return fail(SpoolerWriteFailure{written, "spooler accepted no bytes"});
      }
      written += took;
    }

    if (!EndPagePrinter(handle.get())) {
      const DWORD code = GetLastError();
      EndDocPrinter(handle.get());
      return fail(call_failure("EndPagePrinter", code));
    }
    if (!EndDocPrinter(handle.get()))
      return fail(call_failure("EndDocPrinter", GetLastError()));
    return {};
  }

  Result<std::vector<std::string>, SpoolerFailure> printers() override {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD returned = 0;
    // This call has no buffer and is expected to fail; only the size it leaves in `needed`
    // matters.
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &returned);
    if (needed == 0) {
      const DWORD code = GetLastError();
      if (code != 0 && code != ERROR_INSUFFICIENT_BUFFER)
        return fail(call_failure("EnumPrinters", code));
      return std::vector<std::string>{};
    }
    for (int attempt = 0; attempt < kEnumAttempts; ++attempt) {
      auto buffer = zeroed_buffer(needed);
      const DWORD size = static_cast<DWORD>(buffer.size() * 8);
      returned = 0;
      if (EnumPrintersW(flags, nullptr, 4, reinterpret_cast<LPBYTE>(buffer.data()), size, &needed,
                        &returned)) {
        // The name pointers lead into `buffer`, so the names are converted to strings of their own
        // before it is freed.
        const auto* entries = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
        std::vector<std::string> names;
        for (DWORD i = 0; i < returned; ++i) {
          if (entries[i].pPrinterName != nullptr)
            names.push_back(from_wide(entries[i].pPrinterName));
        }
        return names;
      }
      const DWORD code = GetLastError();
      // A retry makes sense only if the API now asks for more than it was given. Any other error,
      // or a size that already fitted, would just fail again.
      if (code != ERROR_INSUFFICIENT_BUFFER || needed <= size)
        return fail(call_failure("EnumPrinters", code));
    }
    return fail(call_failure("EnumPrinters", ERROR_INSUFFICIENT_BUFFER));
  }

  Result<std::vector<SpoolerJobEntry>, SpoolerFailure> jobs(const std::string& printer,
                                                            std::size_t limit) override {
    PrinterHandle handle;
    // The error is wrapped anew because this method's Result carries a vector, unlike the one open
    // returns.
    if (auto opened = handle.open(printer); !opened)
      return fail(opened.error());

    // Clamped before the cast: a limit of 4,294,967,296 would otherwise be cut down to 0 jobs.
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(limit, 0xFFFFFFFFu));
    DWORD needed = 0;
    DWORD returned = 0;
    EnumJobsW(handle.get(), 0, count, 1, nullptr, 0, &needed, &returned);
    if (needed == 0)
      return std::vector<SpoolerJobEntry>{};
    for (int attempt = 0; attempt < kEnumAttempts; ++attempt) {
      auto buffer = zeroed_buffer(needed);
      const DWORD size = static_cast<DWORD>(buffer.size() * 8);
      returned = 0;
      if (EnumJobsW(handle.get(), 0, count, 1, reinterpret_cast<LPBYTE>(buffer.data()), size,
                    &needed, &returned)) {
        const auto* entries = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        std::vector<SpoolerJobEntry> out;
        for (DWORD i = 0; i < returned && out.size() < limit; ++i) {
          // The submission time is copied field by field, with no time zone conversion here.
          const SYSTEMTIME& t = entries[i].Submitted;
          out.push_back({static_cast<std::uint32_t>(entries[i].JobId),
                         {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}});
        }
        return out;
      }
      const DWORD code = GetLastError();
      if (code != ERROR_INSUFFICIENT_BUFFER || needed <= size)
        return fail(call_failure("EnumJobs", code));
    }
    return fail(call_failure("EnumJobs", ERROR_INSUFFICIENT_BUFFER));
  }

  Result<void, SpoolerFailure> delete_job(const std::string& printer, std::uint32_t id) override {
    PrinterHandle handle;
    if (auto opened = handle.open(printer); !opened)
      return opened;
    // Level 0 with a null buffer changes no job settings and only carries out the delete command.
    if (!SetJobW(handle.get(), static_cast<DWORD>(id), 0, nullptr, JOB_CONTROL_DELETE))
      return fail(call_failure("SetJob", GetLastError()));
    return {};
  }
};

}  // namespace

// The object is created on the first call, which C++ makes thread-safe for local statics, and
// every caller shares it.
Spooler& system_spooler() {
  static WindowsSpooler spooler;
  return spooler;
}

}  // namespace zelmo::platform

#endif
