// The progress tracker of ferrow_progress.h, fed with the driver's counters as they read
// between tqDriver calls: bytes per packet, the files of a batch told apart, the waits.
#include <gtest/gtest.h>

#include <vector>

#include "ferrow_progress.h"

namespace {

TEST(ProgressHeader, SenderBytesBeforeAPacket) {
  // 2100 bytes with 1K packets: two of 1024, then one of 128 carrying the last 52.
  EXPECT_EQ(tqProgressSenderBytesBefore(1, 2100, 1), 0);
  EXPECT_EQ(tqProgressSenderBytesBefore(2, 2100, 1), 1024);
  EXPECT_EQ(tqProgressSenderBytesBefore(3, 2100, 1), 2048);
  EXPECT_EQ(tqProgressSenderBytesBefore(4, 2100, 1), 2100);
  // Without 1K packets, 128 bytes each; the last one is short.
  EXPECT_EQ(tqProgressSenderBytesBefore(2, 2100, 0), 128);
  EXPECT_EQ(tqProgressSenderBytesBefore(17, 2100, 0), 2048);
  EXPECT_EQ(tqProgressSenderBytesBefore(18, 2100, 0), 2100);
  // 1000 bytes with 1K packets: no whole kilobyte, all 128-byte packets.
  EXPECT_EQ(tqProgressSenderBytesBefore(3, 1000, 1), 256);
  EXPECT_EQ(tqProgressSenderBytesBefore(0, 1000, 1), 0);  // the batch header
  EXPECT_EQ(tqProgressPacketsOf(2100, 1), 3);
  EXPECT_EQ(tqProgressPacketsOf(0, 1), 0);
}

constexpr int32_t kNone = TQ_PHASE_NONE, kWait = TQ_PHASE_WAITING, kData = TQ_PHASE_DATA,
                  kEnd = TQ_PHASE_ENDING;

// One observation of the driver's counters: the phase, the current file's bytes done and
// size (0: not known), the packet number, the files it counted as sent, the last error.
struct Seen {
  int32_t phase, bytes, total, packet, files, error;
};

TqProgress Follow(int sending, int oneK, int batch, const std::vector<Seen>& seen,
                  std::vector<TqProgress>* after = nullptr) {
  TqProgress p;
  tqProgressStart(&p, sending, oneK, batch);
  for (const Seen& s : seen) {
    TqCounters c = {0, s.packet, 0, 0, s.error, s.files, 0, s.bytes, s.total, s.phase};
    tqProgressStep(&p, &c);
    if (after) after->push_back(p);
  }
  return p;
}

TEST(ProgressHeader, SingleFileSendCountsPacketsAndEndsComplete) {
  std::vector<TqProgress> after;
  TqProgress p = Follow(1, 0, 0,
                        {{kWait, 0, 300, 0, 0, 0},  // opened, awaiting the handshake
                         {kData, 0, 300, 1, 0, 0},  // packet 1 out, reply awaited
                         {kData, 128, 300, 2, 0, 0},
                         {kData, 256, 300, 3, 0, 0},
                         {kNone, 300, 300, 3, 1, 0}},  // the last ACK and the EOT's in one call
                        &after);
  EXPECT_EQ(after[0].waiting, 1);
  EXPECT_EQ(after[0].fileSize, 300);
  EXPECT_EQ(after[1].waiting, 0);
  EXPECT_EQ(after[1].totalBytes, 0);
  EXPECT_EQ(after[2].totalBytes, 128);
  EXPECT_EQ(after[2].totalPackets, 1);
  EXPECT_EQ(after[3].totalBytes, 256);
  EXPECT_EQ(p.ended, 1);
  EXPECT_EQ(p.succeeded, 1);
  EXPECT_EQ(p.filesDone, 1);
  EXPECT_EQ(p.totalBytes, 300);
  EXPECT_EQ(p.totalPackets, 3);
}

TEST(ProgressHeader, BatchSendWithTheDriversFileCount) {
  // Two files, 2000 and 100 bytes, 1K packets; then the batch's closing header.
  TqProgress p = Follow(1, 1, 1,
                        {{kWait, 0, 2000, 0, 0, 0},
                         {kData, 0, 2000, 0, 0, 0},  // the header
                         {kData, 1024, 2000, 2, 0, 0},
                         {kEnd, 2000, 2000, 2, 0, 0},  // EOT
                         {kWait, 0, 100, 0, 1, 0},     // the first is done; the next one opened
                         {kData, 0, 100, 1, 1, 0},
                         {kEnd, 0, 0, 0, 2, 0},  // the second is done; the closing header
                         {kNone, 0, 0, 0, 2, 0}});
  EXPECT_EQ(p.filesDone, 2);
  EXPECT_EQ(p.totalBytes, 2100);
  EXPECT_EQ(p.totalPackets, 10);  // one of 1 KiB and eight of 128 bytes, then one of 128
}

TEST(ProgressHeader, AFailedSendCountsWhatWentOut) {
  TqProgress p = Follow(1, 0, 0,
                        {{kWait, 0, 300, 0, 0, 0},
                         {kData, 128, 300, 2, 0, 0},
                         {kNone, 128, 300, 2, 0, TQ_ERR_CANCELLED}});
  EXPECT_EQ(p.filesDone, 0);
  EXPECT_EQ(p.succeeded, 0);
  EXPECT_EQ(p.totalBytes, 128);
}

TEST(ProgressHeader, BatchReceiveTellsEachCompleteFile) {
  std::vector<TqProgress> after;
  TqProgress p = Follow(0, 0, 1,
                        {{kWait, 0, 0, 0, 0, 0},      // the handshake: waiting for a sender
                         {kWait, 0, 0, 0, 0, 0},      // the header packet arrives
                         {kData, 0, 300, 1, 0, 0},    // header taken: 300 bytes to come
                         {kData, 128, 300, 2, 0, 0},  // data
                         {kData, 256, 300, 3, 0, 0},
                         {kData, 300, 300, 4, 0, 0},
                         {kWait, 300, 300, 4, 0, 0},  // EOT answered; next header asked for
                         {kWait, 0, 0, 0, 0, 0},
                         {kData, 0, 0, 1, 0, 0},    // the second header, without a size
                         {kData, 128, 0, 2, 0, 0},  // its data
                         {kWait, 0, 0, 0, 0, 0},    // complete; seen after the next header's ask
                         {kNone, 0, 0, 0, 0, 0}},   // the closing header
                        &after);
  EXPECT_EQ(after[0].waiting, 1);
  EXPECT_EQ(after[2].waiting, 0);  // after a header the file is under way
  EXPECT_EQ(after[2].fileSize, 300);
  EXPECT_EQ(after[2].fileBytes, 0);
  EXPECT_EQ(after[3].fileBytes, 128);
  EXPECT_EQ(after[5].fileBytes, 300);
  EXPECT_EQ(after[5].fileJustCompleted, 0);
  EXPECT_EQ(after[6].fileJustCompleted, 1);
  EXPECT_EQ(after[6].filesDone, 1);
  EXPECT_EQ(after[6].waiting, 1);
  EXPECT_EQ(after[6].totalBytes, 300);
  EXPECT_EQ(after[7].fileJustCompleted, 0);
  EXPECT_EQ(after[8].fileSize, -1);  // no size: not known until the file is complete
  EXPECT_EQ(after[9].fileBytes, 128);
  EXPECT_EQ(after[10].fileJustCompleted, 1);
  EXPECT_EQ(after[10].totalBytes, 428);
  EXPECT_EQ(p.filesDone, 2);
  EXPECT_EQ(p.succeeded, 1);
  EXPECT_EQ(p.totalBytes, 428);
}

TEST(ProgressHeader, AFailedBatchFileIsNotComplete) {
  TqProgress p = Follow(0, 0, 1,
                        {{kWait, 0, 0, 0, 0, 0},
                         {kData, 0, 300, 1, 0, 0},
                         {kData, 128, 300, 2, 0, 0},
                         {kNone, 128, 300, 2, 0, TQ_ERR_CANCELLED}});
  EXPECT_EQ(p.filesDone, 0);
  EXPECT_EQ(p.ended, 1);
  EXPECT_EQ(p.succeeded, 0);
  EXPECT_EQ(p.totalBytes, 128);
}

TEST(ProgressHeader, SingleFileReceiveWaitsUntilTheFirstByte) {
  std::vector<TqProgress> after;
  TqProgress p = Follow(0, 0, 0,
                        {{kWait, 0, 0, 0, 0, 0},
                         {kData, 0, 0, 1, 0, 0},
                         {kData, 128, 0, 2, 0, 0},
                         {kData, 256, 0, 3, 0, 0},
                         {kNone, 256, 0, 3, 0, 0}},
                        &after);
  EXPECT_EQ(after[0].waiting, 1);
  EXPECT_EQ(after[1].waiting, 0);
  EXPECT_EQ(after[2].fileBytes, 128);
  EXPECT_EQ(after[2].fileSize, -1);  // XMODEM carries no size
  EXPECT_EQ(p.filesDone, 1);
  EXPECT_EQ(p.totalBytes, 256);
  EXPECT_EQ(p.totalPackets, 2);
}

}  // namespace
