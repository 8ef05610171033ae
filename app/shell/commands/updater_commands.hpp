#pragma once

// The updater's host commands for the printer panel, window "main" with the program's own
// page only: `updater_check` answers null or {version, currentVersion, notes};
// `updater_download` {version} and `updater_install` {version} answer null. All three run on
// the blocking pool. Without an updater (none in the handle's seams) the check answers null
// and the other two fail with "no update to version {v} was found".

#include <memory>

namespace zelmo::shell {

namespace updater {
class Updater;
}

class CommandSurface;
// The commands reach the updater only.
void bind_updater_commands(CommandSurface& surface, std::shared_ptr<updater::Updater> updater);

}  // namespace zelmo::shell
