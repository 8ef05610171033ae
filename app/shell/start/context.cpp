#include "app/shell/start/context.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "app/shell/host/panel_assets.hpp"
#include "core/build_settings.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>

#include <cstring>
#endif

namespace zelmo::shell {

namespace {

bool is_number_without_leading_zero(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) {
    return false;
  }
  for (char c : part) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// The page's own policy, which the build extends with its inline scripts' hashes.
constexpr std::string_view kBasePolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'";

}  // namespace

bool is_semantic_version(std::string_view text) {
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return false;
    }
    if (!is_number_without_leading_zero(text.substr(0, dot))) {
      return false;
    }
    text = last ? std::string_view{} : text.substr(dot + 1);
  }
  return true;
}

Result<AppContext, std::string> generate_context() {
  AppContext context;
  context.package_name = "zelmo-pos";
  context.product_name = "Zelmo";
  context.version = build::kVersion;
  context.description = "Zelmo POS and print agent";
  context.identifier = "mn.zelmo.pos";
  context.windows.push_back(
      ConfiguredWindow{"main", "index.html", "zelmo-pos", {1040, 760}, {720, 560}});
  context.link_scheme = std::string(host::kLinkScheme);
  context.permissions = command_rows();
  context.assets = [](std::string_view path) { return host::panel_asset(path); };

  if (!is_semantic_version(context.version)) {
    return fail("the version " + context.version + " is not a semantic version");
  }
  const auto page = host::panel_asset("/index.html");
  if (!page) {
    return fail(std::string("the printer panel's page is not in the program"));
  }
  context.content_security_policy = std::string(host::panel_content_security_policy());
  if (context.content_security_policy.rfind(kBasePolicy, 0) != 0 ||
      page->content_security_policy != context.content_security_policy) {
    return fail(std::string("the printer panel's page has no content security policy"));
  }
  return context;
}

host::WindowSpec window_spec(const ConfiguredWindow& window) {
  host::WindowSpec spec;
  spec.label = window.label;
  spec.asset = window.content;
  spec.title = window.title;
  spec.inner_size = window.inner_size;
  spec.min_inner_size = window.min_inner_size;
  spec.composited = false;
  return spec;
}

#if defined(_WIN32)

Result<void, std::string> run_on_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  auto entry = [](LPVOID arg) -> DWORD {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
  };
  HANDLE thread =
      CreateThread(nullptr, stack_bytes, entry, const_cast<std::function<void()>*>(&body),
                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    return fail("CreateThread failed with error " + std::to_string(GetLastError()));
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

#else

Result<void, std::string> run_on_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) {
    return fail(std::string(std::strerror(rc)));
  }
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          (*static_cast<const std::function<void()>*>(arg))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&body));
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return fail(std::string(std::strerror(rc)));
  }
  pthread_join(thread, nullptr);
  return {};
}

#endif

}  // namespace zelmo::shell
