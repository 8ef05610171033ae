/*
 * Joins the print service, the order feed and, when enabled, the local HTTP interface into one
 * agent with a single dispatch thread. build_agent starts the service, then the feed, then the
 * thread; the thread submits incoming orders to the service and merges feed events and the
 * workers' print events into one AgentEvent channel. launch_agent adds the HTTP server on top. The
 * service and the running flag are shared with the thread, so stop_agent ends whatever submits
 * orders and joins the thread before it lets go of the service.
 */
#include "core/agent.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "core/http/service_api.hpp"
#include "core/json/value.hpp"
#include "core/logs/log.hpp"
#include "core/queue/spool.hpp"
#include "core/text.hpp"

namespace zelmo {

namespace {

constexpr std::string_view kTicketLog = "zelmo_core::ticket";
constexpr std::string_view kServiceLog = "zelmo_core::service";

// The longest the dispatch thread blocks on one channel, and its nap after an idle pass; with
// them print events reach the pages within about 120 ms and a stop is noticed as quickly.
constexpr auto kChannelWait = std::chrono::milliseconds(100);
constexpr auto kIdleSleep = std::chrono::milliseconds(20);
// Print events passed on in one pass; a flood of them cannot keep orders waiting.
constexpr std::size_t kPrintEventsPerPass = 1024;

// The agent's share of the service: whoever lets go of it last shuts the service down, which
// stops and joins the workers.
std::shared_ptr<PrintService> share_service(std::unique_ptr<PrintService> service) {
  // shutdown_print_service takes ownership, so the deleter wraps the raw pointer in a unique_ptr
  // again. It runs on whichever thread drops the last share.
  return std::shared_ptr<PrintService>(service.release(), [](PrintService* owned) {
    shutdown_print_service(std::unique_ptr<PrintService>(owned));
  });
}

// Three outcomes: an error is logged as a possibly lost ticket, a positive count as queued, and 0
// needs a closer look, because only an order that no station claimed deserves the warning.
void dispatch_order(PrintService& service, const Order& order) {
  const std::string number = short_order_number(order);
  // The feed is not acknowledged, so the first ticket need not wait for the spool's sync.
  const auto tickets = submit_order(service, order, HandOff::before_sync);
  if (!tickets) {
    const std::string error = format_transport_error(tickets.error());
    log::error(kTicketLog, "could not queue order \u2014 ticket may be lost",
               {{"order", number}, {"order_id", order.id}, {"error", error}});
    return;
  }
  if (*tickets > 0) {
    log::info(kTicketLog, "order queued",
              {{"order", number}, {"order_id", order.id}, {"tickets", *tickets}});
    return;
  }
  // A 0 from the pause or from a duplicate is the service's own business, already logged.
  if (service.kitchen_paused() || service.printed().is_recorded(order_fingerprint(order))) {
    return;
  }
  const std::string detail = explain_unrouted_order(service, order);
  log::warn(kTicketLog, "order matched no active station \u2014 nothing will print",
            {{"order", number}, {"order_id", order.id}, {"detail", detail}});
}

// Passes on what waits on the worker-event channel; answers whether anything did.
bool forward_print_events(Receiver<PrintEvent>& print_events, const Sender<AgentEvent>& events) {
  // Never blocks: it stops at the first empty try_recv or at the cap. With 2500 events waiting,
  // three passes take 1024, 1024 and 452, and the order channel gets its turn between them.
  std::size_t forwarded = 0;
  while (forwarded < kPrintEventsPerPass) {
    auto event = print_events.try_recv();
    if (!event) {
      break;
    }
    (void)events.send(AgentEvent{std::move(*event)});
    ++forwarded;
  }
  return forwarded > 0;
}

// Gives the quoted texts separated by a comma and a space inside square brackets; an empty list
// gives [].
std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += json::debug_quoted(texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace

// Builds the text for the log and decides nothing about routing. One category on any item is
// enough for the first explanation; the second is for orders whose items carry none at all.
std::string explain_unrouted_order(const std::vector<PrinterConfig>& stations, const Order& order) {
  std::vector<std::string> order_categories;
  for (const OrderItem& item : order.items) {
    order_categories.insert(order_categories.end(), item.categories.begin(), item.categories.end());
  }
  // std::unique removes only neighbouring duplicates, hence the sort: soup, bread, soup becomes
  // bread, soup.
  std::sort(order_categories.begin(), order_categories.end());
  order_categories.erase(std::unique(order_categories.begin(), order_categories.end()),
                         order_categories.end());

  std::vector<std::string> station_categories;
  std::vector<std::string> station_channels;
  for (const PrinterConfig& station : stations) {
    // Inactive stations are left out of both lists, so the message names only what could have
    // claimed the order. Station categories are not deduplicated: one shared by two stations shows
    // twice.
    if (!station.active) {
      continue;
    }
    station_categories.insert(station_categories.end(), station.collection_ids.begin(),
                              station.collection_ids.end());
    station_channels.push_back(station.channel_id);
  }

  if (!order_categories.empty()) {
    return json::concat({"order categories ", debug_list(order_categories),
                         " match none of the configured stations ", debug_list(station_categories),
                         " (order channel ", json::debug_quoted(order.channel_id.value_or("-")),
                         ", stations accept ", debug_list(station_channels), ")"});
  }
  std::vector<std::string> names;
  names.reserve(order.items.size());
  for (const OrderItem& item : order.items) {
    names.push_back(item.name);
  }
  return json::concat({"none of these items carry a category: ", debug_list(names),
                       " \u2014 assign categories to them in the Zelmo backend, or no station can "
                       "ever claim them. Configured stations expect ",
                       debug_list(station_categories)});
}

std::string explain_unrouted_order(const PrintService& service, const Order& order) {
  return explain_unrouted_order(service.stations(), order);
}

std::string_view agent_event_source(const AgentEvent& event) {
  return std::holds_alternative<PrintEvent>(event.source) ? "print" : "subscription";
}

// Runs on the agent's thread and owns both receivers. While the feed is open it waits on the order
// channel and drains print events after each wait; once the feed has closed it waits on the print
// events instead. The running flag is read once per pass, so no wait here may be unbounded.
void dispatch_orders(Receiver<api::SubscriptionEvent> orders, Receiver<PrintEvent> print_events,
                     PrintService& service, Sender<AgentEvent> events,
                     const std::atomic<bool>& running) {
  bool feed_open = true;
  while (running.load()) {
    bool received = false;
    bool timed_out = false;
    if (feed_open) {
      auto item = orders.recv_for(kChannelWait);
      if (item) {
        received = true;
        // The pointer looks into item, so the order has to be submitted before item is moved into
        // the event below. It also means the tickets are handed over before a reader of the events
        // hears of the order.
        if (const auto* order = std::get_if<api::FeedOrder>(&*item)) {
          dispatch_order(service, order->order);
        }
        (void)events.send(AgentEvent{std::move(*item)});
      } else if (item.error() == RecvError::closed) {
        // A closed feed is no reason to return; it only moves the waiting to the print events
        // further down.
        feed_open = false;
      } else {
        timed_out = true;
      }
    }
    // forward_print_events must stay on the left of the ||: with received first, short-circuiting
    // would skip it on each pass that brought an order, and a steady run of orders would hold back
    // the print events.
    if (forward_print_events(print_events, events) || received) {
      continue;
    }
    if (feed_open) {
      if (timed_out) {
        std::this_thread::sleep_for(kIdleSleep);
      }
      continue;
    }
    // The feed has ended, but tickets already queued still print, retry and raise alerts:
    // their events are what is left to wait for, until the agent stops.
    auto event = print_events.recv_for(kChannelWait);
    // Passes on the one event that ended the wait; others queued behind it are drained by
    // forward_print_events on the next pass.
    if (event) {
      (void)events.send(AgentEvent{std::move(*event)});
    } else if (event.error() == RecvError::closed) {
      return;  // no worker is left either: nothing can arrive any more
    }
  }
}

// The settings live in the closure and are passed on without being moved out, so the starter can
// be called more than once.
OrderFeedStarter order_feed_starter(api::SubscriptionSettings settings) {
  return [settings = std::move(settings)](api::ApiEndpoint endpoint,
                                          Sender<api::SubscriptionEvent> sender) {
    return api::start_order_feed(std::move(endpoint), std::move(sender), settings);
  };
}

struct Agent::State {
  std::shared_ptr<const PrinterOpener> opener;
  // Shared with the dispatch thread and the local HTTP interface.
  std::shared_ptr<PrintService> service;
  // Null when the interface is disabled or could not start.
  std::unique_ptr<LocalApiServer> http;
  std::optional<api::SubscriptionHandle> subscription;
  // A shared pointer, because the thread's closure keeps its own copy and reads the flag without
  // touching State.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  // Empty when the thread could not be started, and again after the stop.
  std::optional<std::thread> dispatch;
  std::optional<Receiver<AgentEvent>> events;
};

namespace {

// The stop order: nothing that submits orders may still run when the workers stop.
void stop_agent(Agent::State& state) {
  // Cleared before the join, so the thread leaves at its next check instead of running on until
  // its channels close.
  state.running->store(false);
  // The server's API object is built from the dereferenced service, not from the shared pointer,
  // so the server has to go before the service is released.
  if (state.http) {
    stop_local_api(std::move(state.http));
  }
  if (state.subscription) {
    state.subscription->stop_subscription();
    state.subscription.reset();
  }
  if (state.dispatch) {
    if (state.dispatch->joinable()) {
      state.dispatch->join();
    }
    state.dispatch.reset();
  }
  // With the thread joined, this is normally the last share, so the workers are stopped and joined
  // here, on the caller's thread.
  state.service.reset();
  state.events.reset();
}

}  // namespace

Agent::Agent(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Leaves the source with a null state_. The destructor, move assignment and shutdown_agent check
// for that; the other functions dereference it, so they need an agent that has not been moved
// from.
Agent::Agent(Agent&&) noexcept = default;

Agent& Agent::operator=(Agent&& other) noexcept {
  if (this != &other) {
    // The agent being replaced must be stopped first: dropping its State with a joinable
    // std::thread inside would call std::terminate.
    if (state_) {
      stop_agent(*state_);
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

Agent::~Agent() {
  if (state_) {
    stop_agent(*state_);
  }
}

// The exchange leaves nullopt behind, so the stream goes to one reader and a second call gets
// nothing.
std::optional<Receiver<AgentEvent>> Agent::take_events() {
  return std::exchange(state_->events, std::nullopt);
}

std::optional<std::uint16_t> Agent::local_api_port() const {
  if (!state_->http) {
    return std::nullopt;
  }
  return state_->http->port();
}

bool Agent::dispatching() const {
  return state_->dispatch.has_value();
}

Result<Agent, TransportError> build_agent(api::ApiEndpoint endpoint, ServiceSettings settings,
                                          std::vector<PrinterConfig> stations,
                                          std::shared_ptr<const PrinterOpener> opener,
                                          OrderFeedStarter start_feed) {
  // The service comes first because its failure is the one that ends the build, and at this point
  // no feed or thread needs undoing. settings and opener are passed without a move since both are
  // used again below.
  auto started = start_print_service(settings, std::move(stations), opener);
  if (!started) {
    return fail(std::move(started.error()));
  }
  auto state = std::make_unique<Agent::State>();
  state->opener = std::move(opener);
  state->service = share_service(std::move(*started));
  // Right after the start the stream is always there.
  auto print_events = take_event_stream(*state->service);
  if (!print_events) {
    print_events = make_channel<PrintEvent>().second;
  }
  auto [event_sender, event_receiver] = make_channel<AgentEvent>();
  state->events = std::move(event_receiver);
  auto [order_sender, order_receiver] = make_channel<api::SubscriptionEvent>();

  // The feed may send before the thread exists; its events wait in the order channel.
  state->subscription = start_feed(std::move(endpoint), std::move(order_sender));

  const ThreadStarter start_thread = settings.start_thread ? settings.start_thread : spawn_named;
  // Holding the receivers by shared_ptr keeps the closure copyable even if they can only be moved.
  // The body moves them and the sender out, so it may run only once.
  auto body = [orders =
                   std::make_shared<Receiver<api::SubscriptionEvent>>(std::move(order_receiver)),
               prints = std::make_shared<Receiver<PrintEvent>>(std::move(*print_events)),
               service = state->service, events = std::move(event_sender),
               running = state->running]() mutable {
    dispatch_orders(std::move(*orders), std::move(*prints), *service, std::move(events), *running);
  };
  auto thread = start_thread("zelmo-agent", std::move(body));
  // A thread that fails to start is not returned as an error: the agent comes back without one,
  // and dispatching() tells the caller.
  if (thread) {
    state->dispatch = std::move(*thread);
  }
  return Agent(std::move(state));
}

Result<Agent, TransportError> launch_agent(api::ApiEndpoint endpoint, ServiceSettings settings,
                                           std::vector<PrinterConfig> stations,
                                           const HttpConfig& http, OrderFeedStarter start_feed,
                                           const LocalApiSettings& api_settings) {
  auto opener = std::make_shared<const SystemPrinterOpener>();
  auto agent = build_agent(std::move(endpoint), std::move(settings), std::move(stations), opener,
                           std::move(start_feed));
  // Covers two cases: a failed build, returned with its error, and a finished agent that wants no
  // HTTP interface.
  if (!agent || !http.enabled) {
    return agent;
  }
  // State is on the heap, so this reference and the service given to the server stay valid when
  // the agent is moved to the caller.
  Agent::State& state = *agent->state_;
  auto server = start_local_api(
      http, std::make_shared<PrintServiceApi>(*state.service, state.opener), api_settings);
  // The interface is optional: a failure to start it is logged, and the agent goes on printing
  // feed orders with local_api_port() empty.
  if (!server) {
    const std::string error = format_transport_error(server.error());
    log::error(kAgentLog, "local print API could not start", {{"error", error}});
    return agent;
  }
  state.http = std::move(*server);
  const std::string address = "127.0.0.1:" + std::to_string(state.http->port());
  log::info(kAgentLog, "local print API available", {{"address", address}});
  return agent;
}

// Takes the agent by value, so the caller has to move it in. Resetting state_ keeps the
// parameter's destructor from running the stop a second time.
void shutdown_agent(Agent agent) {
  if (agent.state_) {
    stop_agent(*agent.state_);
    agent.state_.reset();
  }
}

std::size_t queue_depth(const Agent& agent) {
  return agent.state_->service->pending_count();
}

std::optional<std::string> spool_problem(const Agent& agent) {
  return agent.state_->service->spool_problem();
}

bool is_kitchen_paused(const Agent& agent) {
  return agent.state_->service->kitchen_paused();
}

void toggle_kitchen_printing(Agent& agent, bool paused) {
  agent.state_->service->set_kitchen_paused(paused);
  log::info(kServiceLog, "kitchen printing toggled", {{"paused", paused}});
}

std::vector<PrinterConfig> station_list(const Agent& agent) {
  return agent.state_->service->stations();
}

std::shared_ptr<const PrinterOpener> printer_opener(const Agent& agent) {
  return agent.state_->opener;
}

Spool agent_spool(const Agent& agent) {
  return agent.state_->service->spool();
}

Result<bool, TransportError> take_up_pending_ticket(Agent& agent, std::string_view id) {
  return take_up_pending_job(*agent.state_->service, id);
}

}  // namespace zelmo
