// The driver's own count of a transfer's progress (TQ_FILE_BYTES, TQ_FILE_TOTAL, TQ_PHASE),
// watched on both ends of one transfer between two drivers, at every reading of the clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"

namespace ferrow_test {
namespace {

constexpr int kNone = 0, kWaiting = 1, kData = 2, kEnding = 3;

struct Progress {
  int32_t phase, bytes, total;
  bool operator==(const Progress& o) const {
    return phase == o.phase && bytes == o.bytes && total == o.total;
  }
};

std::ostream& operator<<(std::ostream& out, const Progress& p) {
  return out << "{" << p.phase << ", " << p.bytes << ", " << p.total << "}";
}

// Every change of one end's progress, in order.
struct Watch {
  explicit Watch(DriverUnderTest& d) : d_(d) {}
  void Look() {
    Progress now{d_.Parameter(15), d_.Parameter(13), d_.Parameter(14)};
    if (seen.empty() || !(seen.back() == now)) seen.push_back(now);
  }
  std::vector<Progress> seen;

 private:
  DriverUnderTest& d_;
};

struct Ends {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  DriverUnderTest tx{clock}, rx{clock};
  Watch sent{tx}, received{rx};

  Ends() {
    TestHost::Connect(tx.host, rx.host);
    EXPECT_EQ(tx.driver.Acquire(0), 0);
    EXPECT_EQ(rx.driver.Acquire(0), 0);
    tx.host.onTick = [this] { Look(); };
    rx.host.onTick = [this] { Look(); };
  }
  void Look() {
    sent.Look();
    received.Look();
  }
  // Both ends called in turn until both have ended.
  void Run() {
    Look();
    bool sending = true, receiving = true;
    for (int calls = 0; calls < 2000 && (sending || receiving); ++calls) {
      if (sending) sending = tx.driver.RunSteps(0) == 1;
      if (receiving) receiving = rx.driver.RunSteps(0) == 1;
      Look();
    }
    EXPECT_EQ(tx.Parameter(0), 0);
    EXPECT_EQ(rx.Parameter(0), 0);
  }
};

Bytes Data(size_t size) { return Bytes(size, 'p'); }

TEST(ProgressCounters, XmodemOneKSendAndReceive) {
  Ends ends;
  ends.tx.host.PutFile("f", Data(2100));
  ASSERT_EQ(ends.rx.driver.StartRx(0, "g", 'C', 0), 1);
  ASSERT_EQ(ends.tx.driver.StartTx(0, "f", 1, 0), 1);
  ends.Run();
  // The last packet's ACK and the EOT come in one step.
  EXPECT_EQ(ends.sent.seen, (std::vector<Progress>{{kWaiting, 0, 0},
                                                   {kWaiting, 0, 2100},
                                                   {kData, 0, 2100},
                                                   {kData, 1024, 2100},
                                                   {kData, 2048, 2100},
                                                   {kEnding, 2100, 2100},
                                                   {kNone, 2100, 2100}}));
  // XMODEM carries no size; the last packet is written whole, padding included.
  EXPECT_EQ(ends.received.seen, (std::vector<Progress>{{kWaiting, 0, 0},
                                                       {kData, 0, 0},
                                                       {kData, 1024, 0},
                                                       {kData, 2048, 0},
                                                       {kData, 2176, 0},
                                                       {kEnding, 2176, 0},
                                                       {kNone, 2176, 0}}));
}

TEST(ProgressCounters, YmodemBatchOfTwoFiles) {
  Ends ends;
  ends.tx.host.PutFile("a", Data(300));
  ends.tx.host.PutFile("b", Data(1024));
  ASSERT_EQ(ends.rx.driver.StartRx(0, "", 'C', 1), 1);
  ASSERT_EQ(ends.tx.driver.StartTx(0, "a", 0, 1), 1);
  ASSERT_EQ(ends.tx.driver.NextFile(0, "b"), 0);
  ends.Run();
  // b is opened in the step that takes the ACK of a's EOT; the ACK of a file's last packet
  // and its EOT come in one step.
  EXPECT_EQ(ends.sent.seen, (std::vector<Progress>{{kWaiting, 0, 0},
                                                   {kWaiting, 0, 300},
                                                   {kData, 0, 300},
                                                   {kData, 128, 300},
                                                   {kData, 256, 300},
                                                   {kEnding, 300, 300},
                                                   {kWaiting, 0, 1024},
                                                   {kData, 0, 1024},
                                                   {kData, 128, 1024},
                                                   {kData, 256, 1024},
                                                   {kData, 384, 1024},
                                                   {kData, 512, 1024},
                                                   {kData, 640, 1024},
                                                   {kData, 768, 1024},
                                                   {kData, 896, 1024},
                                                   {kEnding, 1024, 1024},
                                                   {kEnding, 0, 0},
                                                   {kNone, 0, 0}}));
  // The header gives each file's size; a finished file's count stays until the next begins.
  EXPECT_EQ(
      ends.received.seen,
      (std::vector<Progress>{{kWaiting, 0, 0},       {kData, 0, 300},     {kData, 128, 300},
                             {kData, 256, 300},      {kData, 300, 300},   {kEnding, 300, 300},
                             {kWaiting, 300, 300},   {kWaiting, 0, 0},    {kData, 0, 1024},
                             {kData, 128, 1024},     {kData, 256, 1024},  {kData, 384, 1024},
                             {kData, 512, 1024},     {kData, 640, 1024},  {kData, 768, 1024},
                             {kData, 896, 1024},     {kData, 1024, 1024}, {kEnding, 1024, 1024},
                             {kWaiting, 1024, 1024}, {kWaiting, 0, 0},    {kNone, 0, 0}}));
}

}  // namespace
}  // namespace ferrow_test
