// The port family: several transfers in one process, each port with its own record, stepped
// from one loop whose steps never wait.
#include "port_family.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ferrow32.h"
#include "test_host.h"

namespace ferrow_test {
namespace {

using ferrow::Int;
using ferrow::PortFamily;

// One host for many ports, as the library has: each port's serial calls go to a line of its
// own (a TestHost joined to the far end's), files and the clock are common. Counts every
// wait, so a test can tell that no step waited.
class PortsHost final : public ferrow::Host {
 public:
  PortsHost(std::shared_ptr<VirtualClock> clock, int ports) : files(clock), clock_(clock) {
    for (int p = 0; p < ports; ++p) lines.push_back(std::make_unique<TestHost>(clock));
  }
  uint32_t Tick() override { return files.Tick(); }
  void Sleep(uint32_t ms) override {
    ++waits;
    files.Sleep(ms);
  }
  bool WakesOnInput() override { return true; }
  void AwaitInput(int32_t, uint32_t microseconds) override {
    ++waits;
    files.Sleep(microseconds / 1000);
  }
  int32_t OpenRead(const char* name) override { return files.OpenRead(name); }
  int64_t Seek(int32_t h, int64_t offset, ferrow::SeekOrigin origin) override {
    return files.Seek(h, offset, origin);
  }
  int32_t Read(int32_t h, void* buffer, int32_t count) override {
    return files.Read(h, buffer, count);
  }
  int32_t Create(const char* name) override { return files.Create(name); }
  int32_t OpenDirectory(const char* path) override { return files.OpenDirectory(path); }
  void CloseDirectory(int32_t directory) override { files.CloseDirectory(directory); }
  int32_t OpenReadIn(int32_t directory, const char* name) override {
    return files.OpenReadIn(directory, name);
  }
  int32_t CreateIn(int32_t directory, const char* name) override {
    return files.CreateIn(directory, name);
  }
  int32_t Write(int32_t h, const void* buffer, int32_t count) override {
    return files.Write(h, buffer, count);
  }
  int32_t OpenHeld(int32_t directory, const char* path) override {
    return files.OpenHeld(directory, path);
  }
  bool MoveHere(int32_t directory, const char* path, const char* name) override {
    return files.MoveHere(directory, path, name);
  }
  int32_t OpenToContinue(int32_t directory, const char* name, int64_t length) override {
    return files.OpenToContinue(directory, name, length);
  }
  void Close(int32_t h) override { files.Close(h); }
  int32_t SioGetc(int32_t port) override { return Line(port).SioGetc(port); }
  int32_t SioPutc(int32_t port, int32_t byte) override { return Line(port).SioPutc(port, byte); }
  int32_t SioPuts(int32_t port, const uint8_t* bytes, int32_t count) override {
    return Line(port).SioPuts(port, bytes, count);
  }
  int32_t SioRxClear(int32_t port) override { return Line(port).SioRxClear(port); }
  int32_t SioUnGetc(int32_t port, int32_t byte) override {
    return Line(port).SioUnGetc(port, byte);
  }

  TestHost& Line(int32_t port) { return *lines.at(static_cast<size_t>(port)); }

  TestHost files;
  std::vector<std::unique_ptr<TestHost>> lines;
  int waits = 0;

 private:
  std::shared_ptr<VirtualClock> clock_;
};

Bytes Pattern(size_t size, int seed) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + seed * 31 + i / 253);
  return data;
}

// Senders on ports 0..n-1 of one family, a receiver family on the far ends, both stepped
// from one loop; the clock moves only between rounds, by the least wait the ports allow.
struct Bench {
  explicit Bench(int n)
      : count(n), clock(std::make_shared<VirtualClock>()), near(clock, n), far(clock, n) {
    for (int p = 0; p < n; ++p) TestHost::Connect(near.Line(p), far.Line(p));
    std::fill(std::begin(nearRecords), std::end(nearRecords), ferrow::DriverData{});
  }
  PortFamily Senders() { return PortFamily(nearRecords, near); }
  PortFamily Receivers() { return PortFamily(farRecords, far); }

  // Runs every transfer to its end; false if the rounds run out. Checks that no step moves
  // the clock or waits.
  bool Run(int maxRounds = 200000) {
    for (int round = 0; round < maxRounds; ++round) {
      bool running = false;
      uint32_t wait = 275;
      for (PortFamily family : {Senders(), Receivers()}) {
        for (int p = 0; p < count; ++p) {
          const uint32_t before = clock->now;
          const int waitsBefore = near.waits + far.waits;
          const int32_t result = family.Step(static_cast<Int>(p));
          EXPECT_EQ(clock->now, before) << "a step moved the clock";
          EXPECT_EQ(near.waits + far.waits, waitsBefore) << "a step waited";
          if (result != 1) continue;
          running = true;
          const int32_t w = family.WaitTime(static_cast<Int>(p));
          EXPECT_GE(w, 0);
          EXPECT_LE(w, 275);
          if (static_cast<uint32_t>(w) < wait) wait = static_cast<uint32_t>(w);
        }
      }
      if (!running) return true;
      // A busy line: a millisecond passes between rounds, as the bytes move.
      clock->now += wait == 0 ? 1 : wait;
      ++rounds;
      waited += wait;
    }
    return false;
  }

  int count;
  std::shared_ptr<VirtualClock> clock;
  PortsHost near;
  PortsHost far;
  ferrow::DriverData nearRecords[ferrow::kPortCount];
  ferrow::DriverData farRecords[ferrow::kPortCount];
  int rounds = 0;
  uint64_t waited = 0;
};

std::string Name(int p) { return "board" + std::to_string(p) + ".bin"; }

TEST(PortFamilyTest, ThreeBatchSendsAtOnceOneLineDiesTheOthersFinish) {
  Bench bench(3);
  PortFamily senders = bench.Senders();
  PortFamily receivers = bench.Receivers();
  for (int p = 0; p < 3; ++p) {
    bench.near.files.PutFile(Name(p), Pattern(20000 + 1000 * static_cast<size_t>(p), p));
    ASSERT_EQ(senders.Claim(p, false), 0);
    ASSERT_EQ(receivers.Claim(p, false), 0);
    ASSERT_EQ(senders.StartTx(p, Name(p).c_str(), 1, 1), 1);
    ASSERT_EQ(receivers.StartRx(p, "", 'C', 1), 1);
  }
  // Port 1's line fails for good after a few packets.
  bench.near.Line(1).putcError = -103;
  bench.near.Line(1).putcFailAt = 6000;

  ASSERT_TRUE(bench.Run());
  for (int p : {0, 2}) {
    EXPECT_EQ(senders.GetParameter(p, 0), 0) << p;
    EXPECT_EQ(receivers.GetParameter(p, 0), 0) << p;
    EXPECT_EQ(bench.far.files.Contents(Name(p)), bench.near.files.Contents(Name(p))) << p;
  }
  EXPECT_EQ(senders.GetParameter(1, 0), -103);
  EXPECT_NE(receivers.GetParameter(1, 0), 0);  // its sender went quiet: it gave up
  // The steps never waited; the loop's rounds did, for as long as the ports allowed.
  EXPECT_EQ(bench.near.waits + bench.far.waits, 0);
  EXPECT_GT(bench.waited, 0u);
}

TEST(PortFamilyTest, ASilentFarEndTimesOutInElapsedTimeWithoutWaitingInAStep) {
  Bench bench(2);
  PortFamily senders = bench.Senders();
  bench.near.files.PutFile("a.bin", Pattern(3000, 1));
  ASSERT_EQ(senders.Claim(0, false), 0);
  ASSERT_EQ(senders.StartTx(0, "a.bin", 0, 0), 1);
  const uint32_t start = bench.clock->now;
  ASSERT_TRUE(bench.Run());
  // No handshake ever came: the sender's start limit passed in the loop's own waits.
  EXPECT_EQ(senders.GetParameter(0, 0), -304);  // no start character
  EXPECT_GE(bench.clock->now - start, 60000u);
  EXPECT_EQ(bench.near.waits, 0);
  // It was stepped about as often as its waits allow (each up to 275 ms), not spun.
  EXPECT_LT(bench.rounds, 2000);
}

// Two boards get the same name from two directories at once; each receiver writes it into a
// directory of its own: every session opens its files in its directory only.
TEST(PortFamilyTest, EachSessionOpensItsFilesInItsOwnDirectory) {
  Bench bench(2);
  PortFamily senders = bench.Senders();
  PortFamily receivers = bench.Receivers();
  const char* sourceDirs[] = {"a", "b"};
  const char* targetDirs[] = {"x", "y"};
  for (int p = 0; p < 2; ++p) {
    bench.near.files.directories.insert(sourceDirs[p]);
    bench.far.files.directories.insert(targetDirs[p]);
    bench.near.files.PutFile(std::string(sourceDirs[p]) + "/fw.bin", Pattern(5000 + 700 * p, p));
    ASSERT_EQ(senders.Claim(p, false), 0);
    ASSERT_EQ(receivers.Claim(p, false), 0);
    ASSERT_EQ(senders.Directory(p, sourceDirs[p]), 0);
    ASSERT_EQ(receivers.Directory(p, targetDirs[p]), 0);
    ASSERT_EQ(senders.StartTx(p, "fw.bin", 1, 1), 1);
    ASSERT_EQ(receivers.StartRx(p, "", 'C', 1), 1);
  }
  // Not while a transfer runs: its files would change directory half-way.
  EXPECT_EQ(senders.Directory(0, "b"), -301);

  ASSERT_TRUE(bench.Run());
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(senders.GetParameter(p, 0), 0) << p;
    EXPECT_EQ(receivers.GetParameter(p, 0), 0) << p;
    EXPECT_EQ(bench.far.files.Contents(std::string(targetDirs[p]) + "/fw.bin"),
              bench.near.files.Contents(std::string(sourceDirs[p]) + "/fw.bin"))
        << p;
  }
  EXPECT_EQ(bench.far.files.files.count("fw.bin"), 0u);  // nothing in the current directory

  // A directory that cannot be opened leaves the one set; the release lets it go.
  EXPECT_EQ(senders.Directory(0, "missing"), -302);
  EXPECT_EQ(bench.near.files.openDirectories.size(), 2u);
  EXPECT_EQ(senders.Directory(0, ""), 0);  // the current directory again
  EXPECT_EQ(bench.near.files.openDirectories.size(), 1u);
  EXPECT_EQ(senders.Directory(5, "a"), -315);
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(senders.Release(p), 0);
    EXPECT_EQ(receivers.Release(p), 0);
  }
  EXPECT_TRUE(bench.near.files.openDirectories.empty());
  EXPECT_TRUE(bench.far.files.openDirectories.empty());

  // A fresh claim works in the current directory: a file there is found, none in "a" is.
  bench.near.files.PutFile("fw.bin", Pattern(300, 9));
  ASSERT_EQ(senders.Claim(0, false), 0);
  ASSERT_EQ(senders.StartTx(0, "fw.bin", 0, 0), 1);
  senders.Step(0);
  EXPECT_NE(senders.GetParameter(0, 0), -302);
}

#if FERROW_BITS == 32
// ZMODEM resume, port by port: each receiver looks for held parts where its own
// tqPortZResumeFrom says, inside its own session directory. Port 0 holds the beginning of
// its file and continues it; port 1 holds another file's and receives its file whole.
TEST(PortFamilyTest, EachPortResumesFromItsOwnHeldParts) {
  Bench bench(2);
  PortFamily senders = bench.Senders();
  PortFamily receivers = bench.Receivers();
  const char* sourceDirs[] = {"a", "b"};
  const char* targetDirs[] = {"x", "y"};
  const Bytes mine = Pattern(9000, 0), other = Pattern(9000, 7);
  const Bytes heads[] = {Bytes(mine.begin(), mine.begin() + 4000),
                         Bytes(other.begin(), other.begin() + 4000)};
  for (int p = 0; p < 2; ++p) {
    bench.near.files.directories.insert(sourceDirs[p]);
    bench.far.files.directories.insert(targetDirs[p]);
    bench.near.files.PutFile(std::string(sourceDirs[p]) + "/fw.bin", Pattern(9000, p));
    bench.far.files.PutFile(std::string(targetDirs[p]) + "/held/fw.bin.partial", heads[p]);
    ASSERT_EQ(senders.Claim(p, false), 0);
    ASSERT_EQ(receivers.Claim(p, false), 0);
    ASSERT_EQ(senders.Directory(p, sourceDirs[p]), 0);
    ASSERT_EQ(receivers.Directory(p, targetDirs[p]), 0);
    ASSERT_EQ(receivers.ResumeFrom(p, "held"), 0);
    ASSERT_EQ(senders.StartZTx(p, "fw.bin", 0), 1);
    ASSERT_EQ(receivers.StartZRx(p, TQ_Z_RESUME), 1);
  }
  EXPECT_EQ(receivers.ResumeFrom(5, "held"), -315);
  ASSERT_TRUE(bench.Run());
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(receivers.GetParameter(p, 0), 0) << p;
    EXPECT_EQ(bench.far.files.Contents(std::string(targetDirs[p]) + "/fw.bin"),
              bench.near.files.Contents(std::string(sourceDirs[p]) + "/fw.bin"))
        << p;
  }
  EXPECT_EQ(bench.far.files.moved, std::vector<std::string>({"x/held/fw.bin.partial>x/fw.bin"}));
  EXPECT_EQ(bench.far.files.files.count("x/held/fw.bin.partial"), 0u);
  EXPECT_EQ(bench.far.files.files["y/held/fw.bin.partial"].data, heads[1]);
}
#endif

TEST(PortFamilyTest, ClaimsAreOnePerPortAndCallsOnOtherPortsAreRefused) {
  Bench bench(2);
  PortFamily family = bench.Senders();
  EXPECT_EQ(family.Claim(-1, false), -316);
  EXPECT_EQ(family.Claim(9, false), -316);
  EXPECT_EQ(family.Claim(3, true), -301);  // acquired by the classic functions
  EXPECT_EQ(family.Claim(0, false), 0);
  EXPECT_EQ(family.Claim(0, false), -301);
  EXPECT_EQ(family.Claim(1, false), 0);  // a second port at once
  EXPECT_EQ(family.StartTx(2, "x", 0, 0), -315);
  EXPECT_EQ(family.Step(2), -315);
  EXPECT_EQ(family.WaitTime(9), -315);
  EXPECT_EQ(family.Abort(2), -315);
  EXPECT_EQ(family.Release(0), 0);
  EXPECT_EQ(family.Release(0), -315);
  EXPECT_EQ(family.Claim(0, false), 0);
}

}  // namespace
}  // namespace ferrow_test
