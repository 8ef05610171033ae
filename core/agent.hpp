#pragma once

// The agent: one running print pipeline. It owns the print service with its workers, the order
// feed that receives the branch's orders from the back end, the dispatch thread "zelmo-agent"
// that submits each order and passes every event on towards the web pages, and, when enabled,
// the local HTTP print interface on "zelmo-http".
//
//   auto agent = launch_agent(endpoint, settings, stations, config.http);
//   auto events = agent->take_events();        // the shell's forwarding thread reads these
//   toggle_kitchen_printing(*agent, true);
//   shutdown_agent(std::move(*agent));         // HTTP, feed, dispatch, then the workers
//
// Three channels meet in the dispatch thread: the order channel (the feed sends every
// SubscriptionEvent into it), the print service's worker-event channel, and the agent-event
// channel it sends on. Every order is submitted on that one thread, in arrival order; the local
// HTTP interface may submit at the same time through the service's own locks.
//
// Concurrency: an Agent is owned by one thread at a time (the shell keeps it under its lock);
// launch, shutdown and the accessors run there. The running and kitchen-paused flags are
// atomic; nothing else is shared except through the channels and the service. Not copyable;
// every operation REQUIRES an agent that has not been moved from.
//
// The agent sits above the order feed (it starts one), so unlike the rest of the print road
// it uses the back-end layer's types; the feed's starter is a parameter so that an agent can be
// built against a fake back end or a feed the caller drives.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/api/graphql.hpp"
#include "core/api/subscription.hpp"
#include "core/base/channel.hpp"
#include "core/base/result.hpp"
#include "core/base/transport_error.hpp"
#include "core/config/settings.hpp"
#include "core/config/station.hpp"
#include "core/http/server.hpp"
#include "core/order/order.hpp"
#include "core/queue/spool.hpp"
#include "core/service.hpp"
#include "core/transport/ticket_printer.hpp"

namespace zelmo {

inline constexpr std::string_view kAgentLog = "zelmo_core::agent";

// What the dispatch thread passes on towards the web pages: a print service event, or an event
// of the order feed (an order included), in the order it handled them.
struct AgentEvent {
  using Source = std::variant<PrintEvent, api::SubscriptionEvent>;
  Source source;

  bool operator==(const AgentEvent&) const = default;
};

// "print" or "subscription".
std::string_view agent_event_source(const AgentEvent& event);

// Starts the order feed against the back end, sending every event on the sender; the handle
// stops it. The program's starter is order_feed_starter(); tests pass their own.
using OrderFeedStarter =
    std::function<api::SubscriptionHandle(api::ApiEndpoint, Sender<api::SubscriptionEvent>)>;

// start_order_feed with these settings.
OrderFeedStarter order_feed_starter(api::SubscriptionSettings settings = {});

class Agent {
 public:
  Agent(Agent&&) noexcept;
  Agent& operator=(Agent&&) noexcept;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  // Stops what still runs, in the order of shutdown_agent, when that was not called.
  ~Agent();

  // The receiving end of the agent-event channel, given out once; none on later calls. It
  // closes when the dispatch thread ends.
  std::optional<Receiver<AgentEvent>> take_events();

  // The local HTTP interface's port; none when it is disabled or could not start.
  std::optional<std::uint16_t> local_api_port() const;
  // Whether the dispatch thread was started.
  bool dispatching() const;

  struct State;

 private:
  explicit Agent(std::unique_ptr<State> state);
  friend Result<Agent, TransportError> build_agent(api::ApiEndpoint, ServiceSettings,
                                                   std::vector<PrinterConfig>,
                                                   std::shared_ptr<const PrinterOpener>,
                                                   OrderFeedStarter);
  friend Result<Agent, TransportError> launch_agent(api::ApiEndpoint, ServiceSettings,
                                                    std::vector<PrinterConfig>, const HttpConfig&,
                                                    OrderFeedStarter, const LocalApiSettings&);
  friend void shutdown_agent(Agent agent);
  friend std::size_t queue_depth(const Agent& agent);
  friend std::optional<std::string> spool_problem(const Agent& agent);
  friend bool is_kitchen_paused(const Agent& agent);
  friend void toggle_kitchen_printing(Agent& agent, bool paused);
  friend std::vector<PrinterConfig> station_list(const Agent& agent);
  friend std::shared_ptr<const PrinterOpener> printer_opener(const Agent& agent);
  friend Spool agent_spool(const Agent& agent);
  friend Result<bool, TransportError> take_up_pending_ticket(Agent& agent, std::string_view id);

  std::unique_ptr<State> state_;
};

// The shell's start: creates the program's printer opener, builds the agent and, when the
// HTTP settings enable it, starts the local print interface ("local print API available", or
// "local print API could not start" and the agent runs without it). Fails only when the print
// service cannot start; nothing else is running then.
Result<Agent, TransportError> launch_agent(api::ApiEndpoint endpoint, ServiceSettings settings,
                                           std::vector<PrinterConfig> stations,
                                           const HttpConfig& http,
                                           OrderFeedStarter start_feed = order_feed_starter(),
                                           const LocalApiSettings& api_settings = {});

// The start without the HTTP interface: the print service (its failure is the build's), the
// order feed, then the dispatch thread. The dispatch thread is started with the settings'
// thread starter; when it cannot start, the agent is returned without one and orders stay
// unhandled until it is restarted.
Result<Agent, TransportError> build_agent(api::ApiEndpoint endpoint, ServiceSettings settings,
                                          std::vector<PrinterConfig> stations,
                                          std::shared_ptr<const PrinterOpener> opener,
                                          OrderFeedStarter start_feed);

// Clears the running flag, stops the HTTP interface, stops the order feed, joins the dispatch
// thread and then shuts the print service down, which stops and joins the workers: nothing
// that submits orders runs when the workers stop. Tickets still pending stay in the spool for
// the next agent.
void shutdown_agent(Agent agent);

// Tickets waiting in the pending spool folder (less those that printed but whose file stayed).
std::size_t queue_depth(const Agent& agent);
// The spool's standing fault: the last failed write or delete, until a write succeeds.
std::optional<std::string> spool_problem(const Agent& agent);
bool is_kitchen_paused(const Agent& agent);
// Sets the running service's flag (saving it in the settings is the caller's business) and
// logs "kitchen printing toggled".
void toggle_kitchen_printing(Agent& agent, bool paused);
// Copies of every station of the service, active or not, in configured order.
std::vector<PrinterConfig> station_list(const Agent& agent);
// The opener the agent's workers use; prints outside the spool open through it too, so a
// replaced opener governs every print of the agent.
std::shared_ptr<const PrinterOpener> printer_opener(const Agent& agent);
// The spool of the agent's workers (a copy, sharing their lock and standing fault). While the
// agent runs, everything else in the process that changes its spool folder (the queue
// commands) goes through this one: a spool opened afresh on the folder would take a lock of
// its own, and its discards and reprints could interleave with a worker's rewrite.
Spool agent_spool(const Agent& agent);
// Hands the pending ticket `id` to its station's worker now (take_up_pending_job): a ticket
// moved back to pending while the agent runs (a reprint) prints without waiting for a restart.
Result<bool, TransportError> take_up_pending_ticket(Agent& agent, std::string_view id);

// The body of "zelmo-agent": while the running flag is set, submits each order of the order
// channel, passes every order-channel item and then every waiting print event on, in the order
// received, and logs what became of each order. When the order feed has ended (its channel
// closed) it goes on passing print events on until the flag clears, so no alert or printed
// event is lost to a feed that stopped. Every wait is at most 100 ms. Events for a receiver
// that is gone are dropped.
void dispatch_orders(Receiver<api::SubscriptionEvent> orders, Receiver<PrintEvent> print_events,
                     PrintService& service, Sender<AgentEvent> events,
                     const std::atomic<bool>& running);

// Why no station took an order, for the "order matched no active station" warning: the
// order's sorted, repeat-free categories against every category and channel of the active
// stations, or, when no item carries a category, the names of the items. Lists and texts are
// written in debug form (["a", "b"], "x"), so an empty name or a stray quote stays visible.
std::string explain_unrouted_order(const std::vector<PrinterConfig>& stations, const Order& order);
std::string explain_unrouted_order(const PrintService& service, const Order& order);

}  // namespace zelmo
