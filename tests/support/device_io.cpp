/*
 * Opens a terminal device raw and moves bytes through its non-blocking descriptor, with poll
 * supplying the waits that write and read do not make.
 */
#include "device_io.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

int openDevice(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios settings{};
  if (fd >= 0 && tcgetattr(fd, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
  }
  return fd;
}

bool writeAll(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // The 5 s limit applies to this one wait for room, not to the whole write.
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, 5000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

Bytes readUpTo(int fd, std::size_t size, int quietMs) {
  Bytes result;
  unsigned char buffer[4096];
  while (result.size() < size) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, quietMs) <= 0) break;
    // A read takes what has come, up to 4096 bytes, so the result can exceed size: 10 wanted, 9
    // held and 20 read gives 29.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
      result.insert(result.end(), buffer, buffer + n);
    else if (n < 0 && errno != EAGAIN)
      break;
  }
  return result;
}

}  // namespace testsupport
