/*
 * Hands a visitor the ports from one shared list until kMostPorts are visited or the visitor
 * returns false, which still counts as success; a scripted failure visits none and returns false.
 */
#include "fake_port_list.h"

namespace fake {
PortList portList;
}  // namespace fake

namespace tamrel {
namespace ports {

bool VisitPorts(PortVisitor visit, void* context, uint32_t* systemError, bool* cut) {
  fake::portList.visited = 0;
  *cut = fake::portList.ports.size() > static_cast<std::size_t>(kMostPorts);
  if (fake::portList.failWith != 0) {
    *systemError = fake::portList.failWith;
    return false;
  }
  for (const PortInfo& port : fake::portList.ports) {
    if (fake::portList.visited == kMostPorts) break;
    // Counted before the visit, so the port at which the visitor stops is included.
    ++fake::portList.visited;
    if (!visit(port, context)) break;
  }
  return true;
}

}  // namespace ports
}  // namespace tamrel
