/*
 * Checks on which thread a command's body runs and how every end of that body becomes an answer.
 * The first tests bind their own bodies on the fixture's surface, call install() and then go
 * through call(), so a command takes the whole way from window to answer. The later ones drive a
 * CommandRuntime directly, with Answers collecting what its responders deliver. Gate holds bodies
 * inside a pool thread, which lets a test look at the thread count or stop the runtime at a known
 * moment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/base/thread.hpp"
#include "tests/app/commands/fixture.hpp"

namespace zelmo::shell {
namespace {

using namespace std::chrono_literals;
using testing::SurfaceFixture;

// Bounds the waits on the gate and on answers, so a body that never arrives fails an expectation
// instead of hanging the run.
constexpr auto kBound = 5s;

// A gate the bodies wait at (bounded), opened by the test.
class Gate {
 public:
  // Opening is permanent: a body that arrives later passes at once, as the queued third task of
  // the pool test does.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts the waiter in; true when the gate opened within the bound.
  bool wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // The same condition variable serves the bodies and the test in wait_for_waiters, so each
    // change wakes all of them; waking one could pick a thread whose condition is still false.
    cv_.notify_all();
    return cv_.wait_for(lock, kBound, [&] { return open_; });
  }
  // The count is of arrivals and never goes down, so n means bodies that have entered since the
  // gate was made, not bodies still held.
  bool wait_for_waiters(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// Each body notes its own thread in a local of the test. Reading them afterwards is sound because
// a call returns only with the answer, which the body gives after its note.
TEST_F(SurfaceFixture, EachCommandRunsWhereTheTableSays) {
  std::string thread_of_call, thread_of_async, thread_of_blocking;
  bool call_on_loop = false;
  surface.bind<cmd::AppVersion>([&](App& a, cmd::AppVersion) -> Result<std::string, std::string> {
    call_on_loop = static_cast<host::FakeHost&>(a.host).on_main_thread();
    thread_of_call = current_thread_name();
    return std::string("0.0.0");
  });
  surface.bind<cmd::OpenOrderMonitor>(
      [&](App&, cmd::OpenOrderMonitor) -> Result<std::string, std::string> {
        thread_of_async = current_thread_name();
        return std::string("opened");
      });
  surface.bind<cmd::ScanNetwork>([&](App&, cmd::ScanNetwork) -> Result<JsonText, std::string> {
    thread_of_blocking = current_thread_name();
    return JsonText{"[]"};
  });
  install();
  EXPECT_EQ(call("main", "app_version").text, R"("0.0.0")");
  EXPECT_EQ(call("main", "open_order_monitor").text, R"("opened")");
  EXPECT_EQ(call("main", "scan_network").text, "[]");
  EXPECT_TRUE(call_on_loop);
  EXPECT_EQ(thread_of_call, "zelmo-fake-main");
  EXPECT_EQ(thread_of_async, "zelmo-async");
  EXPECT_EQ(thread_of_blocking, "zelmo-blocking");
}

TEST_F(SurfaceFixture, BlockingBodiesOverlapAndNeverHoldTheLoop) {
  Gate gate;
  surface.bind<cmd::DetectPrinters>(
      [&](App&, cmd::DetectPrinters) -> Result<JsonText, std::string> {
        // A gate that times out becomes an error answer, so the comparisons at the end of the test
        // fail too if the two bodies were not released.
        if (!gate.wait()) {
          return fail(std::string("gate stayed shut"));
        }
        return JsonText{R"({"printers":[]})"};
      });
  install();
  std::promise<host::FakeHost::Answer> first, second;
  std::thread a([&] { first.set_value(call("main", "detect_printers")); });
  std::thread b([&] { second.set_value(call("main", "detect_printers")); });
  // Both bodies are inside at once: two threads of the pool.
  EXPECT_TRUE(gate.wait_for_waiters(2));
  // Read while both bodies are held at the gate; after it opens the number would no longer show
  // that they overlapped.
  EXPECT_EQ(app->runtime.blocking_thread_count(), 2u);
  // Meanwhile the loop answers at once.
  auto dev = call("main", "is_dev");
  EXPECT_EQ(dev.text, "false");
  gate.open();
  // The joins come before the answers are read and before the locals the threads refer to go out
  // of scope.
  a.join();
  b.join();
  EXPECT_EQ(first.get_future().get().text, R"({"printers":[]})");
  EXPECT_EQ(second.get_future().get().text, R"({"printers":[]})");
}

// One throwing body for each of the three kinds of thread. The answer carries the command's name
// and the exception's text, and the second probe shows that a blocking command can be called again
// after a throw.
TEST_F(SurfaceFixture, AFailingBodyAnswersItsEndAndTheRuntimeGoesOn) {
  surface.bind<cmd::AppVersion>([](App&, cmd::AppVersion) -> Result<std::string, std::string> {
    throw std::runtime_error("version exploded");
  });
  surface.bind<cmd::OpenOrderMonitor>(
      [](App&, cmd::OpenOrderMonitor) -> Result<std::string, std::string> {
        throw std::runtime_error("monitor exploded");
      });
  int probes = 0;
  surface.bind<cmd::ProbePrinter>([&](App&, cmd::ProbePrinter p) -> Result<JsonText, std::string> {
    // A plain int is enough, because the second probe is sent only after the first was answered.
    // Probe 1 throws, probe 2 answers the port it was given, 9100.
    if (++probes == 1) {
      throw std::runtime_error("probe exploded");
    }
    return JsonText{R"({"port":)" + std::to_string(std::get<SocketEndpoint>(p.endpoint).port) +
                    "}"};
  });
  install();
  EXPECT_EQ(call("main", "app_version").text,
            "command app_version stopped without a result: version exploded");
  EXPECT_EQ(call("main", "open_order_monitor").text,
            "command open_order_monitor stopped without a result: monitor exploded");
  const std::string endpoint = R"({"endpoint":{"kind":"socket","host":"127.0.0.1","port":9100}})";
  EXPECT_EQ(call("main", "probe_printer", endpoint).text,
            "command probe_printer stopped without a result: probe exploded");
  auto again = call("main", "probe_printer", endpoint);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.text, R"({"port":9100})");
}

TEST_F(SurfaceFixture, AFailureUnderTheAgentLockPoisonsItForTheNextHolder) {
  surface.bind<cmd::ScanNetwork>([](App& a, cmd::ScanNetwork) -> Result<JsonText, std::string> {
    auto agent = lock_for_command(a.state.agent);
    if (!agent) {
      return fail(std::move(agent.error()));
    }
    // Thrown while the guard is still held, so the unwinding releases the lock; that is what marks
    // it as poisoned.
    throw std::runtime_error("failed halfway");
  });
  surface.bind<cmd::AgentStatus>([](App& a, cmd::AgentStatus) -> Result<JsonText, std::string> {
    auto agent = lock_for_command(a.state.agent);
    if (!agent) {
      return fail(std::move(agent.error()));
    }
    return JsonText{R"({"running":false})"};
  });
  install();
  // Taken once before the failure, to show that the later error comes from the throw and not from
  // the lock itself.
  EXPECT_EQ(call("main", "agent_status").text, R"({"running":false})");
  EXPECT_EQ(call("main", "scan_network").text,
            "command scan_network stopped without a result: failed halfway");
  auto status = call("main", "agent_status");
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.text, "poisoned lock: another task failed inside");
  // The other locks are untouched.
  EXPECT_TRUE(lock_for_command(app->state.device_cache));
}

// The runtime on its own: limits, queueing, idle threads, cancellation at exit.
struct Answers {
  // The responders' callbacks hold a pointer to this object and may run on pool threads, so it has
  // to outlive every task it handed a responder to.
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, std::string> by_command;
  host::Responder responder(std::string command) {
    return host::Responder(command, [this, command](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      // Keyed by command name, so names must differ within a test. The prefix keeps success and
      // failure apart, and no real answer can equal the "no answer" of a wait that ran out.
      by_command[command] = (ok ? "ok " : "error ") + text;
      cv.notify_all();
    });
  }
  std::string wait(const std::string& command) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, kBound, [&] { return by_command.contains(command); });
    return by_command.contains(command) ? by_command[command] : "no answer";
  }
  bool has(const std::string& command) {
    std::lock_guard lock(mutex);
    return by_command.contains(command);
  }
};

TEST(CommandRuntime, TheBlockingPoolGrowsToItsLimitThenQueuesAndIdleThreadsEnd) {
  Answers answers;
  Gate gate;
  // Two threads for three tasks: two wait at the gate and the third stays queued until one of them
  // is done.
  CommandRuntime runtime({.async_threads = 1, .blocking_threads = 2, .blocking_idle = 100ms});
  for (const std::string name : {"a", "b", "c"}) {
    // The name is copied because the loop variable ends with each round, while the task may run
    // later; the gate outlives them all.
    runtime.spawn_blocking(answers.responder(name), [&gate, name](host::Responder& r) {
      r.resolve_json(gate.wait() ? "\"" + name + "\"" : "\"timed out\"");
    });
  }
  EXPECT_TRUE(gate.wait_for_waiters(2));
  EXPECT_EQ(runtime.blocking_thread_count(), 2u);
  gate.open();
  EXPECT_EQ(answers.wait("a"), R"(ok "a")");
  EXPECT_EQ(answers.wait("b"), R"(ok "b")");
  EXPECT_EQ(answers.wait("c"), R"(ok "c")");
  // Without work the threads end after the idle time.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // The threads end on their own time, so the count is polled up to the bound rather than read
  // once after 100 ms.
  while (runtime.blocking_thread_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(runtime.blocking_thread_count(), 0u);
  // And come back on demand.
  runtime.spawn_blocking(answers.responder("d"), [](host::Responder& r) { r.resolve_json("1"); });
  EXPECT_EQ(answers.wait("d"), "ok 1");
}

TEST(CommandRuntime, EveryTaskIsAnsweredOnceWhateverItsEnd) {
  Answers answers;
  Gate gate;
  auto runtime = std::make_unique<CommandRuntime>(
      RuntimeOptions{.async_threads = 1, .blocking_threads = 1, .blocking_idle = 10s});
  runtime->spawn(answers.responder("silent"), [](host::Responder&) {});
  // Not a std::exception, so there is no text to pass on and the answer says "unknown failure".
  // The single async thread must survive it to run the next task.
  runtime->spawn(answers.responder("odd"), [](host::Responder&) { throw 42; });
  runtime->spawn(answers.responder("twice"), [](host::Responder& r) {
    r.resolve_json("1");
    r.resolve_json("2");
  });
  EXPECT_EQ(answers.wait("silent"),
            "error command silent stopped without a result: its answer was dropped");
  EXPECT_EQ(answers.wait("odd"), "error command odd stopped without a result: unknown failure");
  EXPECT_EQ(answers.wait("twice"), "ok 1");

  // One blocking thread busy, one task queued behind it: stopping cancels the queued one and
  // the running one still answers when it ends.
  runtime->spawn_blocking(answers.responder("running"), [&gate](host::Responder& r) {
    r.resolve_json(gate.wait() ? "true" : "false");
  });
  runtime->spawn_blocking(answers.responder("queued"),
                          [](host::Responder& r) { r.resolve_json("\"ran\""); });
  // Without this wait the first task might still be queued at shutdown and be cancelled as well.
  EXPECT_TRUE(gate.wait_for_waiters(1));
  // The running body is still held at the gate, so shutdown gives up waiting for it after 50 ms
  // and returns.
  runtime->shutdown(50ms);
  EXPECT_EQ(answers.wait("queued"), "error command queued was cancelled");
  runtime->spawn(answers.responder("late"), [](host::Responder& r) { r.resolve_json("1"); });
  EXPECT_EQ(answers.wait("late"), "error command late was cancelled");
  EXPECT_FALSE(answers.has("running"));
  // The runtime is destroyed while the body is still held. If the destructor waited for that body,
  // the gate would time out after 5 s and the answer would be "ok false".
  runtime.reset();
  gate.open();
  EXPECT_EQ(answers.wait("running"), "ok true");
}

}  // namespace
}  // namespace zelmo::shell
