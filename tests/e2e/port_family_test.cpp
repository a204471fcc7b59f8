// The shipped ferrow32 and tamrel32 run several transfers in one process from one loop: the
// senders on COM1 to COM3, their receivers on COM4 to COM6, each pair joined by a null-modem.
// One cable is cut mid-transfer; the other transfers finish all the same.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ferrow32.h"
#include "nullmodem/null_modem.h"
#include "tamrel32.h"
#include "test_files.h"

namespace {

constexpr int kPairs = 3;
constexpr int kCutPair = 1;
constexpr size_t kFileSize = 48 * 1024;  // whole XMODEM-1K packets: no padding to strip

void MapPort(int port, const std::string& path) {
  setenv(("TAMREL_COM" + std::to_string(port + 1)).c_str(), path.c_str(), 1);
}

TEST(PortFamilyLibraries, ThreeTransfersInOneLoopOneCableCutTheOthersFinish) {
  testsupport::TempDir dir("ports");
  nullmodem::NullModem cables[kPairs];
  std::vector<int32_t> ports;
  std::vector<std::string> sources, targets;
  for (int pair = 0; pair < kPairs; ++pair) {
    std::string error;
    ASSERT_TRUE(cables[pair].start(&error)) << error;
    const int sender = pair, receiver = pair + kPairs;
    MapPort(sender, cables[pair].slavePath(0));
    MapPort(receiver, cables[pair].slavePath(1));
    sources.push_back(dir.file("source" + std::to_string(pair)));
    targets.push_back(dir.file("target" + std::to_string(pair)));
    ASSERT_TRUE(
        testsupport::writeFile(sources.back(), testsupport::randomBytes(kFileSize, 10 + pair)));
    for (int port : {sender, receiver}) {
      ASSERT_EQ(SioReset(port, 4096, 4096), 0) << port;
      ASSERT_EQ(tqPortClaim(port), 0) << port;
      ports.push_back(port);
    }
    ASSERT_EQ(tqPortStartRx(receiver, targets.back().c_str(), TQ_NCG_CRC, 0), 1);
    ASSERT_EQ(tqPortStartTx(sender, sources.back().c_str(), 1, 0), 1);
  }
  // The classic driver is free still, but a port the family holds is not claimed twice.
  EXPECT_EQ(tqPortClaim(0), TQ_ERR_ALREADY_ACTIVE);

  std::vector<int32_t> running = ports;
  std::vector<int> endedAt(ports.size() + kPairs, -1);  // the loop in which each port ended
  bool cut = false;
  int loops = 0;
  while (!running.empty() && loops < 200000) {
    ++loops;
    int32_t wait = 275;
    std::vector<int32_t> still;
    for (int32_t port : running) {
      if (tqPortDriver(port) != 1) {
        endedAt[static_cast<size_t>(port)] = loops;
        continue;
      }
      still.push_back(port);
      const int32_t w = tqPortWaitTime(port);
      ASSERT_GE(w, 0);
      if (w < wait) wait = w;
    }
    running = still;
    if (!cut && tqPortGetParameter(kCutPair, TQ_FILE_BYTES) >= 8 * 1024) {
      cables[kCutPair].stop();
      cut = true;
    }
    if (!running.empty() && wait > 0) {
      const int32_t waited =
          SioWaitAny(running.data(), static_cast<int32_t>(running.size()), wait * 1000);
      ASSERT_TRUE(waited == TAMREL_NO_DATA || waited >= 0) << waited;
    }
  }
  ASSERT_TRUE(running.empty()) << "transfers still running after " << loops << " loops";
  ASSERT_TRUE(cut);

  for (int pair = 0; pair < kPairs; ++pair) {
    const int sender = pair, receiver = pair + kPairs;
    const int32_t sent = tqPortGetParameter(sender, TQ_LAST_ERROR);
    const int32_t received = tqPortGetParameter(receiver, TQ_LAST_ERROR);
    if (pair == kCutPair) {
      EXPECT_NE(sent, 0);
      EXPECT_NE(received, 0);
      std::printf("cut pair: sender %d, receiver %d (ended in loops %d and %d)\n", sent, received,
                  endedAt[static_cast<size_t>(sender)], endedAt[static_cast<size_t>(receiver)]);
    } else {
      EXPECT_EQ(sent, 0) << pair;
      EXPECT_EQ(received, 0) << pair;
      EXPECT_EQ(testsupport::readFile(targets[pair]), testsupport::readFile(sources[pair])) << pair;
      // It did not wait for the cut pair's receiver to give up: the file was complete and
      // acknowledged (the sender's end) before that. The receiver itself stays on for a
      // moment after its last ACK, for an EOT sent again.
      EXPECT_LT(endedAt[static_cast<size_t>(sender)],
                endedAt[static_cast<size_t>(kCutPair + kPairs)]);
    }
  }
  for (int32_t port : ports) {
    EXPECT_EQ(tqPortRelease(port), 0);
    SioDone(port);
  }
}

}  // namespace
