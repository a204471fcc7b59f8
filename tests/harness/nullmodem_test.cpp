// The null-modem carries every byte both ways, whenever the ends are opened and closed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "device_io.h"
#include "nullmodem/null_modem.h"
#include "test_files.h"

namespace {

using testsupport::Bytes;

using testsupport::openDevice;
using testsupport::readUpTo;
using testsupport::writeAll;

int countEntries(const char* directory) {
  return static_cast<int>(testsupport::listDirectory(directory).size());
}

class NullModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(cable_.start(&error)) << error;
  }
  nullmodem::NullModem cable_;
};

TEST_F(NullModemTest, CarriesLargeBlocksBothWaysAtOnce) {
  const Bytes forth = testsupport::randomBytes(300 * 1024, 1);
  const Bytes back = testsupport::randomBytes(200 * 1024, 2);
  int end0 = openDevice(cable_.slavePath(0));
  int end1 = openDevice(cable_.slavePath(1));
  ASSERT_GE(end0, 0);
  ASSERT_GE(end1, 0);
  // Both sides write before anyone reads, so the relay must hold bytes while sinks are full.
  bool wrote0 = false, wrote1 = false;
  std::thread writer0([&] { wrote0 = writeAll(end0, forth); });
  std::thread writer1([&] { wrote1 = writeAll(end1, back); });
  Bytes gotBack;
  std::thread reader0([&] { gotBack = readUpTo(end0, back.size()); });
  Bytes gotForth = readUpTo(end1, forth.size());
  writer0.join();
  writer1.join();
  reader0.join();
  EXPECT_TRUE(wrote0 && wrote1);
  EXPECT_TRUE(gotForth == forth) << gotForth.size() << " of " << forth.size() << " bytes";
  EXPECT_TRUE(gotBack == back) << gotBack.size() << " of " << back.size() << " bytes";
  EXPECT_EQ(cable_.forwarded(0), forth.size());
  EXPECT_EQ(cable_.forwarded(1), back.size());
  ::close(end0);
  ::close(end1);
}

TEST_F(NullModemTest, BytesWrittenJustBeforeCloseArriveAndEndsCanBeReopened) {
  int end1 = openDevice(cable_.slavePath(1));
  ASSERT_GE(end1, 0);
  for (int round = 0; round < 3; ++round) {
    const Bytes last = testsupport::randomBytes(3000, 10 + round);
    int end0 = openDevice(cable_.slavePath(0));
    ASSERT_GE(end0, 0) << "round " << round;
    ASSERT_TRUE(writeAll(end0, last));
    ::close(end0);  // before the far end has read anything
    EXPECT_TRUE(readUpTo(end1, last.size()) == last) << "round " << round;
  }
  // Bytes sent towards an end that nobody holds wait for its next reader, unchanged (no echo).
  const Bytes early = testsupport::randomBytes(500, 20);
  ASSERT_TRUE(writeAll(end1, early));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(readUpTo(end1, 1, 100).empty()) << "bytes came back to the sender";
  int end0 = openDevice(cable_.slavePath(0));
  ASSERT_GE(end0, 0);
  EXPECT_TRUE(readUpTo(end0, early.size()) == early);
  ::close(end0);
  ::close(end1);
}

TEST(NullModemLifetime, StopLeavesNoThreadsOrDescriptors) {
  const int descriptors = countEntries("/proc/self/fd");
  const int threads = countEntries("/proc/self/task");
  for (int i = 0; i < 5; ++i) {
    nullmodem::NullModem cable;
    std::string error;
    ASSERT_TRUE(cable.start(&error)) << error;
    int fd =
        openDevice(cable.slavePath(0));  // a program still holding an end does not stop the cable
    cable.stop();
    EXPECT_FALSE(cable.running());
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(countEntries("/proc/self/fd"), descriptors);
  EXPECT_EQ(countEntries("/proc/self/task"), threads);
}

}  // namespace
