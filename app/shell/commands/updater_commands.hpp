#pragma once

// The updater's host commands for the printer panel, window "main" with the program's own
// page only: `updater_check` answers null or {version, currentVersion, notes};
// `updater_download` {version} and `updater_install` {version} answer null. All three run on
// the blocking pool. Without an updater in the handle's seams the check answers null and the
// other two fail with "no update to version {v} was found".

namespace zelmo::shell {

class CommandSurface;
void bind_updater_commands(CommandSurface& surface);

}  // namespace zelmo::shell
