#include "port/win/port_changes.h"

#include <windows.h>

#include <dbt.h>

#include <future>
#include <thread>

namespace porttool::port::win {

namespace {

// The COM port device interface (ntddser.h's, which needs the driver kit's headers beside it).
constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

constexpr wchar_t kWindowClass[] = L"PorttoolPortChanges";

// Whether a device-change message tells of a port: one named in the broadcast, the COM port
// interface, or the device tree as a whole (sent after each of the others, and on its own by
// drivers that name nothing).
bool toldOfAPort(WPARAM what, LPARAM data) {
  if (what == DBT_DEVNODES_CHANGED) return true;
  if (what != DBT_DEVICEARRIVAL && what != DBT_DEVICEREMOVECOMPLETE) return false;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  return header && (header->dbch_devicetype == DBT_DEVTYP_PORT ||
                    header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_DEVICECHANGE:
      if (toldOfAPort(w, l))
        if (const auto event = reinterpret_cast<HANDLE>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
          ::SetEvent(event);
      return TRUE;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, w, l);
  }
}

}  // namespace

struct PortChanges::Listener {
  std::thread thread;
  std::promise<HWND> made;
  HWND window = nullptr;

  // The thread's: the window, its registration, its messages until it is closed.
  void run(HANDLE event) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = windowProc;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = kWindowClass;
    // Made once a process; a second listener finds it there.
    ::RegisterClassExW(&type);
    // Top-level, never shown: a message-only window gets no broadcasts. Where there is no
    // display to make one on (Wine without one), a message-only window still gets what it is
    // registered for.
    HWND w = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                               nullptr, type.hInstance, nullptr);
    if (!w)
      w = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            type.hInstance, nullptr);
    if (!w) {
      made.set_value(nullptr);
      return;
    }
    ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(event));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    const HDEVNOTIFY registration =
        ::RegisterDeviceNotificationW(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    made.set_value(w);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    if (registration) ::UnregisterDeviceNotification(registration);
  }
};

PortChanges::PortChanges() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  if (!event_) return;
  listener_ = std::make_unique<Listener>();
  Listener& l = *listener_;
  std::future<HWND> window = l.made.get_future();
  l.thread = std::thread([&l, e = event_] { l.run(e); });
  l.window = window.get();
}

PortChanges::~PortChanges() {
  if (listener_) {
    if (listener_->window) ::PostMessageW(listener_->window, WM_CLOSE, 0, 0);
    listener_->thread.join();
  }
  if (event_) ::CloseHandle(event_);
}

bool PortChanges::listening() const {
  return listener_ && listener_->window;
}

}  // namespace porttool::port::win
