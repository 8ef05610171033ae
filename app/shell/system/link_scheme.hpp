#pragma once

// Registering the pairing link's scheme with a Linux desktop: a desktop entry that handles
// x-scheme-handler/zelmo-pos in the user's applications folder, made the scheme's default
// handler with xdg-mime. The entry starts this program with the link as its one argument;
// a running copy then receives it as a second launch.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/platform/process.hpp"

namespace zelmo::shell {

inline constexpr std::string_view kLinkDesktopEntry = "zelmo-pos-handler.desktop";
inline constexpr std::string_view kLinkMimeType = "x-scheme-handler/zelmo-pos";

// $XDG_DATA_HOME/applications, else $HOME/.local/share/applications (relative values count as
// unset); none without either.
std::optional<std::filesystem::path> user_applications_dir();

// One argument of an Exec line: bare when it holds only letters, digits and "/._-+";
// otherwise quoted as the Desktop Entry rules ask: inside double quotes,
// with '"', '`', '$' and '\' escaped, then written as a string value (each '\' doubled) and
// with '%' doubled. None for an argument the format cannot carry (a line break or a NUL).
std::optional<std::string> desktop_exec_argument(std::string_view arg);

// The entry's text for the program at `executable`.
Result<std::string, std::string> link_desktop_entry(const std::filesystem::path& executable);

// Writes the entry (atomically) into `applications` and runs `xdg-mime default` for the
// scheme.
Result<void, std::string> register_link_scheme(platform::ProcessRunner& runner,
                                               const std::filesystem::path& applications,
                                               const std::filesystem::path& executable);

// The same for this user and this program (/proc/self/exe).
Result<void, std::string> register_link_scheme_for_user();

}  // namespace zelmo::shell
