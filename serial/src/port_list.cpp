// SioListPorts: the system's list of serial ports as text, one tab-separated line per port.
#include "port_enum.h"
#include "port_table.h"
#include "tamrel32.h"

namespace tamrel {
namespace {

// Appends to the caller's buffer, always leaving room for the final NUL; remembers when
// something did not fit.
struct ListingWriter {
  char* buffer;
  int32_t size;
  int32_t used = 0;
  int32_t lines = 0;
  bool overflow = false;

  void Put(char c) {
    if (used + 1 < size) {
      buffer[used++] = c;
    } else {
      overflow = true;
    }
  }
  // A field never contains the separators: tabs, line ends and other control characters
  // become spaces.
  void PutField(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      Put(c < 0x20 || c == 0x7f ? ' ' : *p);
    }
  }
};

bool WritePortLine(const ports::PortInfo& port, void* context) {
  ListingWriter& out = *static_cast<ListingWriter*>(context);
  const char* const fields[] = {port.device,    port.portName,     port.bus,     port.vendorId,
                                port.productId, port.manufacturer, port.product, port.serialNumber};
  bool first = true;
  for (const char* field : fields) {
    if (!first) out.Put('\t');
    out.PutField(field);
    first = false;
  }
  out.Put('\n');
  ++out.lines;
  return !out.overflow;
}

}  // namespace
}  // namespace tamrel

extern "C" {

int32_t TAMREL_CALL SioListPorts(char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return TAMREL_ERR_RANGE;
  tamrel::ListingWriter out{buffer, size};
  uint32_t systemError = 0;
  bool cut = false;
  if (!tamrel::ports::VisitPorts(tamrel::WritePortLine, &out, &systemError, &cut)) {
    buffer[0] = '\0';
    tamrel::library.LastSystemError = systemError;
    return TAMREL_ERR_SYSTEM;
  }
  if (out.overflow) {
    buffer[0] = '\0';
    return TAMREL_ERR_RANGE;
  }
  buffer[out.used] = '\0';
  return cut ? TAMREL_LIST_CUT : out.lines;
}

}  // extern "C"
