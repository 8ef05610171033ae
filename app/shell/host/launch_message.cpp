#include "app/shell/host/single_instance.hpp"

// The second launch's message, the same on every platform: the working folder, then each
// argument, each as its length in decimal, ':', the bytes and ','. Arguments are bytes, not
// text, so nothing in them needs escaping.

namespace zelmo::shell::host {
namespace {

constexpr std::size_t kMaxArgs = 4096;

void append_field(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ',';
}

}  // namespace

std::string encode_launch(const SecondLaunch& launch) {
  std::string out;
  append_field(out, launch.cwd);
  for (const auto& arg : launch.args)
    append_field(out, arg);
  return out;
}

Result<SecondLaunch, InstanceError> decode_launch(std::string_view text) {
  std::vector<std::string> fields;
  while (!text.empty()) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 7) {
      return fail(InstanceError{"malformed launch message"});
    }
    std::size_t size = 0;
    for (char c : text.substr(0, colon)) {
      if (c < '0' || c > '9')
        return fail(InstanceError{"malformed launch message"});
      size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    text.remove_prefix(colon + 1);
    if (text.size() < size + 1 || text[size] != ',') {
      return fail(InstanceError{"malformed launch message"});
    }
    fields.emplace_back(text.substr(0, size));
    text.remove_prefix(size + 1);
    if (fields.size() > kMaxArgs + 1)
      return fail(InstanceError{"too many arguments"});
  }
  if (fields.empty())
    return fail(InstanceError{"malformed launch message"});
  SecondLaunch launch;
  launch.cwd = std::move(fields.front());
  launch.args.assign(std::make_move_iterator(fields.begin() + 1),
                     std::make_move_iterator(fields.end()));
  return launch;
}

}  // namespace zelmo::shell::host
