/*
 * Times bare exchanges over a virtual cable and subtracts what the bytes alone would take at the
 * line's rate. Both ends are opened in raw mode by this one thread, which plays sender and
 * answerer in turn. The median of the exchanges, less the computed wire time, is the line's own
 * share.
 */
#include "line_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "nullmodem/null_modem.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

int openRaw(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio{};
  if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
    // Raw mode switches off echo and line buffering. Otherwise the packet could be echoed to the
    // sender and counted as the answer, and reads would wait for a line end that a packet of x's
    // does not contain.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

bool writeAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      // Nothing could be written just now, or a signal came in between; wait up to 100 ms for room
      // and try the rest again.
      pollfd watch = {fd, POLLOUT, 0};
      poll(&watch, 1, 100);
    }
  }
  return true;
}

// Reads count bytes, waiting at most a few seconds in all.
bool readAll(int fd, std::size_t count) {
  char buffer[4096];
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (count > 0 && Clock::now() < end) {
    pollfd watch = {fd, POLLIN, 0};
    if (poll(&watch, 1, 100) <= 0) continue;
    // Asks for no more than is still missing, so bytes beyond count stay queued for the next call.
    // The contents are dropped; just their number matters.
    ssize_t n = read(fd, buffer, std::min(count, sizeof buffer));
    if (n > 0) count -= static_cast<std::size_t>(n);
  }
  return count == 0;
}

}  // namespace

bool probeExchange(const nullmodem::CableOptions& line, std::size_t packetBytes, int exchanges,
                   ExchangeCost* cost, std::string* error) {
  nullmodem::NullModem cable;
  if (!cable.start(line, error)) return false;
  const int sender = openRaw(cable.slavePath(0)), answerer = openRaw(cable.slavePath(1));
  bool ok = sender >= 0 && answerer >= 0;
  const std::vector<char> packet(packetBytes, 'x');
  const char answer = 6;
  std::vector<double> times;
  for (int i = 0; ok && i < exchanges; ++i) {
    const auto start = Clock::now();
    // Each step waits for the one before, so the answer leaves after the whole packet has arrived
    // and the two directions add up without overlapping.
    ok = writeAll(sender, packet.data(), packet.size()) && readAll(answerer, packet.size()) &&
         writeAll(answerer, &answer, 1) && readAll(sender, 1);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (sender >= 0) close(sender);
  if (answerer >= 0) close(answerer);
  if (!ok) {
    if (error) *error = "an exchange did not come through";
    return false;
  }
  // Only the middle element has to be in place, so a full sort is not needed. An even count takes
  // the upper of the two middle times.
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  const double bytesPerMs = line.direction[0].bitsPerSecond / 10.0 / 1000.0;
  // At 115200 bit/s a millisecond carries 11.52 bytes, so a packet of 1151 bytes and its answer
  // need 100 ms; a median of 103 ms leaves 3 ms extra. The answer is counted at direction 0's rate
  // as well.
  cost->wireMs = static_cast<double>(packetBytes + 1) / bytesPerMs;
  cost->extraMs = times[times.size() / 2] - cost->wireMs;
  return true;
}

}  // namespace bench
