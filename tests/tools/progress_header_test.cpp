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

// One observation: state, packet number, file size (the receiver's count of bytes to come),
// the driver's count of files sent (-1: none), last error.
struct Seen {
  int32_t state, packet, size, files, error;
};

TqProgress Follow(int sending, int oneK, int batch, const std::vector<Seen>& seen,
                  std::vector<TqProgress>* after = nullptr) {
  TqProgress p;
  tqProgressStart(&p, sending, oneK, batch);
  for (const Seen& s : seen) {
    TqCounters c = {s.state, s.packet, s.size, 0, s.error, s.files, 0, -1};
    tqProgressStep(&p, &c);
    if (after) after->push_back(p);
  }
  return p;
}

TEST(ProgressHeader, ZmodemReceiveFollowsThePositionAndCountsFiles) {
  // state, subpackets, announced size, position, files done
  struct Z {
    int32_t state, packet, size, position, files;
  };
  const std::vector<Z> seen = {
      {501, 0, 0, 0, 0},        // ZRINIT out, nothing yet
      {503, 0, 5000, 0, 0},     // ZFILE taken, ZRPOS(0) sent
      {504, 2, 5000, 2048, 0},  // two subpackets on disk
      {501, 5, 5000, 5000, 1},  // ZEOF: the file is complete, ZRINIT for the next
      {503, 5, 10, 0, 1},       // the next file
      {501, 6, 10, 10, 2},      // ... complete
      {505, 6, 10, 10, 2},      // ZFIN answered
      {0, 6, 10, 10, 2}};
  TqProgress p;
  tqProgressStart(&p, 0, 0, 1);
  std::vector<TqProgress> after;
  for (const Z& z : seen) {
    TqCounters c = {z.state, z.packet, z.size, 0, 0, z.files, 0, z.position};
    tqProgressStep(&p, &c);
    after.push_back(p);
  }
  EXPECT_EQ(after[0].waiting, 1);
  EXPECT_EQ(after[1].waiting, 0);
  EXPECT_EQ(after[1].fileSize, 5000);
  EXPECT_EQ(after[2].totalBytes, 2048);
  EXPECT_EQ(after[2].filePackets, 2);
  EXPECT_EQ(after[3].fileJustCompleted, 1);
  EXPECT_EQ(after[3].totalBytes, 5000);
  EXPECT_EQ(after[3].waiting, 0) << "a file came already: waiting is for the first";
  EXPECT_EQ(after[4].fileJustCompleted, 0);
  EXPECT_EQ(after[4].totalBytes, 5000);
  EXPECT_EQ(after[5].fileJustCompleted, 1);
  EXPECT_EQ(p.filesDone, 2);
  EXPECT_EQ(p.totalBytes, 5010);
  EXPECT_EQ(p.totalPackets, 6);
  EXPECT_EQ(p.ended, 1);
  EXPECT_EQ(p.succeeded, 1);
}

TEST(ProgressHeader, SingleFileSendCountsPacketsAndEndsComplete) {
  std::vector<TqProgress> after;
  TqProgress p = Follow(1, 0, 0,
                        {{203, 0, 300, -1, 0},  // opened, awaiting the handshake
                         {212, 1, 300, -1, 0},  // packet 1 out, reply awaited
                         {212, 2, 300, -1, 0},  // packet 1 ACKed, packet 2 out
                         {212, 3, 300, -1, 0},
                         {0, 3, 300, -1, 0}},  // the last ACK and the EOT's in one call
                        &after);
  EXPECT_EQ(after[0].waiting, 1);
  EXPECT_EQ(after[0].fileSize, 300);
  EXPECT_EQ(after[1].waiting, 0);
  EXPECT_EQ(after[1].totalBytes, 0);
  EXPECT_EQ(after[2].totalBytes, 128);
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
                        {{203, 0, 2000, 0, 0},
                         {212, 0, 2000, 0, 0},  // the header
                         {212, 2, 2000, 0, 0},
                         {207, 2, 2000, 0, 0},  // EOT
                         {203, 2, 100, 1, 0},   // the first is done; the next one opened
                         {212, 1, 100, 1, 0},
                         {203, 1, 0, 2, 0},  // the second is done; the closing header
                         {212, 0, 0, 2, 0},
                         {0, 0, 0, 2, 0}});
  EXPECT_EQ(p.filesDone, 2);
  EXPECT_EQ(p.totalBytes, 2100);
  EXPECT_EQ(p.totalPackets, 10);  // one of 1 KiB and eight of 128 bytes, then one of 128
}

TEST(ProgressHeader, BatchSendWithoutAFileCountStillEndsWithOneFile) {
  TqProgress p = Follow(1, 0, 1,
                        {{203, 0, 200, -1, 0},
                         {212, 2, 200, -1, 0},
                         {207, 2, 200, -1, 0},
                         {203, 2, 0, -1, 0},  // the closing header reads size 0
                         {0, 0, 0, -1, 0}});
  EXPECT_EQ(p.filesDone, 1);
  EXPECT_EQ(p.totalBytes, 200);
}

TEST(ProgressHeader, BatchReceiveTellsEachCompleteFile) {
  std::vector<TqProgress> after;
  TqProgress p = Follow(0, 0, 1,
                        {{302, 0, 0, -1, 0},    // the handshake: waiting for a sender
                         {303, 0, 0, -1, 0},    // a first byte came
                         {311, 0, 0, -1, 0},    // the header packet
                         {302, 1, 300, -1, 0},  // header taken: 300 bytes to come
                         {305, 1, 300, -1, 0},  // data begins
                         {307, 2, 172, -1, 0},
                         {307, 3, 44, -1, 0},
                         {307, 4, 0, -1, 0},
                         {302, 4, 0, -1, 0},  // EOT answered; next header asked for
                         {303, 4, 0, -1, 0},
                         {310, 0, 0, -1, 0},  // the second header
                         {302, 1, 0, -1, 0},  // taken, without a size
                         {305, 1, 0, -1, 0},  // its data (or EOT)
                         {302, 2, 0, -1, 0},  // complete
                         {309, 0, 0, -1, 0},  // the closing header
                         {0, 0, 0, -1, 0}},
                        &after);
  EXPECT_EQ(after[0].waiting, 1);
  EXPECT_EQ(after[3].waiting, 0);  // after a header the file is under way
  EXPECT_EQ(after[3].fileSize, 300);
  EXPECT_EQ(after[3].fileBytes, 0);
  EXPECT_EQ(after[5].fileBytes, 128);
  EXPECT_EQ(after[7].fileBytes, 300);
  EXPECT_EQ(after[7].fileJustCompleted, 0);
  EXPECT_EQ(after[8].fileJustCompleted, 1);
  EXPECT_EQ(after[8].filesDone, 1);
  EXPECT_EQ(after[8].waiting, 1);
  EXPECT_EQ(after[9].fileJustCompleted, 0);
  EXPECT_EQ(after[11].fileSize, -1);  // no size: the application looks at its file
  EXPECT_EQ(after[11].fileBytes, -1);
  EXPECT_EQ(after[13].fileJustCompleted, 1);
  EXPECT_EQ(p.filesDone, 2);
  EXPECT_EQ(p.succeeded, 1);
  EXPECT_EQ(p.totalBytes, 300);
}

TEST(ProgressHeader, AFailedBatchFileIsNotComplete) {
  TqProgress p = Follow(0, 0, 1,
                        {{302, 0, 0, -1, 0},
                         {311, 0, 0, -1, 0},
                         {302, 1, 300, -1, 0},
                         {307, 2, 172, -1, 0},
                         {0, 2, 172, -1, TQ_ERR_CANCELLED}});
  EXPECT_EQ(p.filesDone, 0);
  EXPECT_EQ(p.ended, 1);
  EXPECT_EQ(p.succeeded, 0);
  EXPECT_EQ(p.totalBytes, 128);
}

TEST(ProgressHeader, SingleFileReceiveWaitsUntilTheFirstByte) {
  std::vector<TqProgress> after;
  TqProgress p = Follow(0, 0, 0,
                        {{302, 0, 0, -1, 0},
                         {303, 0, 0, -1, 0},
                         {305, 2, 0, -1, 0},
                         {307, 3, 0, -1, 0},
                         {0, 3, 0, -1, 0}},
                        &after);
  EXPECT_EQ(after[0].waiting, 1);
  EXPECT_EQ(after[1].waiting, 0);
  EXPECT_EQ(after[2].fileBytes, -1);  // XMODEM carries no size
  EXPECT_EQ(p.filesDone, 1);
  EXPECT_EQ(p.totalPackets, 2);
}

}  // namespace
