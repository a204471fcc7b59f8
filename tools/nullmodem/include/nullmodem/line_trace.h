// Optional observer of the bytes a relay carries, for tests and diagnostics.
#ifndef NULLMODEM_LINE_TRACE_H
#define NULLMODEM_LINE_TRACE_H

#include <cstddef>
#include <functional>

namespace nullmodem {

// Called on the relay thread for every chunk read, before it is passed on. direction is 0 or
// 1 as the owning class defines it. Must be quick and must not call back into the relay.
using LineTrace = std::function<void(int direction, const unsigned char* data, std::size_t size)>;

}  // namespace nullmodem

#endif
