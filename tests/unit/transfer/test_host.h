// A host for the driver's unit tests: a virtual clock (a wait advances it at once), an
// in-memory serial line with a scripted peer or a second driver on the other end, and
// in-memory files with failures on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host.h"

namespace ferrow_test {

using Bytes = std::vector<uint8_t>;

// One clock shared by everything in a test; nothing ever sleeps for real.
struct VirtualClock {
  uint32_t now = 0;
  uint32_t micros = 0;  // pauses shorter than a tick add up here until they make one
};

struct TestFile {
  Bytes data;
};

class TestHost final : public ferrow::Host {
 public:
  explicit TestHost(std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>());

  // --- the seam ---
  uint32_t Tick() override;
  void Sleep(uint32_t ms) override;
  bool WakesOnInput() override { return wakesOnInput; }
  void AwaitInput(int32_t port, uint32_t microseconds) override;
  int32_t OpenRead(const char* name) override;
  int64_t Seek(int32_t handle, int64_t offset, ferrow::SeekOrigin origin) override;
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  int32_t Create(const char* name) override;
  // Directories are names in `directories`; a file in one is the key "DIR/NAME" of `files`.
  int32_t OpenDirectory(const char* path) override;
  void CloseDirectory(int32_t directory) override;
  int32_t OpenReadIn(int32_t directory, const char* name) override;
  int32_t CreateIn(int32_t directory, const char* name) override;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;
  void Close(int32_t handle) override;
  bool SetFileTime(int32_t handle, int64_t mtime) override;
  bool FileStamp(int32_t handle, int64_t* mtime, uint32_t* mode) override;
  bool SetFilePermissions(int32_t handle, uint32_t mode) override;
  // Held parts: any name in `files` (a path is just a longer name), so "held/x.partial"
  // stands for a file of the directory "held".
  int32_t OpenHeld(int32_t directory, const char* path) override;
  bool MoveHere(int32_t directory, const char* path, const char* name) override;
  int32_t OpenToContinue(int32_t directory, const char* name, int64_t length) override;
  int32_t SioGetc(int32_t port) override;
  // What has arrived, as the serial library's block read gives it.
  int32_t SioGets(int32_t port, uint8_t* bytes, int32_t count) override;
  int32_t SioPutc(int32_t port, int32_t byte) override;
  // Byte by byte as SioPutc, failures included; a failure ends the block at that byte. A
  // time-out after some of the bytes returns their count.
  int32_t SioPuts(int32_t port, const uint8_t* bytes, int32_t count) override;
  int32_t SioRxClear(int32_t port) override;
  int32_t SioUnGetc(int32_t port, int32_t byte) override;

  // --- the clock ---
  uint32_t now() const { return clock_->now; }
  void SetNow(uint32_t t) { clock_->now = t; }
  std::shared_ptr<VirtualClock> clock() const { return clock_; }

  // --- the line, as the driver sees it ---
  // Bytes that have arrived and wait to be read.
  std::deque<uint8_t> incoming;
  // Every byte the driver sent, in order.
  Bytes sent;
  // Bytes that arrive once the clock reaches the given tick.
  void ArriveAt(uint32_t tick, const Bytes& bytes);
  void Arrive(const Bytes& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }
  // Called after every byte the driver sends and every time the clock moves: the
  // scripted peer looks at `sent` and the time and queues its answers.
  std::function<void(TestHost&)> peer;
  // Called at every reading of the tick; lets a test watch the driver between its steps.
  std::function<void()> onTick;
  // Joins two hosts into a null-modem: what one sends arrives at the other.
  static void Connect(TestHost& a, TestHost& b);

  // As a POSIX host: a wait ends in the millisecond a byte arrives. Otherwise a wait is a
  // plain pause, as on Windows.
  bool wakesOnInput = false;
  int awaitCalls = 0;
  // Set when the peer adds nothing while this host waits (it reacts only to what this host
  // sends, and every later arrival is already scheduled): a wait then moves the clock
  // straight to the next arrival instead of millisecond by millisecond. The ticks at which
  // bytes arrive are the same; the peer is merely asked less often.
  bool peerIdleWhileWaiting = false;

  // Failures: when set (non-zero), every call of that kind returns the code.
  int32_t getcError = 0;
  int32_t putcError = 0;
  // The n-th SioPutc from now (1 = the next) fails with putcError; 0 = as putcError says.
  int putcFailAt = 0;
  // A line that takes nothing (the far end holds it with XOFF, or reads nothing) until the
  // clock reaches stallUntil (0: no stall), or for ever: each write waits 250 ms as the
  // serial library's does and returns the time-out code (-102) when the line is still
  // stalled then.
  uint32_t stallUntil = 0;
  bool stallForever = false;
  // The next write waits one such time-out for room (a full line that drains), then goes.
  bool stallNextWrite = false;
  // The line stalls for ever once this many bytes have been sent (0: never), also in the
  // middle of a write: that write then returns the bytes the line took, as the serial
  // library's does at its time-out.
  size_t stallAfterSent = 0;
  bool Stalled() const {
    return stallForever || (stallAfterSent != 0 && sent.size() >= stallAfterSent) ||
           (stallUntil != 0 && static_cast<int32_t>(clock_->now - stallUntil) < 0);
  }
  // Most bytes one SioPuts takes (0: all), as a slow line's write returns after a part.
  int32_t putsTakeAtMost = 0;
  int writeTimeouts = 0;  // writes that took nothing

  // Counters of calls the tests look at, and the ports the serial calls named.
  std::set<int32_t> ports;
  int getcCalls = 0;
  int getsCalls = 0;
  int putsCalls = 0;
  std::vector<int32_t> putsSizes;  // the count each SioPuts was given
  int rxClearCalls = 0;
  int ungetcCalls = 0;
  uint8_t pushedBack = 0;  // 0 = empty, like the serial library's slot

  // --- files ---
  std::map<std::string, TestFile> files;
  std::set<std::string> openFails;    // OpenRead of these names fails
  std::set<std::string> createFails;  // Create of these names fails
  bool movesFail = false;             // MoveHere fails
  std::vector<std::string> moved;     // "FROM>TO" of each MoveHere that succeeded
  // Bytes a file may take in all before writes come up short (-1: no limit).
  int64_t writeCapacity = -1;
  bool writesFail = false;
  bool readsFail = false;
  // Lengths that Seek reports for these files instead of their data's, so a test can
  // measure a huge file without holding its bytes.
  std::map<std::string, int64_t> fakeSize;
  // Names created, in order, and how many handles are open now.
  std::vector<std::string> created;
  // Modification times set, by file name.
  std::map<std::string, int64_t> mtimes;
  // Modification time and mode FileStamp reports for these files (others: it cannot tell).
  struct Stamp {
    int64_t mtime;
    uint32_t mode;
  };
  std::map<std::string, Stamp> stamps;
  // Permission bits set, by file name (as asked; the umask is the real host's business).
  std::map<std::string, uint32_t> permissions;
  std::set<std::string> directories;  // the directories that exist
  // The directories open now, by handle.
  std::map<int32_t, std::string> openDirectories;
  int openHandles() const { return static_cast<int>(handles_.size()); }
  std::string Contents(const std::string& name) const;
  void PutFile(const std::string& name, const Bytes& data) { files[name].data = data; }

 private:
  // False when the line stays stalled through one write's time-out (which passes).
  bool WaitForTheLine();
  // "DIR/NAME" for a name in an open directory, the name itself for -1 or an absolute name;
  // "" for a directory not open.
  std::string InDirectory(int32_t directory, const char* name) const;
  struct Handle {
    std::string name;
    int64_t position = 0;
    bool writable = false;
  };
  void Deliver();                       // moves timed arrivals whose tick has come into `incoming`
  void Advance(uint32_t microseconds);  // the clock, then arrivals and the peer
  void RunPeer();

  std::shared_ptr<VirtualClock> clock_;
  std::multimap<uint32_t, Bytes> timed_;
  TestHost* partner_ = nullptr;
  std::map<int32_t, Handle> handles_;
  int32_t nextHandle_ = 3;
  bool inPeer_ = false;
  int64_t written_ = 0;
};

// Bytes from a string literal, for readable expectations.
Bytes B(const std::string& s);

}  // namespace ferrow_test
