// The tray and the panel's close handler with a real agent printing to a fake network
// printer on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/commands/agent_commands.hpp"
#include "app/shell/features/agent_stop.hpp"
#include "core/agent.hpp"
#include "tests/app/features/shell_fixture.hpp"
#include "tests/support/fake_printer.hpp"

namespace zelmo::shell::testing {
namespace {

using namespace std::chrono_literals;

class WithAgent : public ShellFixture {
 protected:
  void SetUp() override {
    open_main();
    fake.set_window_event_handler([this](std::string_view label, const host::WindowEvent& event) {
      return handle_window_event(desktop, label, event);
    });
    ASSERT_TRUE(build_tray(desktop));
  }
  // The agent's forwarder emits to the host, which goes before the state.
  void TearDown() override {
    if (auto slot = state.agent.lock()) {
      stop_running_agent(**slot);
    }
  }

  void start_agent() {
    ServiceSettings settings;
    settings.spool_dir = dir.path() / "spool";
    settings.retry_base_delay = 20ms;
    settings.retry_max_delay = 200ms;
    settings.job_wait = 20ms;
    settings.retry_step = 10ms;
    PrinterConfig kitchen;
    kitchen.id = "kitchen";
    kitchen.endpoint = SocketEndpoint{printer.host(), printer.port()};
    kitchen.channel_id = "*";
    kitchen.collection_ids = {"food"};
    kitchen.active = true;
    auto feed = feed_;
    auto agent = launch_agent(
        api::ApiEndpoint{"https://127.0.0.1:9/graphql", "till-key", "app"}, settings, {kitchen},
        HttpConfig{}, [feed](api::ApiEndpoint, Sender<api::SubscriptionEvent> sender) {
          feed->emplace(std::move(sender));
          return api::SubscriptionHandle(std::make_shared<std::atomic<bool>>(true), std::nullopt);
        });
    ASSERT_TRUE(agent) << format_transport_error(agent.error());
    // As the start command holds it: with a forwarder carrying the events to the pages.
    auto events = agent->take_events();
    ASSERT_TRUE(events);
    auto channel = std::make_shared<Receiver<AgentEvent>>(std::move(*events));
    std::thread forwarder([this, channel, done = forwarder_done_] {
      forward_agent_events(fake, std::move(*channel));
      done->store(true);
    });
    auto slot = state.agent.lock();
    ASSERT_TRUE(slot);
    (*slot)->put(std::make_unique<RunningAgent>(std::move(*agent), std::move(forwarder)));
  }

  bool send_order(const std::string& id, const std::string& dish) {
    Order order;
    order.id = id;
    order.created_at = "2026-12-26T12:00:00Z";
    OrderItem item;
    item.name = dish;
    item.quantity = 1;
    item.categories = {"food"};
    order.items = {item};
    return *feed_ && (*feed_)->send(api::FeedOrder{order}).has_value();
  }

  bool printed(const std::string& dish, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& record : printer.records()) {
        if (record.bytes.find(dish) != std::string::npos)
          return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  bool agent_held() {
    auto slot = state.agent.lock();
    return slot && (*slot)->has_value();
  }

  test::FakePrinter printer;
  std::shared_ptr<std::atomic<bool>> forwarder_done_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::optional<Sender<api::SubscriptionEvent>>> feed_ =
      std::make_shared<std::optional<Sender<api::SubscriptionEvent>>>();
};

TEST_F(WithAgent, ClosingThePanelHidesItAndTicketsStillPrint) {
  start_agent();
  EXPECT_FALSE(fake.request_close("main"));
  EXPECT_FALSE(fake.window("main")->visible);
  ASSERT_TRUE(send_order("o-1", "Buuz soup"));
  EXPECT_TRUE(printed("Buuz soup"));
  EXPECT_TRUE(agent_held());
}

TEST_F(WithAgent, QuitStopsTheAgentAndThenExits) {
  start_agent();
  fake.choose_menu("quit");
  EXPECT_EQ(fake.exit_code(), 0);
  EXPECT_FALSE(agent_held());
  const auto lines = sink->lines();
  std::size_t stopping = lines.size(), exiting = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("INFO zelmo_pos_lib::tray: stopping the agent before exit") !=
        std::string::npos)
      stopping = i;
    if (lines[i].find("exiting from the tray") != std::string::npos)
      exiting = i;
  }
  ASSERT_LT(stopping, lines.size());
  ASSERT_LT(exiting, lines.size());
  EXPECT_LT(stopping, exiting);
  // The forwarder was joined before the exit.
  EXPECT_TRUE(forwarder_done_->load());
  // The dispatch thread is gone: nothing takes orders any more.
  EXPECT_FALSE(send_order("o-2", "Late tea"));
  // Closing the panel now closes it.
  EXPECT_TRUE(fake.request_close("main"));
}

TEST_F(WithAgent, AutoHideHidesAnUnfocusedPanelOnly) {
  start_agent();
  struct Case {
    bool focused;
    bool hidden;
    std::string line;
  };
  const std::vector<Case> cases = {
      {true, false, "INFO zelmo_pos_lib::tray: printer panel in use; not auto-hiding"},
      {false, true, "INFO zelmo_pos_lib::tray: printer panel auto-hidden; reopen it from the tray"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fake.show("main"));
    fake.set_focused("main", c.focused);
    sink->clear();
    spawn_panel_auto_hide(start_unnamed, nullptr, desktop, AutoHideTiming{20ms});
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (logged(c.line).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(logged(c.line).size(), 1u) << c.line;
    EXPECT_EQ(fake.window("main")->visible, !c.hidden) << c.line;
  }
}

TEST_F(WithAgent, AutoHideEndsWithoutHidingOnceQuitting) {
  start_agent();
  ASSERT_TRUE(fake.show("main"));
  fake.set_focused("main", false);
  state.quitting.store(true);
  sink->clear();
  auto_hide_printer_panel(desktop, AutoHideTiming{20ms});
  EXPECT_TRUE(fake.window("main")->visible);
  EXPECT_TRUE(logged("INFO zelmo_pos_lib::tray: printer panel auto-hidden; reopen it from the "
                     "tray")
                  .empty());
}

}  // namespace
}  // namespace zelmo::shell::testing
