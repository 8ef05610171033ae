// The spool under real disk faults: a small private tmpfs that fills up, and a pending folder
// that turns read-only (a read-only bind mount of itself), before the start or while tickets
// wait. Mounting needs root; without it the table is skipped and says why.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/queue/spool.hpp"
#include "core/service.hpp"
#include "tests/core/service/service_rig.hpp"

namespace zelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakePrinter;
using test::LogCapture;
using test::ServiceRig;

// A tmpfs of 64 KiB on `dir`, unmounted (with anything bound inside it) on destruction.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    for (auto it = binds_.rbegin(); it != binds_.rend(); ++it) {
      ::umount2(it->c_str(), MNT_DETACH);
    }
    if (mounted_) {
      ::umount2(dir_.c_str(), MNT_DETACH);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Fills the disk, leaving `free_pages` pages of 4 KiB.
  void fill(int free_pages) {
    const fs::path filler = dir_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    // Bounded: 64 KiB holds 16 blocks.
    for (int i = 0; i < 64 && ::write(fd, block.data(), block.size()) > 0; ++i) {
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, size - free_pages * 4096)), 0);
    ::close(fd);
  }

  // Makes `folder` (inside the disk) read-only, the rest of the disk staying writable.
  void make_read_only(const fs::path& folder) {
    ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    binds_.push_back(folder);
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0)
        << std::strerror(errno);
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
  std::vector<fs::path> binds_;
};

std::size_t files_in(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    n += it->path().extension() == ".json" ? 1 : 0;
  }
  return n;
}

// For each fault: what prints, what the log says, what the pages' status (the spool's fault)
// says, and what a restart in the same state does. Every order is two tickets, grill and bar.
TEST(SpoolDiskFaults, PrintingGoesOnAndEveryFaultIsSeen) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a private tmpfs for the spool needs root; these cases did not run";
  }
  enum class When { before_start, while_waiting };
  struct Case {
    const char* what;
    When when;
    std::function<void(SmallDisk&, const fs::path& spool)> fault;
    std::vector<std::pair<std::string, std::size_t>> logged;  // line part, times
    const char* status;          // how the spool's fault begins after the order
    std::size_t left_pending;    // files in pending/ after the run
    std::size_t queue_depth;     // what the pages count
    const char* restart_status;  // the fault after a restart in the same state; "": none
    std::vector<std::pair<std::string, std::size_t>> restart_logged;
  };
  const Case cases[] = {
      {"disk full at the first ticket",
       When::before_start,
       [](SmallDisk& disk, const fs::path&) { disk.fill(0); },
       {{"ERROR zelmo_core::service: spool folder cannot be written", 1},
        {"order could not be spooled \u2014 printing from memory", 1},
        {"tickets=2 error=spool queue: ", 1},
        {"ticket printing without a spool copy", 2},
        {"ticket queued", 0}},
       "spool queue: writing 000000000001-grill-",
       0,
       0,
       "spool queue: creating temp for write-probe",
       {{"spool folder cannot be written", 1}, {"replaying tickets", 0}}},
      {"disk full at ticket 2 of 2",
       When::before_start,
       [](SmallDisk& disk, const fs::path&) { disk.fill(1); },
       {{"order could not be spooled \u2014 printing from memory", 1},
        {"tickets=1 error=spool queue: ", 1},
        {"ticket printing without a spool copy", 1},
        {"ticket queued", 1}},
       "spool queue: writing 000000000002-bar-",
       0,
       0,
       // The first ticket's file went once it printed: the probe finds room again.
       "",
       {{"spool folder cannot be written", 0}, {"replaying tickets", 0}}},
      {"pending/ read-only at start",
       When::before_start,
       [](SmallDisk& disk, const fs::path& spool) { disk.make_read_only(spool / "pending"); },
       {{"ERROR zelmo_core::service: spool folder cannot be written", 1},
        {"tickets=2 error=spool queue: creating temp for 000000000001-grill-", 1},
        {"ticket printing without a spool copy", 2},
        {"could not be removed", 0}},
       "spool queue: creating temp for 000000000001-grill-",
       0,
       0,
       "spool queue: creating temp for write-probe",
       {{"spool folder cannot be written", 1}, {"replaying tickets", 0}}},
      {"pending/ turns read-only while tickets wait",
       When::while_waiting,
       [](SmallDisk& disk, const fs::path& spool) { disk.make_read_only(spool / "pending"); },
       {{"ticket queued", 2},
        {"ERROR zelmo_core::ticket: printed ticket could not be removed from the spool", 2}},
       "spool queue: removing 00000000000",
       2,
       0,
       // The replay tries once more to remove what printed.
       "spool queue: removing 00000000000",
       {{"replaying tickets from previous run count=2", 1},
        {"ticket already printed, not replayed", 2},
        {"ticket replayed after restart", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    SmallDisk disk(root.path() / "spool");
    if (!disk.mounted()) {
      GTEST_SKIP() << "a tmpfs could not be mounted (" << disk.error()
                   << "); these cases did not run";
    }
    FakePrinter grill;
    FakePrinter bar;
    ServiceRig rig({test::station("grill", grill), test::station("bar", bar)});
    rig.settings.spool_dir = root.path() / "spool";
    LogCapture logs;
    if (c.when == When::before_start) {
      // The folders exist, as they would on a till that has run before.
      ASSERT_TRUE(open_spool(rig.settings.spool_dir));
      c.fault(disk, rig.settings.spool_dir);
    } else {
      ASSERT_TRUE(grill.set_refusing(true));
      ASSERT_TRUE(bar.set_refusing(true));
    }
    auto& service = rig.start();
    ASSERT_EQ(submit_order(service, test::order("o1", {test::item("Soup", 1)})), 2u);
    if (c.when == When::while_waiting) {
      ASSERT_TRUE(rig.wait_kind("retrying"));
      c.fault(disk, rig.settings.spool_dir);
      ASSERT_TRUE(grill.set_refusing(false));
      ASSERT_TRUE(bar.set_refusing(false));
    }
    // Printing goes on: both tickets come out once.
    ASSERT_TRUE(test::wait_for_tickets(grill, 1));
    ASSERT_TRUE(test::wait_for_tickets(bar, 1));
    ASSERT_TRUE(rig.wait_events([](const auto& events) {
      return std::count_if(events.begin(), events.end(), [](const PrintEvent& e) {
               return print_event_kind(e) == "printed";
             }) == 2;
    }));
    for (const auto& [line, times] : c.logged) {
      EXPECT_EQ(logs->count(line), times) << line << "\n" << logs->all();
    }
    ASSERT_TRUE(service.spool_problem());
    EXPECT_TRUE(service.spool_problem()->starts_with(c.status)) << *service.spool_problem();
    EXPECT_EQ(service.pending_count(), c.queue_depth);
    rig.stop();
    EXPECT_EQ(files_in(rig.settings.spool_dir / "pending"), c.left_pending);

    // A restart in the same state prints nothing again and shows the fault at once.
    logs->clear();
    auto& again = rig.start();
    if (*c.restart_status) {
      ASSERT_TRUE(again.spool_problem());
      EXPECT_TRUE(again.spool_problem()->starts_with(c.restart_status)) << *again.spool_problem();
    } else {
      EXPECT_FALSE(again.spool_problem()) << *again.spool_problem();
    }
    for (const auto& [line, times] : c.restart_logged) {
      EXPECT_EQ(logs->count(line), times) << line << "\n" << logs->all();
    }
    EXPECT_EQ(again.pending_count(), 0u);
    std::this_thread::sleep_for(200ms);
    rig.stop();
    EXPECT_EQ(test::tickets_of(grill).size(), 1u);
    EXPECT_EQ(test::tickets_of(bar).size(), 1u);
  }
}

}  // namespace
}  // namespace zelmo
