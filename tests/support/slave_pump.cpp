/*
 * Copies bytes both ways between two terminal devices on a thread of its own. start opens a wake
 * pipe and both devices before it launches the thread; stop writes to the pipe, joins the thread
 * and then closes the descriptors.
 */
#include "slave_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

int openRaw(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios settings{};
  if (fd < 0 || tcgetattr(fd, &settings) != 0) {
    // The message is built before close, which could change errno.
    if (error) *error = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
  return fd;
}

// Writes all of data, waiting for room; false when the device refuses or we are told to stop.
bool writeAll(int fd, const unsigned char* data, ssize_t size, int wake) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n > 0) {
      data += n;
      size -= n;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // The wake pipe is watched here too, or a device that stays full would keep stop() waiting in
    // join.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (fds[1].revents) return false;
  }
  return true;
}

}  // namespace

SlavePump::~SlavePump() { stop(); }

bool SlavePump::start(const std::string& first, const std::string& second, std::string* error) {
  stop();
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  ends_[0] = openRaw(first, error);
  // The second device is not tried after a failure, so *error keeps the first one's message.
  ends_[1] = ends_[0] < 0 ? -1 : openRaw(second, error);
  if (ends_[1] < 0) {
    stop();
    return false;
  }
  thread_ = std::thread(&SlavePump::run, this);
  return true;
}

void SlavePump::stop() {
  if (thread_.joinable()) {
    // Nothing reads this byte, so the pipe stays readable and ends the thread whether it waits in
    // run or in writeAll.
    ssize_t n = ::write(wake_[1], "x", 1);
    (void)n;
    thread_.join();
  }
  // Closed after the join, as the thread uses these descriptors; the -1 makes a repeated stop
  // harmless.
  for (int* fd : {&ends_[0], &ends_[1], &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void SlavePump::run() {
  unsigned char buffer[4096];
  for (;;) {
    pollfd fds[3] = {{ends_[0], POLLIN, 0}, {ends_[1], POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[2].revents) return;
    for (int end = 0; end < 2; ++end) {
      if (!(fds[end].revents & POLLIN)) continue;
      ssize_t n = ::read(ends_[end], buffer, sizeof buffer);
      // 1 - end is the opposite device. While this write waits for room, the other direction waits
      // as well.
      if (n > 0 && !writeAll(ends_[1 - end], buffer, n, wake_[0])) return;
    }
  }
}

}  // namespace testsupport
