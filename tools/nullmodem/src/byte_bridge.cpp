#include "byte_bridge.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "line_shaper.h"
#include "sys_error.h"

namespace nullmodem {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFlowCapacity = 64 * 1024;
// A paced direction takes no more from its sender than a serial port's transmit queue would
// hold beyond the bytes on the line, so the sender feels the line's pace.
constexpr std::size_t kPacedBacklog = 4096;
// A paced direction is a serial line: it never holds its sender back because the far end does
// not read. Bytes due this long ago that the far end still does not take are lost, as a
// receiving port whose buffer is full loses them (an overrun).
constexpr std::int64_t kOverrunNs = 50'000'000;
// An end that keeps signalling hang-up without taking or giving bytes is left out of the poll
// set this long, so a closed peer cannot make the thread spin.
constexpr auto kHangupPause = std::chrono::milliseconds(10);

bool isSocket(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

std::int64_t nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// What a direction with options does to its bytes on their way.
struct Shaping {
  Shaping(const LineOptions& options, std::uint64_t seed, int direction)
      : line(options), faults(options, seed, direction), pacer(options) {}
  LineOptions line;
  FaultInjector faults;
  Pacer pacer;
};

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
  // Only for a direction with options: arrival time of each buffered byte (when timed).
  Shaping* shaping = nullptr;
  std::vector<std::int64_t> arrivals;
  std::size_t readLimit = kFlowCapacity;  // most bytes held at once

  bool timed() const { return shaping && shaping->line.timed(); }
  bool paced() const { return shaping && shaping->line.bitsPerSecond > 0; }
  std::uint64_t overruns = 0;
  bool wantsRead() const {
    return sourceOpen && sinkOpen && tail < buffer.size() && tail - head < readLimit;
  }
  bool wantsWrite(std::int64_t now) const {
    return sinkOpen && head < tail && (!timed() || arrivals[head] <= now);
  }
  // Nanoseconds until the first held byte is due, or -1 when none waits for its time.
  std::int64_t waitForArrival(std::int64_t now) const {
    if (!timed() || !sinkOpen || head >= tail || arrivals[head] <= now) return -1;
    return arrivals[head] - now;
  }
};

// Applies the direction's timing and faults to the `size` bytes just read at flow.tail;
// returns how many are kept (moved together at flow.tail).
std::size_t shape(Flow& flow, std::size_t size, std::int64_t now) {
  Shaping& shaping = *flow.shaping;
  const bool timed = shaping.line.timed();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // A lost byte still took its time on the line.
    std::int64_t arrival = timed ? shaping.pacer.arrival(now) : 0;
    unsigned char byte = flow.buffer[flow.tail + i];
    if (!shaping.faults.pass(&byte)) continue;
    flow.buffer[flow.tail + kept] = byte;
    if (timed) flow.arrivals[flow.tail + kept] = arrival;
    ++kept;
  }
  return kept;
}

// Reads what is waiting; returns true when bytes moved or the end changed state.
bool fill(Flow& flow, int direction, const LineTrace& trace, std::atomic<std::uint64_t>& count,
          Clock::time_point& pauseUntil) {
  const std::size_t room =
      std::min(flow.buffer.size() - flow.tail, flow.readLimit - (flow.tail - flow.head));
  ssize_t n = ::read(flow.from, flow.buffer.data() + flow.tail, room);
  if (n > 0) {
    if (trace) trace(direction, flow.buffer.data() + flow.tail, static_cast<std::size_t>(n));
    count += static_cast<std::uint64_t>(n);
    std::size_t kept = static_cast<std::size_t>(n);
    if (flow.shaping) kept = shape(flow, kept, nanoseconds(Clock::now()));
    flow.tail += kept;
    if (flow.head == flow.tail) flow.head = flow.tail = 0;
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
  if (flow.timed()) {
    // Only the bytes whose time has come.
    const std::int64_t now = nanoseconds(Clock::now());
    std::size_t due = 0;
    while (due < size && flow.arrivals[flow.head + due] <= now) ++due;
    if (due == 0) return false;
    size = due;
  }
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

// A paced flow whose far end has stopped taking bytes: drops those overdue by kOverrunNs.
void overrun(Flow& flow, std::int64_t now) {
  if (!flow.paced() || !flow.sinkOpen || flow.head >= flow.tail) return;
  if (flow.arrivals[flow.head] > now - kOverrunNs) return;
  drain(flow);  // the far end may have room after all
  while (flow.head < flow.tail && flow.arrivals[flow.head] <= now - kOverrunNs) {
    ++flow.head;
    ++flow.overruns;
  }
  if (flow.head == flow.tail) flow.head = flow.tail = 0;
}

void compact(Flow& flow) {
  if (flow.head > 0 && flow.tail == flow.buffer.size()) {
    std::memmove(flow.buffer.data(), flow.buffer.data() + flow.head, flow.tail - flow.head);
    if (flow.timed())
      std::memmove(flow.arrivals.data(), flow.arrivals.data() + flow.head,
                   (flow.tail - flow.head) * sizeof(std::int64_t));
    flow.tail -= flow.head;
    flow.head = 0;
  }
}

}  // namespace

ByteBridge::~ByteBridge() { stop(); }

bool ByteBridge::start(int first, int second, LineTrace trace, std::string* error,
                       const CableOptions& options) {
  stop();
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return failWithErrno(error, "eventfd");
  trace_ = std::move(trace);
  options_ = options;
  for (int direction = 0; direction < 2; ++direction) {
    forwarded_[direction] = 0;
    dropped_[direction] = 0;
    flipped_[direction] = 0;
    overruns_[direction] = 0;
  }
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

FaultCounts ByteBridge::faults(int direction) const {
  FaultCounts counts;
  counts.dropped = dropped_[direction & 1].load();
  counts.flipped = flipped_[direction & 1].load();
  counts.replaced = replaced_[direction & 1].load();
  counts.overruns = overruns_[direction & 1].load();
  return counts;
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

  std::unique_ptr<Shaping> shapings[2];
  for (int direction = 0; direction < 2; ++direction) {
    const LineOptions& line = options_.direction[direction];
    if (line.plain()) continue;
    shapings[direction].reset(new Shaping(line, options_.seed, direction));
    Flow& flow = flows[direction];
    flow.shaping = shapings[direction].get();
    if (line.timed()) {
      flow.arrivals.resize(kFlowCapacity);
      if (line.bitsPerSecond > 0)
        flow.readLimit =
            std::min(kFlowCapacity, kPacedBacklog + flow.shaping->pacer.bytesInFlight());
    }
  }

  for (;;) {
    pollfd fds[3] = {};
    fds[0] = {wake_, POLLIN, 0};
    std::int64_t timeoutNs = -1;
    const auto now = Clock::now();
    const std::int64_t nowNs = nanoseconds(now);
    for (int end = 0; end < 2; ++end) {
      // End `end` is the source of flow `end` and the sink of flow `1 - end`.
      short events = 0;
      if (flows[end].wantsRead()) events |= POLLIN;
      if (flows[1 - end].wantsWrite(nowNs)) events |= POLLOUT;
      fds[end + 1] = {ends[end], events, 0};
      if (events == 0 || now < pauseUntil[end]) {
        fds[end + 1].fd = -1;  // poll would report a hang-up here even with no events asked
        if (events != 0) timeoutNs = 10'000'000;
      }
      // A byte held for its arrival time wakes the thread when it is due; one that is due
      // but not taken, in time to count it overrun.
      std::int64_t wait = flows[end].waitForArrival(nowNs);
      if (flows[end].paced() && flows[end].wantsWrite(nowNs)) wait = kOverrunNs / 5;
      if (wait >= 0 && (timeoutNs < 0 || wait < timeoutNs)) timeoutNs = wait;
    }
    timespec timeout{static_cast<time_t>(timeoutNs / 1'000'000'000),
                     static_cast<long>(timeoutNs % 1'000'000'000)};
    if (::ppoll(fds, 3, timeoutNs < 0 ? nullptr : &timeout, nullptr) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;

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
    for (int direction = 0; direction < 2; ++direction) {
      if (!flows[direction].shaping) continue;
      overrun(flows[direction], nanoseconds(Clock::now()));
      compact(flows[direction]);  // a paced flow drains in small steps: keep room to read
      const FaultCounts& counts = flows[direction].shaping->faults.counts();
      dropped_[direction] = counts.dropped;
      flipped_[direction] = counts.flipped;
      replaced_[direction] = counts.replaced;
      overruns_[direction] = flows[direction].overruns;
    }
  }
}

}  // namespace nullmodem
