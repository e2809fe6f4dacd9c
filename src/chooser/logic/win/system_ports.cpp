// The ports as Windows lists them: SetupAPI for the device entries, the registry for the rest.
#include "chooser/windows_ports.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <string>

namespace porttool::chooser {

namespace {

// The COM port device interface (ntddser.h's, which needs the driver kit's headers beside it).
constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

// Reads one text value, or gives an empty string when it is missing, of another type or too long
// for the buffer. The registry doesn't promise a closing zero, so the length is limited by the
// size it reports as well as by the first zero.
std::string registryString(HKEY key, const char* value) {
  char data[256] = {};
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  if (::RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::string(data, strnlen(data, size));
}

// The size passed is one less than the zeroed buffer, so the text ends in a zero whatever the
// driver stored. A property that is missing or too long gives an empty string.
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  char data[256] = {};
  DWORD type = 0;
  if (!::SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type,
                                           reinterpret_cast<BYTE*>(data), sizeof data - 1, nullptr))
    return {};
  return data;
}

// Appends the present devices of one setup class or, with DIGCF_DEVICEINTERFACE in flags, of one
// device interface; the flag decides how guid is read.
void addDevices(const GUID& guid, DWORD flags, std::vector<WindowsPort>& out) {
  const HDEVINFO set = ::SetupDiGetClassDevsA(&guid, nullptr, nullptr, flags | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  // SetupAPI checks this size to know the structure's version; the enumeration fails without it.
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    WindowsPort port;
    // Failure here is INVALID_HANDLE_VALUE, not null. The port's name is kept in the device's own
    // hardware key, not among its properties.
    if (const HKEY key =
            ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        key != INVALID_HANDLE_VALUE) {
      port.portName = registryString(key, "PortName");
      ::RegCloseKey(key);
    }
    // An entry without a port name can't be opened by name, so its other texts aren't fetched.
    if (port.portName.empty()) continue;
    port.friendlyName = deviceProperty(set, device, SPDRP_FRIENDLYNAME);
    port.maker = deviceProperty(set, device, SPDRP_MFG);
    out.push_back(std::move(port));
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

class SystemPortLister : public PortLister {
 public:
  std::vector<WindowsPort> devices() const override {
    std::vector<WindowsPort> ports;
    // The class also covers printer ports, whose LPT names listPorts drops. A device found by both
    // searches is in the result twice, and listPorts merges the two.
    addDevices(GUID_DEVCLASS_PORTS, 0, ports);
    addDevices(kComPortInterface, DIGCF_DEVICEINTERFACE, ports);
    return ports;
  }

  std::vector<std::string> serialComm() const override {
    std::vector<std::string> names;
    HKEY key = nullptr;
    // The key can be absent on a machine with no serial port, which simply means an empty list.
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      // Both sizes are input and output: each call overwrites them with the lengths found, so they
      // are set afresh every round.
      DWORD nameSize = sizeof name;
      char data[256] = {};
      DWORD dataSize = sizeof data - 1;
      DWORD type = 0;
      if (::RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data),
                          &dataSize) != ERROR_SUCCESS)
        break;
      // The value's name is the driver's device name; the port name is in its data.
      if (type == REG_SZ) names.emplace_back(data, strnlen(data, dataSize));
    }
    ::RegCloseKey(key);
    return names;
  }
};

}  // namespace

std::unique_ptr<PortLister> systemPortLister() {
  return std::make_unique<SystemPortLister>();
}

}  // namespace porttool::chooser
