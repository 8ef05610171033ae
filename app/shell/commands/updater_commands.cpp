/*
 * Connects the three updater commands to the updater, turning what a check finds into JSON and
 * passing the results of download and install through unchanged.
 */
#include "app/shell/commands/updater_commands.hpp"

#include "app/shell/surface/dispatcher.hpp"
#include "app/shell/updater/updater.hpp"

namespace zelmo::shell {
namespace {

// The version is the one the page sent, so the text matches what was asked for.
Result<void, std::string> not_found(const std::string& version) {
  return fail("no update to version " + version + " was found");
}

}  // namespace

// Each handler holds its own copy of the shared pointer, so the updater lives at least as long as
// the handlers do. Whether there is one is tested on every call, which lets the commands be bound
// without an updater.
void bind_updater_commands(CommandSurface& surface, std::shared_ptr<updater::Updater> updater) {
  surface.bind<cmd::UpdaterCheck>(
      [updater](App&, cmd::UpdaterCheck) -> Result<JsonText, std::string> {
        if (!updater) {
          return JsonText{"null"};
        }
        auto found = updater->check();
        if (!found) {
          return fail(std::move(found.error()));
        }
        return JsonText{json::write_compact(*found)};
      });
  surface.bind<cmd::UpdaterDownload>(
      [updater](App&, cmd::UpdaterDownload args) -> Result<void, std::string> {
        if (!updater) {
          return not_found(args.version);
        }
        return updater->download(args.version);
      });
  surface.bind<cmd::UpdaterInstall>(
      [updater](App&, cmd::UpdaterInstall args) -> Result<void, std::string> {
        if (!updater) {
          return not_found(args.version);
        }
        return updater->install(args.version);
      });
}

}  // namespace zelmo::shell
