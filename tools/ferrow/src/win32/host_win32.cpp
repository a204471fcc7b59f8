// On Windows COM n is the system's own device name; the serial library opens it as such.
#include <windows.h>

#include "host.h"

namespace ferrow_tool {

bool SetPortDevice(int port, const std::string& device, std::string* error) {
  // A serial server is reached through the serial library's TAMREL_COMn, as on POSIX.
  if (device.rfind("socket://", 0) == 0 || device.rfind("rfc2217://", 0) == 0) {
    const std::string variable = "TAMREL_COM" + std::to_string(port);
    SetEnvironmentVariableA(variable.c_str(), device.c_str());
    return true;
  }
  *error = "--device has no meaning on Windows, where COM" + std::to_string(port) +
           " is the device itself; use --port N alone (or --device socket://HOST:PORT or "
           "rfc2217://HOST:PORT for a serial server)";
  return false;
}

std::string PortDevice(int port) { return "COM" + std::to_string(port); }
std::string PortDescription(int port) { return PortDevice(port); }

std::string SystemErrorText(int32_t code) {
  char text[256];
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                              static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  // The system's texts end in a full stop and a line break; ours go inside a line.
  while (size > 0 && (text[size - 1] == '\r' || text[size - 1] == '\n' || text[size - 1] == ' ' ||
                      text[size - 1] == '.')) {
    --size;
  }
  if (size == 0) return "system error " + std::to_string(code);
  return std::string(text, size);
}

// Windows says "access denied" for a port that another program holds (see PortBusy).
bool PermissionDenied(int32_t) { return false; }
GroupAccess DeviceGroup(const std::string&, std::string*) { return GroupAccess::kUnknown; }

bool PortBusy(int32_t code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

std::string TemporaryDirectory() {
  char path[MAX_PATH + 1];
  DWORD size = GetTempPathA(sizeof path, path);
  return size > 0 && size < sizeof path ? std::string(path, size) : ".";
}

void SleepMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace ferrow_tool
