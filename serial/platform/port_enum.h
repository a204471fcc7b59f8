// The port-listing seam: what the system knows about its serial ports, one record per port.
// The POSIX backend reads sysfs, the Win32 backend the registry's list of COM ports; the unit
// tests link a fake list. SioListPorts (src/port_list.cpp) turns the records into text.
#ifndef TAMREL_SERIAL_PLATFORM_PORT_ENUM_H
#define TAMREL_SERIAL_PLATFORM_PORT_ENUM_H

#include <stdint.h>

namespace tamrel {
namespace ports {

constexpr int kTextField = 128;

// Every field is a NUL-terminated string, empty when unknown.
struct PortInfo {
  char device[kTextField];  // the path to open (/dev/ttyUSB0); on Windows the name (COM3)
  char portName[8];         // COM1..COM9 when SioReset opens this device as that port
  char bus[kTextField];     // usb, pci, pnp, platform, ...; on Windows the system's device name
  char vendorId[8];         // USB adapters: four hex digits
  char productId[8];
  char manufacturer[kTextField];
  char product[kTextField];
  char serialNumber[kTextField];
};

// Orders port names as people count them: runs of digits compare as numbers, so ttyS2 comes
// before ttyS10 and COM9 before COM10.
inline int CompareNames(const char* a, const char* b) {
  while (*a != '\0' && *b != '\0') {
    const bool digitA = *a >= '0' && *a <= '9', digitB = *b >= '0' && *b <= '9';
    if (digitA && digitB) {
      while (*a == '0') ++a;
      while (*b == '0') ++b;
      int lengthA = 0, lengthB = 0;
      while (a[lengthA] >= '0' && a[lengthA] <= '9') ++lengthA;
      while (b[lengthB] >= '0' && b[lengthB] <= '9') ++lengthB;
      if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
      for (int i = 0; i < lengthA; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      }
      a += lengthA;
      b += lengthB;
    } else {
      if (*a != *b) return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
      ++a;
      ++b;
    }
  }
  return *a == *b ? 0 : (*a == '\0' ? -1 : 1);
}

// Called once per port, in the order of the listing; returning false stops the listing.
using PortVisitor = bool (*)(const PortInfo& port, void* context);

// Visits the machine's serial ports. Returns true, or false with *systemError set to the
// system's error code when the list cannot be read at all. *cut is set when the machine has
// more ports than a listing holds (kMostPorts): the first ones were visited.
constexpr int kMostPorts = 64;
bool VisitPorts(PortVisitor visit, void* context, uint32_t* systemError, bool* cut);

}  // namespace ports
}  // namespace tamrel

#endif  // TAMREL_SERIAL_PLATFORM_PORT_ENUM_H
