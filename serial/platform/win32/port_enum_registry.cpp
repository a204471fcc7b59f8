// The serial ports of a Windows machine: the registry's list of COM ports, the values of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (name: the system's device, \Device\Serial0; data: the
// port, COM1). A machine without serial ports has no such key: an empty list.
#include <string.h>
#include <windows.h>

#include "port_enum.h"

namespace tamrel {
namespace ports {
namespace {

constexpr int kMaxPorts = kMostPorts;

struct RegistryPort {
  char device[kTextField];
  char port[kTextField];
};

void Copy(char* out, size_t size, const char* text) {
  size_t i = 0;
  for (; i + 1 < size && text[i] != '\0'; ++i) out[i] = text[i];
  out[i] = '\0';
}

bool IsComOneToNine(const char* name) {
  return strncmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9' && name[4] == '\0';
}

}  // namespace

bool VisitPorts(PortVisitor visit, void* context, uint32_t* systemError, bool* cut) {
  *cut = false;
  HKEY key;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                              KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) {
    *systemError = static_cast<uint32_t>(status);
    return false;
  }
  RegistryPort found[kMaxPorts];
  int count = 0;
  DWORD index = 0;
  for (; count < kMaxPorts; ++index) {
    RegistryPort& entry = found[count];
    DWORD nameSize = sizeof entry.device, dataSize = sizeof entry.port - 1, type = 0;
    status = RegEnumValueA(key, index, entry.device, &nameSize, nullptr, &type,
                           reinterpret_cast<BYTE*>(entry.port), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) continue;  // a name longer than any port's: not one
    if (status != ERROR_SUCCESS) {
      RegCloseKey(key);
      *systemError = static_cast<uint32_t>(status);
      return false;
    }
    if (type != REG_SZ) continue;
    entry.port[dataSize] = '\0';
    // Insert in order of the port names.
    RegistryPort taken = entry;
    int at = count;
    while (at > 0 && CompareNames(found[at - 1].port, taken.port) > 0) {
      found[at] = found[at - 1];
      --at;
    }
    found[at] = taken;
    ++count;
  }
  if (count == kMaxPorts) {
    // Any further value means ports beyond what the listing holds.
    char name[256];
    DWORD nameSize = sizeof name;
    status = RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    *cut = status != ERROR_NO_MORE_ITEMS;
  }
  RegCloseKey(key);
  for (int i = 0; i < count; ++i) {
    PortInfo port = {};
    Copy(port.device, sizeof port.device, found[i].port);
    if (IsComOneToNine(found[i].port)) Copy(port.portName, sizeof port.portName, found[i].port);
    Copy(port.bus, sizeof port.bus, found[i].device);
    if (!visit(port, context)) break;
  }
  return true;
}

}  // namespace ports
}  // namespace tamrel
