// Raw byte I/O on a serial device end, for tests that play the far side themselves.
#ifndef FERROW_TESTS_DEVICE_IO_H
#define FERROW_TESTS_DEVICE_IO_H

#include <cstddef>
#include <string>

#include "test_files.h"

namespace testsupport {

// Opens a device the way the serial library does: raw, non-blocking, not the controlling tty.
int openDevice(const std::string& path);
// Writes every byte, waiting while the device is full; false on an error or a long stall.
bool writeAll(int fd, const Bytes& data);
// Reads until `size` bytes came or nothing arrived for `quietMs`.
Bytes readUpTo(int fd, std::size_t size, int quietMs = 3000);

}  // namespace testsupport

#endif
