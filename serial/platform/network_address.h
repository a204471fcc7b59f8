// The HOST:PORT part of a network line's name (socket://HOST:PORT, rfc2217://HOST:PORT), split
// the same way on every platform before the system resolves it.
#ifndef TAMREL_SERIAL_PLATFORM_NETWORK_ADDRESS_H
#define TAMREL_SERIAL_PLATFORM_NETWORK_ADDRESS_H

#include <stddef.h>

namespace tamrel {

// HOST:PORT, with an IPv6 address in brackets ([::1]:2000). Copies the host and the port's
// digits into the buffers; false for anything else: no port, a port of 0 or above 65535, a
// part that does not fit its buffer.
bool SplitNetworkAddress(const char* address, char* host, size_t hostSize, char* port,
                         size_t portSize);

}  // namespace tamrel

#endif
