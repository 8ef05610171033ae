/*
 * Gives the agent tests a feed, an event log and thread starters they can control from the test
 * thread. The agent calls the feed's starter and so hands over the order channel's sender, through
 * which the test then sends. What the agent passes on is turned into short texts as EventLog
 * drains its receiver, and waiting means draining and testing a condition in turn until a limit.
 * Marks is shared between threads and therefore locked, while EventLog and DrivenFeed have no lock
 * of their own.
 */
#include "tests/core/agent/agent_rig.hpp"

#include <thread>
#include <utility>

#include "core/base/thread.hpp"

namespace zelmo::test {

// The returned starter captures `this`, so the DrivenFeed must outlive any call of it.
OrderFeedStarter DrivenFeed::starter(std::function<void()> on_stop) {
  return [this, on_stop = std::move(on_stop)](api::ApiEndpoint,
                                              Sender<api::SubscriptionEvent> sender) {
    sender_ = std::move(sender);
    started_ = true;
    auto running = std::make_shared<std::atomic<bool>>(true);
    if (!on_stop) {
      return api::SubscriptionHandle(running, std::nullopt);
    }
    // Stands in for a feed runner: it polls the flag and then runs on_stop on this thread. The 30
    // s bound means that on_stop also runs if nobody clears the flag.
    std::thread thread([running, on_stop] {
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (running->load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
      }
      on_stop();
    });
    return api::SubscriptionHandle(running, std::move(thread));
  };
}

// Also false before the feed was started, as there is no sender yet.
bool DrivenFeed::send(api::SubscriptionEvent event) {
  return sender_ && sender_->send(std::move(event)).has_value();
}

namespace {

// Visitor for nested variants: the last two overloads visit the inner variant with this same
// object, so one std::visit on an event's source reaches the innermost kind. A kind without an
// overload here does not compile.
struct Describe {
  std::string operator()(const api::FeedConnected& e) const { return "connected " + e.branch; }
  std::string operator()(const api::FeedOrder& e) const { return "order " + e.order.id; }
  std::string operator()(const api::FeedDisconnected& e) const {
    return "disconnected " + e.reason;
  }
  std::string operator()(const api::FeedDegraded& e) const {
    return "degraded " + e.reason + " " + std::to_string(e.attempt);
  }
  std::string operator()(const PrintEvent::Queued& e) const { return "queued " + e.config_id; }
  std::string operator()(const PrintEvent::Printed& e) const { return "printed " + e.config_id; }
  std::string operator()(const PrintEvent::Retrying& e) const { return "retrying " + e.config_id; }
  std::string operator()(const PrintEvent::Alert& e) const { return "alert " + e.config_id; }
  std::string operator()(const PrintEvent::Recovered& e) const {
    return "recovered " + e.config_id;
  }
  std::string operator()(const PrintEvent::FailedOver& e) const {
    return "failedOver " + e.from + " " + e.to;
  }
  std::string operator()(const PrintEvent::Abandoned& e) const {
    return "abandoned " + e.config_id;
  }
  std::string operator()(const PrintEvent& e) const { return std::visit(*this, e.kind); }
  std::string operator()(const api::SubscriptionEvent& e) const { return std::visit(*this, e); }
};

}  // namespace

std::string describe_event(const AgentEvent& event) {
  return std::visit(Describe{}, event.source);
}

void EventLog::drain(std::chrono::milliseconds wait) {
  if (closed_) {
    return;
  }
  // Only the first receive waits; whatever else is already queued is then taken without delay.
  auto next = events_.recv_for(wait);
  while (next) {
    seen_.push_back(describe_event(*next));
    next = events_.try_recv();
  }
  // The loop ends on an error, which is either nothing to take for now or a closed channel. Only
  // the latter is final.
  closed_ = next.error() == RecvError::closed;
}

bool EventLog::wait(const std::function<bool(const std::vector<std::string>&)>& done,
                    std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    drain(0ms);
    // The condition is tested before the closed flag and the limit, so events that came just
    // before the channel closed still count, and even a zero limit gets one test.
    if (done(seen_)) {
      return true;
    }
    if (closed_ || std::chrono::steady_clock::now() >= until) {
      return false;
    }
    drain(10ms);
  }
}

// Counts from the start of the log, so a text seen earlier satisfies it at once. To wait for a
// repeat, pass the new total.
bool EventLog::wait_for(const std::string& text, std::size_t times,
                        std::chrono::milliseconds limit) {
  return wait([&](const std::vector<std::string>&) { return count(text) >= times; }, limit);
}

bool EventLog::closed() {
  drain(0ms);
  return closed_;
}

std::size_t EventLog::count(const std::string& text) const {
  std::size_t n = 0;
  for (const auto& seen : seen_) {
    n += seen == text ? 1 : 0;
  }
  return n;
}

void Marks::add(std::string mark) {
  std::lock_guard lock(mutex_);
  marks_.push_back(std::move(mark));
}

std::vector<std::string> Marks::list() const {
  std::lock_guard lock(mutex_);
  return marks_;
}

int Marks::index_of(const std::string& mark) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    if (marks_[i] == mark) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

ThreadStarter marking_starter(std::shared_ptr<Marks> marks, std::vector<std::string> refuse) {
  return [marks = std::move(marks), refuse = std::move(refuse)](
             std::string name, std::function<void()> body) -> Result<std::thread, std::string> {
    // The refusal comes before any spawn, so a refused thread leaves no mark.
    for (const auto& refused : refuse) {
      if (name == refused) {
        return fail(std::string("Resource temporarily unavailable"));
      }
    }
    return spawn_named(name, [marks, name, body = std::move(body)] {
      body();
      // Added on the thread itself before it ends, so whoever has joined the thread can rely on
      // finding the mark.
      marks->add(name + " ended");
    });
  };
}

}  // namespace zelmo::test
