// Our ZMODEM sender and our ZMODEM receiver, two drivers joined on the test host.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "ferrow32.h"
#include "frame_bytes.h"

namespace ferrow_test {
namespace {

using ferrow::zmodem::test::Pattern;

// A ZMODEM sender's driver and a receiver's, joined on one virtual clock, each with port 0
// acquired; the sender holds a batch of three files (the second empty) of the given sizes.
struct BatchPair {
  BatchPair(size_t firstSize, size_t thirdSize)
      : contents{Pattern(firstSize, 1), {}, Pattern(thirdSize, 3)} {
    TestHost::Connect(tx.host, rx.host);
    EXPECT_EQ(tx.driver.Acquire(0), 0);
    EXPECT_EQ(rx.driver.Acquire(0), 0);
    for (size_t i = 0; i < names.size(); ++i) tx.host.PutFile(names[i], contents[i]);
  }

  // Steps both drivers (the sender given each next file as it asks for one) until both have
  // ended, 20000 rounds at most; false when one of them still runs.
  bool RunBoth() {
    size_t handed = 1;
    bool sending = true, receiving = true;
    for (int calls = 0; calls < 20000 && (sending || receiving); ++calls) {
      if (sending && handed < names.size() && tx.driver.NextFile(0, names[handed].c_str()) == 0)
        ++handed;
      if (sending) sending = tx.driver.RunSteps(0) == 1;
      if (receiving) receiving = rx.driver.RunSteps(0) == 1;
    }
    return !sending && !receiving;
  }

  // Each file is on the receiving host with its contents.
  void ExpectFilesArrived() {
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(rx.host.files.count(names[i]), 1u) << names[i];
      EXPECT_TRUE(rx.host.files[names[i]].data == contents[i]) << names[i];
    }
  }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  DriverUnderTest tx{clock}, rx{clock};
  const std::vector<std::string> names = {"a.bin", "empty.bin", "with space.txt"};
  const std::vector<Bytes> contents;
};

struct PairCase {
  const char* name;
  int32_t sendOptions;
  int32_t receiveOptions;
};

const PairCase kPairs[] = {
    {"Plain", 0, 0},
    {"SenderEscapesAll", TQ_Z_ESCAPE_ALL, 0},
    {"ReceiverEscapesAll", 0, TQ_Z_ESCAPE_ALL},
    {"SenderWindow", 4, 0},
    {"ReceiverBuffer", 0, 2},
};

class ZmodemPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ZmodemPair, FilesArriveIntact) {
  const PairCase& c = GetParam();
  BatchPair pair(70000, 3000);
  DriverUnderTest &tx = pair.tx, &rx = pair.rx;
  tx.host.stamps["a.bin"] = {1577934245, 0100644};

  ASSERT_EQ(rx.driver.StartZRx(0, c.receiveOptions), 1);
  ASSERT_EQ(tx.driver.StartZTx(0, "a.bin", c.sendOptions), 1);
  EXPECT_TRUE(pair.RunBoth());
  EXPECT_EQ(tx.Parameter(TQ_LAST_ERROR), 0) << ::testing::PrintToString(tx.Lines());
  EXPECT_EQ(rx.Parameter(TQ_LAST_ERROR), 0) << ::testing::PrintToString(rx.Lines());
  EXPECT_EQ(tx.Parameter(TQ_FILES_DONE), 3);
  EXPECT_EQ(rx.Parameter(TQ_FILES_DONE), 3);
  pair.ExpectFilesArrived();
  EXPECT_EQ(rx.host.mtimes["a.bin"], 1577934245);
  EXPECT_EQ(tx.host.openHandles(), 0);
  EXPECT_EQ(rx.host.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Zmodem, ZmodemPair, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                           return std::string(info.param.name);
                         });

// A YMODEM receiver (it asks with 'C', or NAK for checksums) gets the files of a ZMODEM send:
// the sender hands them over to its YMODEM batch sender.
struct FallbackCase {
  const char* name;
  int32_t ask;
};

const FallbackCase kFallbacks[] = {{"AskedWithC", TQ_NCG_CRC}, {"AskedWithNak", TQ_NCG_CHECKSUM}};

class ZmodemToYmodem : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(ZmodemToYmodem, TheFilesGoByYmodem) {
  BatchPair pair(5000, 300);
  DriverUnderTest &tx = pair.tx, &rx = pair.rx;

  ASSERT_EQ(rx.driver.StartRx(0, "", GetParam().ask, 1), 1);
  ASSERT_EQ(tx.driver.StartZTx(0, "a.bin", 0), 1);
  EXPECT_TRUE(pair.RunBoth());
  const std::vector<std::string> lines = tx.Lines();
  EXPECT_EQ(tx.Parameter(TQ_LAST_ERROR), 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(rx.Parameter(TQ_LAST_ERROR), 0) << ::testing::PrintToString(rx.Lines());
  pair.ExpectFilesArrived();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("asks for YMODEM") != std::string::npos;
  })) << ::testing::PrintToString(lines);
  EXPECT_EQ(tx.host.openHandles(), 0);
  EXPECT_EQ(rx.host.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Zmodem, ZmodemToYmodem, ::testing::ValuesIn(kFallbacks),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ferrow_test
