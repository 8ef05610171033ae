#include "app/shell/commands/updater_commands.hpp"

#include "app/shell/surface/dispatcher.hpp"
#include "app/shell/updater/updater.hpp"

namespace zelmo::shell {
namespace {

Result<void, std::string> not_found(const std::string& version) {
  return fail("no update to version " + version + " was found");
}

}  // namespace

void bind_updater_commands(CommandSurface& surface) {
  surface.bind<cmd::UpdaterCheck>([](App& app, cmd::UpdaterCheck) -> Result<JsonText, std::string> {
    if (!app.seams.updater) {
      return JsonText{"null"};
    }
    auto found = app.seams.updater->check();
    if (!found) {
      return fail(std::move(found.error()));
    }
    return JsonText{json::write_compact(*found)};
  });
  surface.bind<cmd::UpdaterDownload>(
      [](App& app, cmd::UpdaterDownload args) -> Result<void, std::string> {
        if (!app.seams.updater) {
          return not_found(args.version);
        }
        return app.seams.updater->download(args.version);
      });
  surface.bind<cmd::UpdaterInstall>(
      [](App& app, cmd::UpdaterInstall args) -> Result<void, std::string> {
        if (!app.seams.updater) {
          return not_found(args.version);
        }
        return app.seams.updater->install(args.version);
      });
}

}  // namespace zelmo::shell
