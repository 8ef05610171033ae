/*
 * Builds the shared App from a host, seams and runtime options.
 */
#include "app/shell/lib/app.hpp"

#include <utility>

namespace zelmo::shell {

std::shared_ptr<App> App::create(host::DesktopHost& host, Seams seams, RuntimeOptions runtime) {
  return std::shared_ptr<App>(new App(host, std::move(seams), runtime));
}

// Inside the initialisers' parentheses, each name means the parameter, not the member.
App::App(host::DesktopHost& host, Seams seams, RuntimeOptions runtime)
    : host(host), runtime(runtime), seams(std::move(seams)) {}

}  // namespace zelmo::shell
