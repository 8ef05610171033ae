/*
 * Binds the Android commands to fixed answers that need no state, so the handlers capture nothing
 * and ignore the arguments they are given.
 */
#include "app/shell/commands/android_stubs.hpp"

#include "app/shell/surface/dispatcher.hpp"

namespace zelmo::shell {
namespace {

Result<void, std::string> card_payments_unavailable() {
  return fail(std::string(kCardPaymentsAndroidOnly));
}

}  // namespace

void bind_android_stubs(CommandSurface& surface) {
  // The return type is spelled out because a bare `false` would make the lambda return bool
  // instead of a Result.
  surface.bind<cmd::MbankAvailable>(
      [](App&, cmd::MbankAvailable) -> Result<bool, std::string> { return false; });
  surface.bind<cmd::MbankPay>([](App&, cmd::MbankPay) { return card_payments_unavailable(); });
  surface.bind<cmd::MbankVoid>([](App&, cmd::MbankVoid) { return card_payments_unavailable(); });
  surface.bind<cmd::MbankLookupInvoice>(
      [](App&, cmd::MbankLookupInvoice) { return card_payments_unavailable(); });
  surface.bind<cmd::AndroidUpdateCheck>(
      [](App&, cmd::AndroidUpdateCheck) -> Result<AndroidUpdateInfo, std::string> {
        // An empty record rather than an error, so a page that checks for updates gets a normal
        // reply.
        return AndroidUpdateInfo{};
      });
  surface.bind<cmd::AndroidUpdateInstall>(
      [](App&, cmd::AndroidUpdateInstall) -> Result<void, std::string> {
        return fail(std::string(kApkUpdatesAndroidOnly));
      });
  surface.bind<cmd::AndroidUpdateCanInstall>(
      [](App&, cmd::AndroidUpdateCanInstall) -> Result<bool, std::string> { return false; });
  // Succeeds without doing anything, unlike the install command, which returns an error.
  surface.bind<cmd::AndroidUpdateOpenSettings>(
      [](App&, cmd::AndroidUpdateOpenSettings) -> Result<void, std::string> { return {}; });
}

}  // namespace zelmo::shell
