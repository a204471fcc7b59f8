// Serial servers on Windows, through Winsock: COMn is "socket://HOST:PORT" (raw TCP) or
// "rfc2217://HOST:PORT" (telnet with the COM-PORT-OPTION) when TAMREL_COMn says so; any other
// COM port is the system's own. The handles are records of a fixed table, at values no
// kernel handle of this process takes. Failures set the thread's last error (the Winsock
// code) and return 0, as the kernel's calls do.
#ifndef TAMREL_SERIAL_PLATFORM_WIN32_NETWORK_WIN32_H
#define TAMREL_SERIAL_PLATFORM_WIN32_NETWORK_WIN32_H

#include <stdint.h>

#include "comm.h"

namespace tamrel {
namespace network {

// The serial server COMn names ("COM1"), or nullptr when it is a COM port of the system.
const char* ServerOf(const char* name);
comm::Handle Open(const char* url);  // kInvalidHandle on failure
bool IsNetwork(comm::Handle handle);

int32_t Close(comm::Handle handle);
int32_t GetState(comm::Handle handle, comm::Dcb* block);
int32_t SetState(comm::Handle handle, comm::Dcb* block);
int32_t Escape(comm::Handle handle, uint32_t function);
int32_t Status(comm::Handle handle, uint32_t* errors, comm::ComStat* status);
int32_t Read(comm::Handle handle, void* buffer, uint32_t count, uint32_t* got);
int32_t Write(comm::Handle handle, const void* data, uint32_t count, uint32_t* written);
int32_t Purge(comm::Handle handle, uint32_t flags);
int32_t ModemStatus(comm::Handle handle, uint32_t* status);
int32_t Wait(comm::Handle handle, uint32_t microseconds, uint32_t* ready);

}  // namespace network
}  // namespace tamrel

#endif  // TAMREL_SERIAL_PLATFORM_WIN32_NETWORK_WIN32_H
