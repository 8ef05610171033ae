#pragma once

// Shared pieces of the agent tests: an order feed the test drives (the agent's order channel is
// handed to the test), the agent's events collected as short texts, and thread starters that
// note when each thread ends or refuse to start one.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/agent.hpp"
#include "tests/core/service/service_rig.hpp"

namespace zelmo::test {

// A feed without a back end: start() keeps the order channel's sending end for the test; the
// handle may get a thread of the test's own (on_stop runs on it once the flag clears).
class DrivenFeed {
 public:
  OrderFeedStarter starter(std::function<void()> on_stop = {});
  // Sends on the order channel; false once it is closed or the agent is gone.
  bool send(api::SubscriptionEvent event);
  // Drops the sending end: the order channel closes, as when the feed's runner ends.
  void close() { sender_.reset(); }
  bool started() const { return started_; }

 private:
  std::optional<Sender<api::SubscriptionEvent>> sender_;
  bool started_ = false;
};

// The agent's events as they arrived, each as a short text: "connected branch-7",
// "order o-1", "disconnected why", "degraded why 3", "printed station", "retrying station",
// "alert station", "recovered station", "failedOver from to", "abandoned station", ...
std::string describe_event(const AgentEvent& event);

class EventLog {
 public:
  explicit EventLog(Receiver<AgentEvent> events) : events_(std::move(events)) {}
  // Waits until `done` holds for the texts seen so far; false at the limit.
  bool wait(const std::function<bool(const std::vector<std::string>&)>& done,
            std::chrono::milliseconds limit = 5s);
  // Waits until `text` has been seen `times` times.
  bool wait_for(const std::string& text, std::size_t times = 1,
                std::chrono::milliseconds limit = 5s);
  // True once every sender is gone and everything was taken.
  bool closed();
  const std::vector<std::string>& seen() const { return seen_; }
  std::size_t count(const std::string& text) const;

 private:
  void drain(std::chrono::milliseconds wait);
  Receiver<AgentEvent> events_;
  std::vector<std::string> seen_;
  bool closed_ = false;
};

// Thread names in the order their bodies returned, and other marks in between.
class Marks {
 public:
  void add(std::string mark);
  std::vector<std::string> list() const;
  // Index of the first mark, or -1.
  int index_of(const std::string& mark) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> marks_;
};

// spawn_named, marking "{name} ended" when a body returns; threads named in `refuse` are not
// started.
ThreadStarter marking_starter(std::shared_ptr<Marks> marks, std::vector<std::string> refuse = {});

}  // namespace zelmo::test
