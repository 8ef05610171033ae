#pragma once

// What the print service (core/service.hpp) and its print workers (core/worker.hpp) hand each
// other: the service's settings, the tickets on their way to a worker, the channels that carry
// them and the events the workers report. The service starts the workers, so the worker sees
// only these and never the service itself.
//
// Concurrency: plain values, moved from one thread to another over a Channel; the workers map
// is read-only once the service has started, and SpoolSynced, which the tickets of one order
// share, may be used by any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/base/channel.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/base/thread.hpp"
#include "core/queue/job.hpp"

namespace zelmo {

// Starts a named thread; spawn_named unless a test wants a start to fail.
using ThreadStarter =
    std::function<Result<std::thread, std::string>(std::string name, std::function<void()> body)>;

// What the shell's start command hands in whole. The durations are fields so that tests run in
// milliseconds; the program uses the values below.
struct ServiceSettings {
  // Root of pending/, failed/ and printed.json.
  std::filesystem::path spool_dir;
  // The station that takes over the tickets of a failing station.
  std::optional<std::string> failover_to;
  std::chrono::milliseconds retry_base_delay{2'000};
  std::chrono::milliseconds retry_max_delay{60'000};
  // A ticket older than this is given up: the meal has been cooked from memory or not at all.
  std::chrono::milliseconds max_ticket_age{900'000};
  // Failed attempts after which the alert is raised and failover is tried.
  std::uint32_t alert_after_attempts = 3;
  // The initial value of the kitchen-pause flag.
  bool kitchen_paused = false;
  // How long an idle worker waits for a job before it looks at the running flag again.
  std::chrono::milliseconds job_wait{250};
  // The step in which retry delays are waited out, so that a stop is never held up.
  std::chrono::milliseconds retry_step{100};
  // The clock of ticket ages and queue times; it must outlive the service.
  const Clock* clock = &system_clock();
  ThreadStarter start_thread = spawn_named;
};

// What the service reports about tickets. `configId` is the reporting worker's station,
// `target` a printer description, `error`, `message` and `reason` TransportError texts or fixed
// reasons.
struct PrintEvent {
  // Raised by nothing; the kind exists for the web pages.
  struct Queued {
    std::string job_id;
    std::string config_id;
    std::string order_number;
    bool operator==(const Queued&) const = default;
  };
  struct Printed {
    std::string job_id;
    std::string config_id;
    std::string target;
    std::uint32_t attempts = 0;  // failed attempts before the one that printed
    bool with_sound = false;
    std::string order_number;
    std::string summary;
    bool operator==(const Printed&) const = default;
  };
  struct Retrying {
    std::string job_id;
    std::string config_id;
    std::uint32_t attempts = 0;
    std::chrono::milliseconds delay{0};
    std::string error;
    bool operator==(const Retrying&) const = default;
  };
  struct Alert {
    std::string config_id;
    std::string target;
    std::string message;
    bool operator==(const Alert&) const = default;
  };
  struct Recovered {
    std::string config_id;
    std::string target;
    bool operator==(const Recovered&) const = default;
  };
  struct FailedOver {
    std::string job_id;
    std::string from;
    std::string to;
    bool operator==(const FailedOver&) const = default;
  };
  struct Abandoned {
    std::string job_id;
    std::string config_id;
    std::string order_number;
    std::string reason;
    bool operator==(const Abandoned&) const = default;
  };

  // In the order of the kinds' names below.
  using Kind = std::variant<Queued, Printed, Retrying, Alert, Recovered, FailedOver, Abandoned>;
  Kind kind;

  bool operator==(const PrintEvent&) const = default;
};

// "queued", "printed", "retrying", "alert", "recovered", "failedOver", "abandoned".
std::string_view print_event_kind(const PrintEvent& event);

// Opened once by the submit that handed its order's tickets out before syncing their files,
// when the sync and the order's record are done (or failed). Shared by those tickets. Any
// thread.
class SpoolSynced {
 public:
  void open();
  // Whether it is open; waits at most `limit` for that.
  bool wait_for(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

// One ticket on its way to a worker. `spooled` is false only for a ticket whose pending file
// could not be written at submission: it prints from memory, and the worker writes it to the
// spool at its first chance (a failed attempt, failover, abandon). `synced` is set for a
// ticket handed out while its file was still being synced: the worker may print it at once,
// but waits for it before it rewrites, moves or removes the file, so no change of the file
// races the sync and a ticket leaves the spool only after its order is recorded.
struct WorkerJob {
  QueuedJob job;
  bool spooled = true;
  std::shared_ptr<const SpoolSynced> synced;
};

// Station id -> the sending end of that station's job channel, one entry per active station.
using WorkersMap = std::map<std::string, Sender<WorkerJob>, std::less<>>;

}  // namespace zelmo
