// The serial ports of a Linux machine, from sysfs: every /sys/class/tty entry with a device
// behind it (consoles and pseudo-terminals have none), except the 8250 driver's slots that
// found no UART (their "type" is 0). USB adapters add the vendor and product ids and the
// strings of the USB device the port belongs to. TAMREL_SYSFS_ROOT names another root
// instead of /sys, so that tests can describe any machine.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "port_enum.h"

namespace tamrel {
namespace ports {
namespace {

constexpr int kMaxPorts = kMostPorts;
constexpr int kNameSize = 40;

// The kernel's directory entry record for getdents64 (no libc allocation, unlike opendir).
struct DirectoryEntry {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

const char* SysfsRoot() {
  const char* root = getenv("TAMREL_SYSFS_ROOT");
  return root != nullptr && *root != '\0' ? root : "/sys";
}

// Copies text, cut to fit.
void Copy(char* out, size_t size, const char* text) {
  size_t i = 0;
  for (; i + 1 < size && text[i] != '\0'; ++i) out[i] = text[i];
  out[i] = '\0';
}

// dir/name into out; false when it does not fit.
bool JoinPath(char* out, size_t size, const char* dir, const char* name) {
  const int length = snprintf(out, size, "%s/%s", dir, name);
  return length >= 0 && static_cast<size_t>(length) < size;
}

// The first line of a small attribute file, without trailing white space.
bool ReadAttribute(const char* dir, const char* name, char* out, size_t size) {
  out[0] = '\0';
  char path[PATH_MAX];
  if (!JoinPath(path, sizeof path, dir, name)) return false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t count = read(fd, out, size - 1);
  close(fd);
  if (count < 0) {
    out[0] = '\0';
    return false;
  }
  out[count] = '\0';
  out[strcspn(out, "\n")] = '\0';
  for (size_t end = strlen(out); end > 0 && (out[end - 1] == ' ' || out[end - 1] == '\t');) {
    out[--end] = '\0';
  }
  return true;
}

bool IsEmptyUartSlot(const char* ttyDir) {
  char type[16];
  return ReadAttribute(ttyDir, "type", type, sizeof type) && strcmp(type, "0") == 0;
}

// Inserts name into the sorted table, dropping what does not fit (and saying so in *cut).
void InsertSorted(char (*names)[kNameSize], int* count, const char* name, bool* cut) {
  int at = *count;
  while (at > 0 && CompareNames(names[at - 1], name) > 0) --at;
  if (*count >= kMaxPorts) *cut = true;
  if (at >= kMaxPorts) return;
  const int last = *count < kMaxPorts ? *count : kMaxPorts - 1;
  for (int i = last; i > at; --i) memcpy(names[i], names[i - 1], kNameSize);
  Copy(names[at], kNameSize, name);
  if (*count < kMaxPorts) ++*count;
}

// The tty names that have a device, sorted; 0 or the errno of reading the class directory.
int CollectPortNames(const char* classDir, char (*names)[kNameSize], int* count, bool* cut) {
  const int fd = open(classDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  alignas(8) char chunk[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, chunk, sizeof chunk);
    if (got < 0) {
      const int error = errno;
      close(fd);
      return error;
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const DirectoryEntry* entry = reinterpret_cast<const DirectoryEntry*>(chunk + at);
      at += entry->length;
      const char* name = entry->name;
      if (name[0] == '.' || strlen(name) >= static_cast<size_t>(kNameSize)) continue;
      char ttyDir[PATH_MAX], device[PATH_MAX];
      struct stat info;
      if (!JoinPath(ttyDir, sizeof ttyDir, classDir, name) ||
          !JoinPath(device, sizeof device, ttyDir, "device") || stat(device, &info) != 0 ||
          IsEmptyUartSlot(ttyDir)) {
        continue;
      }
      InsertSorted(names, count, name, cut);
    }
  }
  close(fd);
  return 0;
}

// Cuts the last component off a path; false when nothing is left to cut.
bool ToParent(char* path) {
  char* slash = strrchr(path, '/');
  if (slash == nullptr || slash == path) return false;
  *slash = '\0';
  return true;
}

bool IsBelow(const char* path, const char* top) {
  const size_t length = strlen(top);
  return strncmp(path, top, length) == 0 && path[length] == '/';
}

// Fills the USB fields from the first USB device at or above the port's device.
bool ReadUsbDevice(const char* devicePath, const char* devicesRoot, PortInfo* port) {
  char dir[PATH_MAX];
  Copy(dir, sizeof dir, devicePath);
  do {
    if (ReadAttribute(dir, "idVendor", port->vendorId, sizeof port->vendorId)) {
      Copy(port->bus, sizeof port->bus, "usb");
      ReadAttribute(dir, "idProduct", port->productId, sizeof port->productId);
      ReadAttribute(dir, "manufacturer", port->manufacturer, sizeof port->manufacturer);
      ReadAttribute(dir, "product", port->product, sizeof port->product);
      ReadAttribute(dir, "serial", port->serialNumber, sizeof port->serialNumber);
      return true;
    }
  } while (ToParent(dir) && IsBelow(dir, devicesRoot));
  return false;
}

// The bus of the nearest device at or above the port's device that is not one of the
// serial core's own devices.
void ReadBus(const char* devicePath, const char* devicesRoot, PortInfo* port) {
  char dir[PATH_MAX];
  Copy(dir, sizeof dir, devicePath);
  do {
    char link[PATH_MAX], subsystem[PATH_MAX];
    if (JoinPath(link, sizeof link, dir, "subsystem") && realpath(link, subsystem) != nullptr) {
      const char* slash = strrchr(subsystem, '/');
      const char* name = slash != nullptr ? slash + 1 : subsystem;
      if (strcmp(name, "serial-base") != 0 && strcmp(name, "tty") != 0 &&
          strcmp(name, "usb-serial") != 0) {
        Copy(port->bus, sizeof port->bus, name);
        return;
      }
    }
  } while (ToParent(dir) && IsBelow(dir, devicesRoot));
}

// COMn is the device named by TAMREL_COMn, else /dev/ttyS<n-1>, as SioReset opens it.
void FindPortName(const char* device, PortInfo* port) {
  for (int number = 1; number <= 9; ++number) {
    char variable[16] = "TAMREL_COMn", fallback[16] = "/dev/ttySn";
    variable[10] = static_cast<char>('0' + number);
    fallback[9] = static_cast<char>('0' + number - 1);
    const char* mapped = getenv(variable);
    if (mapped == nullptr || *mapped == '\0') mapped = fallback;
    char resolved[PATH_MAX];
    if (strcmp(mapped, device) == 0 ||
        (realpath(mapped, resolved) != nullptr && strcmp(resolved, device) == 0)) {
      Copy(port->portName, sizeof port->portName, variable + 7);
      return;
    }
  }
}

}  // namespace

bool VisitPorts(PortVisitor visit, void* context, uint32_t* systemError, bool* cut) {
  *cut = false;
  const char* root = SysfsRoot();
  char classDir[PATH_MAX], devicesRoot[PATH_MAX], devices[PATH_MAX];
  if (!JoinPath(classDir, sizeof classDir, root, "class/tty") ||
      !JoinPath(devices, sizeof devices, root, "devices")) {
    *systemError = ENAMETOOLONG;
    return false;
  }
  if (realpath(devices, devicesRoot) == nullptr) devicesRoot[0] = '\0';  // walk up to /

  char names[kMaxPorts][kNameSize];
  int count = 0;
  const int error = CollectPortNames(classDir, names, &count, cut);
  if (error != 0) {
    *systemError = static_cast<uint32_t>(error);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    PortInfo port = {};
    Copy(port.device, sizeof port.device, "/dev/");
    Copy(port.device + 5, sizeof port.device - 5, names[i]);
    FindPortName(port.device, &port);
    char ttyDir[PATH_MAX], link[PATH_MAX], devicePath[PATH_MAX];
    if (JoinPath(ttyDir, sizeof ttyDir, classDir, names[i]) &&
        JoinPath(link, sizeof link, ttyDir, "device") && realpath(link, devicePath) != nullptr &&
        !ReadUsbDevice(devicePath, devicesRoot, &port)) {
      ReadBus(devicePath, devicesRoot, &port);
    }
    if (!visit(port, context)) break;
  }
  return true;
}

}  // namespace ports
}  // namespace tamrel
