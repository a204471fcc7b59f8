// The terminal-device backend of the POSIX build: the communications operations over a
// device opened by name (termios, modem lines, the kernel's queues). The lines adopted from
// descriptors and the network lines sit beside it; comm_lines.cpp sends each handle to the
// backend that opened it.
#ifndef TAMREL_SERIAL_PLATFORM_POSIX_DEVICE_COMM_H
#define TAMREL_SERIAL_PLATFORM_POSIX_DEVICE_COMM_H

#include "comm.h"

namespace tamrel {
namespace comm {
namespace device {

// As in comm.h; CreateFileA takes a device path, already resolved from COMn.
Handle CreateFileA(const char* name, uint32_t access, uint32_t shareMode, uint32_t creation,
                   uint32_t flags);  // kInvalidHandle on failure
int32_t CloseHandle(Handle handle);
int32_t GetCommState(Handle handle, Dcb* block);
int32_t SetCommState(Handle handle, Dcb* block);
int32_t GetCommTimeouts(Handle handle, CommTimeouts* timeouts);
int32_t SetCommTimeouts(Handle handle, CommTimeouts* timeouts);
int32_t SetupComm(Handle handle, uint32_t inQueue, uint32_t outQueue);
int32_t EscapeCommFunction(Handle handle, uint32_t function);
int32_t ClearCommError(Handle handle, uint32_t* errors, ComStat* status);
int32_t SetCommMask(Handle handle, uint32_t mask);
int32_t ReadFile(Handle handle, void* buffer, uint32_t count, uint32_t* countRead);
int32_t WriteFile(Handle handle, const void* buffer, uint32_t count, uint32_t* countWritten);
int32_t PurgeComm(Handle handle, uint32_t flags);
int32_t SetCommBreak(Handle handle);
int32_t ClearCommBreak(Handle handle);
int32_t GetCommModemStatus(Handle handle, uint32_t* status);
int32_t WaitCommInput(Handle handle, uint32_t microseconds, uint32_t* ready);
int32_t WaitAnyCommInput(const Handle* handles, uint32_t count, uint32_t microseconds,
                         uint32_t* readyIndex);
int32_t ReadWaiting(Handle handle, void* buffer, uint32_t count, uint32_t* countRead);
uint32_t GetLastError();

}  // namespace device
}  // namespace comm
}  // namespace tamrel

#endif  // TAMREL_SERIAL_PLATFORM_POSIX_DEVICE_COMM_H
