/*
 * Keeps one running copy per name and passes later launches on to it. acquire creates a named
 * mutex: the first copy keeps it and starts a thread that owns a message-only window, while a
 * later copy finds that window by its class, sends its encoded launch and waits for an answer.
 * window_proc decodes the launch and calls the handler on the window's thread. release closes the
 * window and joins that thread before it gives up the mutex.
 */
#include "app/shell/host/windows/single_instance_windows.hpp"

#if defined(_WIN32)

#include <chrono>
#include <future>

namespace zelmo::shell::host {
namespace {

// Tells our own WM_COPYDATA apart from any other sender's.
constexpr ULONG_PTR kLaunchTag = 0x5A4C4D31;  // "ZLM1"

std::string last_error_text(const char* what) {
  return std::string(what) + ": error " + std::to_string(::GetLastError());
}

}  // namespace

Result<WindowsSingleInstance::Outcome, InstanceError> WindowsSingleInstance::acquire(
    const std::wstring& name, const SecondLaunch& launch, Handler handler) {
  // "Local\" keeps the mutex to this user session.
  const std::wstring mutex_name = L"Local\\" + name + L"-instance";
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  if (mutex == nullptr)
    return fail(InstanceError{last_error_text("CreateMutexW")});
  const std::wstring window_class = name + L"-instance-window";
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    // The first copy may own the mutex before its window exists: look again for a while.
    HWND target = nullptr;
    // Up to 60 looks with 50 ms after each miss give the first copy about 3 seconds to create its
    // window.
    for (int i = 0; i < 60 && target == nullptr; ++i) {
      target = ::FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr);
      if (target == nullptr)
        ::Sleep(50);
    }
    if (target == nullptr)
      return fail(InstanceError{"the running copy does not answer"});
    // This string must outlive the send, because data holds only a pointer to its bytes.
    const std::string message = encode_launch(launch);
    COPYDATASTRUCT data{};
    data.dwData = kLaunchTag;
    data.cbData = static_cast<DWORD>(message.size());
    data.lpData = const_cast<char*>(message.data());
    DWORD_PTR result = 0;
    // The call returns 0 when it fails or times out; result holds window_proc's answer, and only 1
    // means the launch was taken. The 3000 ms include the handler's own running time.
    if (::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG, 3000, &result) == 0 ||
        result != 1) {
      return fail(InstanceError{"the running copy refused the launch"});
    }
    return Outcome{HandedOver{}};
  }
  return Outcome{std::unique_ptr<WindowsSingleInstance>(
      new WindowsSingleInstance(mutex, window_class, std::move(handler)))};
}

WindowsSingleInstance::WindowsSingleInstance(HANDLE mutex, std::wstring window_class,
                                             Handler handler)
    : mutex_(mutex), class_(std::move(window_class)), handler_(std::move(handler)) {
  // The thread shares ownership of the promise, so set_value still has an object to act on if the
  // wait below gives up first.
  auto ready = std::make_shared<std::promise<void>>();
  auto made = ready->get_future();
  thread_ = std::thread([this, ready] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowsSingleInstance::window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = class_.c_str();
    ::RegisterClassExW(&wc);
    HWND window = ::CreateWindowExW(0, class_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
    if (window != nullptr) {
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    window_.store(window);
    ready->set_value();
    if (window == nullptr)
      return;
    message_loop();
  });
  made.wait_for(std::chrono::seconds(5));
}

void WindowsSingleInstance::message_loop() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK WindowsSingleInstance::window_proc(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) {
  if (message == WM_COPYDATA) {
    auto* self =
        reinterpret_cast<WindowsSingleInstance*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // A message that arrives before the user data is set finds self null and is refused. A launch
    // of exactly 1,048,576 bytes still passes the size test; one byte more does not.
    if (self == nullptr || data == nullptr || data->dwData != kLaunchTag ||
        data->cbData > (1u << 20)) {
      return 0;
    }
    auto launch =
        decode_launch(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    if (!launch)
      return 0;
    // An exception must not unwind out of a window procedure into the system's code, so a throwing
    // handler becomes a refusal.
    try {
      if (self->handler_)
        self->handler_(std::move(*launch));
    } catch (...) {
      return 0;
    }
    return 1;
  }
  if (message == WM_CLOSE) {
    ::DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

WindowsSingleInstance::~WindowsSingleInstance() {
  release();
}

void WindowsSingleInstance::release() {
  if (released_.exchange(true))
    return;
  // Only the thread that created a window can destroy it, so the close is posted. WM_CLOSE then
  // leads to WM_DESTROY, which posts the quit message that ends message_loop and lets the join
  // return.
  if (HWND window = window_.load(); window != nullptr) {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  if (thread_.joinable())
    thread_.join();
  ::ReleaseMutex(mutex_);
  ::CloseHandle(mutex_);
}

}  // namespace zelmo::shell::host

#endif
