#pragma once

// What Windows tells the windows that listen when a COM port comes or goes, told the same way:
// broadcast to every top-level window, and sent to the message-only windows of the port's
// listeners (port/win/port_changes.h), which Windows tells through their registration.
#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace porttool::testing {

// WM_DEVICECHANGE with `what` (DBT_DEVICEARRIVAL, ...) and a record of `deviceType`
// (DBT_DEVTYP_PORT naming `portName`, DBT_DEVTYP_VOLUME, ...); none for DBT_DEVNODES_CHANGED.
// Returns once every window has taken it.
inline void tellOfDeviceChange(WPARAM what, DWORD deviceType = DBT_DEVTYP_PORT,
                               const std::string& portName = "COM1") {
  // The record ends in the name, as long as it is.
  alignas(DEV_BROADCAST_PORT_A) char record[sizeof(DEV_BROADCAST_PORT_A) + 32] = {};
  auto* port = reinterpret_cast<DEV_BROADCAST_PORT_A*>(record);
  port->dbcp_size = sizeof record;
  port->dbcp_devicetype = deviceType;
  std::memcpy(record + offsetof(DEV_BROADCAST_PORT_A, dbcp_name), portName.data(),
              std::min<std::size_t>(portName.size(), 31));
  const LPARAM data = what == DBT_DEVNODES_CHANGED ? 0 : reinterpret_cast<LPARAM>(record);
  DWORD_PTR result = 0;
  ::SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, what, data, SMTO_ABORTIFHUNG, 2000,
                        &result);
  for (HWND w = nullptr;
       (w = ::FindWindowExW(HWND_MESSAGE, w, L"PorttoolPortChanges", nullptr)) != nullptr;)
    ::SendMessageTimeoutA(w, WM_DEVICECHANGE, what, data, SMTO_ABORTIFHUNG, 2000, &result);
}

}  // namespace porttool::testing
