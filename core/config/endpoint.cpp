#include "core/config/endpoint.hpp"

namespace zelmo {

Result<Endpoint, json::Error> read_endpoint(json::TextReader& r) {
  return json::read_text<Endpoint>(r);
}

Result<Endpoint, json::Error> endpoint_from_value(const json::Value& v) {
  return json::read_value<Endpoint>(v);
}

void write_endpoint(json::Writer& w, const Endpoint& endpoint) {
  json::Codec<Endpoint>::write(w, endpoint);
}

std::string_view endpoint_kind(const Endpoint& endpoint) {
  return json::Codec<Endpoint>::name_of(endpoint);
}

Result<Endpoint, json::Error> read_endpoint_arg(const json::CommandArgs& args,
                                                std::string_view key) {
  return json::required_arg<Endpoint>(args, key);
}

}  // namespace zelmo
