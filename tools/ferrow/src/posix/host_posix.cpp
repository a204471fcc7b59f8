// On POSIX systems the serial library finds COM n's device in $TAMREL_COMn, read at every
// open, with /dev/ttyS<n-1> as the default.
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "host.h"

namespace ferrow_tool {

namespace {

std::string DeviceVariable(int port) { return "TAMREL_COM" + std::to_string(port); }

}  // namespace

bool SetPortDevice(int port, const std::string& device, std::string* /*error*/) {
  setenv(DeviceVariable(port).c_str(), device.c_str(), 1);
  return true;
}

std::string PortDevice(int port) {
  const char* device = std::getenv(DeviceVariable(port).c_str());
  return device && *device ? std::string(device) : "/dev/ttyS" + std::to_string(port - 1);
}

std::string PortDescription(int port) {
  const char* device = std::getenv(DeviceVariable(port).c_str());
  if (device && *device) return device;  // the user's own name for it
  return "COM" + std::to_string(port) + " (" + PortDevice(port) + ")";
}

std::string SystemErrorText(int32_t code) {
  // The serial library's only source of this code: a telnet server that refused (or never
  // answered) the COM-PORT-OPTION.
  if (code == EPROTONOSUPPORT) {
    return std::string(std::strerror(code)) +
           ": the server does not speak RFC 2217 (socket:// reaches it as raw TCP)";
  }
  return std::strerror(code);
}

// The serial library reports an exclusive open that someone else holds as EBUSY.
bool PortBusy(int32_t code) { return code == EBUSY; }

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

void SleepMs(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ferrow_tool
