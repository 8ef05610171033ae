#include "app/shell/host/windows/single_instance_windows.hpp"

#if defined(_WIN32)

#include <chrono>
#include <future>
#include <string_view>
#include <system_error>

#include "core/base/os_error.hpp"
#include "core/base/thread.hpp"
#include "core/logs/log.hpp"

namespace zelmo::shell::host {
namespace {

constexpr std::string_view kTarget = "zelmo_pos_lib";
constexpr std::size_t kMaxMessage = 1 << 20;
// How long a launch looks for the running copy's window, and waits for its answer.
constexpr std::chrono::milliseconds kPeerBound{3000};
constexpr std::chrono::milliseconds kWindowLookPause{50};
// How long a launch keeps trying to hand over, and how often at most.
constexpr std::chrono::milliseconds kHandOverWindow{6000};
constexpr int kMaxHandOverTries = 5;
constexpr std::chrono::milliseconds kHandOverPause{250};
// How long the first copy waits for its window to exist before it goes on without.
constexpr std::chrono::seconds kWindowStartBound{5};

std::string last_error_text(const std::string& what) {
  return what + ": " +
         os_error_text(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

// Hands `launch` to the running copy's window and waits (bounded) for its answer.
Result<void, InstanceError> hand_over(const std::wstring& window_class,
                                      const SecondLaunch& launch) {
  // The running copy may hold the mutex before its window exists: look again for a while.
  HWND target = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kPeerBound;
  for (int look = 0; look < kPeerBound / kWindowLookPause + 1; ++look) {
    target = ::FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr);
    if (target != nullptr || std::chrono::steady_clock::now() >= deadline)
      break;
    ::Sleep(static_cast<DWORD>(kWindowLookPause.count()));
  }
  if (target == nullptr)
    return fail(InstanceError{"the running copy does not answer"});
  const std::string message = encode_launch(launch);
  if (message.size() > kMaxMessage)
    return fail(InstanceError{"message too long"});
  COPYDATASTRUCT data{};
  data.dwData = WindowsSingleInstance::kLaunchTag;
  data.cbData = static_cast<DWORD>(message.size());
  data.lpData = const_cast<char*>(message.data());
  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                            SMTO_ABORTIFHUNG, static_cast<UINT>(kPeerBound.count()),
                            &answer) == 0) {
    return fail(InstanceError{last_error_text("the running copy does not answer")});
  }
  if (answer != 1)
    return fail(InstanceError{"the running copy refused the launch"});
  return {};
}

}  // namespace

std::wstring WindowsSingleInstance::mutex_name(const std::wstring& name) {
  // "Local\" keeps the mutex to this user session.
  return L"Local\\" + name + L"-instance";
}

std::wstring WindowsSingleInstance::window_class(const std::wstring& name) {
  return name + L"-instance-window";
}

Result<WindowsSingleInstance::Outcome, InstanceError> WindowsSingleInstance::acquire(
    const std::wstring& name, const SecondLaunch& launch, Handler handler) {
  const std::wstring mutex = mutex_name(name);
  const std::wstring window = window_class(name);
  const auto give_up = std::chrono::steady_clock::now() + kHandOverWindow;
  for (int attempt = 1;; ++attempt) {
    // Not owned: no thread waits on it, and a mutex owned by a thread that ends is merely
    // abandoned. Whether it was there already is all that counts.
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, mutex.c_str());
    if (handle == nullptr)
      return fail(InstanceError{last_error_text("cannot create the instance mutex")});
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return Outcome{std::unique_ptr<WindowsSingleInstance>(
          new WindowsSingleInstance(handle, window, std::move(handler)))};
    }
    // Our handle must not keep the running copy's mutex alive once that copy has ended.
    ::CloseHandle(handle);
    auto handed = hand_over(window, launch);
    if (handed)
      return Outcome{HandedOver{}};
    if (attempt >= kMaxHandOverTries || std::chrono::steady_clock::now() >= give_up) {
      return fail(InstanceError{"the running copy did not take the launch after " +
                                std::to_string(attempt) + " tries: " + handed.error().message});
    }
    log::warn(kTarget, "could not hand the launch to the running copy; trying again",
              {{"error", handed.error().message}, {"attempt", std::to_string(attempt)}});
    ::Sleep(static_cast<DWORD>(kHandOverPause.count()));
  }
}

WindowsSingleInstance::WindowsSingleInstance(HANDLE mutex, std::wstring window_class,
                                             Handler handler)
    : mutex_(mutex), class_(std::move(window_class)), handler_(std::move(handler)) {
  auto ready = std::make_shared<std::promise<void>>();
  auto made = ready->get_future();
  auto thread = spawn_named("zelmo-instance",
                            [this, ready] { window_thread([&ready] { ready->set_value(); }); });
  if (!thread) {
    log::error(kTarget, "could not start the second-launch window", {{"error", thread.error()}});
    return;
  }
  thread_ = std::move(*thread);
  // The window is made at once; a second launch that comes sooner looks again for it.
  if (made.wait_for(kWindowStartBound) != std::future_status::ready)
    log::warn(kTarget, "the second-launch window is slow to start");
}

void WindowsSingleInstance::window_thread(const std::function<void()>& started) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WindowsSingleInstance::window_proc;
  wc.hInstance = module;
  wc.lpszClassName = class_.c_str();
  if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    log::error(kTarget, "could not make the second-launch window",
               {{"error", last_error_text("RegisterClassExW")}});
    started();
    return;
  }
  // `this` reaches the window procedure with WM_NCCREATE, before any launch can come.
  HWND window =
      ::CreateWindowExW(0, class_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
  if (window == nullptr) {
    log::error(kTarget, "could not make the second-launch window",
               {{"error", last_error_text("CreateWindowExW")}});
    ::UnregisterClassW(class_.c_str(), module);
    started();
    return;
  }
  window_.store(window);
  started();
  // A release that came before the window was stored did not see it: close it here.
  if (released_.load())
    ::DestroyWindow(window);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // Gone with the window, so the class is free for a copy started again in this process.
  ::UnregisterClassW(class_.c_str(), module);
}

LRESULT CALLBACK WindowsSingleInstance::window_proc(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_COPYDATA: {
      auto* self =
          reinterpret_cast<WindowsSingleInstance*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (self == nullptr)
        return 0;
      return self->take_launch(reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    }
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT WindowsSingleInstance::take_launch(const COPYDATASTRUCT* data) {
  if (data == nullptr || data->dwData != kLaunchTag)
    return 0;
  if (data->cbData > kMaxMessage || (data->cbData > 0 && data->lpData == nullptr)) {
    log::warn(kTarget, "second launch not understood", {{"error", "message too long"}});
    return 0;
  }
  const std::string_view text =
      data->cbData == 0 ? std::string_view()
                        : std::string_view(static_cast<const char*>(data->lpData), data->cbData);
  auto launch = decode_launch(text);
  if (!launch) {
    log::warn(kTarget, "second launch not understood", {{"error", launch.error().message}});
    return 0;
  }
  // The launch is handed on before the answer, so it has reached this copy by the time the
  // second one ends.
  try {
    if (handler_)
      handler_(std::move(*launch));
  } catch (const std::exception& e) {
    log::error(kTarget, "second launch handler failed", {{"error", std::string(e.what())}});
    return 0;
  }
  return 1;
}

WindowsSingleInstance::~WindowsSingleInstance() {
  release();
}

void WindowsSingleInstance::release() {
  if (released_.exchange(true))
    return;
  // Either this sees the window, or the window's thread sees the release and closes it.
  if (HWND window = window_.load(); window != nullptr)
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  if (thread_.joinable())
    thread_.join();
  // The last handle: the mutex goes, and the next launch is the first.
  ::CloseHandle(mutex_);
}

}  // namespace zelmo::shell::host

#endif
