// The output rate of a terminal as the kernel holds it, including rates without a B constant.
#ifndef TAMREL_TESTS_PTY_TERMIOS2_PROBE_H
#define TAMREL_TESTS_PTY_TERMIOS2_PROBE_H

#include <cstdint>

uint32_t KernelOutputRate(int fd);

#endif  // TAMREL_TESTS_PTY_TERMIOS2_PROBE_H
