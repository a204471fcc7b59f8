#include "byte_bridge.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "sys_error.h"

namespace nullmodem {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFlowCapacity = 64 * 1024;
// An end that keeps signalling hang-up without taking or giving bytes is left out of the poll
// set this long, so a closed peer cannot make the thread spin.
constexpr auto kHangupPause = std::chrono::milliseconds(10);

bool isSocket(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// Bytes on their way from one descriptor to the other.
struct Flow {
  int from = -1;
  int to = -1;
  bool toSocket = false;
  bool sourceOpen = true;
  bool sinkOpen = true;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kFlowCapacity);
  std::size_t head = 0;  // first byte not yet written
  std::size_t tail = 0;  // end of the bytes read

  bool wantsRead() const { return sourceOpen && sinkOpen && tail < buffer.size(); }
  bool wantsWrite() const { return sinkOpen && head < tail; }
};

// Reads what is waiting; returns true when bytes moved or the end changed state.
bool fill(Flow& flow, int direction, const LineTrace& trace, std::atomic<std::uint64_t>& count,
          Clock::time_point& pauseUntil) {
  ssize_t n = ::read(flow.from, flow.buffer.data() + flow.tail, flow.buffer.size() - flow.tail);
  if (n > 0) {
    if (trace) trace(direction, flow.buffer.data() + flow.tail, static_cast<std::size_t>(n));
    flow.tail += static_cast<std::size_t>(n);
    count += static_cast<std::uint64_t>(n);
    return true;
  }
  if (n == 0) {
    flow.sourceOpen = false;  // end of file: the program on that end has gone
    return true;
  }
  if (errno == EAGAIN || errno == EINTR) return false;
  if (errno == EIO) {
    // A pseudo-terminal master whose slave nobody holds; it may be opened again.
    pauseUntil = Clock::now() + kHangupPause;
    return false;
  }
  flow.sourceOpen = false;
  return true;
}

bool drain(Flow& flow) {
  const void* data = flow.buffer.data() + flow.head;
  std::size_t size = flow.tail - flow.head;
  ssize_t n =
      flow.toSocket ? ::send(flow.to, data, size, MSG_NOSIGNAL) : ::write(flow.to, data, size);
  if (n > 0) {
    flow.head += static_cast<std::size_t>(n);
    if (flow.head == flow.tail) flow.head = flow.tail = 0;
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  flow.sinkOpen = false;  // nobody will ever read these bytes
  flow.head = flow.tail = 0;
  return true;
}

void compact(Flow& flow) {
  if (flow.head > 0 && flow.tail == flow.buffer.size()) {
    std::memmove(flow.buffer.data(), flow.buffer.data() + flow.head, flow.tail - flow.head);
    flow.tail -= flow.head;
    flow.head = 0;
  }
}

}  // namespace

ByteBridge::~ByteBridge() { stop(); }

bool ByteBridge::start(int first, int second, LineTrace trace, std::string* error) {
  stop();
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return failWithErrno(error, "eventfd");
  trace_ = std::move(trace);
  forwarded_[0] = 0;
  forwarded_[1] = 0;
  thread_ = std::thread(&ByteBridge::run, this, first, second);
  return true;
}

void ByteBridge::stop() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    ssize_t written = ::write(wake_, &one, sizeof one);
    (void)written;  // an eventfd write of 1 cannot fail short of overflow
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

void ByteBridge::run(int first, int second) {
  Flow flows[2];
  flows[0].from = first;
  flows[0].to = second;
  flows[1].from = second;
  flows[1].to = first;
  flows[0].toSocket = isSocket(second);
  flows[1].toSocket = isSocket(first);
  const int ends[2] = {first, second};
  Clock::time_point pauseUntil[2] = {};

  for (;;) {
    pollfd fds[3] = {};
    fds[0] = {wake_, POLLIN, 0};
    int timeoutMs = -1;
    const auto now = Clock::now();
    for (int end = 0; end < 2; ++end) {
      // End `end` is the source of flow `end` and the sink of flow `1 - end`.
      short events = 0;
      if (flows[end].wantsRead()) events |= POLLIN;
      if (flows[1 - end].wantsWrite()) events |= POLLOUT;
      fds[end + 1] = {ends[end], events, 0};
      if (events == 0 || now < pauseUntil[end]) {
        fds[end + 1].fd = -1;  // poll would report a hang-up here even with no events asked
        if (events != 0) timeoutMs = 10;
      }
    }
    if (::poll(fds, 3, timeoutMs) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;

    for (int end = 0; end < 2; ++end) {
      const short revents = fds[end + 1].revents;
      if (revents == 0) continue;
      bool moved = false;
      if ((fds[end + 1].events & POLLIN) && (revents & (POLLIN | POLLHUP | POLLERR)))
        moved |= fill(flows[end], end, trace_, forwarded_[end], pauseUntil[end]);
      if ((fds[end + 1].events & POLLOUT) && (revents & (POLLOUT | POLLHUP | POLLERR)))
        moved |= drain(flows[1 - end]);
      if (!moved && (revents & (POLLHUP | POLLERR | POLLNVAL)))
        pauseUntil[end] = Clock::now() + kHangupPause;
      compact(flows[end]);
    }
  }
}

}  // namespace nullmodem
