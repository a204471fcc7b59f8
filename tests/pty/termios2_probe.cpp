// Kept apart: <asm/termbits.h> cannot share a translation unit with <termios.h>.
#include "termios2_probe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

uint32_t KernelOutputRate(int fd) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

std::vector<uint8_t> KernelSettings(int fd) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return {};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&tio);
  return std::vector<uint8_t>(bytes, bytes + sizeof tio);
}
