#pragma once

// The commands of the Android build (card payments through M Bank's app, APK updates). On
// the desktop they exist with fixed answers: not available for the questions, a fixed error
// for the actions. They read their arguments like every command, so a bad argument still
// fails first with the argument error; none of them reads the settings, touches a printer
// or makes a request.

#include <string>
#include <string_view>
#include <tuple>

#include "app/shell/pages/records.hpp"
#include "core/json/json.hpp"

namespace zelmo::shell {

// The answer of `android_update_check` is the pages' record.
using web::AndroidUpdateInfo;

inline constexpr std::string_view kCardPaymentsAndroidOnly =
    "card payments through M Bank's app are Android-only";
inline constexpr std::string_view kApkUpdatesAndroidOnly =
    "APK updates only apply to the Android build";

class CommandSurface;
// Binds the eight commands.
void bind_android_stubs(CommandSurface& surface);

}  // namespace zelmo::shell
