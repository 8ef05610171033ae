#pragma once

// The bodies of the local print interface's POST routes. Each is a JSON object by key (a
// repeated key fails, unknown keys are skipped) or an array of the values in the order below;
// a short array takes the defaults of the missing trailing values where they have one and
// otherwise fails with "invalid length n, expected struct {Name} with {N} elements". The
// reader's text becomes the route's 400 message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/order/order.hpp"
#include "core/order/receipt.hpp"

namespace zelmo {

// POST /log: one line a page wants in the agent's log.
struct ClientLog {
  std::string level;  // "error", "warn"; anything else logs at info
  std::string message;
};

// POST /print/raw: ESC/POS bytes for one named station.
struct RawPrint {
  std::string station;  // station id or name
  std::string data;     // standard base64
};

// POST /print/image: one 1-bit bitmap.
struct ImagePrint {
  std::optional<std::string> station;  // none: the receipt station
  std::uint32_t width = 0;             // dots
  std::string data;                    // base64 bitmap
  bool cut = true;
};

// POST /print/receipt: a customer receipt, or without `config` the order as a kitchen ticket.
struct ReceiptPrint {
  std::optional<std::string> station;
  Order order;
  std::optional<ReceiptConfig> config;
  std::optional<ReceiptExtras> extras;
};

Result<ClientLog, json::Error> read_client_log(std::string_view body);
Result<RawPrint, json::Error> read_raw_print(std::string_view body);
Result<ImagePrint, json::Error> read_image_print(std::string_view body);
Result<ReceiptPrint, json::Error> read_receipt_print(std::string_view body);

}  // namespace zelmo

template <>
struct zelmo::json::Record<zelmo::ClientLog> {
  static constexpr std::string_view name = "ClientLog";
  static auto fields() {
    using zelmo::ClientLog;
    return std::tuple{
        defaulted("level", &ClientLog::level),
        required("message", &ClientLog::message),
    };
  }
};

template <>
struct zelmo::json::Record<zelmo::RawPrint> {
  static constexpr std::string_view name = "RawPrint";
  static auto fields() {
    using zelmo::RawPrint;
    return std::tuple{
        required("station", &RawPrint::station),
        required("data", &RawPrint::data),
    };
  }
};

template <>
struct zelmo::json::Record<zelmo::ImagePrint> {
  static constexpr std::string_view name = "ImagePrint";
  static auto fields() {
    using zelmo::ImagePrint;
    return std::tuple{
        defaulted("station", &ImagePrint::station),
        required("width", &ImagePrint::width),
        required("data", &ImagePrint::data),
        defaulted("cut", &ImagePrint::cut, [] { return true; }),
    };
  }
};

template <>
struct zelmo::json::Record<zelmo::ReceiptPrint> {
  static constexpr std::string_view name = "ReceiptPrint";
  static auto fields() {
    using zelmo::ReceiptPrint;
    return std::tuple{
        defaulted("station", &ReceiptPrint::station),
        required("order", &ReceiptPrint::order),
        defaulted("config", &ReceiptPrint::config),
        defaulted("extras", &ReceiptPrint::extras),
    };
  }
};
