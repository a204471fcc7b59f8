// The peer relay runs a program on a socket pair and makes it a serial device.
#include "nullmodem/peer_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "device_io.h"
#include "test_files.h"

namespace {

using nullmodem::ChildOptions;
using nullmodem::ChildProcess;
using nullmodem::PeerRelay;
using testsupport::Bytes;

using testsupport::openDevice;
using testsupport::readUpTo;

// Wraps a shell script as a child that runs in dir, so a script can name data or got without a
// path and the test finds the same file through dir.file. What the script prints to standard error
// ends up in peer.log. Keep dir alive until the child has ended.
ChildOptions shell(const std::string& script, const testsupport::TempDir& dir) {
  ChildOptions options;
  options.argv = {"/bin/sh", "-c", script};
  options.workingDirectory = dir.path();
  options.logPath = dir.file("peer.log");
  return options;
}

TEST(PeerRelay, LastBytesOfAProgramThatExitsAtOnceArrive) {
  testsupport::TempDir dir("relay");
  const Bytes content = testsupport::randomBytes(50000, 3);
  ASSERT_TRUE(testsupport::writeFile(dir.file("data"), content));
  PeerRelay peer;
  std::string error;
  // The program writes everything and exits before our side has even opened the device.
  ASSERT_TRUE(peer.start(shell("cat data; echo oops >&2", dir), &error)) << error;
  // Waiting first makes sure the program is gone, so all 50,000 bytes must outlast it and still be
  // there for an open that comes later.
  EXPECT_EQ(peer.wait(10000), 0);
  int fd = openDevice(peer.slavePath());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(readUpTo(fd, content.size()) == content);
  EXPECT_EQ(testsupport::readText(dir.file("peer.log")), "oops\n");
  ::close(fd);
}

TEST(PeerRelay, ProgramReceivesWhatOurSideWrites) {
  testsupport::TempDir dir("relay");
  PeerRelay peer;
  std::string error;
  // Reads exactly 1000 bytes from its standard input, keeps them and echoes them back.
  ASSERT_TRUE(peer.start(shell("head -c 1000 | tee got", dir), &error)) << error;
  int fd = openDevice(peer.slavePath());
  ASSERT_GE(fd, 0);
  const Bytes sent = testsupport::randomBytes(1000, 4);
  ASSERT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  EXPECT_TRUE(readUpTo(fd, sent.size()) == sent);
  EXPECT_EQ(peer.wait(10000), 0);
  EXPECT_TRUE(testsupport::readFile(dir.file("got")) == sent);
  // Direction 1 runs from the device to the program, so the 1,000 echoed bytes do not add to this
  // count.
  EXPECT_EQ(peer.forwarded(1), sent.size());
  ::close(fd);
}

TEST(PeerRelay, ExitCodeSignalAndTimeout) {
  testsupport::TempDir dir("relay");
  PeerRelay peer;
  std::string error;
  ASSERT_TRUE(peer.start(shell("exit 3", dir), &error)) << error;
  EXPECT_EQ(peer.wait(10000), 3);
  EXPECT_EQ(peer.wait(0), 3) << "the result stays readable";

  ASSERT_TRUE(peer.start(shell("kill -TERM $$", dir), &error)) << error;
  // A program killed by a signal gives 128 plus the signal number: SIGTERM is 15, so 143.
  EXPECT_EQ(peer.wait(10000), 128 + 15);

  ASSERT_TRUE(peer.start(shell("sleep 60", dir), &error)) << error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(peer.wait(300), ChildProcess::kTimedOut);
  // The limit is far below the 60 s of the sleep, so this fails if wait sits out the program
  // instead of giving up.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(ChildProcessTime, BusyChildReportsItsProcessorTimeIdleOneAlmostNone) {
  testsupport::TempDir dir("child");
  ChildProcess busy, idle;
  std::string error;
  ASSERT_TRUE(busy.start(shell("i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done", dir), &error))
      << error;
  // Sleeping takes elapsed time but hardly any processor time, so the two children together show
  // which of the two is reported.
  ASSERT_TRUE(idle.start(shell("sleep 0.3", dir), &error)) << error;
  EXPECT_EQ(busy.processorTime().total(), 0.0) << "nothing is known before the end";
  EXPECT_EQ(busy.wait(60000), 0);
  EXPECT_EQ(idle.wait(60000), 0);
  EXPECT_GT(busy.processorTime().userSeconds, 0.05);
  EXPECT_LT(idle.processorTime().total(), 0.1);
}

TEST(PeerRelay, MissingProgramIsReported) {
  PeerRelay peer;
  std::string error;
  ChildOptions options;
  options.argv = {"/nonexistent/program"};
  // A failed launch shows up in start itself, not later as an exit code from wait, and the message
  // names the program.
  EXPECT_FALSE(peer.start(options, &error));
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos) << error;
}

}  // namespace
