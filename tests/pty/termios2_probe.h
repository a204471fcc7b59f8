// The output rate of a terminal as the kernel holds it, including rates without a B constant.
#ifndef TAMREL_TESTS_PTY_TERMIOS2_PROBE_H
#define TAMREL_TESTS_PTY_TERMIOS2_PROBE_H

#include <cstdint>
#include <vector>

uint32_t KernelOutputRate(int fd);
// The whole termios2 record as bytes, to compare settings exactly; empty for a non-terminal.
std::vector<uint8_t> KernelSettings(int fd);

#endif  // TAMREL_TESTS_PTY_TERMIOS2_PROBE_H
