// Feeds arbitrary bytes as a receipt request body to the readers of the receipt's optional
// members, both where the body starts and behind its first member name, and as the receipt
// command's parsed arguments. Besides crashes and sanitizer reports it checks that a member
// read inside a body ends within it and reads the same from its own bytes alone.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/order/receipt.hpp"
#include "core/order/receipt_args.hpp"

namespace {

namespace json = zelmo::json;

template <class Read>
void check_member(std::string_view body, std::size_t start, Read read) {
  json::TextReader reader(body, start);
  auto first = read(reader);
  if (!first) {
    return;
  }
  const std::size_t end = reader.offset();
  if (end <= start || end > body.size()) {
    std::abort();
  }
  // The bytes it consumed hold the whole member: read alone they give the same.
  json::TextReader alone(body.substr(start, end - start));
  auto again = read(alone);
  if (!again || !(*again == *first) || alone.offset() != end - start) {
    std::abort();
  }
}

void check_at(std::string_view body, std::size_t start) {
  check_member(body, start,
               [](json::TextReader& r) { return zelmo::read_optional_receipt_config(r); });
  check_member(body, start,
               [](json::TextReader& r) { return zelmo::read_optional_receipt_extras(r); });
  check_member(body, start, [](json::TextReader& r) { return zelmo::money_lines(r); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check_at(body, 0);
  if (const auto colon = body.find(':'); colon != std::string_view::npos) {
    check_at(body, colon + 1);
  }
  if (auto value = json::parse(body)) {
    (void)zelmo::read_receipt_command_args(json::CommandArgs("print_receipt_ipc", *value));
  }
  return 0;
}
