// On POSIX systems the serial library finds COM n's device in $TAMREL_COMn, read at every
// open, with /dev/ttyS<n-1> as the default.
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool PermissionDenied(int32_t code) { return code == EACCES || code == EPERM; }

GroupAccess DeviceGroup(const std::string& device, std::string* group) {
  struct stat info;
  if (stat(device.c_str(), &info) != 0) return GroupAccess::kUnknown;
  const struct group* entry = getgrgid(info.st_gid);
  *group = entry ? entry->gr_name : std::to_string(info.st_gid);
  // This process's groups are those of the login; the user's list may have grown since.
  bool now = getegid() == info.st_gid;
  gid_t groups[256];
  int count = getgroups(256, groups);
  for (int i = 0; i < count; ++i) now = now || groups[i] == info.st_gid;
  if (now) return GroupAccess::kInGroup;
  const struct passwd* user = getpwuid(geteuid());
  if (user && entry) {
    if (user->pw_gid == info.st_gid) return GroupAccess::kJoinedSinceLogin;
    for (char** name = entry->gr_mem; *name; ++name) {
      if (std::strcmp(*name, user->pw_name) == 0) return GroupAccess::kJoinedSinceLogin;
    }
  }
  return GroupAccess::kNotInGroup;
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

void SleepMs(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ferrow_tool
