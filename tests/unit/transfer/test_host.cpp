/*
 * Simulates the clock, the serial line and the files that a driver under test works against, all
 * in memory. Waits, and writes on a stalled line, move the shared clock at once; each such move
 * delivers the timed arrivals now due and then runs the scripted peer, which can queue answers in
 * `incoming`. Reads give a pushed-back byte first, then what `incoming` holds, while sent bytes
 * are recorded in `sent` and passed to a connected partner. File handles hold only a name, a
 * position and a writable flag; the bytes stay in `files`, so a test sees a write as soon as it
 * returns.
 */
#include "test_host.h"

#include <algorithm>
#include <cstring>

namespace ferrow_test {

TestHost::TestHost(std::shared_ptr<VirtualClock> clock) : clock_(std::move(clock)) {}

uint32_t TestHost::Tick() {
  // The hook runs before the delivery and the reading, so a clock change or arrival it makes
  // already counts for this tick.
  if (onTick) onTick();
  Deliver();
  return clock_->now;
}

void TestHost::Sleep(uint32_t ms) {
  clock_->now += ms;
  Deliver();
  RunPeer();
}

void TestHost::AwaitInput(int32_t port, uint32_t microseconds) {
  ports.insert(port);
  ++awaitCalls;
  if (!wakesOnInput) {
    Advance(microseconds);
    // Without wake-up the whole pause passes in one move, even if a byte falls due in the middle
    // of it.
    return;
  }
  // Millisecond by millisecond until something arrives or the time is up.
  for (uint32_t left = microseconds; pushedBack == 0 && incoming.empty() && left > 0;) {
    uint32_t step = left < 1000 ? left : 1000;
    if (peerIdleWhileWaiting && step == 1000) {
      // As many whole milliseconds at once as pass before the next arrival is delivered.
      uint32_t whole = left / 1000;
      if (!timed_.empty()) {
        // The signed difference stays right across the tick's wrap. At 5000 with an arrival due at
        // 5030 and 275000 us left, `first` is 30, so one 30 ms step ends the wait at 5030. An
        // arrival already due still costs one step of 1 ms, because the delivery happens in
        // Advance.
        const int32_t untilArrival = static_cast<int32_t>(timed_.begin()->first - clock_->now);
        const uint32_t first = untilArrival < 1 ? 1u : static_cast<uint32_t>(untilArrival);
        if (first < whole) whole = first;
      }
      step = whole * 1000;
    }
    left -= step;
    Advance(step);
  }
}

void TestHost::Advance(uint32_t microseconds) {
  // Fractions of a tick carry over: 900 us held plus a pause of 125 us gives 1025, so the tick
  // moves by one and 25 us remain.
  clock_->micros += microseconds;
  clock_->now += clock_->micros / 1000;
  clock_->micros %= 1000;
  Deliver();
  RunPeer();
}

// Arrivals for the same tick keep the order of the calls, as a multimap keeps equal keys in
// insertion order.
void TestHost::ArriveAt(uint32_t tick, const Bytes& bytes) { timed_.emplace(tick, bytes); }

void TestHost::Deliver() {
  while (!timed_.empty() && static_cast<int32_t>(clock_->now - timed_.begin()->first) >= 0) {
    const Bytes& bytes = timed_.begin()->second;
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    // Erased only after the copy, since `bytes` refers into this entry.
    timed_.erase(timed_.begin());
  }
}

void TestHost::RunPeer() {
  // A peer may itself send or move the clock, which leads back here; the flag keeps it from being
  // entered again.
  if (!peer || inPeer_) return;
  inPeer_ = true;
  peer(*this);
  inPeer_ = false;
}

// The clocks are not joined here: hosts that should share time must be constructed with the same
// one. Each keeps a plain pointer to the other, so both must live as long as either sends.
void TestHost::Connect(TestHost& a, TestHost& b) {
  a.partner_ = &b;
  b.partner_ = &a;
}

int32_t TestHost::SioGetc(int32_t port) {
  ports.insert(port);
  ++getcCalls;
  if (getcError != 0) return getcError;
  if (pushedBack != 0) {
    uint8_t byte = pushedBack;
    pushedBack = 0;
    return byte;
  }
  Deliver();
  // A peer gets a chance to answer even when the clock has not moved since the last send.
  if (incoming.empty()) RunPeer();
  if (incoming.empty()) return -100;
  uint8_t byte = incoming.front();
  incoming.pop_front();
  return byte;
}

int32_t TestHost::SioGets(int32_t port, uint8_t* bytes, int32_t count) {
  ports.insert(port);
  ++getsCalls;
  if (getcError != 0) return getcError;
  // A pushed-back byte is returned alone, even when more bytes wait behind it. An empty line gives
  // 0 here, not the -100 of SioGetc.
  if (pushedBack != 0) {
    bytes[0] = pushedBack;
    pushedBack = 0;
    return 1;
  }
  Deliver();
  if (incoming.empty()) RunPeer();
  int32_t taken = 0;
  for (; taken < count && !incoming.empty(); ++taken) {
    bytes[taken] = incoming.front();
    incoming.pop_front();
  }
  return taken;
}

// The serial library's write time-out, and its code.
constexpr uint32_t kWriteTimeoutMs = 250;
constexpr int32_t kWriteTimedOut = -102;

bool TestHost::WaitForTheLine() {
  if (stallNextWrite) {
    stallNextWrite = false;
    Sleep(kWriteTimeoutMs);
  }
  // With stallUntil 1300 and a write at 1000, the wait ends at 1250 and the write times out; the
  // next one waits until 1500 and goes through.
  if (!Stalled()) return true;
  Sleep(kWriteTimeoutMs);
  if (!Stalled()) return true;
  ++writeTimeouts;
  return false;
}

int32_t TestHost::SioPutc(int32_t port, int32_t byte) {
  ports.insert(port);
  if (!WaitForTheLine()) return kWriteTimedOut;
  // The count-down holds putcError back until it reaches 0. With 3, two calls succeed and the
  // third fails; later calls fail too while putcError stays set.
  if (putcFailAt > 0 && --putcFailAt == 0) return putcError;
  if (putcFailAt == 0 && putcError != 0) return putcError;
  uint8_t b = static_cast<uint8_t>(byte & 0xFF);
  sent.push_back(b);
  if (partner_ != nullptr) partner_->incoming.push_back(b);
  RunPeer();
  return 0;
}

int32_t TestHost::SioPuts(int32_t port, const uint8_t* bytes, int32_t count) {
  ++putsCalls;
  putsSizes.push_back(count);
  if (!WaitForTheLine()) return kWriteTimedOut;
  if (putsTakeAtMost > 0 && count > putsTakeAtMost) count = putsTakeAtMost;
  for (int32_t i = 0; i < count; ++i) {
    int32_t result = SioPutc(port, bytes[i]);
    // With stallAfterSent 100 and a first block of 133 bytes, the 101st byte times out and 100 is
    // returned. Any other failure returns its code, though the bytes before it stay in `sent`.
    if (result == kWriteTimedOut && i > 0) return i;
    if (result < 0) return result;
  }
  return count;
}

int32_t TestHost::SioRxClear(int32_t port) {
  ports.insert(port);
  ++rxClearCalls;
  pushedBack = 0;
  // Arrivals already due are delivered first so that they are cleared too; later ones stay
  // scheduled.
  Deliver();
  incoming.clear();
  return 0;
}

int32_t TestHost::SioUnGetc(int32_t port, int32_t byte) {
  ports.insert(port);
  ++ungetcCalls;
  pushedBack = static_cast<uint8_t>(byte & 0xFF);
  return 0;
}

int32_t TestHost::OpenRead(const char* name) {
  if (openFails.count(name) != 0 || files.count(name) == 0) return -1;
  // Handle numbers are not reused, and directories draw from the same counter, so a closed handle
  // cannot come to mean another file.
  int32_t handle = nextHandle_++;
  handles_[handle] = Handle{name, 0, false};
  return handle;
}

int64_t TestHost::Seek(int32_t handle, int64_t offset, ferrow::SeekOrigin origin) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return -1;
  // The fake length affects only seeks from the end; Read still goes by the real data and gives 0
  // bytes beyond it.
  auto fake = fakeSize.find(it->second.name);
  int64_t size = fake != fakeSize.end() ? fake->second
                                        : static_cast<int64_t>(files[it->second.name].data.size());
  int64_t base = origin == ferrow::SeekOrigin::kBegin ? 0
                 : origin == ferrow::SeekOrigin::kEnd ? size
                                                      : it->second.position;
  if (base + offset < 0) return -1;
  it->second.position = base + offset;
  return it->second.position;
}

int32_t TestHost::Read(int32_t handle, void* buffer, int32_t count) {
  auto it = handles_.find(handle);
  if (it == handles_.end() || readsFail) return -1;
  const Bytes& data = files[it->second.name].data;
  // The position may lie past the end, which counts as nothing available. With 10 bytes, position
  // 8 and a count of 128, 2 bytes are read.
  int64_t available = std::max<int64_t>(0, static_cast<int64_t>(data.size()) - it->second.position);
  int32_t n = static_cast<int32_t>(std::min<int64_t>(available, count));
  if (n > 0) std::memcpy(buffer, data.data() + it->second.position, static_cast<size_t>(n));
  it->second.position += n;
  return n;
}

int32_t TestHost::Create(const char* name) {
  if (createFails.count(name) != 0) return -1;
  files[name].data.clear();
  created.push_back(name);
  int32_t handle = nextHandle_++;
  handles_[handle] = Handle{name, 0, true};
  return handle;
}

int32_t TestHost::OpenDirectory(const char* path) {
  if (directories.count(path) == 0) return -1;
  int32_t handle = nextHandle_++;
  openDirectories[handle] = path;
  return handle;
}

void TestHost::CloseDirectory(int32_t directory) { openDirectories.erase(directory); }

std::string TestHost::InDirectory(int32_t directory, const char* name) const {
  if (directory < 0 || name[0] == '/') return name;
  auto open = openDirectories.find(directory);
  return open == openDirectories.end() ? std::string() : open->second + "/" + name;
}

int32_t TestHost::OpenReadIn(int32_t directory, const char* name) {
  const std::string path = InDirectory(directory, name);
  return path.empty() ? -1 : OpenRead(path.c_str());
}

int32_t TestHost::CreateIn(int32_t directory, const char* name) {
  const std::string path = InDirectory(directory, name);
  return path.empty() ? -1 : Create(path.c_str());
}

int32_t TestHost::Write(int32_t handle, const void* buffer, int32_t count) {
  auto it = handles_.find(handle);
  if (it == handles_.end() || !it->second.writable || writesFail) return -1;
  int32_t n = count;
  // The capacity is shared by all files of this host. With 1000 allowed and 900 written, a write
  // of 128 takes 100 and the next takes 0; a short count, not -1, signals the full disk.
  if (writeCapacity >= 0)
    n = static_cast<int32_t>(std::min<int64_t>(count, writeCapacity - written_));
  if (n < 0) n = 0;
  Bytes& data = files[it->second.name].data;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  // Bytes are added at the end whatever the handle's position, so a Seek does not change where
  // they land.
  data.insert(data.end(), bytes, bytes + n);
  written_ += n;
  return n;
}

void TestHost::Close(int32_t handle) { handles_.erase(handle); }

int32_t TestHost::OpenHeld(int32_t directory, const char* relative) {
  return OpenReadIn(directory, relative);
}

bool TestHost::MoveHere(int32_t directory, const char* from, const char* to) {
  const std::string path = InDirectory(directory, from), name = InDirectory(directory, to);
  // An existing target is never overwritten.
  if (movesFail || files.count(path) == 0 || files.count(name) != 0) return false;
  files[name] = files[path];
  files.erase(path);
  moved.push_back(std::string(path) + ">" + name);
  return true;
}

int32_t TestHost::OpenToContinue(int32_t directory, const char* relative, int64_t length) {
  const std::string name = InDirectory(directory, relative);
  auto file = files.find(name);
  if (file == files.end() || length < 0 || static_cast<int64_t>(file->second.data.size()) < length)
    return -1;
  // A file of 300 bytes continued at 256 loses its last 44, so the next write lands at 256. A
  // shorter file was refused above rather than padded.
  file->second.data.resize(static_cast<size_t>(length));
  int32_t handle = nextHandle_++;
  handles_[handle] = Handle{name, length, true};
  return handle;
}

bool TestHost::FileStamp(int32_t handle, int64_t* mtime, uint32_t* mode) {
  auto open = handles_.find(handle);
  if (open == handles_.end()) return false;
  auto stamp = stamps.find(open->second.name);
  if (stamp == stamps.end()) return false;
  *mtime = stamp->second.mtime;
  *mode = stamp->second.mode;
  return true;
}

bool TestHost::SetFileTime(int32_t handle, int64_t mtime) {
  auto it = handles_.find(handle);
  if (it == handles_.end() || !it->second.writable) return false;
  // Kept apart from `stamps`, so FileStamp does not report a time set here.
  mtimes[it->second.name] = mtime;
  return true;
}

bool TestHost::SetFilePermissions(int32_t handle, uint32_t mode) {
  auto it = handles_.find(handle);
  if (it == handles_.end() || !it->second.writable) return false;
  permissions[it->second.name] = mode;
  return true;
}

std::string TestHost::Contents(const std::string& name) const {
  auto it = files.find(name);
  // A missing file looks like an empty one; `files` tells them apart.
  if (it == files.end()) return {};
  return std::string(it->second.data.begin(), it->second.data.end());
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace ferrow_test
