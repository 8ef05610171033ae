#include "app/shell/surface/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace zelmo::shell {

Result<std::thread, std::string> start_unnamed(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));
  }
}

void end_process_now() {
  // The log writes each line through to its file; the standard streams may still hold some.
  std::fflush(nullptr);
  std::_Exit(0);
}

std::shared_ptr<App> App::create(host::DesktopHost& host, Places places, Seams seams,
                                 RuntimeOptions runtime) {
  return std::shared_ptr<App>(new App(host, std::move(places), std::move(seams), runtime));
}

App::App(host::DesktopHost& host, Places places, Seams seams, RuntimeOptions runtime)
    : host(host), runtime(runtime), places(std::move(places)), seams(std::move(seams)) {}

}  // namespace zelmo::shell
