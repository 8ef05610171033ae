#pragma once

// The print station most tests print through: active, on every channel, an ordinary station
// for `categories` under `name`, labels in English, on the network printer at host:port.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/config/station.hpp"

namespace zelmo::test {

inline PrinterConfig socket_station(std::string id, std::string host, std::uint16_t port,
                                    std::vector<std::string> categories = {"food"},
                                    std::string name = "Kitchen") {
  PrinterConfig s;
  s.id = std::move(id);
  s.endpoint = SocketEndpoint{std::move(host), port};
  s.channel_id = "*";
  s.collection_ids = std::move(categories);
  s.collection_name = std::move(name);
  s.type = PrinterType::normal;
  s.active = true;
  s.language = ReceiptLabelLanguage::english;
  return s;
}

}  // namespace zelmo::test
