#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/http/handler.hpp"
#include "core/queue/spool.hpp"
#include "core/service.hpp"

namespace zelmo {

// The running print service as the local print interface sees it. The interface holds the
// service by reference: REQUIRES the interface to be stopped before the service is shut down,
// which is the agent's stop order. Safe for concurrent use as the service is.
class PrintServiceApi final : public LocalApiService {
 public:
  PrintServiceApi(PrintService& service, std::shared_ptr<const PrinterOpener> opener)
      : service_(service), opener_(std::move(opener)) {}

  const std::vector<PrinterConfig>& stations() const override { return service_.stations(); }
  bool kitchen_paused() const override { return service_.kitchen_paused(); }
  std::size_t pending_tickets() const override { return service_.pending_count(); }
  Result<std::size_t, TransportError> submit_order(const Order& order) override {
    return zelmo::submit_order(service_, order);
  }
  const PrinterOpener& opener() const override { return *opener_; }

 private:
  PrintService& service_;
  std::shared_ptr<const PrinterOpener> opener_;
};

}  // namespace zelmo
