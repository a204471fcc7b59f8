// The port-listing seam for the unit tests: the ports a test puts here, or a failure.
#ifndef TAMREL_TESTS_UNIT_SERIAL_FAKE_PORT_LIST_H
#define TAMREL_TESTS_UNIT_SERIAL_FAKE_PORT_LIST_H

#include <stdint.h>

#include <vector>

#include "port_enum.h"

namespace fake {

struct PortList {
  std::vector<tamrel::ports::PortInfo> ports;
  uint32_t failWith = 0;  // when not 0, the listing fails with this system error
  int visited = 0;        // ports handed out by the last listing
};

extern PortList portList;

}  // namespace fake

#endif
