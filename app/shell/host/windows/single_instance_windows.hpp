#pragma once

// One running copy per user session on Windows: a named mutex in the session's namespace, and
// a hidden message-only window that receives a second launch's arguments and working folder
// as WM_COPYDATA, in the same message as on Linux (encode_launch).
//
// The first launch creates the mutex and the window; a later launch finds the mutex there,
// hands its launch to the window and ends with code 0. The mutex is never waited on: that it
// exists is the sign, and it goes with its last handle, so a first copy that ends in any way
// (released, crashed, killed) leaves nothing in the way. A running copy that cannot take the
// launch now (starting before its window exists, ending after its window is gone) is asked
// again for a few seconds, logging each failed try, before the launch gives up; one that
// ended meanwhile leaves the instance to this launch.
//
// Threads: the window runs on its own thread ("zelmo-instance") and calls the handler there;
// `release` may be called from any thread, once.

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
  // The names `acquire` uses for `name` (exposed for tests).
  static std::wstring mutex_name(const std::wstring& name);
  static std::wstring window_class(const std::wstring& name);
  // The tag a launch's WM_COPYDATA carries; other tags are refused.
  static constexpr ULONG_PTR kLaunchTag = 0x5A4C4D31;  // "ZLM1"

  ~WindowsSingleInstance();
  WindowsSingleInstance(const WindowsSingleInstance&) = delete;
  WindowsSingleInstance& operator=(const WindowsSingleInstance&) = delete;

  // Closes the window and the mutex, so a new process can take over (restart). Later calls
  // do nothing.
  void release();

 private:
  WindowsSingleInstance(HANDLE mutex, std::wstring window_class, Handler handler);
  // Makes the window, calls `started`, and serves the window until it is closed.
  void window_thread(const std::function<void()>& started);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // A launch's WM_COPYDATA: 1 when it reached the handler, 0 when refused.
  LRESULT take_launch(const COPYDATASTRUCT* data);

  HANDLE mutex_;
  std::wstring class_;
  Handler handler_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace zelmo::shell::host

#endif
