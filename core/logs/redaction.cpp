#include "core/logs/redaction.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/build_settings.hpp"

namespace zelmo::logs {
namespace {

struct Known {
  std::mutex mutex;
  std::deque<std::string> secrets;
};

Known& known() {
  static Known* k = [] {
    auto* out = new Known;
    for (std::string_view built :
         {std::string_view(build::kDefaultAdminKey), std::string_view(build::kAppCredential)}) {
      if (built.size() >= kMinSecretLength) {
        out->secrets.emplace_back(built);
      }
    }
    return out;
  }();
  return *k;
}

}  // namespace

void remember_secret(std::string_view secret) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = secret.find_first_not_of(kSpace);
  secret = first == std::string_view::npos
               ? std::string_view()
               : secret.substr(first, secret.find_last_not_of(kSpace) - first + 1);
  if (secret.size() < kMinSecretLength) {
    return;
  }
  Known& k = known();
  std::lock_guard lock(k.mutex);
  if (std::find(k.secrets.begin(), k.secrets.end(), secret) != k.secrets.end()) {
    return;
  }
  if (k.secrets.size() >= kMaxKnownSecrets) {
    k.secrets.pop_front();
  }
  k.secrets.emplace_back(secret);
}

std::string mask_secrets(std::string_view text, std::span<const std::string> secrets) {
  std::vector<std::string_view> order;
  for (const auto& s : secrets) {
    if (s.size() >= kMinSecretLength && text.find(s) != std::string_view::npos) {
      order.push_back(s);
    }
  }
  if (order.empty()) {
    return std::string(text);
  }
  std::sort(order.begin(), order.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string out(text);
  for (const auto secret : order) {
    for (auto at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + kRedacted.size())) {
      out.replace(at, secret.size(), kRedacted);
    }
  }
  return out;
}

std::string mask_known_secrets(std::string_view text) {
  Known& k = known();
  std::vector<std::string> copy;
  {
    std::lock_guard lock(k.mutex);
    copy.assign(k.secrets.begin(), k.secrets.end());
  }
  return mask_secrets(text, copy);
}

std::string server_text(std::string_view text) {
  // Masked before the cut, so that no secret's beginning is left standing at the end.
  const std::string masked = mask_known_secrets(text);
  const std::string_view kept = utf8::first_chars(masked, kServerTextLimit);
  std::string out(kept);
  if (kept.size() < masked.size()) {
    out += "…";
  }
  return out;
}

}  // namespace zelmo::logs
