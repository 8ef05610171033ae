#pragma once

// The commands of the Android build (card payments through M Bank's app, APK updates). On
// the desktop they exist with fixed answers: not available for the questions, a fixed error
// for the actions. They read their arguments like every command, so a bad argument still
// fails first with the argument error; none of them reads the settings, touches a printer
// or makes a request.

#include <string>
#include <string_view>
#include <tuple>

#include "core/json/json.hpp"

namespace zelmo::shell {

// The answer of `android_update_check`.
struct AndroidUpdateInfo {
  bool supported = false;
  bool available = false;
  std::string version;
  std::string url;
  bool operator==(const AndroidUpdateInfo&) const = default;
};

inline constexpr std::string_view kCardPaymentsAndroidOnly =
    "card payments through M Bank's app are Android-only";
inline constexpr std::string_view kApkUpdatesAndroidOnly =
    "APK updates only apply to the Android build";

class CommandSurface;
// Binds the eight commands.
void bind_android_stubs(CommandSurface& surface);

}  // namespace zelmo::shell

// Written with every key, in this order (the panel reads `supported` first).
template <>
struct zelmo::json::Record<zelmo::shell::AndroidUpdateInfo> {
  static constexpr std::string_view name = "AndroidUpdateInfo";
  static auto fields() {
    using zelmo::shell::AndroidUpdateInfo;
    return std::tuple{
        json::required("supported", &AndroidUpdateInfo::supported),
        json::required("available", &AndroidUpdateInfo::available),
        json::required("version", &AndroidUpdateInfo::version),
        json::required("url", &AndroidUpdateInfo::url),
    };
  }
};
