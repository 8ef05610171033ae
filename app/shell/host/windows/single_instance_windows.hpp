#pragma once

// One running copy per user session on Windows: a named mutex in the session's namespace, and
// a hidden message-only window that receives a second launch's arguments and working folder
// as WM_COPYDATA. Built and compile-checked only: the Windows desktop host around it is not
// written yet.

#if defined(_WIN32)

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "app/shell/host/host.hpp"
#include "app/shell/host/single_instance.hpp"
#include "core/base/result.hpp"

namespace zelmo::shell::host {

class WindowsSingleInstance {
 public:
  using Handler = std::function<void(SecondLaunch)>;
  struct HandedOver {};
  using Outcome = std::variant<std::unique_ptr<WindowsSingleInstance>, HandedOver>;

  // `name` names the mutex and the window class (one per product).
  static Result<Outcome, InstanceError> acquire(const std::wstring& name,
                                                const SecondLaunch& launch, Handler handler);
  ~WindowsSingleInstance();
  WindowsSingleInstance(const WindowsSingleInstance&) = delete;
  WindowsSingleInstance& operator=(const WindowsSingleInstance&) = delete;
  void release();

 private:
  WindowsSingleInstance(HANDLE mutex, std::wstring window_class, Handler handler);
  void message_loop();
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HANDLE mutex_;
  std::wstring class_;
  Handler handler_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace zelmo::shell::host

#endif
