#include "core/service_types.hpp"

#include <iterator>

namespace zelmo {

void SpoolSynced::open() {
  {
    std::lock_guard guard(lock_);
    open_ = true;
  }
  opened_.notify_all();
}

bool SpoolSynced::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  return opened_.wait_for(guard, limit, [this] { return open_; });
}

std::string_view print_event_kind(const PrintEvent& event) {
  constexpr std::string_view names[] = {"queued",    "printed",    "retrying", "alert",
                                        "recovered", "failedOver", "abandoned"};
  static_assert(std::variant_size_v<PrintEvent::Kind> == std::size(names));
  return names[event.kind.index()];
}

}  // namespace zelmo
