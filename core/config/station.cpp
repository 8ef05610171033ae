/*
 * Both functions hand over to the JSON layer, so the key rules stay in the record description of
 * PrinterConfig.
 */
#include "core/config/station.hpp"

namespace zelmo {

Result<PrinterConfig, json::Error> printer_config_from_value(const json::Value& value) {
  return json::read_value<PrinterConfig>(value);
}

Result<PrinterConfig, json::Error> read_printer_arg(const json::CommandArgs& args) {
  return json::required_arg<PrinterConfig>(args, "printer");
}

}  // namespace zelmo
