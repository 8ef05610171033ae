/*
 * Turns a POST body into its struct through the JSON reader, which takes the keys, their order and
 * the defaults from the header's Record specializations.
 */
#include "core/http/requests.hpp"

namespace zelmo {

Result<ClientLog, json::Error> read_client_log(std::string_view body) {
  return json::read_text<ClientLog>(body);
}

Result<RawPrint, json::Error> read_raw_print(std::string_view body) {
  return json::read_text<RawPrint>(body);
}

Result<ImagePrint, json::Error> read_image_print(std::string_view body) {
  return json::read_text<ImagePrint>(body);
}

Result<ReceiptPrint, json::Error> read_receipt_print(std::string_view body) {
  return json::read_text<ReceiptPrint>(body);
}

}  // namespace zelmo
